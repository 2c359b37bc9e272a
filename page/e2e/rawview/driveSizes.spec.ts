// A folder sync against the local stack with the sizes the native Drive
// listing may answer: any signed whole number or none. A size below zero is
// no size of a file and must not make the project refuse the whole list.
import { beforeAll, describe, expect, it } from "vitest";
import { AlbumRuns } from "../../src/albumRuns";
import { cloudOperations } from "../../src/cloud";
import { syncFolder } from "../../src/folderSync";
import type { GoogleDrivePhoto } from "../../src/googleCommands";
import { readStackAccess } from "../stack";
import { addAlbums, newPhotographer, type Photographer } from "./support/stack";

let owner: Photographer;
let albumId: string;

beforeAll(async () => {
  owner = await newPhotographer(readStackAccess());
  [albumId] = await addAlbums(owner, [{ title: "Boyutsuz", status: "draft", sync_status: "idle" }]);
});

const photo = (name: string, sizeBytes: number | null): GoogleDrivePhoto => ({
  id: `drive-${name}`,
  name,
  mimeType: "image/jpeg",
  sizeBytes,
  modifiedTime: "2026-05-01T10:00:00.000Z",
});

describe("Drive sizes in a folder sync", () => {
  it("stores a size of -1 as no size and syncs every photo", async () => {
    const listing = [photo("A.JPG", 12345), photo("B.JPG", -1), photo("C.JPG", null), photo("D.JPG", 0)];
    const failure = await syncFolder(
      {
        cloud: cloudOperations(owner.client),
        runs: new AlbumRuns(),
        listPhotos: async () => listing,
        storeText: () => {},
      },
      albumId,
      { id: "folder-1", name: "Boyutsuz", modifiedTime: null, parents: [] },
      async () => {},
    );
    expect(failure).toBeNull();
    const { data, error } = await owner.client
      .from("photos")
      .select("filename,size_bytes")
      .eq("album_id", albumId)
      .order("sort_order", { ascending: true });
    expect(error).toBeNull();
    expect(data).toEqual([
      { filename: "A.JPG", size_bytes: 12345 },
      { filename: "B.JPG", size_bytes: null },
      { filename: "C.JPG", size_bytes: null },
      { filename: "D.JPG", size_bytes: 0 },
    ]);
    const album = await owner.client.from("albums").select("sync_status,drive_folder_id").eq("id", albumId).single();
    expect(album.data).toEqual({ sync_status: "ready", drive_folder_id: "folder-1" });
  });
});
