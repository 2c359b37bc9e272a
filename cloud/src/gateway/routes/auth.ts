// /auth/v1: sign-up, password and refresh-token sign-in, the current user and
// sign-out, answering as the hosted auth service does (its error codes and
// texts are what clients match on).
import { HttpError, type Call, type Route } from "../http.js";
import type { Client } from "../db.js";
import {
  addEmailIdentity,
  checkPassword,
  hashPassword,
  hashRefreshToken,
  issueRefreshToken,
  obfuscatedUserJson,
  sessionJson,
  startSession,
  userColumns,
  userJson,
  type UserRow,
} from "../auth.js";
import { resolveCaller, TokenError } from "../tokens.js";

const apiVersion = { "X-Supabase-Api-Version": "2024-01-01" };

const fail = (status: number, code: string, message: string, extra: Record<string, unknown> = {}) =>
  new HttpError(status, { code, message, ...extra }, apiVersion);

async function jsonBody(call: Call): Promise<Record<string, unknown>> {
  const bytes = await call.body(1024 * 1024);
  try {
    const value: unknown = bytes.length ? JSON.parse(bytes.toString("utf8")) : {};
    if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
  } catch {
    // answered below
  }
  throw fail(400, "bad_json", "Could not parse request body as JSON");
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const normalEmail = (value: unknown) => text(value).trim().toLowerCase();
// No control characters either: PostgreSQL refuses a NUL in any text.
const emailPattern = /^[^\s@\u0000-\u001f\u007f]+@[^\s@\u0000-\u001f\u007f]+\.[^\s@\u0000-\u001f\u007f]+$/;

// Whether a NUL hides in any text of a JSON value, keys included (PostgreSQL
// refuses it in jsonb as well, as the escape \u0000).
function holdsNul(value: unknown): boolean {
  if (typeof value === "string") return value.includes("\u0000");
  if (Array.isArray(value)) return value.some(holdsNul);
  if (value && typeof value === "object") return Object.entries(value).some(([key, item]) => key.includes("\u0000") || holdsNul(item));
  return false;
}

function sessionOptions(call: Call) {
  return {
    jwtSecret: call.gateway.secrets.jwtSecret,
    expiresIn: call.gateway.config().jwtExpirySeconds,
    issuer: `${call.origin}/auth/v1`,
  };
}

function checkPasswordRules(password: string): void {
  if (password.length < 6) {
    throw fail(422, "weak_password", "Password should be at least 6 characters.", {
      weak_password: { reasons: ["length"] },
    });
  }
  if (Buffer.byteLength(password) > 72) throw fail(422, "validation_failed", "Password cannot be longer than 72 characters");
}

async function signUp(call: Call): Promise<void> {
  const body = await jsonBody(call);
  const email = normalEmail(body.email);
  const password = text(body.password);
  if (!email) throw fail(422, "validation_failed", "Signup requires a valid password");
  if (!emailPattern.test(email)) throw fail(400, "validation_failed", "Unable to validate email address: invalid format");
  if (!password) throw fail(422, "validation_failed", "Signup requires a valid password");
  checkPasswordRules(password);
  const metadata = body.data && typeof body.data === "object" && !Array.isArray(body.data) ? body.data : {};
  if (holdsNul(metadata)) throw fail(400, "validation_failed", "User metadata must not contain the NUL character");
  const confirmFirst = call.gateway.config().confirmEmail;
  const hash = await hashPassword(password);
  const reply = await call.gateway.db.asOwner(async (client) => {
    const { rows: created } = await client.query<{ id: string }>(
      `insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at, confirmation_sent_at)
       values ($1, $2, $3, case when $4 then null else now() end, case when $4 then now() else null end)
       on conflict (email) do nothing
       returning id`,
      [email, hash, JSON.stringify(metadata), confirmFirst],
    );
    if (created.length === 0) return knownAddress(client, email, metadata, confirmFirst);
    await addEmailIdentity(client, created[0].id, email);
    const { rows } = await client.query<UserRow>(`select ${userColumns} from auth.users where id = $1`, [created[0].id]);
    // An address to be confirmed first gets no session, only the new user.
    return confirmFirst ? userJson(rows[0]) : startSession(client, rows[0], sessionOptions(call));
  });
  call.json(200, reply, apiVersion);
}

// The least time between two confirmation mails to one address.
const confirmationMailSeconds = 60;

// A sign-up of a registered address. Without address confirmation it is
// refused as such. With it, the answer does not tell a known address from a
// new one: a confirmed address gets an obfuscated user and no mail; an
// unconfirmed one gets its confirmation mail again (at most once a minute)
// and its user as it stands. The stored user, password included, stays.
async function knownAddress(client: Client, email: string, metadata: unknown, confirmFirst: boolean) {
  if (!confirmFirst) throw fail(422, "user_already_exists", "User already registered");
  const { rows } = await client.query<{ confirmed: boolean; wait: number | null }>(
    `select email_confirmed_at is not null as confirmed,
            floor(extract(epoch from confirmation_sent_at + make_interval(secs => $2) - now()))::int as wait
     from auth.users where email = $1 for update`,
    [email, confirmationMailSeconds],
  );
  if (rows[0].confirmed) return obfuscatedUserJson(email, metadata);
  const wait = rows[0].wait;
  if (wait !== null && wait >= 0) throw fail(429, "over_email_send_rate_limit", `For security purposes, you can only request this after ${wait} seconds.`);
  const { rows: sent } = await client.query<UserRow>(
    `update auth.users set confirmation_sent_at = now(), updated_at = now() where email = $1 returning ${userColumns}`,
    [email],
  );
  return userJson(sent[0]);
}

async function passwordGrant(call: Call): Promise<void> {
  const body = await jsonBody(call);
  const email = normalEmail(body.email);
  const password = text(body.password);
  if (!email || !password) throw fail(400, "validation_failed", "missing email or phone");
  // No stored address holds a NUL, and the database would refuse the lookup.
  const { rows } = email.includes("\u0000")
    ? { rows: [] as UserRow[] }
    : await call.gateway.db.admin.query<UserRow>(`select ${userColumns} from auth.users where email = $1`, [email]);
  const user = rows[0];
  const matches = await checkPassword(password, user?.encrypted_password);
  if (!user || !matches) throw fail(400, "invalid_credentials", "Invalid login credentials");
  if (!user.email_confirmed_at) throw fail(400, "email_not_confirmed", "Email not confirmed");
  const session = await call.gateway.db.asOwner((client) => startSession(client, user, sessionOptions(call)));
  call.json(200, session, apiVersion);
}

// Each refresh token works once; the next one replaces it. A spent one still
// works for a few seconds (two refreshes racing each other); used later, it
// ends its whole session, since that token may have been stolen.
async function refreshGrant(call: Call): Promise<void> {
  const body = await jsonBody(call);
  const token = text(body.refresh_token);
  if (!token) throw fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  const reuseSeconds = call.gateway.config().refreshReuseSeconds;
  const session = await call.gateway.db.asOwner(async (client) => {
    const { rows } = await client.query<{ id: string; session_id: string; user_id: string; revoked: boolean; recent: boolean }>(
      `select id, session_id, user_id, revoked, updated_at > now() - make_interval(secs => $2) as recent
       from auth.refresh_tokens where token_hash = $1 for update`,
      [hashRefreshToken(token), reuseSeconds],
    );
    const found = rows[0];
    if (!found) throw fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    if (found.revoked && !found.recent) {
      await client.query("delete from auth.sessions where id = $1", [found.session_id]);
      return null;
    }
    if (!found.revoked) await client.query("update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1", [found.id]);
    await client.query("update auth.sessions set refreshed_at = now() where id = $1", [found.session_id]);
    const next = await issueRefreshToken(client, found.user_id, found.session_id);
    const { rows: users } = await client.query<UserRow>(`select ${userColumns} from auth.users where id = $1`, [found.user_id]);
    return sessionJson(users[0], found.session_id, next, sessionOptions(call));
  });
  if (!session) throw fail(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  call.json(200, session, apiVersion);
}

// The signed-in user behind the request's access token, whose session must
// still exist (a signed-out token no longer reads the user).
async function signedInUser(call: Call): Promise<{ user: UserRow; sessionId: string }> {
  let caller;
  try {
    caller = await resolveCaller(call);
  } catch (error) {
    if (error instanceof TokenError) throw fail(403, "bad_jwt", `invalid JWT: unable to parse or verify signature, ${error.message}`);
    throw error;
  }
  if (caller.role !== "authenticated" || !caller.userId || !caller.sessionId) {
    throw fail(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  const { rows } = await call.gateway.db.admin.query<UserRow>(
    `select ${userColumns} from auth.users
     where id = $1 and exists (select 1 from auth.sessions s where s.id = $2 and s.user_id = auth.users.id)`,
    [caller.userId, caller.sessionId],
  );
  if (!rows[0]) throw fail(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  return { user: rows[0], sessionId: caller.sessionId };
}

async function token(call: Call): Promise<void> {
  const grant = call.url.searchParams.get("grant_type");
  if (grant === "password") return passwordGrant(call);
  if (grant === "refresh_token") return refreshGrant(call);
  throw fail(400, "validation_failed", "unsupported_grant_type");
}

async function user(call: Call): Promise<void> {
  const { user } = await signedInUser(call);
  call.json(200, userJson(user), apiVersion);
}

async function logout(call: Call): Promise<void> {
  const { user, sessionId } = await signedInUser(call);
  const scope = call.url.searchParams.get("scope") ?? "global";
  if (scope === "local") await call.gateway.db.admin.query("delete from auth.sessions where id = $1", [sessionId]);
  else if (scope === "others") await call.gateway.db.admin.query("delete from auth.sessions where user_id = $1 and id <> $2", [user.id, sessionId]);
  else if (scope === "global") await call.gateway.db.admin.query("delete from auth.sessions where user_id = $1", [user.id]);
  else throw fail(400, "validation_failed", "Unsupported logout scope");
  call.send(204, undefined, apiVersion);
}

async function health(call: Call): Promise<void> {
  await call.gateway.db.admin.query("select 1");
  call.json(200, { name: "mirvo-local-auth", description: "Local stand-in of the project's auth service" }, apiVersion);
}

export const routes: Route[] = [
  { methods: ["POST"], path: /^\/auth\/v1\/signup$/, handle: signUp },
  { methods: ["POST"], path: /^\/auth\/v1\/token$/, handle: token },
  { methods: ["GET"], path: /^\/auth\/v1\/user$/, handle: user },
  { methods: ["POST"], path: /^\/auth\/v1\/logout$/, handle: logout },
  { methods: ["GET"], path: /^\/auth\/v1\/health$/, public: true, handle: health },
];
