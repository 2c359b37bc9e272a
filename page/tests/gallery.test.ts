// Share token, its hash and link, and the publish flow against fakes of the
// cloud operations and the native command.
import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { AlbumRuns, PUBLISH_ALREADY_RUNNING } from "../src/albumRuns";
import type { GalleryCacheItem, PhotoToPrepare } from "../src/cloud";
import type { GalleryCachePhoto, GalleryCacheResult } from "../src/googleCommands";
import { NOTHING_PREPARED_TEXT, SYNC_UNFINISHED_TEXT, publishGallery, type PublishDeps } from "../src/publishGallery";
import { createShareToken, sha256Hex, shareLinkFor } from "../src/shareToken";

describe("share token", () => {
  it("is 43 URL-safe characters without padding", () => {
    for (let i = 0; i < 200; i++) {
      expect(createShareToken()).toMatch(/^[A-Za-z0-9_-]{43}$/);
    }
  });

  it("is the URL-safe Base64 of the 32 random bytes", () => {
    // Bytes whose standard Base64 holds both "+" and "/".
    const bytes = Uint8Array.from({ length: 32 }, (_, i) => (i % 2 === 0 ? 0xfb : 0xff));
    const token = createShareToken((count) => {
      expect(count).toBe(32);
      return bytes;
    });
    expect(Buffer.from(bytes).toString("base64")).toMatch(/[+/]/);
    expect(token).toBe(Buffer.from(bytes).toString("base64url"));
    expect(token).not.toMatch(/[+/=]/);
  });

  it("differs between calls", () => {
    expect(new Set(Array.from({ length: 50 }, () => createShareToken())).size).toBe(50);
  });
});

describe("sha256Hex", () => {
  it.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
  ])("hashes %j", async (text, hex) => {
    expect(await sha256Hex(text)).toBe(hex);
  });

  it("hashes the UTF-8 bytes and writes 64 lower-case digits", async () => {
    const text = "çığ-ÖŞÜ-🙂";
    const hex = await sha256Hex(text);
    expect(hex).toMatch(/^[0-9a-f]{64}$/);
    expect(hex).toBe(createHash("sha256").update(Buffer.from(text, "utf8")).digest("hex"));
  });
});

describe("share link", () => {
  it.each([
    ["https://gallery.example", "https://gallery.example/g/TOKEN"],
    ["https://gallery.example/", "https://gallery.example/g/TOKEN"],
    // Only one trailing "/" goes.
    ["https://gallery.example//", "https://gallery.example//g/TOKEN"],
  ])("%s", (base, link) => {
    expect(shareLinkFor(base, "TOKEN")).toBe(link);
  });
});

// ---- the publish flow -------------------------------------------------------

interface Fake {
  deps: PublishDeps;
  calls: string[];
  storage: Map<string, string>;
  sent: { prefix: string; photos: GalleryCachePhoto[]; accessToken: string }[];
  links: string[];
  reloads: number;
}

function rows(count: number, withPreview = false): PhotoToPrepare[] {
  return Array.from({ length: count }, (_, i) => ({
    drive_file_id: `f${i}`,
    mime_type: i % 2 ? "image/png" : "image/jpeg",
    preview_path: withPreview ? `p/previews/f${i}.jpg` : null,
  }));
}

function item(id: string): GalleryCacheItem {
  return { id, previewPath: `h/previews/${id}.jpg`, originalPath: `h/originals/${id}.jpg`, byteCount: 10 };
}

function fake(
  photos: PhotoToPrepare[],
  reply: (photos: GalleryCachePhoto[]) => GalleryCacheResult | Promise<GalleryCacheResult>,
  refuse: Partial<Record<string, string>> = {},
  // The album's folder as the project holds it: none once a sync has begun
  // replacing the photos and until it has finished.
  driveFolderId: string | null = "folder1",
): Fake {
  const calls: string[] = [];
  const storage = new Map<string, string>();
  const sent: Fake["sent"] = [];
  const state: Fake = { deps: undefined as unknown as PublishDeps, calls, storage, sent, links: [], reloads: 0 };
  const step = (name: string) => {
    calls.push(name);
    if (refuse[name]) return Promise.reject(new Error(refuse[name]));
    return Promise.resolve();
  };
  state.deps = {
    runs: new AlbumRuns(),
    galleryBaseUrl: "https://gallery.example/",
    cloud: {
      selectAlbumState: async (id) => {
        await step(`state ${id}`);
        return { status: "draft", drive_folder_id: driveFolderId };
      },
      markAlbumPublishing: (id, hash, refreshOnly) => step(`publishing ${id} ${hash}${refreshOnly ? " refresh" : ""}`),
      selectPhotosToPrepare: async (id, refreshOnly) => {
        await step(`select ${id} ${refreshOnly}`);
        return refreshOnly ? photos.filter((p) => p.preview_path !== null) : photos;
      },
      sessionAccessToken: async () => {
        calls.push("token");
        return { accessToken: "session-token", expiresAt: Date.now() + 3600_000 };
      },
      applyPhotoCacheResults: (id, items) => step(`apply ${id} ${items.map((i) => i.id).join(",")}`),
      markAlbumPublished: (id, refreshOnly) => step(`published ${id} ${refreshOnly}`),
      markAlbumSyncFailed: async (id) => {
        calls.push(`failed ${id}`);
      },
    },
    prepare: async (prefix, list, accessToken) => {
      calls.push("prepare");
      sent.push({ prefix, photos: list, accessToken });
      return reply(list);
    },
    readText: (key) => storage.get(key) ?? null,
    storeText: (key, value) => {
      calls.push(`store ${key}`);
      storage.set(key, value);
    },
  };
  return state;
}

