// The seeding of the rows a test needs in the local cloud stack. Albums and
// photos are written as their owner (the access rules decide, as for the
// page); selections, which only the client gallery writes, through the
// project's secret key.
import { randomBytes } from "node:crypto";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import type { StackAccess } from "../../stack";

function client(access: StackAccess, key: string): SupabaseClient {
  return createClient(access.url, key, { auth: { persistSession: false, autoRefreshToken: false } });
}

export function adminClient(access: StackAccess): SupabaseClient {
  return client(access, access.secretKey);
}

export interface Photographer {
  email: string;
  password: string;
  userId: string;
  client: SupabaseClient;
}

export async function newPhotographer(access: StackAccess): Promise<Photographer> {
  const email = `raw-${randomBytes(6).toString("hex")}@example.test`;
  const password = `pw-${randomBytes(8).toString("hex")}`;
  const owner = client(access, access.publishableKey);
  const { data, error } = await owner.auth.signUp({ email, password });
  if (error || !data.session || !data.user) throw new Error(`sign-up failed: ${error?.message ?? "no session"}`);
  return { email, password, userId: data.user.id, client: owner };
}

export interface AlbumSpec {
  title: string;
  customer_name?: string | null;
  status: string;
  sync_status: string;
}

function must<T>(result: { data: T | null; error: { message: string } | null }, what: string): T {
  if (result.error || result.data === null) throw new Error(`${what}: ${result.error?.message ?? "no data"}`);
  return result.data;
}

// Albums are created one after another, so the last one is the newest.
// Rows are read back by a separate select, as the page itself reads them.
export async function addAlbums(owner: Photographer, albums: AlbumSpec[]): Promise<string[]> {
  for (const album of albums) {
    const { error } = await owner.client.from("albums").insert({ owner_id: owner.userId, customer_name: null, ...album });
    if (error) throw new Error(`album ${album.title}: ${error.message}`);
  }
  const rows = must(
    await owner.client.from("albums").select("id,title").order("created_at", { ascending: true }),
    "albums",
  ) as { id: string; title: string }[];
  return albums.map((album) => {
    const row = rows.find((candidate) => candidate.title === album.title);
    if (!row) throw new Error(`album ${album.title} not found after insert`);
    return row.id;
  });
}

export interface PhotoSpec {
  filename: string;
  preview_path?: string | null;
}

// Rows in the given order get sort_order 0, 1, 2, ...; returns their ids.
export async function addPhotos(owner: Photographer, albumId: string, photos: PhotoSpec[]): Promise<string[]> {
  const rows = photos.map((photo, index) => ({
    album_id: albumId,
    drive_file_id: `drive-${index}-${randomBytes(4).toString("hex")}`,
    filename: photo.filename,
    base_filename: photo.filename.replace(/\.[^.]*$/, ""),
    mime_type: "image/jpeg",
    sort_order: index,
    preview_path: photo.preview_path ?? null,
  }));
  const { error } = await owner.client.from("photos").insert(rows);
  if (error) throw new Error(`photos: ${error.message}`);
  // Read back in ranges: one answer of the project holds at most 1,000 rows.
  const ids: string[] = [];
  for (;;) {
    const read = must(
      await owner.client.from("photos").select("id").eq("album_id", albumId).order("sort_order", { ascending: true })
        .range(ids.length, ids.length + 999),
      "photos",
    ) as { id: string }[];
    ids.push(...read.map((row) => row.id));
    if (read.length < 1000) return ids;
  }
}

export async function addSelections(access: StackAccess, albumId: string, photoIds: string[]): Promise<void> {
  const { error } = await adminClient(access)
    .from("selections")
    .insert(photoIds.map((photo_id) => ({ album_id: albumId, photo_id })));
  if (error) throw new Error(`selections: ${error.message}`);
}

// A preview in the public bucket, as the gallery preparation leaves it: the
// album first gets its share-token hash, the folder its uploads must lie in.
export async function addPreview(
  access: StackAccess,
  owner: Photographer,
  albumId: string,
  objectPath: string,
  bytes: Buffer,
): Promise<void> {
  const hash = objectPath.split("/")[0];
  const { error } = await owner.client.from("albums").update({ share_token_hash: hash }).eq("id", albumId);
  if (error) throw new Error(`share hash: ${error.message}`);
  const { data } = await owner.client.auth.getSession();
  const encoded = objectPath.split("/").map(encodeURIComponent).join("/");
  const response = await fetch(`${access.url.replace(/\/$/, "")}/storage/v1/object/gallery-cache/${encoded}`, {
    method: "POST",
    headers: {
      apikey: access.publishableKey,
      authorization: `Bearer ${data.session?.access_token ?? ""}`,
      "content-type": "image/jpeg",
      "x-upsert": "true",
    },
    body: new Uint8Array(bytes),
  });
  if (!response.ok) throw new Error(`preview upload: ${response.status} ${await response.text()}`);
}
