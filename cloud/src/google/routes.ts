// A loopback stand-in for Google's sign-in page, token and user-info
// endpoints and the Drive API v3 (folder listing and media download), served
// by the local cloud's gateway below /google/. The desktop program's test
// build points its Google base addresses here:
//   accounts  {origin}/google/accounts   (GET /o/oauth2/v2/auth)
//   oauth     {origin}/google/oauth      (POST /token)
//   userinfo  {origin}/google/userinfo   (GET /v1/userinfo)
//   drive     {origin}/google/drive      (GET /drive/v3/files[/{id}?alt=media])
// The sign-in page asks nothing: it sends the browser straight back to the
// loopback redirect address with a code, or with the error that the
// behaviour file names (POST /google/control, secret key only). The
// behaviour also makes it grant fewer scopes, ends refresh tokens and has
// Drive refuse requests with its reasons.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { HttpError, type Call, type Route } from "../gateway/http.js";
import { readBehaviour, writeBehaviour, type DriveRefusal, type StandInBehaviour } from "./behaviour.js";
import { childrenOf, driveRoot, findFile, mimeOfBytes, type DriveEntry } from "./drive-samples.js";
import { grantKey, readGrant, s256, signGrant, type Grant } from "./tokens.js";

const CLIENT_ID_SUFFIX = ".apps.googleusercontent.com";
const DRIVE_READONLY = "https://www.googleapis.com/auth/drive.readonly";
const DRIVE_FULL = "https://www.googleapis.com/auth/drive";
const CODE_SECONDS = 600;
const ACCESS_SECONDS = 3599;

const now = () => Math.floor(Date.now() / 1000);
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, Math.min(Math.max(ms, 0), 60_000)));
const keyOf = (call: Call) => grantKey(call.gateway.secrets.jwtSecret);

// Google's consent page refuses a bad request with a page of its own.
function signInRefusal(call: Call, error: string, detail: string): void {
  const page = `<!doctype html><html lang="en"><meta charset="utf-8"><title>Error 400: ${error}</title><h1>Access blocked: authorization error</h1><p>Error 400: ${error}</p><p>${detail}</p></html>`;
  call.send(400, page, { "Content-Type": "text/html; charset=utf-8" });
}

function isLoopbackRedirect(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === "http:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost") && url.port !== "";
  } catch {
    return false;
  }
}

// Google names the e-mail and profile scopes by their long forms in the
// replies.
const longForms: Record<string, string> = {
  email: "https://www.googleapis.com/auth/userinfo.email",
  profile: "https://www.googleapis.com/auth/userinfo.profile",
};
const signInScopes = new Set(["openid", ...Object.entries(longForms).flat()]);

// What the consent page grants: what was asked, less the boxes left unticked.
const grantedScope = (requested: string, declined: string[]) =>
  requested
    .split(/\s+/)
    .filter(Boolean)
    .filter((scope) => signInScopes.has(scope) || !declined.includes(scope))
    .map((scope) => longForms[scope] ?? scope)
    .join(" ");

const grants = (grant: Grant, scope: string) => (grant.scope ?? "").split(" ").includes(scope);

async function authorize(call: Call): Promise<void> {
  const q = call.url.searchParams;
  const clientId = q.get("client_id") ?? "";
  const redirectUri = q.get("redirect_uri") ?? "";
  if (!clientId.endsWith(CLIENT_ID_SUFFIX)) return signInRefusal(call, "invalid_client", "The OAuth client was not found.");
  if (!isLoopbackRedirect(redirectUri)) return signInRefusal(call, "redirect_uri_mismatch", "redirect_uri is not a loopback address.");
  const scope = q.get("scope") ?? "";
  if (q.get("response_type") !== "code") return signInRefusal(call, "unsupported_response_type", "response_type must be code.");
  if (q.get("code_challenge_method") !== "S256" || !/^[A-Za-z0-9_-]{43}$/.test(q.get("code_challenge") ?? "")) {
    return signInRefusal(call, "invalid_request", "A S256 code_challenge is required.");
  }
  if (!scope.split(" ").includes(DRIVE_READONLY)) return signInRefusal(call, "invalid_scope", "The Drive read-only scope is missing.");

  const behaviour = readBehaviour(call.gateway.paths);
  const back = new URL(redirectUri);
  if (behaviour.consentError) {
    back.searchParams.set("error", behaviour.consentError);
  } else {
    const granted = grantedScope(scope, behaviour.declinedScopes);
    const code = signGrant(keyOf(call), {
      kind: "code",
      email: behaviour.email,
      clientId,
      expires: now() + CODE_SECONDS,
      redirectUri,
      codeChallenge: q.get("code_challenge") ?? "",
      scope: granted,
    });
    back.searchParams.set("code", code);
    back.searchParams.set("scope", granted);
  }
  const state = q.get("state");
  if (state !== null) back.searchParams.set("state", state);
  call.send(302, "", { Location: back.toString() });
}

