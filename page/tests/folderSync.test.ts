// Base names, the Turkish search, the photo rows and the folder sync flow
// against fakes of the cloud operations and the native command.
import { describe, expect, it, vi } from "vitest";
import { AlbumRuns, SYNC_ALREADY_RUNNING } from "../src/albumRuns";
import type { NewPhotoRow } from "../src/cloud";
import { baseFilename, folderDateText, photoRowsFor, visibleFolders } from "../src/driveFolders";
import { ALBUM_LOCKED_TEXT, EMPTY_FOLDER_TEXT, syncFolder, type FolderSyncDeps } from "../src/folderSync";
import type { GoogleDriveFolder, GoogleDrivePhoto } from "../src/googleCommands";

describe("base name", () => {
  it.each([
    ["DSC_0001.JPG", "DSC_0001"],
    ["a.b.jpg", "a.b"],
    ["IMG_0001", "IMG_0001"],
    ["frame.", "frame."],
    [".jpg", ""],
    ["x..png", "x."],
    ["çiçek.jpeg", "çiçek"],
  ])("%j -> %j", (name, base) => {
    expect(baseFilename(name)).toBe(base);
  });
});

const folder = (name: string, modifiedTime: string | null = null): GoogleDriveFolder => ({
  id: `id-${name}`,
  name,
  modifiedTime,
  parents: ["root"],
});

describe("folder search", () => {
  const folders = [folder("İzmir"), folder("IŞIK"), folder("Düğün 2026"), folder("ISPARTA")];
  it.each([
    ["", ["İzmir", "IŞIK", "Düğün 2026", "ISPARTA"]],
    ["i", ["İzmir"]],
    ["ı", ["IŞIK", "ISPARTA"]],
    ["İZ", ["İzmir"]],
    ["düğün", ["Düğün 2026"]],
    ["zzz", []],
  ])("%j", (text, names) => {
    expect(visibleFolders(folders, text).map((f) => f.name)).toEqual(names);
  });

  it("shows a folder without a date as a Drive folder", () => {
    expect(folderDateText(null)).toBe("Google Drive klasörü");
    expect(folderDateText("2026-03-05T10:00:00.000Z")).toMatch(/2026/);
  });
});

function photos(count: number): GoogleDrivePhoto[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `file${i}`,
    name: i === 1 ? "IMG_0002" : `IMG_${String(i + 1).padStart(4, "0")}.JPG`,
    mimeType: "image/jpeg",
    sizeBytes: i === 2 ? null : 1000 + i,
    modifiedTime: i === 2 ? null : "2026-01-01T00:00:00.000Z",
  }));
}

describe("photo rows", () => {
  it("carry the listing's fields, base names and the position as sort order", () => {
    const rows = photoRowsFor("a1", photos(3));
    expect(rows[0]).toEqual({
      album_id: "a1",
      drive_file_id: "file0",
      filename: "IMG_0001.JPG",
      base_filename: "IMG_0001",
      mime_type: "image/jpeg",
      size_bytes: 1000,
      drive_modified_at: "2026-01-01T00:00:00.000Z",
      sort_order: 0,
    });
    expect(rows[1].base_filename).toBe("IMG_0002");
    expect(rows[2]).toMatchObject({ size_bytes: null, drive_modified_at: null, sort_order: 2 });
    expect(Object.keys(rows[0])).toHaveLength(8);
  });
});

interface Fake {
  deps: FolderSyncDeps;
  calls: string[];
  inserted: NewPhotoRow[][];
  storage: Map<string, string>;
}

// Inserts go through the real batching of the cloud module's contract: the
// fake records one call per batch of at most 500 rows.
// The album's state is what the project answers, not what a screen last drew.
function fake(
  listed: GoogleDrivePhoto[] | Promise<GoogleDrivePhoto[]>,
  refuseBatch?: number,
  status: string | Error = "draft",
): Fake {
  const calls: string[] = [];
  const inserted: NewPhotoRow[][] = [];
  const storage = new Map<string, string>();
  return {
    calls,
    inserted,
    storage,
    deps: {
      runs: new AlbumRuns(),
      listPhotos: async (id) => {
        calls.push(`list ${id}`);
        return listed;
      },
      storeText: (key, value) => storage.set(key, value),
      cloud: {
        selectAlbumState: async (id) => {
          calls.push(`state ${id}`);
          if (status instanceof Error) throw status;
          return { status, drive_folder_id: "old-folder" };
        },
        markAlbumSyncing: async (id) => void calls.push(`syncing ${id}`),
        clearAlbumFolder: async (id) => void calls.push(`clear folder ${id}`),
        deleteAlbumPhotos: async (id) => void calls.push(`delete ${id}`),
        insertPhotoRows: async (rows) => {
          for (let start = 0; start < rows.length; start += 500) {
            if (inserted.length === refuseBatch) throw new Error("insert refused");
            inserted.push(rows.slice(start, start + 500));
          }
          calls.push(`insert ${rows.length}`);
        },
        markAlbumFolderReady: async (id, folderId) => void calls.push(`ready ${id} ${folderId}`),
        markAlbumSyncFailed: async (id) => void calls.push(`failed ${id}`),
      },
    },
  };
}

