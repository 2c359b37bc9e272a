// A gallery preparation sent to the native side in parts. The native command
// uploads with the session token it is given and cannot refresh it, so each
// part goes with a token that outlives it, a photo refused because its token
// ran out on the way is sent again with a fresh one, and each part's cached
// items are recorded as it ends. The parts run one after another; within a
// part the command keeps its own limit of four photos at once.
import type { GalleryCacheItem, SessionToken } from "./cloud";
import type { GalleryCacheFailure, GalleryCachePhoto, GalleryCacheResult } from "./googleCommands";

// Part size. A part holds at most PART_MAX_PHOTOS photos, so a publish cut
// off after hours loses at most one part's records, and is planned to take
// at most half of its token's remaining life (the other half covers a slower
// stretch of the connection and clocks that differ). Its time is estimated
// from the pace of the run's last part, in seconds per photo over the photos
// that needed work; before any part has ended, FIRST_SECONDS_PER_PHOTO, a
// slow uplink's pace for four parallel JPEGs of wedding size. With an hour's
// token that gives full parts at up to 18 s a photo; on slower connections
// the parts shrink once the first one has shown the pace.
const PART_MAX_PHOTOS = 100;
const FIRST_SECONDS_PER_PHOTO = 4;
const TOKEN_LIFE_SHARE = 0.5;
// A pace measured on a loopback link or on photos that fail at once says
// little of the next part's; it is never taken as faster than this.
const FASTEST_SECONDS_PER_PHOTO = 0.1;

// A photo whose upload outlived its token is sent again, up to this many
// sendings in all: one that outlives even a fresh token alone is lost anyway.
const MOST_SENDINGS = 3;

// How far the page's clock and the project's may differ when judging that a
// token had expired before its part ended.
const CLOCK_SLACK_MS = 60_000;

// The reason storage's refusal of an upload carries: the upload's step, then
// the HTTP client's status text. An expired session token is refused this way,
// and so is an upload the access rules deny, which a fresh token does not
// change; only the refused photos of a part whose token expired before the
// part ended are sent again.
const UPLOAD_STEPS = ["Geçici orijinal dosya yüklenemedi: ", "Geçici önizleme yüklenemedi: "];
const REFUSED_STATUS = "HTTP status client error (403 Forbidden) for url (";

function uploadRefused(reason: string): boolean {
  return UPLOAD_STEPS.some((step) => reason.startsWith(step + REFUSED_STATUS));
}

// Code point order, which is the order of the ids' UTF-8 bytes.
function compareUtf8(a: string, b: string): number {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    // A surrogate starts a code point above every other UTF-16 unit.
    const xHigh = x >= 0xd800 && x <= 0xdfff;
    const yHigh = y >= 0xd800 && y <= 0xdfff;
    if (xHigh !== yHigh) return xHigh ? 1 : -1;
    return x - y;
  }
  return a.length - b.length;
}

const byId = (a: { id: string }, b: { id: string }) => compareUtf8(a.id, b.id);

export interface PartsDeps {
  // The session's token, refreshed when it would expire within the seconds given.
  sessionAccessToken: (lastingSeconds: number) => Promise<SessionToken>;
  prepare: (photos: GalleryCachePhoto[], accessToken: string) => Promise<GalleryCacheResult>;
  // Records one part's cached items; a failure stops the run.
  recordPart: (items: GalleryCacheItem[]) => Promise<void>;
  now: () => number;
}

interface Pending {
  photo: GalleryCachePhoto;
  // Position in the page's order.
  index: number;
  sendings: number;
}

// One result for the whole list: the lists as the command gives them, each
// sorted by Drive file id. A refused call rejects with its text; the parts
// recorded before it stay recorded. A part whose photos failed because Drive
// or storage stayed unreachable ends the run too, rejecting with the first
// such reason once the part is recorded: the next part would only wait out
// the same outage again. An empty list still makes one call, so the
// command's own refusal reaches the photographer.
export async function prepareInParts(deps: PartsDeps, photos: readonly GalleryCachePhoto[]): Promise<GalleryCacheResult> {
  const queue: Pending[] = photos.map((photo, index) => ({ photo, index, sendings: 0 }));
  const cached: GalleryCacheItem[] = [];
  const failed: GalleryCacheFailure[] = [];
  let secondsPerPhoto = FIRST_SECONDS_PER_PHOTO;
  do {
    const wanted = Math.min(PART_MAX_PHOTOS, queue.length);
    const token = await deps.sessionAccessToken(wanted * secondsPerPhoto / TOKEN_LIFE_SHARE);
    const lifeSeconds = (token.expiresAt - deps.now()) / 1000;
    const size = Math.max(1, Math.min(wanted, Math.floor(lifeSeconds * TOKEN_LIFE_SHARE / secondsPerPhoto)));
    const part = queue.splice(0, size);
    for (const entry of part) entry.sendings += 1;

    const started = deps.now();
    const result = await deps.prepare(part.map((entry) => entry.photo), token.accessToken);
    const ended = deps.now();
    if (result.cached.length > 0) await deps.recordPart(result.cached);
    const outage = result.failed.find((failure) => failure.unreachable === true);
    if (outage) throw outage.reason;
    cached.push(...result.cached);

    // The reply names photos by id only; the same id may be in a part twice.
    const sentById = new Map<string, Pending[]>();
    for (const entry of part) sentById.set(entry.photo.id, [...(sentById.get(entry.photo.id) ?? []), entry]);
    const tokenRanOut = token.expiresAt - CLOCK_SLACK_MS <= ended;
    const again: Pending[] = [];
    for (const failure of result.failed) {
      const entry = sentById.get(failure.id)?.shift();
      if (entry && tokenRanOut && uploadRefused(failure.reason) && entry.sendings < MOST_SENDINGS) again.push(entry);
      else failed.push(failure);
    }
    // They come before the rest of the list in the page's order too.
    queue.unshift(...again.sort((a, b) => a.index - b.index));

    const skipped = result.cached.filter((item) => item.byteCount === 0).length;
    const worked = part.length - skipped;
    if (worked > 0) secondsPerPhoto = Math.max(FASTEST_SECONDS_PER_PHOTO, (ended - started) / 1000 / worked);
  } while (queue.length > 0);
  return { cached: cached.sort(byId), failed: failed.sort(byId) };
}
