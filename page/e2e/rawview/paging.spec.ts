// The page's reads of lists that can outgrow one answer of the project (a
// hosted project caps a read at 1,000 rows unless its owner sets fewer, and
// says nothing of the rest): each comes back whole, in its order, without a
// row twice, whatever the cap.
import { randomBytes } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { cloudOperations, type CloudOperations } from "../../src/cloud";
import { readStackAccess, stack, type StackAccess } from "../stack";
import { addAlbums, addPhotos, addSelections, newPhotographer, type Photographer } from "./support/stack";

const PHOTOS = 1500;
// Picked photos 300 to 1399 (1,100 picks); previews from 400 on.
const PICKED = Array.from({ length: 1100 }, (_, k) => 300 + k);
const PREVIEW_FROM = 400;

let access: StackAccess;
let owner: Photographer;
let ops: CloudOperations;
let albumId: string;
let photoIds: string[];
const cache = randomBytes(32).toString("hex");
const name = (i: number) => `WED_${String(i).padStart(4, "0")}`;

beforeAll(async () => {
  access = readStackAccess();
  owner = await newPhotographer(access);
  ops = cloudOperations(owner.client);
  [albumId] = await addAlbums(owner, [{ title: "Büyük düğün", status: "active", sync_status: "ready" }]);
  photoIds = await addPhotos(
    owner,
    albumId,
    Array.from({ length: PHOTOS }, (_, i) => ({
      filename: `${name(i)}.jpg`,
      preview_path: i >= PREVIEW_FROM ? `${cache}/previews/${i}.jpg` : null,
    })),
  );
  // Picks in an order of their own, so the read cannot lean on insertion order.
  await addSelections(access, albumId, [...PICKED].reverse().map((i) => photoIds[i]));
});

describe.each([1000, 400])("lists longer than one answer of a project that answers at most %i rows a read", (maxRows) => {
  beforeAll(() => void stack("config", "max-rows", String(maxRows)));
  afterAll(() => void stack("config", "max-rows", "1000"));

  it("reads every photo of a 1,500-photo album in sort order (the RAW view's list)", async () => {
    const photos = await ops.selectAlbumPhotos(albumId);
    expect(photos.map((p) => p.baseFilename)).toEqual(Array.from({ length: PHOTOS }, (_, i) => name(i)));
    expect(photos[1499]).toEqual({ id: photoIds[1499], filename: `${name(1499)}.jpg`, baseFilename: name(1499), previewPath: `${cache}/previews/1499.jpg` });
  });

  it("reads all 1,100 picks and their photos in sort order, past the stack's 8 KiB request limit", async () => {
    const ids = await ops.selectSelectedPhotoIds(albumId);
    expect(ids).toHaveLength(PICKED.length);
    expect(new Set(ids)).toEqual(new Set(PICKED.map((i) => photoIds[i])));
    // The stack refuses every id in one address, as a hosted front does.
    const whole = await owner.client.from("photos").select("id").in("id", ids);
    expect(whole.status).toBe(414);
    const photos = await ops.selectPhotosByIds(ids);
    expect(photos.map((p) => p.sort_order)).toEqual(PICKED);
    expect(photos[0]).toEqual({ id: photoIds[300], filename: `${name(300)}.jpg`, base_filename: name(300), preview_path: null, sort_order: 300 });
  });

  it("hands a publish every photo to prepare, and a refresh every photo with a preview", async () => {
    const full = await ops.selectPhotosToPrepare(albumId, false);
    expect(full).toHaveLength(PHOTOS);
    expect(new Set(full.map((p) => p.drive_file_id)).size).toBe(PHOTOS);
    const refresh = await ops.selectPhotosToPrepare(albumId, true);
    expect(refresh.map((p) => p.preview_path)).toEqual(
      Array.from({ length: PHOTOS - PREVIEW_FROM }, (_, k) => `${cache}/previews/${PREVIEW_FROM + k}.jpg`),
    );
  });

  it("lists 1,001 albums made in one statement (one creation time) each once", async () => {
    const many = await newPhotographer(access);
    const rows = Array.from({ length: 1001 }, (_, i) => ({ owner_id: many.userId, title: `A${i}`, status: "draft", sync_status: "idle" }));
    const { error } = await many.client.from("albums").insert(rows);
    expect(error).toBeNull();
    const albums = await cloudOperations(many.client).selectAlbums();
    expect(albums).toHaveLength(1001);
    expect(new Set(albums.map((a) => a.title)).size).toBe(1001);
  });
});