function tokenError(status: number, error: string, description: string): HttpError {
  return new HttpError(status, { error, error_description: description });
}

async function token(call: Call): Promise<void> {
  const form = new URLSearchParams((await call.body(64 * 1024)).toString("utf8"));
  const clientId = form.get("client_id") ?? "";
  if (!clientId.endsWith(CLIENT_ID_SUFFIX) || !(form.get("client_secret") ?? "")) {
    throw tokenError(401, "invalid_client", "The OAuth client was not found.");
  }
  const key = keyOf(call);
  const behaviour = readBehaviour(call.gateway.paths);
  const access = (grant: Grant) =>
    signGrant(key, { kind: "access", email: grant.email, clientId, expires: now() + ACCESS_SECONDS, scope: grant.scope });
  switch (form.get("grant_type")) {
    case "authorization_code": {
      const grant = readGrant(key, "code", form.get("code") ?? "");
      if (!grant || grant.clientId !== clientId) throw tokenError(400, "invalid_grant", "Malformed auth code.");
      if (grant.redirectUri !== form.get("redirect_uri")) throw tokenError(400, "redirect_uri_mismatch", "Bad Request");
      if (grant.codeChallenge !== s256(form.get("code_verifier") ?? "")) throw tokenError(400, "invalid_grant", "Invalid code verifier.");
      const reply: Record<string, unknown> = {
        access_token: access(grant),
        expires_in: ACCESS_SECONDS,
        scope: grant.scope,
        token_type: "Bearer",
      };
      if (!behaviour.withholdRefreshToken) {
        reply.refresh_token = signGrant(key, {
          kind: "refresh",
          email: grant.email,
          clientId,
          expires: now() + behaviour.refreshTokenSeconds,
          issued: Date.now(),
          scope: grant.scope,
        });
      }
      return call.json(200, reply);
    }
    case "refresh_token": {
      const grant = readGrant(key, "refresh", form.get("refresh_token") ?? "");
      const revokedAt = behaviour.refreshTokensRevokedAt;
      const revoked = grant !== undefined && revokedAt > 0 && (grant.issued ?? 0) <= revokedAt;
      if (!grant || grant.clientId !== clientId || revoked) throw tokenError(400, "invalid_grant", "Token has been expired or revoked.");
      return call.json(200, { access_token: access(grant), expires_in: ACCESS_SECONDS, scope: grant.scope, token_type: "Bearer" });
    }
    default:
      throw tokenError(400, "unsupported_grant_type", "Invalid grant_type: " + (form.get("grant_type") ?? ""));
  }
}

function bearer(call: Call): Grant {
  const header = call.header("authorization") ?? "";
  const grant = header.startsWith("Bearer ") ? readGrant(keyOf(call), "access", header.slice(7)) : undefined;
  if (!grant) {
    throw new HttpError(401, {
      error: { code: 401, message: "Request had invalid authentication credentials.", status: "UNAUTHENTICATED" },
    }, { "WWW-Authenticate": 'Bearer realm="https://accounts.google.com/"' });
  }
  return grant;
}

async function userinfo(call: Call): Promise<void> {
  const grant = bearer(call);
  const behaviour: StandInBehaviour = readBehaviour(call.gateway.paths);
  const sub = BigInt(`0x${createHash("sha256").update(grant.email).digest("hex").slice(0, 15)}`).toString();
  const reply: Record<string, unknown> = { sub, email: grant.email, email_verified: true };
  const profile = grants(grant, longForms.profile);
  if (profile && behaviour.name !== null && grant.email === behaviour.email) reply.name = behaviour.name;
  call.json(200, reply);
}

// ---- Drive ------------------------------------------------------------------------

const driveError = (status: number, message: string, reason: string, location?: string) =>
  new HttpError(status, { error: { code: status, message, errors: [{ message, domain: "global", reason, ...(location ? { location, locationType: "parameter" } : {}) }] } });

const PROJECT_NUMBER = "148025516871";
const consoleUrl = `https://console.developers.google.com/apis/api/drive.googleapis.com/overview?project=${PROJECT_NUMBER}`;

const usageLimit = (message: string, reason: DriveRefusal) =>
  new HttpError(403, { error: { code: 403, message, errors: [{ message, domain: "usageLimits", reason }] } });

