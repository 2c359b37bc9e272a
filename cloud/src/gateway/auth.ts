// Users, their identities, sessions and refresh tokens, shared by the auth
// routes and the seed.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import bcrypt from "bcryptjs";
import type { Client } from "./db.js";
import { signAccessToken } from "./tokens.js";

export const hashRefreshToken = (token: string) => createHash("sha256").update(token).digest("hex");

export interface UserRow {
  id: string;
  email: string;
  encrypted_password: string;
  email_confirmed_at: string | null;
  confirmation_sent_at: string | null;
  last_sign_in_at: string | null;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  created_at: string;
  updated_at: string;
  identities: Record<string, unknown>[];
}

// Timestamps as ISO text, as the service sends them.
export const userColumns = `id, email, encrypted_password,
  to_json(email_confirmed_at) #>> '{}' as email_confirmed_at,
  to_json(confirmation_sent_at) #>> '{}' as confirmation_sent_at,
  to_json(last_sign_in_at) #>> '{}' as last_sign_in_at,
  raw_app_meta_data, raw_user_meta_data,
  to_json(created_at) #>> '{}' as created_at,
  to_json(updated_at) #>> '{}' as updated_at,
  coalesce((select json_agg(json_build_object(
      'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id, 'identity_data', i.identity_data,
      'provider', i.provider, 'last_sign_in_at', i.last_sign_in_at, 'created_at', i.created_at,
      'updated_at', i.updated_at, 'email', i.email) order by i.created_at, i.id)
    from auth.identities i where i.user_id = auth.users.id), '[]') as identities`;

// The e-mail identity every new user gets with its row, as the service
// records it at sign-up.
export async function addEmailIdentity(client: Pick<Client, "query">, userId: string, email: string): Promise<void> {
  await client.query(
    `insert into auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at)
     values ($1::text, $1::text::uuid, jsonb_build_object('sub', $1::text, 'email', $2::text, 'email_verified', false, 'phone_verified', false), 'email', now())
     on conflict (provider_id, provider) do nothing`,
    [userId, email],
  );
}

export function userJson(user: UserRow) {
  return {
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    email_confirmed_at: user.email_confirmed_at ?? undefined,
    phone: "",
    confirmation_sent_at: user.confirmation_sent_at ?? undefined,
    confirmed_at: user.email_confirmed_at ?? undefined,
    last_sign_in_at: user.last_sign_in_at ?? undefined,
    app_metadata: user.raw_app_meta_data,
    user_metadata: user.raw_user_meta_data,
    identities: user.identities,
    created_at: user.created_at,
    updated_at: user.updated_at,
    is_anonymous: false,
  };
}

// What a project that confirms addresses answers a sign-up of an address
// already registered and confirmed: a user that looks new (a fresh id, sent
// now, the metadata as asked) but has no identity, so the answer does not tell
// whether the address is known. Nothing is stored and no mail goes out.
export function obfuscatedUserJson(email: string, metadata: unknown) {
  const now = new Date().toISOString();
  return {
    id: randomUUID(),
    aud: "authenticated",
    role: "",
    email,
    phone: "",
    confirmation_sent_at: now,
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: metadata,
    identities: [],
    created_at: now,
    updated_at: now,
    is_anonymous: false,
  };
}

// bcrypt's cost, as the hosted service uses.
const bcryptCost = 10;
export const hashPassword = (password: string) => bcrypt.hash(password, bcryptCost);
// Compared against when the address is unknown, so both cases take as long.
const unknownUserHash = bcrypt.hashSync(randomBytes(16).toString("hex"), bcryptCost);
export const checkPassword = (password: string, hash: string | undefined) => bcrypt.compare(password, hash ?? unknownUserHash);

export async function issueRefreshToken(client: Client, userId: string, sessionId: string): Promise<string> {
  const token = randomBytes(32).toString("base64url");
  await client.query("insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)", [
    hashRefreshToken(token),
    userId,
    sessionId,
  ]);
  return token;
}

export interface SessionOptions {
  jwtSecret: string;
  expiresIn: number;
  issuer: string;
}

export async function sessionJson(user: UserRow, sessionId: string, refreshToken: string, options: SessionOptions) {
  const { token, expiresAt } = await signAccessToken(
    options.jwtSecret,
    {
      iss: options.issuer,
      sub: user.id,
      aud: "authenticated",
      email: user.email,
      phone: "",
      app_metadata: user.raw_app_meta_data,
      user_metadata: user.raw_user_meta_data,
      role: "authenticated",
      aal: "aal1",
      amr: [{ method: "password", timestamp: Math.floor(Date.now() / 1000) }],
      session_id: sessionId,
      is_anonymous: false,
    },
    options.expiresIn,
  );
  return {
    access_token: token,
    token_type: "bearer",
    expires_in: options.expiresIn,
    expires_at: expiresAt,
    refresh_token: refreshToken,
    user: userJson(user),
  };
}

// Starts a new sign-in session for the user and returns it as the service sends it.
export async function startSession(client: Client, user: UserRow, options: SessionOptions) {
  const { rows } = await client.query<{ id: string }>("insert into auth.sessions (user_id) values ($1) returning id", [user.id]);
  const refreshToken = await issueRefreshToken(client, user.id, rows[0].id);
  const { rows: signedIn } = await client.query<UserRow>(
    `update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1 returning ${userColumns}`,
    [user.id],
  );
  return sessionJson(signedIn[0], rows[0].id, refreshToken, options);
}
