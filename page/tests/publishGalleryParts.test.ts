// A long publish in parts: each part sent with a session token that outlives
// it, photos refused for an expired token sent again, the parts' results
// recorded as they end and merged into one. The native command is played by
// a stand-in that runs four jobs at once on a simulated clock and refuses an
// upload whose token has expired by the time the job gets there, as storage
// does; the session by one that refreshes on request.
import { describe, expect, it } from "vitest";
import { AlbumRuns } from "../src/albumRuns";
import type { GalleryCacheItem, PhotoToPrepare } from "../src/cloud";
import type { GalleryCacheFailure, GalleryCachePhoto, GalleryCacheResult } from "../src/googleCommands";
import { partialSuccessText, publishGallery, type PublishDeps } from "../src/publishGallery";

const SECOND = 1000;
const HOUR = 3600 * SECOND;

const uploadRefused = (id: string) =>
  `Geçici orijinal dosya yüklenemedi: HTTP status client error (403 Forbidden) for url (https://p.example/storage/v1/object/gallery-cache/h/originals/${id}.jpg)`;
const storageDown = (id: string) =>
  `Geçici orijinal dosya yüklenemedi: error sending request for url (https://p.example/storage/v1/object/gallery-cache/h/originals/${id}.jpg): Failed to connect to p.example port 443: Connection refused`;
const driveMissing = (id: string) =>
  `Drive fotoğrafı indirilemedi: HTTP status client error (404 Not Found) for url (https://drive.example/files/${id}?alt=media)`;

const byId = <T extends { id: string }>(list: T[]) => [...list].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));

interface Scenario {
  photos: number | string[];
  // How long one photo's job takes.
  jobMs?: (id: string) => number;
  // The session's token at the start: how long it has left, and how long a
  // refreshed one lives.
  firstTokenLeftMs?: number;
  tokenLifeMs?: number;
  // Photos whose upload storage refuses for lack of rights (403 with a valid token).
  noRights?: string[];
  // Photos whose Drive file is gone.
  missing?: string[];
  // Storage stays unreachable for every photo from this one on (in the
  // page's order) that it does not hold yet, until `outage.over` is set.
  unreachableFrom?: string;
  // The calls (1-based) that the command refuses with a text.
  refusedCalls?: Record<number, string>;
  refuseApply?: string;
}

interface Sent {
  ids: string[];
  token: string;
  startedAt: number;
  endedAt: number;
}

function scenario(s: Scenario) {
  const ids = typeof s.photos === "number" ? Array.from({ length: s.photos }, (_, i) => `p${String(i).padStart(4, "0")}`) : s.photos;
  const rows: PhotoToPrepare[] = ids.map((id) => ({ drive_file_id: id, mime_type: "image/jpeg", preview_path: null }));
  const clock = { ms: Date.UTC(2026, 11, 17, 9, 0, 0) };
  const jobMs = s.jobMs ?? (() => 2 * SECOND);
  const tokenLifeMs = s.tokenLifeMs ?? HOUR;
  const expiry = new Map<string, number>([["t0", clock.ms + (s.firstTokenLeftMs ?? HOUR)]]);
  let current = "t0";
  const asked: number[] = [];
  const sent: Sent[] = [];
  const calls: string[] = [];
  const applied: GalleryCacheItem[][] = [];
  const links: string[] = [];
  const stored = new Set<string>();
  const outage = { over: s.unreachableFrom === undefined };
  const unreachable = (id: string) => !outage.over && ids.indexOf(id) >= ids.indexOf(s.unreachableFrom!);
  let running = false;

  // Four jobs at once, started in the list's order, each taking a place as
  // soon as one is free; a job whose upload comes after its token's expiry
  // is refused.
  async function prepare(_prefix: string, photos: GalleryCachePhoto[], token: string): Promise<GalleryCacheResult> {
    if (running) throw new Error("a second call while one runs");
    running = true;
    calls.push("prepare");
    const call = sent.length + 1;
    const startedAt = clock.ms;
    const places = [startedAt, startedAt, startedAt, startedAt];
    const cached: GalleryCacheItem[] = [];
    const failed: GalleryCacheFailure[] = [];
    for (const photo of photos) {
      const place = places.indexOf(Math.min(...places));
      const endsAt = places[place] + (stored.has(photo.id) ? 0 : jobMs(photo.id));
      places[place] = endsAt;
      if (stored.has(photo.id)) cached.push({ id: photo.id, previewPath: `h/previews/${photo.id}.jpg`, originalPath: `h/originals/${photo.id}.jpg`, byteCount: 0 });
      else if (s.missing?.includes(photo.id)) failed.push({ id: photo.id, reason: driveMissing(photo.id) });
      else if (unreachable(photo.id)) failed.push({ id: photo.id, reason: storageDown(photo.id), unreachable: true });
      else if ((expiry.get(token) ?? 0) <= endsAt || s.noRights?.includes(photo.id)) failed.push({ id: photo.id, reason: uploadRefused(photo.id) });
      else {
        stored.add(photo.id);
        cached.push({ id: photo.id, previewPath: `h/previews/${photo.id}.jpg`, originalPath: `h/originals/${photo.id}.jpg`, byteCount: 100 });
      }
    }
    await Promise.resolve();
    clock.ms = Math.max(...places);
    sent.push({ ids: photos.map((p) => p.id), token, startedAt, endedAt: clock.ms });
    running = false;
    const refusal = s.refusedCalls?.[call];
    if (refusal !== undefined) throw refusal;
    return { cached: byId(cached), failed: byId(failed) };
  }

  const deps: PublishDeps = {
    runs: new AlbumRuns(),
    galleryBaseUrl: "https://gallery.example",
    now: () => clock.ms,
    cloud: {
      selectAlbumState: async () => ({ status: "draft", drive_folder_id: "folder" }),
      markAlbumPublishing: async () => void calls.push("publishing"),
      selectPhotosToPrepare: async () => rows,
      // The session's token, refreshed when it would expire within the time asked for.
      sessionAccessToken: async (seconds) => {
        calls.push("token");
        asked.push(seconds);
        if ((expiry.get(current) ?? 0) - clock.ms < seconds * SECOND) {
          current = `t${expiry.size}`;
          expiry.set(current, clock.ms + tokenLifeMs);
        }
        return { accessToken: current, expiresAt: expiry.get(current)! };
      },
      applyPhotoCacheResults: async (_album, items) => {
        calls.push("apply");
        if (s.refuseApply) throw new Error(s.refuseApply);
        applied.push([...items]);
      },
      markAlbumPublished: async () => void calls.push("published"),
      markAlbumSyncFailed: async () => void calls.push("failed"),
    },
    prepare,
    readText: () => "token-of-the-album",
    storeText: () => undefined,
  };
  const run = () =>
    publishGallery(deps, "a1", {}, { onShareLink: (link) => links.push(link), onSynced: async () => undefined });
  return { ids, run, sent, calls, applied, links, asked, expiry, stored, outage };
}