// Drive's refusals as Google words them: the reason travels in
// error.errors[].reason, the status is 403 for each.
function driveRefusal(reason: DriveRefusal): HttpError {
  switch (reason) {
    case "insufficientPermissions":
      return new HttpError(
        403,
        {
          error: {
            code: 403,
            message: "Request had insufficient authentication scopes.",
            errors: [{ message: "Insufficient Permission", domain: "global", reason }],
            status: "PERMISSION_DENIED",
            details: [
              {
                "@type": "type.googleapis.com/google.rpc.ErrorInfo",
                reason: "ACCESS_TOKEN_SCOPE_INSUFFICIENT",
                domain: "googleapis.com",
                metadata: { service: "drive.googleapis.com" },
              },
            ],
          },
        },
        { "WWW-Authenticate": 'Bearer realm="https://accounts.google.com/", error="insufficient_scope", scope="https://www.googleapis.com/auth/drive.readonly"' },
      );
    case "accessNotConfigured": {
      const message = `Google Drive API has not been used in project ${PROJECT_NUMBER} before or it is disabled. Enable it by visiting ${consoleUrl} then retry. If you enabled this API recently, wait a few minutes for the action to propagate to our systems and retry.`;
      return new HttpError(403, {
        error: { code: 403, message, errors: [{ message, domain: "usageLimits", reason, extendedHelp: consoleUrl }], status: "PERMISSION_DENIED" },
      });
    }
    case "downloadQuotaExceeded":
      return usageLimit("The download quota for this file has been exceeded.", reason);
    case "rateLimitExceeded":
      return usageLimit("Rate Limit Exceeded", reason);
    case "userRateLimitExceeded":
      return usageLimit("User Rate Limit Exceeded", reason);
  }
}


// The access token of a Drive request: it must carry a Drive scope, and the
// behaviour may have Drive refuse the request.
function driveAccess(call: Call, media: boolean): Grant {
  const grant = bearer(call);
  if (!grants(grant, DRIVE_READONLY) && !grants(grant, DRIVE_FULL)) throw driveRefusal("insufficientPermissions");
  const behaviour = readBehaviour(call.gateway.paths);
  const reason = behaviour.driveRefusal;
  if (reason && (media || reason !== "downloadQuotaExceeded") && behaviour.driveRefusalsLeft !== 0) {
    writeBehaviour(call.gateway.paths, {
      driveRefusalsLeft: behaviour.driveRefusalsLeft === null ? null : behaviour.driveRefusalsLeft - 1,
      driveRefused: behaviour.driveRefused + 1,
    });
    throw driveRefusal(reason);
  }
  return grant;
}

interface DriveQuery {
  parent: string;
  mimeTypes?: string[];
}

// The conjunctions the studio sends: the parent, trashed = false and one
// MIME type or a bracketed "or" of MIME types.
export function parseDriveQuery(q: string): DriveQuery | undefined {
  const match = /^'([^']*)' in parents((?: and .+)?)$/.exec(q.trim());
  if (!match) return undefined;
  const query: DriveQuery = { parent: match[1] };
  const clauses = match[2] ? match[2].slice(" and ".length).split(/ and (?![^(]*\))/) : [];
  for (const clause of clauses) {
    const text = clause.trim();
    if (text === "trashed = false") continue;
    const inner = text.startsWith("(") && text.endsWith(")") ? text.slice(1, -1) : text;
    const types: string[] = [];
    for (const part of inner.split(" or ")) {
      const mime = /^mimeType = '([^']+)'$/.exec(part.trim());
      if (!mime) return undefined;
      types.push(mime[1]);
    }
    // Clauses joined by "and" narrow each other.
    query.mimeTypes = query.mimeTypes ? query.mimeTypes.filter((t) => types.includes(t)) : types;
  }
  return query;
}

// "nextPageToken,files(id,name)" → the file fields asked for.
function fileFields(fields: string | null): string[] {
  if (fields === null) return ["kind", "id", "name", "mimeType"];
  const match = /files\(([^)]*)\)/.exec(fields);
  return match ? match[1].split(",").map((f) => f.trim()).filter(Boolean) : [];
}

const natural = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

function fileRecord(entry: DriveEntry, fields: string[]): Record<string, unknown> {
  const all: Record<string, unknown> = { kind: "drive#file", id: entry.id, name: entry.name, mimeType: entry.mimeType, size: entry.size, modifiedTime: entry.modifiedTime, parents: entry.parents };
  const record: Record<string, unknown> = {};
  for (const field of fields) if (all[field] !== undefined) record[field] = all[field];
  return record;
}

