import { test } from "node:test";
import assert from "node:assert/strict";
import { SignJWT } from "jose";
import { client, httpUrl, ownerQuery, secrets, signedUpUser, stack, uniqueEmail, url, withConfig } from "./helpers.js";

test("sign-up without confirmation opens a session that reads the user", async () => {
  const user = await signedUpUser("signup");
  const { data, error } = await user.supabase.auth.getUser();
  assert.equal(error, null);
  assert.equal(data.user?.email, user.email);
  assert.equal(data.user?.id, user.id);
});

test("the service's own error texts for a known address, a wrong password and a short password", async () => {
  const user = await signedUpUser("known");
  const supabase = client();
  const again = await supabase.auth.signUp({ email: user.email.toUpperCase(), password: "another-password" });
  assert.match(again.error?.message ?? "", /already registered/);
  assert.equal(again.error?.message, "User already registered");
  const wrong = await supabase.auth.signInWithPassword({ email: user.email, password: "wrong-password" });
  assert.equal(wrong.error?.message, "Invalid login credentials");
  const unknown = await supabase.auth.signInWithPassword({ email: uniqueEmail("nobody"), password: "whatever1" });
  assert.equal(unknown.error?.message, "Invalid login credentials");
  const short = await supabase.auth.signUp({ email: uniqueEmail("short"), password: "12345" });
  assert.equal(short.error?.code, "weak_password");
  const right = await supabase.auth.signInWithPassword({ email: user.email, password: user.password });
  assert.equal(right.error, null);
  assert.equal(right.data.user?.id, user.id);
});

// The entry a new address gets in `identities`, as the service answers it.
function assertEmailIdentity(user: { id: string; email?: string; identities?: unknown[] } | null | undefined, email: string) {
  assert.equal(user?.identities?.length, 1);
  const [identity] = user!.identities as Record<string, unknown>[];
  assert.match(String(identity.identity_id), /^[0-9a-f-]{36}$/);
  assert.notEqual(identity.identity_id, user!.id);
  assert.equal(identity.id, user!.id);
  assert.equal(identity.user_id, user!.id);
  assert.equal(identity.provider, "email");
  assert.equal(identity.email, email);
  assert.deepEqual(identity.identity_data, { sub: user!.id, email, email_verified: false, phone_verified: false });
  for (const key of ["created_at", "updated_at", "last_sign_in_at"]) assert.ok(Date.parse(String(identity[key])) > 0, key);
}

test("a new address's sign-up, sign-in and user read carry its e-mail identity", async () => {
  const user = await signedUpUser("identity");
  const { data: signedUp } = await user.supabase.auth.getSession();
  assertEmailIdentity(signedUp.session?.user, user.email);
  const signedIn = await client().auth.signInWithPassword({ email: user.email, password: user.password });
  assertEmailIdentity(signedIn.data.user, user.email);
  assertEmailIdentity((await user.supabase.auth.getUser()).data.user, user.email);
  await withConfig({ confirmEmail: true }, async () => {
    const email = uniqueEmail("identity-confirm");
    const { data, error } = await client().auth.signUp({ email, password: "secret-1" });
    assert.equal(error, null);
    assertEmailIdentity(data.user, email);
  });
});