describe("syncFolder", () => {
  it("replaces the album's photos, records the folder and reports its name", async () => {
    const f = fake(photos(1001));
    const synced = vi.fn(async () => undefined);
    expect(await syncFolder(f.deps, "a1", folder("Düğün"), synced)).toBeNull();
    expect(f.calls).toEqual([
      "state a1",
      "syncing a1",
      "list id-Düğün",
      "clear folder a1",
      "delete a1",
      "insert 1001",
      "ready a1 id-Düğün",
    ]);
    expect(f.inserted.map((b) => b.length)).toEqual([500, 500, 1]);
    expect(f.inserted.flat().map((r) => r.sort_order)).toEqual([...Array(1001).keys()]);
    expect(f.inserted[1][0].sort_order).toBe(500);
    expect(f.storage.get("mirvo:drive-folder:a1")).toBe("Düğün");
    expect(synced).toHaveBeenCalledWith("Düğün");
  });

  it("refuses an empty folder before touching the earlier photos", async () => {
    const f = fake([]);
    const synced = vi.fn(async () => undefined);
    expect(await syncFolder(f.deps, "a1", folder("Boş"), synced)).toBe(EMPTY_FOLDER_TEXT);
    expect(f.calls).toEqual(["state a1", "syncing a1", "list id-Boş", "failed a1"]);
    expect(f.storage.size).toBe(0);
    expect(synced).not.toHaveBeenCalled();
  });

  // Cut off there, the album holds part of the folder: it names no folder
  // from before the delete on, so it is never published as if whole.
  it("stops at a refused second batch, marks the album failed, its folder cleared before the delete", async () => {
    const f = fake(photos(1001), 1);
    f.storage.set("mirvo:drive-folder:a1", "Eski");
    expect(await syncFolder(f.deps, "a1", folder("Yeni"), async () => undefined)).toBe("insert refused");
    expect(f.inserted.map((b) => b.length)).toEqual([500]);
    expect(f.calls.indexOf("clear folder a1")).toBe(f.calls.indexOf("delete a1") - 1);
    expect(f.calls.at(-1)).toBe("failed a1");
    expect(f.calls.some((c) => c.startsWith("ready"))).toBe(false);
    expect(f.storage.get("mirvo:drive-folder:a1")).toBe("Eski");
  });

  it("passes a command refusal on as it arrives", async () => {
    const f = fake(Promise.reject("Drive klasör kimliği geçersiz."));
    expect(await syncFolder(f.deps, "a1", folder("x"), async () => undefined)).toBe("Drive klasör kimliği geçersiz.");
  });

  it("refuses a second sync of the same album while the first runs", async () => {
    let release!: (list: GoogleDrivePhoto[]) => void;
    const f = fake(new Promise((resolve) => (release = resolve)));
    const first = syncFolder(f.deps, "a1", folder("A"), async () => undefined);
    await vi.waitFor(() => expect(f.calls).toContain("list id-A"));
    expect(await syncFolder(f.deps, "a1", folder("B"), async () => undefined)).toBe(SYNC_ALREADY_RUNNING);
    // The refused sync wrote nothing.
    expect(f.calls).toEqual(["state a1", "syncing a1", "list id-A"]);
    release(photos(2));
    expect(await first).toBeNull();
    expect(await syncFolder(f.deps, "a1", folder("B"), async () => undefined)).toBeNull();
  });

  it.each(["active", "selection_completed", "archived"])(
    "refuses an album the project holds as %s before anything is written",
    async (status) => {
      const f = fake(photos(3), undefined, status);
      const synced = vi.fn(async () => undefined);
      expect(await syncFolder(f.deps, "a1", folder("Yeni"), synced)).toBe(ALBUM_LOCKED_TEXT);
      expect(f.calls).toEqual(["state a1"]);
      expect(f.storage.size).toBe(0);
      expect(synced).not.toHaveBeenCalled();
      // The album is free for the next run.
      expect(f.deps.runs.begin("publish", "a1")).toBeNull();
    },
  );

  it("stops with the cloud's message when the album's state cannot be read, writing nothing", async () => {
    const f = fake(photos(3), undefined, new Error("fetch failed"));
    expect(await syncFolder(f.deps, "a1", folder("Yeni"), async () => undefined)).toBe("fetch failed");
    expect(f.calls).toEqual(["state a1"]);
  });
});