async function listFiles(call: Call): Promise<void> {
  driveAccess(call, false);
  const params = call.url.searchParams;
  const q = params.get("q") ?? "";
  const query = parseDriveQuery(q);
  if (!query) throw driveError(400, "Invalid Value", "invalid", "q");
  const pageSize = Number(params.get("pageSize") ?? "100");
  if (!Number.isInteger(pageSize) || pageSize < 1 || pageSize > 1000) throw driveError(400, `Invalid value '${params.get("pageSize")}'. Values must be within the range: [1, 1000]`, "invalid", "pageSize");
  const behaviour = readBehaviour(call.gateway.paths);
  if (behaviour.failFolderListings && query.mimeTypes?.includes("application/vnd.google-apps.folder")) {
    throw driveError(500, "Internal Error", "backendError");
  }
  const children = childrenOf(driveRoot(call.gateway.paths), query.parent);
  if (!children) throw driveError(404, `File not found: ${query.parent}.`, "notFound", "fileId");
  const matching = children
    .filter((entry) => !query.mimeTypes || query.mimeTypes.includes(entry.mimeType))
    .sort((a, b) => natural.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

  // The page token is bound to its query.
  let offset = 0;
  const pageToken = params.get("pageToken");
  if (pageToken !== null) {
    try {
      const parsed = JSON.parse(Buffer.from(pageToken, "base64url").toString("utf8")) as { q: string; offset: number };
      if (parsed.q !== q || !Number.isInteger(parsed.offset)) throw new Error("other query");
      offset = parsed.offset;
    } catch {
      throw driveError(400, "Invalid Value", "invalid", "pageToken");
    }
  }
  if (query.mimeTypes?.some((type) => type.startsWith("image/"))) await pause(behaviour.photoListingDelayMs);
  const page = matching.slice(offset, offset + pageSize);
  const fields = fileFields(params.get("fields"));
  const reply: Record<string, unknown> = { kind: "drive#fileList", incompleteSearch: false };
  if (offset + pageSize < matching.length) {
    reply.nextPageToken = Buffer.from(JSON.stringify({ q, offset: offset + pageSize })).toString("base64url");
  }
  reply.files = page.map((entry) => fileRecord(entry, fields));
  call.json(200, reply);
}

async function getFile(call: Call): Promise<void> {
  driveAccess(call, call.url.searchParams.get("alt") === "media");
  const fileId = decodeURIComponent(call.params[0]);
  const path = findFile(driveRoot(call.gateway.paths), fileId);
  if (!path) throw driveError(404, `File not found: ${fileId}.`, "notFound", "fileId");
  if (call.url.searchParams.get("alt") !== "media") {
    return call.json(200, { kind: "drive#file", id: fileId, name: basename(path) });
  }
  await pause(readBehaviour(call.gateway.paths).mediaDelayMs);
  const bytes = readFileSync(path);
  const type = mimeOfBytes(bytes);
  call.send(200, bytes, { "Content-Type": type === "text/plain" ? "application/octet-stream" : type });
}

// ---- control --------------------------------------------------------------------

async function control(call: Call): Promise<void> {
  if (call.apiKeyKind !== "secret") throw new HttpError(403, { message: "The stand-in's behaviour needs the secret key" });
  if (call.method === "GET") return call.json(200, readBehaviour(call.gateway.paths));
  const change = JSON.parse((await call.body(16 * 1024)).toString("utf8") || "{}") as
    | Partial<StandInBehaviour>
    | { reset: true }
    | { revokeRefreshTokens: true };
  if ("reset" in change) return call.json(200, writeBehaviour(call.gateway.paths, "reset"));
  // Revokes every refresh token issued so far, as the account's owner can.
  if ("revokeRefreshTokens" in change) return call.json(200, writeBehaviour(call.gateway.paths, { refreshTokensRevokedAt: Date.now() }));
  call.json(200, writeBehaviour(call.gateway.paths, change));
}

export const routes: Route[] = [
  { methods: ["GET"], path: /^\/google\/accounts\/o\/oauth2\/v2\/auth$/, public: true, handle: authorize },
  { methods: ["POST"], path: /^\/google\/oauth\/token$/, public: true, handle: token },
  { methods: ["GET"], path: /^\/google\/userinfo\/v1\/userinfo$/, public: true, handle: userinfo },
  { methods: ["GET"], path: /^\/google\/drive\/drive\/v3\/files$/, public: true, handle: listFiles },
  { methods: ["GET"], path: /^\/google\/drive\/drive\/v3\/files\/([^/]+)$/, public: true, handle: getFile },
  { methods: ["GET", "POST"], path: /^\/google\/control$/, handle: control },
];