test("with confirmation first, a registered, confirmed address gets an obfuscated user: no session, no identities, no mail", async () => {
  const user = await signedUpUser("known-confirmed");
  const [before] = await ownerQuery<{ confirmation_sent_at: string | null; updated_at: string }>(
    "select confirmation_sent_at, updated_at::text from auth.users where id = $1", [user.id]);
  await withConfig({ confirmEmail: true }, async () => {
    const res = await fetch(`${url}/auth/v1/signup`, {
      method: "POST",
      headers: { apikey: secrets.publishableKey, "Content-Type": "application/json" },
      body: JSON.stringify({ email: user.email.toUpperCase(), password: "another-password", data: { studio: "Ece" } }),
    });
    assert.equal(res.status, 200);
    const answer = (await res.json()) as Record<string, unknown>;
    assert.equal(answer.access_token, undefined);
    assert.notEqual(answer.id, user.id);
    assert.match(String(answer.id), /^[0-9a-f-]{36}$/);
    assert.equal(answer.email, user.email);
    assert.equal(answer.aud, "authenticated");
    assert.equal(answer.role, "");
    assert.deepEqual(answer.identities, []);
    assert.deepEqual(answer.user_metadata, { studio: "Ece" });
    assert.deepEqual(answer.app_metadata, { provider: "email", providers: ["email"] });
    for (const key of ["email_confirmed_at", "confirmed_at", "last_sign_in_at"]) assert.equal(answer[key], undefined, key);
    assert.ok(Math.abs(Date.parse(String(answer.confirmation_sent_at)) - Date.now()) < 60_000);

    // Through the client: no session.
    const again = await client().auth.signUp({ email: user.email, password: "another-password" });
    assert.equal(again.error, null);
    assert.equal(again.data.session, null);
    assert.deepEqual(again.data.user?.identities, []);
  });
  // The stored user is untouched and nothing was sent.
  const [after] = await ownerQuery<{ confirmation_sent_at: string | null; updated_at: string }>(
    "select confirmation_sent_at, updated_at::text from auth.users where id = $1", [user.id]);
  assert.deepEqual(after, before);
  assert.equal((await client().auth.signInWithPassword({ email: user.email, password: "another-password" })).error?.message, "Invalid login credentials");
  assert.equal((await client().auth.signInWithPassword({ email: user.email, password: user.password })).error, null);
});

test("with confirmation first, a registered, unconfirmed address gets the confirmation again, at most once a minute", async () => {
  const email = uniqueEmail("known-unconfirmed");
  const sentAt = async () =>
    Date.parse((await ownerQuery<{ at: string }>("select to_json(confirmation_sent_at) #>> '{}' as at from auth.users where email = $1", [email]))[0].at);
  await withConfig({ confirmEmail: true }, async () => {
    const first = await client().auth.signUp({ email, password: "secret-1" });
    assert.equal(first.error, null);
    const userId = first.data.user!.id;

    // Asked again at once: refused until a minute has passed since the last mail.
    const early = await client().auth.signUp({ email, password: "secret-2" });
    assert.equal(early.error?.status, 429);
    assert.equal(early.error?.code, "over_email_send_rate_limit");
    assert.match(early.error?.message ?? "", /^For security purposes, you can only request this after (59|60) seconds\.$/);

    // A minute later the mail goes again; the answer is the user as it stands.
    await ownerQuery("update auth.users set confirmation_sent_at = confirmation_sent_at - interval '61 seconds' where email = $1", [email]);
    const aged = await sentAt();
    const later = await client().auth.signUp({ email, password: "secret-2" });
    assert.equal(later.error, null);
    assert.equal(later.data.session, null);
    assert.equal(later.data.user?.id, userId);
    assertEmailIdentity(later.data.user, email);
    assert.ok((await sentAt()) > aged + 30_000);
    const soon = await client().auth.signUp({ email, password: "secret-2" });
    assert.equal(soon.error?.status, 429);
  });
  // The password stays the first one.
  stack("confirm", email);
  assert.equal((await client().auth.signInWithPassword({ email, password: "secret-2" })).error?.message, "Invalid login credentials");
  assert.equal((await client().auth.signInWithPassword({ email, password: "secret-1" })).error, null);
});

test("with confirmation first, sign-up gives no session and sign-in says the address is unconfirmed", async () => {
  const email = uniqueEmail("confirm");
  const supabase = client();
  await withConfig({ confirmEmail: true }, async () => {
    const { data, error } = await supabase.auth.signUp({ email, password: "secret-1" });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user?.email, email);
    const early = await supabase.auth.signInWithPassword({ email, password: "secret-1" });
    assert.equal(early.error?.message, "Email not confirmed");
  });
  stack("confirm", email);
  const later = await supabase.auth.signInWithPassword({ email, password: "secret-1" });
  assert.equal(later.error, null);
  assert.ok(later.data.session?.access_token);
});

