// Access tokens (HS256 JWTs signed with the project's secret) and the
// mapping from a request's key and token to the database role it acts as.
import { timingSafeEqual } from "node:crypto";
import { SignJWT, jwtVerify, errors } from "jose";
import type { Call, Caller, Role } from "./http.js";

const roles: ReadonlySet<string> = new Set<Role>(["anon", "authenticated", "service_role"]);

const secretBytes = (secret: string) => new TextEncoder().encode(secret);

export function sameSecret(a: string, b: string): boolean {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

export async function signAccessToken(secret: string, claims: Record<string, unknown>, expiresIn: number): Promise<{ token: string; expiresAt: number }> {
  const now = Math.floor(Date.now() / 1000);
  const expiresAt = now + expiresIn;
  const token = await new SignJWT(claims)
    .setProtectedHeader({ alg: "HS256", typ: "JWT" })
    .setIssuedAt(now)
    .setExpirationTime(expiresAt)
    .sign(secretBytes(secret));
  return { token, expiresAt };
}

export class TokenError extends Error {
  constructor(readonly expired: boolean, message: string) {
    super(message);
  }
}

export async function verifyAccessToken(secret: string, token: string): Promise<Record<string, unknown>> {
  try {
    const { payload } = await jwtVerify(token, secretBytes(secret), { algorithms: ["HS256"] });
    return payload as Record<string, unknown>;
  } catch (error) {
    if (error instanceof errors.JWTExpired) throw new TokenError(true, "JWT expired");
    throw new TokenError(false, "invalid JWT");
  }
}

export function bearerToken(call: Call): string | undefined {
  const header = call.header("authorization");
  if (!header) return undefined;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1] : undefined;
}

// The caller a request speaks for. The project's keys act as their roles
// (publishable: anon, secret: service_role); any other bearer value must be a
// valid access token of this project. Throws TokenError otherwise.
export async function resolveCaller(call: Call): Promise<Caller> {
  const { secrets } = call.gateway;
  const keyRole: Role = call.apiKeyKind === "secret" ? "service_role" : "anon";
  const token = bearerToken(call);
  if (call.header("authorization") !== undefined && token === undefined) throw new TokenError(false, "invalid Authorization header");
  if (token === undefined || sameSecret(token, secrets.publishableKey)) return { role: keyRole, claims: { role: keyRole } };
  if (sameSecret(token, secrets.secretKey)) return { role: "service_role", claims: { role: "service_role" } };
  const claims = await verifyAccessToken(secrets.jwtSecret, token);
  const role = typeof claims.role === "string" ? claims.role : "";
  if (!roles.has(role)) throw new TokenError(false, "invalid JWT: unknown role");
  return {
    role: role as Role,
    claims,
    userId: typeof claims.sub === "string" ? claims.sub : undefined,
    sessionId: typeof claims.session_id === "string" ? claims.session_id : undefined,
  };
}
