// The stand-in Google: sign-in redirect, code exchange with PKCE, refresh,
// user info, and the Drive listing and download over the sample tree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BIG_FOLDER_COUNT, driveRoot } from "../src/google/drive-samples.js";
import { parseDriveQuery } from "../src/google/routes.js";
import { paths, secrets, url } from "./helpers.js";

const google = `${url}/google`;
const clientId = "test-client.apps.googleusercontent.com";
const clientSecret = "test-secret";
const driveScope = "https://www.googleapis.com/auth/drive.readonly";
const foldersQuery = (parent: string) => `'${parent}' in parents and mimeType = 'application/vnd.google-apps.folder' and trashed = false`;
const photosQuery = (parent: string) => `'${parent}' in parents and trashed = false and (mimeType = 'image/jpeg' or mimeType = 'image/png')`;

async function behave(change: Record<string, unknown>): Promise<Response> {
  return fetch(`${google}/control`, {
    method: "POST",
    headers: { apikey: secrets.secretKey, "content-type": "application/json" },
    body: JSON.stringify(change),
  });
}

interface Attempt {
  verifier: string;
  redirectUri: string;
  state: string;
}

function attempt(): Attempt {
  return { verifier: randomBytes(64).toString("base64url"), redirectUri: "http://127.0.0.1:45678/oauth/callback", state: randomBytes(32).toString("base64url") };
}

function signInUrl(a: Attempt, overrides: Record<string, string> = {}): string {
  const params = new URLSearchParams({
    client_id: clientId,
    redirect_uri: a.redirectUri,
    response_type: "code",
    scope: `openid email ${driveScope}`,
    access_type: "offline",
    prompt: "select_account consent",
    code_challenge: createHash("sha256").update(a.verifier).digest("base64url"),
    code_challenge_method: "S256",
    state: a.state,
    ...overrides,
  });
  return `${google}/accounts/o/oauth2/v2/auth?${params}`;
}

async function redirectOf(address: string): Promise<URL> {
  const res = await fetch(address, { redirect: "manual" });
  assert.equal(res.status, 302);
  return new URL(res.headers.get("location") ?? "");
}