describe("a publish in parts", () => {
  it("sends a long album in parts, one after another, in the page's order, each with the session's token", async () => {
    const s = scenario({ photos: 1050, jobMs: () => 1 * SECOND });
    expect(await s.run()).toBeNull();
    expect(s.sent.length).toBeGreaterThan(1);
    expect(s.sent.flatMap((part) => part.ids)).toEqual(s.ids);
    expect(s.sent.every((part) => part.token === "t0")).toBe(true);
    // Every part was recorded as it ended, with that part's items.
    expect(s.applied.map((items) => items.map((i) => i.id))).toEqual(s.sent.map((part) => [...part.ids].sort()));
    expect(s.calls.filter((c) => c !== "publishing").join(" ")).toBe(
      [...s.sent.map(() => "token prepare apply"), "published"].join(" "),
    );
    expect(s.links).toEqual(["https://gallery.example/g/token-of-the-album"]);
  });

  it("refreshes the token first when it would expire before the part can end", async () => {
    // The session's token has 90 s left when the photographer clicks.
    const s = scenario({ photos: 300, firstTokenLeftMs: 90 * SECOND });
    expect(await s.run()).toBeNull();
    expect(s.sent[0].token).not.toBe("t0");
    for (const part of s.sent) expect(s.expiry.get(part.token)!).toBeGreaterThan(part.endedAt);
    expect(s.stored.size).toBe(300);
  });

  it("with short-lived tokens sends parts that each end before their token does", async () => {
    const s = scenario({ photos: 200, jobMs: () => 1500, firstTokenLeftMs: 10 * SECOND, tokenLifeMs: 15 * SECOND });
    expect(await s.run()).toBeNull();
    expect(s.stored.size).toBe(200);
    expect(s.sent.flatMap((part) => part.ids)).toEqual(s.ids);
    for (const part of s.sent) expect(s.expiry.get(part.token)!).toBeGreaterThan(part.endedAt);
    // The parts grow from the first guess once the run has shown its pace.
    expect(Math.max(...s.sent.map((part) => part.ids.length))).toBeGreaterThan(s.sent[0].ids.length);
  });

  it("sends again, with a fresh token, the photos refused because the token had expired", async () => {
    // Far slower than any first guess: one photo every 50 s, so the first
    // part outlives its token. A photo without rights is refused while its
    // token is valid, and a Drive file is gone from the first part.
    const s = scenario({ photos: 150, jobMs: () => 200 * SECOND, noRights: ["p0140"], missing: ["p0010"] });
    const banner = await s.run();
    const [first, ...later] = s.sent;
    const sentAgain = first.ids.filter((id) => s.sent.filter((part) => part.ids.includes(id)).length > 1);
    expect(sentAgain.length).toBeGreaterThan(0);
    expect(s.expiry.get(first.token)!).toBeLessThan(first.endedAt);
    // Sent again first thing, in the page's order, with another token.
    expect(later[0].ids.slice(0, sentAgain.length)).toEqual(sentAgain);
    expect(later[0].token).not.toBe(first.token);
    // All but those two are cached; they were sent once and fail with their
    // own reasons.
    expect(s.stored.size).toBe(148);
    expect(s.sent.filter((part) => part.ids.includes("p0140"))).toHaveLength(1);
    expect(s.sent.filter((part) => part.ids.includes("p0010"))).toHaveLength(1);
    expect(banner).toBe(partialSuccessText(148, 2));
    expect(s.applied.flat().map((i) => i.id).sort()).toEqual(s.ids.filter((id) => id !== "p0140" && id !== "p0010"));
    expect(s.calls).toContain("published");
  });

  it("gives up on a photo that outlives every token after its third sending", async () => {
    const s = scenario({ photos: 5, jobMs: (id) => (id === "p0002" ? 2 * HOUR : SECOND) });
    const banner = await s.run();
    expect(s.sent.filter((part) => part.ids.includes("p0002"))).toHaveLength(3);
    expect(s.stored.size).toBe(4);
    expect(banner).toBe(partialSuccessText(4, 1));
  });

  it("keeps the parts recorded before a later part is refused, and marks the album failed", async () => {
    const s = scenario({ photos: 450, refusedCalls: { 2: "Supabase oturumu bulunamadı." } });
    expect(await s.run()).toBe("Supabase oturumu bulunamadı.");
    expect(s.sent).toHaveLength(2);
    expect(s.applied).toHaveLength(1);
    expect(s.applied[0].map((i) => i.id)).toEqual([...s.sent[0].ids].sort());
    expect(s.calls.slice(-2)).toEqual(["prepare", "failed"]);
    expect(s.links).toEqual([]);
  });

  it("ends the run at a part whose photos failed because storage stayed unreachable; the next run finishes the rest", async () => {
    const s = scenario({ photos: 450, unreachableFrom: "p0150", missing: ["p0020"] });
    // The second part of 100 meets the outage half-way; no third part is sent.
    expect(await s.run()).toBe(storageDown("p0150"));
    expect(s.sent.map((part) => part.ids.length)).toEqual([100, 100]);
    expect(s.calls).not.toContain("published");
    expect(s.calls.at(-1)).toBe("failed");
    expect(s.links).toEqual([]);
    // What was prepared is recorded.
    expect(s.applied.flat().map((i) => i.id)).toEqual(s.ids.slice(0, 150).filter((id) => id !== "p0020"));

    // Once storage answers again the next run skips what is there and finishes the rest.
    s.outage.over = true;
    const before = s.sent.length;
    expect(await s.run()).toBe(partialSuccessText(449, 1));
    expect(s.sent.slice(before).flatMap((part) => part.ids)).toEqual(s.ids);
    expect(s.stored.size).toBe(449);
    expect(s.calls.at(-1)).toBe("published");
  });

  it("stops at a refused record of a part", async () => {
    const s = scenario({ photos: 450, refuseApply: "permission denied for function" });
    expect(await s.run()).toBe("permission denied for function");
    expect(s.sent).toHaveLength(1);
    expect(s.calls.at(-1)).toBe("failed");
  });

  it("merges the parts: the first failure in id order over all parts, by UTF-8 bytes", async () => {
    // Two parts at least; every photo fails. In UTF-16 order the emoji ids
    // would come first, in UTF-8 byte order U+FFFD does.
    const ids = [...Array.from({ length: 300 }, (_, i) => `\u{1F600}${i}`), "\uFFFD"];
    const s = scenario({ photos: ids, missing: ids });
    expect(await s.run()).toBe(driveMissing("\uFFFD"));
    expect(s.sent.length).toBeGreaterThan(1);
    expect(s.calls).not.toContain("apply");
    expect(s.calls.at(-1)).toBe("failed");
  });

  it("counts the whole run in the partial-success line", async () => {
    const s = scenario({ photos: 400, missing: ["p0001", "p0150", "p0399"] });
    expect(await s.run()).toBe(partialSuccessText(397, 3));
    expect(s.sent.length).toBeGreaterThan(1);
  });

  it("skips what a repeated publish finds already there, in one more pass over the parts", async () => {
    const s = scenario({ photos: 250 });
    await s.run();
    const firstRun = s.sent.length;
    expect(await s.run()).toBeNull();
    expect(s.sent.slice(firstRun).flatMap((part) => part.ids)).toEqual(s.ids);
    expect(s.applied.slice(-1)[0].every((i) => i.byteCount === 0)).toBe(true);
  });
});
