// Turns photo numbers written by a client (typed, or read from an image) into
// photos of the album: exactly where a number equals a photo's name, by the end
// of the name otherwise, and never by guessing between several photos.

// The fields the matcher reads; the records are handed back unchanged.
export interface MatchablePhoto {
  id: string;
  filename: string;
  baseFilename?: string | null;
}

export type ManualMatchType = "exact" | "suffix";

export interface ManualMatch<P extends MatchablePhoto = MatchablePhoto> {
  input: string;
  matchType: ManualMatchType;
  candidate: P;
}

export interface ManualAmbiguity<P extends MatchablePhoto = MatchablePhoto> {
  input: string;
  candidates: P[];
}

export interface ManualMatchResult<P extends MatchablePhoto = MatchablePhoto> {
  inputs: string[];
  matches: ManualMatch<P>[];
  missing: string[];
  ambiguous: ManualAmbiguity<P>[];
}

// One trailing photo or RAW extension. Without the `u` flag, `i` folds ASCII
// letters only, so a dotless ı or a Kelvin sign never passes for i or k.
const fileExtensionPattern =
  /\.(?:jpg|jpeg|png|webp|heic|heif|arw|cr2|cr3|crw|dng|nef|orf|raf|raw|rw2|rwl|sr2|srf|x3f)$/i;

// A run of letters, digits, underscores and hyphens, with at most one dot part
// of letters and digits after it.
const rawTokenPattern = /[A-Za-z0-9_-]+(?:\.[A-Za-z0-9]+)?/g;

const notAsciiAlphanumeric = /[^A-Za-z0-9]/g;
const asciiDigit = /[0-9]/;

export function normalizeId(text: string): string {
  // String.prototype.trim removes exactly the ECMAScript white space and line
  // terminators.
  return text
    .trim()
    .replace(fileExtensionPattern, "")
    .replace(notAsciiAlphanumeric, "")
    .toUpperCase();
}

export function extractIdTokens(text: string): string[] {
  const tokens: string[] = [];
  const seen = new Set<string>();
  for (const [raw] of text.matchAll(rawTokenPattern)) {
    const token = normalizeId(raw);
    // Two-character pieces and words without a digit are too weak to match on.
    if (token.length < 3 || !asciiDigit.test(token) || seen.has(token)) continue;
    seen.add(token);
    tokens.push(token);
  }
  return tokens;
}

function matchKey(photo: MatchablePhoto): string {
  const name = photo.baseFilename ? photo.baseFilename : photo.filename;
  return normalizeId(name ?? "");
}

export function matchManualIds<P extends MatchablePhoto>(
  text: string,
  photos: readonly P[],
): ManualMatchResult<P> {
  const inputs = extractIdTokens(text);
  const keyed = photos.map((photo) => ({ photo, key: matchKey(photo) }));
  const matched = new Set<P>();
  const result: ManualMatchResult<P> = { inputs, matches: [], missing: [], ambiguous: [] };

  for (const input of inputs) {
    const exact = keyed.filter((entry) => entry.key === input);
    const pool = exact.length > 0 ? exact : keyed.filter((entry) => entry.key.endsWith(input));
    if (pool.length === 0) {
      result.missing.push(input);
    } else if (pool.length > 1) {
      // Even several exact fits stay undecided: the client must say which.
      result.ambiguous.push({ input, candidates: pool.map((entry) => entry.photo) });
    } else {
      const candidate = pool[0].photo;
      // A repeat of an already matched photo adds nothing.
      if (matched.has(candidate)) continue;
      matched.add(candidate);
      result.matches.push({ input, matchType: exact.length > 0 ? "exact" : "suffix", candidate });
    }
  }
  return result;
}