const refreshWith = (token: string) =>
  fetch(`${url}/auth/v1/token?grant_type=refresh_token`, {
    method: "POST",
    headers: { apikey: secrets.publishableKey, "Content-Type": "application/json" },
    body: JSON.stringify({ refresh_token: token }),
  });

test("a refresh token is replaced by each refresh; a late reuse ends the session", async () => {
  const user = await signedUpUser("refresh");
  const first = (await user.supabase.auth.getSession()).data.session!;
  const refreshed = await user.supabase.auth.refreshSession();
  assert.equal(refreshed.error, null);
  const second = refreshed.data.session!;
  assert.notEqual(second.refresh_token, first.refresh_token);
  assert.equal(second.user.id, user.id);

  // Right after the refresh, a racing second refresh with the spent token still works.
  assert.equal((await refreshWith(first.refresh_token)).status, 200);

  await withConfig({ refreshReuseSeconds: 0 }, async () => {
    const replay = await refreshWith(first.refresh_token);
    assert.equal(replay.status, 400);
    assert.equal(((await replay.json()) as { code: string }).code, "refresh_token_already_used");
  });
  // The late reuse ended the session: its newer token is gone too.
  const after = await client().auth.refreshSession({ refresh_token: second.refresh_token });
  assert.ok(after.error);
  const unknown = await refreshWith("never-issued");
  assert.equal(((await unknown.json()) as { code: string }).code, "refresh_token_not_found");
});