function tokenRequest(form: Record<string, string>) {
  return fetch(`${google}/oauth/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(form).toString(),
  });
}

async function connected(overrides: Record<string, string> = {}): Promise<{ access: string; refresh: string; scope: string }> {
  const a = attempt();
  const code = (await redirectOf(signInUrl(a, overrides))).searchParams.get("code") ?? "";
  const res = await tokenRequest({ client_id: clientId, client_secret: clientSecret, code, code_verifier: a.verifier, grant_type: "authorization_code", redirect_uri: a.redirectUri });
  assert.equal(res.status, 200);
  const body = (await res.json()) as { access_token: string; refresh_token: string; scope: string };
  return { access: body.access_token, refresh: body.refresh_token, scope: body.scope };
}

const drive = (access: string, path: string, params: Record<string, string> = {}) =>
  fetch(`${google}/drive/drive/v3/files${path}${Object.keys(params).length ? `?${new URLSearchParams(params)}` : ""}`, {
    headers: { Authorization: `Bearer ${access}` },
  });

interface Listed {
  nextPageToken?: string;
  files: { id: string; name: string; mimeType?: string; size?: string; modifiedTime?: string; parents?: string[] }[];
}

async function list(access: string, q: string, fields: string, pageToken?: string): Promise<Listed> {
  const res = await drive(access, "", { q, fields, pageSize: "1000", orderBy: "name_natural", spaces: "drive", supportsAllDrives: "true", includeItemsFromAllDrives: "true", ...(pageToken ? { pageToken } : {}) });
  assert.equal(res.status, 200, await res.clone().text());
  return (await res.json()) as Listed;
}

async function folderId(access: string, parent: string, name: string): Promise<string> {
  const found = (await list(access, foldersQuery(parent), "nextPageToken,files(id,name,modifiedTime,parents)")).files.find((f) => f.name === name);
  assert.ok(found, `no folder ${name}`);
  return found.id;
}

test.beforeEach(async () => {
  assert.equal((await behave({ reset: true })).status, 200);
});
test.after(async () => {
  await behave({ reset: true });
});

test("the sign-in page sends the browser straight back with a code and the state", async () => {
  const a = attempt();
  const back = await redirectOf(signInUrl(a));
  assert.equal(`${back.origin}${back.pathname}`, a.redirectUri);
  assert.equal(back.searchParams.get("state"), a.state);
  assert.match(back.searchParams.get("code") ?? "", /^4\/0/);
  assert.equal(back.searchParams.has("error"), false);
});

test("the sign-in page sends the error a test asks for, with the state", async () => {
  await behave({ consentError: "access_denied" });
  const a = attempt();
  const back = await redirectOf(signInUrl(a));
  assert.equal(back.searchParams.get("error"), "access_denied");
  assert.equal(back.searchParams.get("state"), a.state);
  assert.equal(back.searchParams.has("code"), false);
});

test("the sign-in page refuses requests Google would refuse, without redirecting", async () => {
  for (const [change, error] of [
    [{ client_id: "not-a-google-client" }, "invalid_client"],
    [{ redirect_uri: "https://evil.example/cb" }, "redirect_uri_mismatch"],
    [{ code_challenge_method: "plain" }, "invalid_request"],
    [{ scope: "openid email" }, "invalid_scope"],
  ] as const) {
    const res = await fetch(signInUrl(attempt(), change), { redirect: "manual" });
    assert.equal(res.status, 400);
    assert.match(await res.text(), new RegExp(error));
  }
});

test("the control route needs the secret key", async () => {
  const res = await fetch(`${google}/control`, { method: "POST", headers: { apikey: secrets.publishableKey }, body: "{}" });
  assert.equal(res.status, 403);
});

test("the code exchange checks the verifier, the redirect and the client", async () => {
  const a = attempt();
  const code = (await redirectOf(signInUrl(a))).searchParams.get("code") ?? "";
  const base = { client_id: clientId, client_secret: clientSecret, code, code_verifier: a.verifier, grant_type: "authorization_code", redirect_uri: a.redirectUri };
  for (const [change, status, error] of [
    [{ code_verifier: attempt().verifier }, 400, "invalid_grant"],
    [{ redirect_uri: "http://127.0.0.1:1/oauth/callback" }, 400, "redirect_uri_mismatch"],
    [{ client_secret: "" }, 401, "invalid_client"],
    [{ code: "4/0forged.code" }, 400, "invalid_grant"],
  ] as const) {
    const res = await tokenRequest({ ...base, ...change });
    assert.equal(res.status, status);
    const body = (await res.json()) as { error: string; error_description: string };
    assert.equal(body.error, error);
    assert.ok(body.error_description);
  }
  const res = await tokenRequest(base);
  assert.equal(res.status, 200);
  const body = (await res.json()) as Record<string, string>;
  assert.match(body.access_token, /^ya29\./);
  assert.match(body.refresh_token, /^1\/\/0/);
  assert.deepEqual(body.scope.split(" "), ["openid", "https://www.googleapis.com/auth/userinfo.email", driveScope]);
});

test("a refresh token can be withheld, and a refresh gives new access", async () => {
  const { refresh } = await connected();
  const refreshed = await tokenRequest({ client_id: clientId, client_secret: clientSecret, refresh_token: refresh, grant_type: "refresh_token" });
  assert.equal(refreshed.status, 200);
  const body = (await refreshed.json()) as Record<string, string>;
  assert.match(body.access_token, /^ya29\./);
  assert.equal(body.refresh_token, undefined);

  const refused = await tokenRequest({ client_id: clientId, client_secret: clientSecret, refresh_token: "1//0revoked", grant_type: "refresh_token" });
  assert.equal(refused.status, 400);
  assert.deepEqual(await refused.json(), { error: "invalid_grant", error_description: "Token has been expired or revoked." });

  await behave({ withholdRefreshToken: true });
  const withheld = await connected();
  assert.equal(withheld.refresh, undefined);
});

const userInfo = async (access: string) =>
  (await (await fetch(`${google}/userinfo/v1/userinfo`, { headers: { Authorization: `Bearer ${access}` } })).json()) as Record<string, unknown>;

test("user info names the account only to a token with the profile scope", async () => {
  // The studio's scopes: the address, no name.
  const studio = await connected();
  assert.deepEqual(Object.keys(await userInfo(studio.access)).sort(), ["email", "email_verified", "sub"]);
  assert.equal((await userInfo(studio.access)).email, "mirvo.fotograf@example.com");

  const withProfile = await connected({ scope: `openid email profile ${driveScope}` });
  assert.deepEqual(withProfile.scope.split(" "), ["openid", "https://www.googleapis.com/auth/userinfo.email", "https://www.googleapis.com/auth/userinfo.profile", driveScope]);
  assert.equal((await userInfo(withProfile.access)).name, "Mirvo Fotoğraf");
  await behave({ name: null });
  assert.equal("name" in (await userInfo(withProfile.access)), false);
  const refused = await fetch(`${google}/userinfo/v1/userinfo`, { headers: { Authorization: "Bearer ya29.nope" } });
  assert.equal(refused.status, 401);
});

test("a Drive box left unticked grants the sign-in scopes only, and Drive refuses such a token", async () => {
  // The sign-in scopes have no box: declining them changes nothing.
  await behave({ declinedScopes: [driveScope, "email", "openid"] });
  const a = attempt();
  const back = await redirectOf(signInUrl(a));
  assert.equal(back.searchParams.get("scope"), "openid https://www.googleapis.com/auth/userinfo.email");
  const { access, refresh, scope } = await connected();
  assert.equal(scope, "openid https://www.googleapis.com/auth/userinfo.email");
  assert.match(refresh, /^1\/\/0/);
  assert.equal((await userInfo(access)).email, "mirvo.fotograf@example.com");

  for (const res of [await drive(access, "", { q: foldersQuery("root") }), await drive(access, "/any-file", { alt: "media" })]) {
    assert.equal(res.status, 403);
    assert.match(res.headers.get("www-authenticate") ?? "", /error="insufficient_scope"/);
    const body = (await res.json()) as { error: { code: number; message: string; status: string; errors: { reason: string; domain: string }[] } };
    assert.equal(body.error.code, 403);
    assert.equal(body.error.status, "PERMISSION_DENIED");
    assert.equal(body.error.message, "Request had insufficient authentication scopes.");
    assert.deepEqual(body.error.errors.map((e) => [e.domain, e.reason]), [["global", "insufficientPermissions"]]);
  }
  // A refresh keeps the grant's scopes.
  const refreshed = await tokenRequest({ client_id: clientId, client_secret: clientSecret, refresh_token: refresh, grant_type: "refresh_token" });
  assert.equal(((await refreshed.json()) as { scope: string }).scope, scope);
});

test("refresh tokens end when revoked and when their life is over", async () => {
  const refreshWith = (refresh_token: string) => tokenRequest({ client_id: clientId, client_secret: clientSecret, refresh_token, grant_type: "refresh_token" });
  const expired = { error: "invalid_grant", error_description: "Token has been expired or revoked." };
  const before = await connected();
  assert.equal((await refreshWith(before.refresh)).status, 200);
  assert.equal((await behave({ revokeRefreshTokens: true })).status, 200);
  const revoked = await refreshWith(before.refresh);
  assert.equal(revoked.status, 400);
  assert.deepEqual(await revoked.json(), expired);
  // A new consent gives a token that works.
  const after = await connected();
  assert.equal((await refreshWith(after.refresh)).status, 200);

  await behave({ refreshTokenSeconds: 1 });
  const shortLived = await connected();
  assert.equal((await refreshWith(shortLived.refresh)).status, 200);
  await new Promise((resolve) => setTimeout(resolve, 2100));
  const ended = await refreshWith(shortLived.refresh);
  assert.equal(ended.status, 400);
  assert.deepEqual(await ended.json(), expired);
});

test("Drive refuses with the reason asked for, as often as asked, and counts its refusals", async () => {
  const { access } = await connected();
  const reasonOf = async (res: Response) => {
    assert.equal(res.status, 403);
    const body = (await res.json()) as { error: { code: number; message: string; errors: { reason: string; domain: string; message: string }[] } };
    assert.equal(body.error.code, 403);
    assert.ok(body.error.message);
    return body.error.errors.map((e) => `${e.domain}/${e.reason}`).join(",");
  };
  const listing = () => drive(access, "", { q: foldersQuery("root") });
  const media = () => drive(access, "/no-such-file", { alt: "media" });
  for (const reason of ["accessNotConfigured", "rateLimitExceeded", "userRateLimitExceeded"]) {
    await behave({ reset: true });
    await behave({ driveRefusal: reason });
    assert.equal(await reasonOf(await listing()), `usageLimits/${reason}`);
    assert.equal(await reasonOf(await media()), `usageLimits/${reason}`);
    assert.equal(await reasonOf(await listing()), `usageLimits/${reason}`, "every request while no count is given");
  }
  // A download quota holds for downloads, not for listings.
  await behave({ reset: true });
  await behave({ driveRefusal: "downloadQuotaExceeded" });
  assert.equal((await listing()).status, 200);
  assert.equal(await reasonOf(await media()), "usageLimits/downloadQuotaExceeded");

  // Two refusals, then Drive answers again.
  await behave({ reset: true });
  await behave({ driveRefusal: "rateLimitExceeded", driveRefusalsLeft: 2 });
  assert.equal(await reasonOf(await listing()), "usageLimits/rateLimitExceeded");
  assert.equal(await reasonOf(await media()), "usageLimits/rateLimitExceeded");
  assert.equal((await listing()).status, 200);
  assert.equal((await media()).status, 404);
  const state = (await (await fetch(`${google}/control`, { headers: { apikey: secrets.secretKey } })).json()) as { driveRefused: number; driveRefusalsLeft: number };
  assert.deepEqual([state.driveRefused, state.driveRefusalsLeft], [2, 0]);
});

test("Drive lists folders level by level in natural name order, with the fields asked for", async () => {
  const { access } = await connected();
  const root = await list(access, foldersQuery("root"), "nextPageToken,files(id,name,modifiedTime,parents)");
  assert.deepEqual(root.files.map((f) => f.name), ["Boş Klasör", "IŞIK Stüdyo", "Müşteriler", "Toplu Arşiv"]);
  assert.equal(root.nextPageToken, undefined);
  for (const file of root.files) {
    assert.deepEqual(Object.keys(file), ["id", "name", "modifiedTime", "parents"]);
    assert.deepEqual(file.parents, ["root"]);
  }
  const customers = await folderId(access, "root", "Müşteriler");
  const nested = await list(access, foldersQuery(customers), "files(id,name)");
  assert.deepEqual(nested.files.map((f) => f.name), ["Elif & Kerem Düğün", "İzmir Çekimi"]);
  const wedding = await folderId(access, customers, "Elif & Kerem Düğün");
  assert.deepEqual((await list(access, foldersQuery(wedding), "files(id,name)")).files.map((f) => f.name), ["Ham", "Seçki"]);
});

test("Drive lists the JPEG and PNG photos of a folder, by content for names without an extension", async () => {
  const { access } = await connected();
  const wedding = await folderId(access, await folderId(access, "root", "Müşteriler"), "Elif & Kerem Düğün");
  const picks = await folderId(access, wedding, "Seçki");
  const photos = await list(access, photosQuery(picks), "nextPageToken,files(id,name,mimeType,size,modifiedTime)");
  const names = photos.files.map((f) => f.name);
  assert.equal(names.length, 17);
  assert.ok(!names.includes("notlar.txt"));
  assert.deepEqual(names.slice(0, 3), ["detay.png", "DSC_0001.JPG", "DSC_0002.JPG"]);
  const byName = new Map(photos.files.map((f) => [f.name, f]));
  assert.equal(byName.get("IMG_0100")?.mimeType, "image/jpeg");
  assert.equal(byName.get("detay.png")?.mimeType, "image/png");
  assert.match(byName.get("portre.final.jpg")?.size ?? "", /^\d+$/);

  // The download is the file's exact bytes.
  const file = byName.get("DSC_0001.JPG")!;
  const res = await drive(access, `/${encodeURIComponent(file.id)}`, { alt: "media" });
  assert.equal(res.status, 200);
  const bytes = Buffer.from(await res.arrayBuffer());
  assert.deepEqual(bytes, readFileSync(join(driveRoot(paths), "Müşteriler", "Elif & Kerem Düğün", "Seçki", "DSC_0001.JPG")));
  assert.equal(String(bytes.length), file.size);
  assert.equal((await list(access, photosQuery(await folderId(access, "root", "Boş Klasör")), "files(id)")).files.length, 0);
});

test("a folder of more photos than one page holds is listed over two pages", async () => {
  const { access } = await connected();
  const big = await folderId(access, "root", "Toplu Arşiv");
  const fields = "nextPageToken,files(id,name,mimeType,size,modifiedTime)";
  const first = await list(access, photosQuery(big), fields);
  assert.equal(first.files.length, 1000);
  assert.ok(first.nextPageToken);
  const second = await list(access, photosQuery(big), fields, first.nextPageToken);
  assert.equal(second.files.length, BIG_FOLDER_COUNT - 1000);
  assert.equal(second.nextPageToken, undefined);
  const names = [...first.files, ...second.files].map((f) => f.name);
  assert.equal(names[0], "ARS_0001.png");
  assert.equal(names[9], "ARS_0010.jpg");
  assert.equal(names.at(-1), `ARS_${BIG_FOLDER_COUNT}.jpg`);
  assert.equal(new Set(names).size, BIG_FOLDER_COUNT);
  // A page token belongs to its query.
  const res = await drive(access, "", { q: foldersQuery(big), pageToken: first.nextPageToken! });
  assert.equal(res.status, 400);
});

test("Drive refuses a missing or foreign access token, an unknown folder and an unknown query", async () => {
  const { access } = await connected();
  assert.equal((await drive("ya29.forged.x", "", { q: foldersQuery("root") })).status, 401);
  assert.equal((await fetch(`${google}/drive/drive/v3/files?q=x`)).status, 401);
  assert.equal((await drive(access, "", { q: foldersQuery("no-such-folder") })).status, 404);
  assert.equal((await drive(access, "", { q: "name contains 'x'" })).status, 400);
  assert.equal((await drive(access, "/no-such-file", { alt: "media" })).status, 404);
});

test("the studio's two query shapes are understood", () => {
  assert.deepEqual(parseDriveQuery(foldersQuery("root")), { parent: "root", mimeTypes: ["application/vnd.google-apps.folder"] });
  assert.deepEqual(parseDriveQuery(photosQuery("abc")), { parent: "abc", mimeTypes: ["image/jpeg", "image/png"] });
  assert.equal(parseDriveQuery("trashed = false"), undefined);
});
