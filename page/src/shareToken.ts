// The album's share token, its hash (the cloud keeps only the hash, which is
// also the album's cache prefix) and the client link built from the token.

function secureRandomBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count));
}

// 43 URL-safe characters from 32 random bytes.
export function createShareToken(randomBytes: (count: number) => Uint8Array = secureRandomBytes): string {
  const bytes = randomBytes(32);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replaceAll("+", "-").replaceAll("/", "_").replace(/=+$/, "");
}

// SHA-256 of the UTF-8 text as 64 lower-case hexadecimal digits.
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// One trailing "/" of the base address is dropped.
export function shareLinkFor(galleryBaseUrl: string, token: string): string {
  const base = galleryBaseUrl.endsWith("/") ? galleryBaseUrl.slice(0, -1) : galleryBaseUrl;
  return `${base}/g/${token}`;
}