function hooks(f: Fake) {
  return {
    onShareLink: (link: string) => f.links.push(link),
    onSynced: async () => {
      f.reloads += 1;
    },
  };
}

const allCached = (list: GalleryCachePhoto[]): GalleryCacheResult => ({ cached: list.map((p) => item(p.id)), failed: [] });

describe("publishGallery", () => {
  it("stores the token first, sends its hash as prefix, and links the token", async () => {
    const f = fake(rows(3), allCached);
    const banner = await publishGallery(f.deps, "a1", {}, hooks(f));
    expect(banner).toBeNull();
    const token = f.storage.get("mirvo:share-token:a1")!;
    expect(token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const hash = createHash("sha256").update(token).digest("hex");
    expect(f.calls[0]).toBe("store mirvo:share-token:a1");
    expect(f.calls).toEqual([
      "store mirvo:share-token:a1",
      "state a1",
      `publishing a1 ${hash}`,
      "select a1 false",
      "token",
      "prepare",
      "apply a1 f0,f1,f2",
      "published a1 false",
      "store mirvo:share-link:a1",
    ]);
    expect(f.sent[0].prefix).toBe(hash);
    expect(f.sent[0].accessToken).toBe("session-token");
    expect(f.sent[0].photos).toEqual([
      { id: "f0", mimeType: "image/jpeg" },
      { id: "f1", mimeType: "image/png" },
      { id: "f2", mimeType: "image/jpeg" },
    ]);
    expect(f.storage.get("mirvo:share-link:a1")).toBe(`https://gallery.example/g/${token}`);
    expect(f.links).toEqual([`https://gallery.example/g/${token}`]);
    expect(f.reloads).toBe(1);
  });

  it("reuses the stored token, so hash and link stay the same", async () => {
    const f = fake(rows(2, true), allCached);
    f.storage.set("mirvo:share-token:a1", "kept-token");
    await publishGallery(f.deps, "a1", { refreshOnly: true }, hooks(f));
    expect(f.storage.get("mirvo:share-token:a1")).toBe("kept-token");
    expect(f.sent[0].prefix).toBe(createHash("sha256").update("kept-token").digest("hex"));
    expect(f.links).toEqual(["https://gallery.example/g/kept-token"]);
  });

  it.each([
    [5, 12, 5],
    [30, 12, 12],
    [30, undefined, 30],
  ])("of %i photos with limit %s sends %i in sort order", async (count, limit, sent) => {
    const f = fake(rows(count), allCached);
    await publishGallery(f.deps, "a1", { limit }, hooks(f));
    expect(f.sent[0].photos.map((p) => p.id)).toEqual(rows(sent).map((r) => r.drive_file_id));
  });

  it("refreshes only photos with a preview and leaves the status alone", async () => {
    const f = fake([...rows(2, true), ...rows(3).slice(2)], allCached);
    await publishGallery(f.deps, "a1", { refreshOnly: true }, hooks(f));
    expect(f.sent[0].photos.map((p) => p.id)).toEqual(["f0", "f1"]);
    expect(f.calls).toContain("published a1 true");
  });

  // A refresh replaces no photo, so the album stays in RAW separation while
  // it runs, and one cut off leaves the album as it was.
  it("records the hash of a refresh without marking a sync under way", async () => {
    const f = fake(rows(2, true), allCached);
    f.storage.set("mirvo:share-token:a1", "kept-token");
    await publishGallery(f.deps, "a1", { refreshOnly: true }, hooks(f));
    const hash = createHash("sha256").update("kept-token").digest("hex");
    expect(f.calls).toContain(`publishing a1 ${hash} refresh`);
  });

  it("does not publish an album whose last folder sync did not finish, and asks for the sync again", async () => {
    const f = fake(rows(3), allCached, {}, null);
    expect(await publishGallery(f.deps, "a1", {}, hooks(f))).toBe(SYNC_UNFINISHED_TEXT);
    expect(f.calls).toEqual(["store mirvo:share-token:a1", "state a1", "failed a1"]);
    expect(f.sent).toEqual([]);
    expect(f.links).toEqual([]);
    expect(f.reloads).toBe(0);
  });

  it("reports the first failure's reason when nothing was cached, and marks the album failed", async () => {
    const f = fake(rows(3), (list) => ({
      cached: [],
      failed: list.map((p) => ({ id: p.id, reason: `Drive fotoğrafı indirilemedi: ${p.id}` })),
    }));
    const banner = await publishGallery(f.deps, "a1", {}, hooks(f));
    expect(banner).toBe("Drive fotoğrafı indirilemedi: f0");
    expect(f.calls.at(-1)).toBe("failed a1");
    expect(f.calls.some((c) => c.startsWith("apply"))).toBe(false);
    expect(f.links).toEqual([]);
    expect(f.reloads).toBe(0);
    // The new token stays for the next run.
    expect(f.storage.has("mirvo:share-token:a1")).toBe(true);
    expect(f.storage.has("mirvo:share-link:a1")).toBe(false);
  });

  it("says nothing was prepared when the reply lists no failure either", async () => {
    const f = fake(rows(1), () => ({ cached: [], failed: [] }));
    expect(await publishGallery(f.deps, "a1", {}, hooks(f))).toBe(NOTHING_PREPARED_TEXT);
  });

  it("succeeds in part with the partial-success line", async () => {
    const f = fake(rows(12), (list) => ({
      cached: list.slice(0, 10).map((p) => item(p.id)),
      failed: list.slice(10).map((p) => ({ id: p.id, reason: "x" })),
    }));
    // The line is shown before the album list reload is awaited.
    const order: string[] = [];
    const banner = await publishGallery(f.deps, "a1", { limit: 12 }, {
      ...hooks(f),
      onBanner: (text) => order.push(`banner ${text}`),
      onSynced: async () => {
        order.push("reload");
        f.reloads += 1;
      },
    });
    expect(banner).toBe("10 önizleme hazırlandı; 2 fotoğraf işlenemedi.");
    expect(order).toEqual(["banner 10 önizleme hazırlandı; 2 fotoğraf işlenemedi.", "reload"]);
    expect(f.links).toHaveLength(1);
    expect(f.reloads).toBe(1);
    expect(f.calls).not.toContain("failed a1");
  });

  it("stops on a refused procedure call with the cloud's message", async () => {
    const f = fake(rows(2), allCached, { "apply a1 f0,f1": "permission denied for function" });
    const banner = await publishGallery(f.deps, "a1", {}, hooks(f));
    expect(banner).toBe("permission denied for function");
    expect(f.calls.at(-1)).toBe("failed a1");
    expect(f.links).toEqual([]);
  });

  it("passes a command refusal text on as it arrives", async () => {
    const f = fake([], () => Promise.reject("Cache hazırlanacak fotoğraf bulunamadı."));
    expect(await publishGallery(f.deps, "a1", { refreshOnly: true }, hooks(f))).toBe(
      "Cache hazırlanacak fotoğraf bulunamadı.",
    );
  });

  it("refuses a second run of the same album while one runs, not of another album", async () => {
    const releases: ((value: GalleryCacheResult) => void)[] = [];
    const f = fake(rows(1), () => new Promise((resolve) => releases.push(resolve)));
    const first = publishGallery(f.deps, "a1", {}, hooks(f));
    await vi.waitFor(() => expect(f.sent).toHaveLength(1));
    expect(await publishGallery(f.deps, "a1", {}, hooks(f))).toBe(PUBLISH_ALREADY_RUNNING);
    expect(f.sent).toHaveLength(1);
    const other = publishGallery(f.deps, "a2", {}, hooks(f));
    await vi.waitFor(() => expect(f.sent).toHaveLength(2));
    releases[0](allCached([{ id: "f0", mimeType: "image/jpeg" }]));
    expect(await first).toBeNull();
    releases[1](allCached([{ id: "f0", mimeType: "image/jpeg" }]));
    expect(await other).toBeNull();
    // Once finished, the album may be published again.
    const f2 = fake(rows(1), allCached);
    f2.deps.runs = f.deps.runs;
    expect(await publishGallery(f2.deps, "a1", {}, hooks(f2))).toBeNull();
  });
});
