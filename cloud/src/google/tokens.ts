// Codes and tokens of the stand-in Google: self-contained, HMAC-signed texts,
// so the stand-in keeps no session state between requests.
import { createHash, createHmac, timingSafeEqual } from "node:crypto";

export type GrantKind = "code" | "access" | "refresh";

export interface Grant {
  kind: GrantKind;
  email: string;
  clientId: string;
  // Seconds since the epoch.
  expires: number;
  // Milliseconds since the epoch (refresh tokens).
  issued?: number;
  redirectUri?: string;
  codeChallenge?: string;
  scope?: string;
}

const prefixes: Record<GrantKind, string> = { code: "4/0", access: "ya29.", refresh: "1//0" };

export function signGrant(key: Buffer, grant: Grant): string {
  const payload = Buffer.from(JSON.stringify(grant)).toString("base64url");
  const mac = createHmac("sha256", key).update(`${grant.kind}.${payload}`).digest("base64url");
  return `${prefixes[grant.kind]}${payload}.${mac}`;
}

// The grant a text carries, when it is one of ours, of this kind and unexpired.
export function readGrant(key: Buffer, kind: GrantKind, text: string, now = Date.now() / 1000): Grant | undefined {
  if (!text.startsWith(prefixes[kind])) return undefined;
  const [payload, mac, ...rest] = text.slice(prefixes[kind].length).split(".");
  if (!payload || !mac || rest.length) return undefined;
  const wanted = createHmac("sha256", key).update(`${kind}.${payload}`).digest();
  const given = Buffer.from(mac, "base64url");
  if (given.length !== wanted.length || !timingSafeEqual(given, wanted)) return undefined;
  let grant: Grant;
  try {
    grant = JSON.parse(Buffer.from(payload, "base64url").toString("utf8")) as Grant;
  } catch {
    return undefined;
  }
  if (grant.kind !== kind || grant.expires < now) return undefined;
  return grant;
}

export const s256 = (verifier: string) => createHash("sha256").update(verifier, "ascii").digest("base64url");

export const grantKey = (jwtSecret: string) => createHash("sha256").update(`google-stand-in:${jwtSecret}`).digest();