test("sign-out ends the session: its token no longer reads the user", async () => {
  const user = await signedUpUser("signout");
  assert.equal((await user.supabase.auth.signOut()).error, null);
  assert.equal((await user.supabase.auth.getSession()).data.session, null);
  const res = await fetch(`${url}/auth/v1/user`, { headers: { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}` } });
  assert.equal(res.status, 403);
});

test("access tokens are signed JWTs: an expired or foreign-signed token is refused by the REST service", async () => {
  const user = await signedUpUser("jwt");
  const claims = { sub: user.id, role: "authenticated", aud: "authenticated" };
  const expired = await new SignJWT(claims).setProtectedHeader({ alg: "HS256" }).setIssuedAt(1000).setExpirationTime(2000).sign(new TextEncoder().encode(secrets.jwtSecret));
  const forged = await new SignJWT(claims).setProtectedHeader({ alg: "HS256" }).setExpirationTime("1h").sign(new TextEncoder().encode("not-the-project-secret"));
  for (const [token, code] of [[expired, "PGRST303"], [forged, "PGRST301"]]) {
    const res = await fetch(`${url}/rest/v1/albums?select=id`, { headers: { apikey: secrets.publishableKey, Authorization: `Bearer ${token}` } });
    assert.equal(res.status, 401);
    assert.equal(((await res.json()) as { code: string }).code, code);
  }
});

test("every service but public reads needs the publishable key", async () => {
  for (const [headers, message] of [[{}, "No API key found in request"], [{ apikey: "sb_publishable_wrong" }, "Invalid API key"]] as const) {
    const res = await fetch(`${url}/rest/v1/albums?select=id`, { headers });
    assert.equal(res.status, 401);
    assert.equal(((await res.json()) as { message: string }).message, message);
  }
  // With the key (here on plain HTTP) the request reaches the database, whose
  // rules give a signed-out caller nothing of the studio's tables.
  const anon = await fetch(`${httpUrl}/rest/v1/albums?select=id`, { headers: { apikey: secrets.publishableKey } });
  assert.equal(anon.status, 401);
  assert.equal(((await anon.json()) as { code: string }).code, "42501");
});

test("CORS lets a page on a custom scheme call the project", async () => {
  const origin = "mirvo://studio.localhost";
  const preflight = await fetch(`${url}/rest/v1/albums`, {
    method: "OPTIONS",
    headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,apikey,content-type,x-client-info,prefer" },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get("access-control-allow-origin"), origin);
  assert.match(preflight.headers.get("access-control-allow-headers") ?? "", /apikey/);
  assert.match(preflight.headers.get("access-control-allow-methods") ?? "", /PATCH/);
  const res = await fetch(`${url}/rest/v1/albums?select=id`, { headers: { Origin: origin, apikey: secrets.publishableKey } });
  assert.equal(res.headers.get("access-control-allow-origin"), origin);
  assert.match(res.headers.get("access-control-expose-headers") ?? "", /Content-Range/);
});

test("a NUL in any text an auth route takes is a bad request in the service's shape, never a server failure", async () => {
  const user = await signedUpUser("nul");
  const { data: session } = await user.supabase.auth.getSession();
  const refreshToken = session.session!.refresh_token;
  const nulEmail = uniqueEmail("nul").replace("@", "\u0000@");
  const post = (path: string, body: unknown, headers: Record<string, string> = {}) =>
    fetch(`${url}/auth/v1/${path}`, {
      method: "POST",
      headers: { apikey: secrets.publishableKey, "Content-Type": "application/json", ...headers },
      body: JSON.stringify(body),
    });
  const signUp = (body: Record<string, unknown>) => post("signup", { email: uniqueEmail("nul-signup"), password: "secret-1", ...body });
  const cases: [string, () => Promise<Response>, string, string][] = [
    ["sign-up: the e-mail", () => signUp({ email: "nul\u0000@example.com" }), "validation_failed", "Unable to validate email address: invalid format"],
    ["sign-up: a metadata value", () => signUp({ data: { name: "Elif\u0000" } }), "validation_failed", "User metadata must not contain the NUL character"],
    ["sign-up: a metadata key", () => signUp({ data: { "na\u0000me": "Elif" } }), "validation_failed", "User metadata must not contain the NUL character"],
    ["sign-up: a nested metadata value", () => signUp({ data: { studio: { tags: ["a", "b\u0000"] } } }), "validation_failed", "User metadata must not contain the NUL character"],
    ["password sign-in: the e-mail", () => post("token?grant_type=password", { email: nulEmail, password: "secret-1" }), "invalid_credentials", "Invalid login credentials"],
    ["password sign-in: a known e-mail with a NUL", () => post("token?grant_type=password", { email: user.email.replace("@", "\u0000@"), password: user.password }), "invalid_credentials", "Invalid login credentials"],
    ["password sign-in: the password", () => post("token?grant_type=password", { email: user.email, password: `${user.password}\u0000` }), "invalid_credentials", "Invalid login credentials"],
    ["refresh: the refresh token", () => post("token?grant_type=refresh_token", { refresh_token: `${refreshToken}\u0000` }), "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"],
    ["token: the grant type", () => post("token?grant_type=password%00", { email: user.email, password: user.password }), "validation_failed", "unsupported_grant_type"],
    ["sign-out: the scope", () => post("logout?scope=local%00", {}, { Authorization: `Bearer ${user.accessToken}` }), "validation_failed", "Unsupported logout scope"],
  ];
  for (const [name, send, code, message] of cases) {
    const res = await send();
    assert.equal(res.status, 400, name);
    assert.equal(res.headers.get("x-supabase-api-version"), "2024-01-01", name);
    assert.deepEqual(await res.json(), { code, message }, name);
  }
  // The session the refused requests named still works.
  assert.equal((await user.supabase.auth.getUser()).data.user?.id, user.id);
});

test("a NUL in a password is kept: that password signs in, the text before the NUL does not", async () => {
  const email = uniqueEmail("nul-password");
  const supabase = client();
  const signUp = await supabase.auth.signUp({ email, password: "secret\u0000-1" });
  assert.equal(signUp.error, null);
  assert.equal((await supabase.auth.signInWithPassword({ email, password: "secret\u0000-1" })).error, null);
  assert.equal((await supabase.auth.signInWithPassword({ email, password: "secret" })).error?.message, "Invalid login credentials");
});
