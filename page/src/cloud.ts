// Everything the page does with the studio's cloud project goes through this
// module: the one client, the typed rows, every query and write, the public
// preview address and the page's own local-storage keys. Screens call it and
// never build queries themselves. No query filters by owner: the project's
// access rules limit every table to the signed-in user's own rows.
import { createClient, type Session, type SupabaseClient } from "@supabase/supabase-js";
import { cloudProjectUrl, cloudPublishableKey } from "./settings";

export type { Session };

// ---- configuration and the one client ------------------------------------

function isHttpAddress(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

// A build without the publishable key (or without a usable project address,
// which would make the client throw while the script loads) shows only the
// configuration-missing screen.
export const isSupabaseConfigured: boolean =
  cloudPublishableKey !== "" && isHttpAddress(cloudProjectUrl);

export function createCloudClient(url: string, publishableKey: string): SupabaseClient {
  return createClient(url, publishableKey, {
    auth: {
      autoRefreshToken: true,
      persistSession: true,
      // The page's own address never carries sign-in data.
      detectSessionInUrl: false,
    },
  });
}

export const supabase: SupabaseClient | null = isSupabaseConfigured
  ? createCloudClient(cloudProjectUrl, cloudPublishableKey)
  : null;

// ---- rows and records -----------------------------------------------------

// Identifiers are assigned by the project; the page only compares them and
// embeds them in text.
export type RowId = string;

export type AlbumStatus = "draft" | "active" | "selection_completed" | "archived";
export type SyncStatus = "idle" | "queued" | "syncing" | "ready" | "failed";

// The project may hold values the page does not know; they stay unlabelled.
type Open<T extends string> = T | (string & {});

export interface Album {
  id: RowId;
  title: string;
  customer_name: string | null;
  selection_limit: number | null;
  selection_deadline: string | null;
  status: Open<AlbumStatus>;
  sync_status: Open<SyncStatus>;
  drive_folder_id: string | null;
  share_token_hash: string | null;
  finalized_at: string | null;
  created_at: string;
}

export const ALBUM_COLUMNS =
  "id,title,customer_name,selection_limit,selection_deadline,status,sync_status,drive_folder_id,share_token_hash,finalized_at,created_at";

export interface AlbumState {
  status: Album["status"];
  drive_folder_id: string | null;
}

export interface NewAlbum {
  owner_id: string;
  title: string;
  customer_name: string | null;
  selection_limit: number | null;
  selection_deadline: string | null;
  status: "draft";
  sync_status: "idle";
}

export interface SelectionPhoto {
  id: RowId;
  filename: string;
  base_filename: string;
  preview_path: string | null;
  sort_order: number;
}

export interface AlbumPhoto {
  id: RowId;
  filename: string;
  baseFilename: string;
  previewPath: string | null;
}

const PHOTO_COLUMNS = "id,filename,base_filename,preview_path,sort_order";

// One photo row as a folder sync writes it; preview_path is left to the
// cache procedure.
export interface NewPhotoRow {
  album_id: RowId;
  drive_file_id: string;
  filename: string;
  base_filename: string;
  mime_type: string;
  size_bytes: number | null;
  drive_modified_at: string | null;
  sort_order: number;
}

export const PHOTO_INSERT_BATCH = 500;

export interface PhotoToPrepare {
  drive_file_id: string;
  mime_type: string;
  preview_path: string | null;
}

// The cached items exactly as prepare_gallery_cache returns them.
export interface GalleryCacheItem {
  id: string;
  previewPath: string;
  originalPath: string;
  byteCount: number;
}

// The reply of connect_google_drive, kept in local storage.
export interface GoogleDriveConnection {
  email: string;
  displayName: string | null;
  scopes: string[];
}

// Stays this text on every platform: stored rows and the client gallery rely on it.
export const REFRESH_TOKEN_MARKER = "stored-in-macos-keychain";

// ---- failures -------------------------------------------------------------

// The service's refusal of a sign-up with a registered address.
const KNOWN_ADDRESS = "User already registered";

// A stopped operation rejects with this; its message is the cloud client's.
export class CloudError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CloudError";
  }
}

interface ErrorRecord {
  message: string;
}

function check(error: ErrorRecord | null): void {
  if (error) throw new CloudError(error.message);
}

// The client reports failures as records; anything it throws is turned into
// the same kind of failure so every flow handles one shape.
async function guarded<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (failure) {
    if (failure instanceof CloudError) throw failure;
    throw new CloudError(failure instanceof Error ? failure.message : String(failure));
  }
}

// For writes whose failure the flow ignores.
async function ignored(work: () => PromiseLike<unknown>): Promise<void> {
  try {
    await work();
  } catch {
    // ignored by design
  }
}

// A project answers one read with at most its maximum of rows (1,000 on a
// hosted project unless its owner sets fewer) and says nothing of the rest.
// So every list that can grow past it is read in ranges, in an order that has
// no ties, each asked with the list's exact count (`EXACT_COUNT`): a range
// may come back shorter than asked before the end, and the count says where
// the end is. Without a count the reading goes on until a range is empty.
export const READ_PAGE_ROWS = 1000;
const EXACT_COUNT = { count: "exact" } as const;

interface RangeQuery {
  range(from: number, to: number): PromiseLike<{ data: unknown[] | null; error: ErrorRecord | null; count: number | null }>;
}

async function readAllPages<Row>(query: () => RangeQuery): Promise<Row[]> {
  const rows: Row[] = [];
  for (;;) {
    const { data, error, count } = await query().range(rows.length, rows.length + READ_PAGE_ROWS - 1);
    check(error);
    const page = (data ?? []) as Row[];
    for (const row of page) rows.push(row);
    if (page.length === 0 || (count !== null && rows.length >= count)) return rows;
  }
}

export function inBatches<T>(rows: readonly T[], size: number): T[][] {
  const batches: T[][] = [];
  for (let start = 0; start < rows.length; start += size) {
    batches.push(rows.slice(start, start + size));
  }
  return batches;
}

// A hosted project's front refuses a request whose line and headers pass
// about 8 KB, so an `in.(…)` filter names at most this many bytes of ids (as
// the address carries them), leaving room for the rest of the address and the
// session's headers.
const ID_FILTER_BYTES = 4096;

// What one id adds to the filter in the address: quoted in the worst case,
// form-encoded, with its comma.
const idFilterBytes = (id: RowId) => new URLSearchParams({ v: `"${id}",` }).toString().length - 2;

// The distinct ids in groups of at most ID_FILTER_BYTES each (an id longer
// than that alone makes a group of its own).
function idGroups(ids: readonly RowId[]): RowId[][] {
  const groups: RowId[][] = [];
  let group: RowId[] = [];
  let bytes = 0;
  for (const id of new Set(ids)) {
    const size = idFilterBytes(id);
    if (group.length > 0 && bytes + size > ID_FILTER_BYTES) {
      groups.push(group);
      group = [];
      bytes = 0;
    }
    group.push(id);
    bytes += size;
  }
  if (group.length > 0) groups.push(group);
  return groups;
}

// The project's order of a photo list: `sort_order`, then `id`.
function bySortOrderThenId(a: SelectionPhoto, b: SelectionPhoto): number {
  if (a.sort_order !== b.sort_order) return a.sort_order - b.sort_order;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

// An access token and when it expires, in milliseconds since the epoch.
export interface SessionToken {
  accessToken: string;
  expiresAt: number;
}

// A session without its expiry (the client always records one) counts as
// expired.
const tokenExpiresAt = (session: Session) => (session.expires_at ?? 0) * 1000;

// ---- the operations -------------------------------------------------------

export function cloudOperations(client: SupabaseClient) {
  return {
    // The stored session (none when it cannot be read), then its changes.
    async readStoredSession(): Promise<Session | null> {
      try {
        const { data } = await client.auth.getSession();
        return data.session;
      } catch {
        return null;
      }
    },
    onSessionChange(listener: (session: Session | null) => void): () => void {
      const { data } = client.auth.onAuthStateChange((_event, session) => listener(session));
      return () => data.subscription.unsubscribe();
    },

    // The signed-in session's access token for a call that must be able to
    // use it for `lastingSeconds`: the current one, or a refreshed one when
    // the current would expire sooner (the refresh reaches every session
    // listener like the client's own). Empty without a session. The native
    // side cannot refresh it, so a long call needs one that outlives it.
    sessionAccessToken(lastingSeconds: number): Promise<SessionToken> {
      return guarded(async () => {
        const { data, error } = await client.auth.getSession();
        check(error);
        let session = data.session;
        if (session && tokenExpiresAt(session) < Date.now() + lastingSeconds * 1000) {
          const refreshed = await client.auth.refreshSession();
          check(refreshed.error);
          session = refreshed.data.session;
        }
        if (!session) return { accessToken: "", expiresAt: Date.now() };
        return { accessToken: session.access_token, expiresAt: tokenExpiresAt(session) };
      });
    },

    // Password sign-in.
    signIn(email: string, password: string): Promise<Session | null> {
      return guarded(async () => {
        const { data, error } = await client.auth.signInWithPassword({ email, password });
        check(error);
        return data.session;
      });
    },

    // Sign-up: no session when the project wants the address confirmed first.
    // Such a project answers a registered, confirmed address with a made-up
    // user that has no identities (a new user always has its e-mail one) where
    // a project without confirmation refuses it; both are the known address.
    signUp(email: string, password: string): Promise<Session | null> {
      return guarded(async () => {
        const { data, error } = await client.auth.signUp({ email, password });
        check(error);
        if (!data.session && data.user?.identities?.length === 0) throw new CloudError(KNOWN_ADDRESS);
        return data.session;
      });
    },

    // Sign-out: the session always leaves this machine. With the local scope
    // the client removes it (and tells its session listeners) before the
    // request that revokes it on the project, whose failure (an unreachable
    // project, for one) is ignored.
    signOut(): Promise<void> {
      return ignored(() => client.auth.signOut({ scope: "local" }));
    },

    // The user's albums, newest first; albums made at the same moment in id order.
    selectAlbums(): Promise<Album[]> {
      return guarded(() =>
        readAllPages<Album>(() =>
          client
            .from("albums")
            .select(ALBUM_COLUMNS, EXACT_COUNT)
            .order("created_at", { ascending: false })
            .order("id", { ascending: true }),
        ),
      );
    },

    // A new album row.
    insertAlbum(row: NewAlbum): Promise<void> {
      return guarded(async () => {
        const { error } = await client.from("albums").insert(row);
        check(error);
      });
    },

    // How many photos an album holds; a failure or a missing count counts as 0.
    async countAlbumPhotos(albumId: RowId): Promise<number> {
      try {
        const { count } = await client
          .from("photos")
          .select("id", { count: "exact", head: true })
          .eq("album_id", albumId);
        return count ?? 0;
      } catch {
        return 0;
      }
    },

    // The ids of the photos the client picked. The flows use them as a set;
    // photo_id is unique within an album, which gives the ranges their order.
    selectSelectedPhotoIds(albumId: RowId): Promise<RowId[]> {
      return guarded(async () => {
        const rows = await readAllPages<{ photo_id: RowId }>(() =>
          client
            .from("selections")
            .select("photo_id", EXACT_COUNT)
            .eq("album_id", albumId)
            .order("photo_id", { ascending: true }),
        );
        return rows.map((row) => row.photo_id);
      });
    },

    // The picked photos by id, with no request for an empty id list. The ids
    // travel in the address, so they are named in groups (see idGroups) read
    // side by side; the load stands or falls as a whole, and the rows are
    // ordered again as one list.
    selectPhotosByIds(ids: readonly RowId[]): Promise<SelectionPhoto[]> {
      return guarded(async () => {
        const groups = await Promise.all(
          idGroups(ids).map((group) =>
            readAllPages<SelectionPhoto>(() =>
              client
                .from("photos")
                .select(PHOTO_COLUMNS, EXACT_COUNT)
                .in("id", group)
                .order("sort_order", { ascending: true })
                .order("id", { ascending: true }),
            ),
          ),
        );
        return groups.flat().sort(bySortOrderThenId);
      });
    },

    // An album's photos in their order.
    selectAlbumPhotos(albumId: RowId): Promise<AlbumPhoto[]> {
      return guarded(async () => {
        const rows = await readAllPages<SelectionPhoto>(() =>
          client
            .from("photos")
            .select(PHOTO_COLUMNS, EXACT_COUNT)
            .eq("album_id", albumId)
            .order("sort_order", { ascending: true })
            .order("id", { ascending: true }),
        );
        return rows.map((row) => ({
          id: row.id,
          filename: row.filename,
          baseFilename: row.base_filename,
          previewPath: row.preview_path,
        }));
      });
    },

    // The album's status and folder as the project holds them now, for a flow
    // that must not go by what a screen last drew.
    selectAlbumState(albumId: RowId): Promise<AlbumState> {
      return guarded(async () => {
        const { data, error } = await client.from("albums").select("status,drive_folder_id").eq("id", albumId).single();
        check(error);
        return data as AlbumState;
      });
    },

    // Marks the album syncing; a failure is ignored.
    markAlbumSyncing(albumId: RowId): Promise<void> {
      return ignored(() => client.from("albums").update({ sync_status: "syncing" }).eq("id", albumId));
    },

    // The album names no folder while its photo list is being replaced: a sync
    // cut off before its last batch leaves an album without a folder, which
    // is neither offered nor published as if its list were whole.
    clearAlbumFolder(albumId: RowId): Promise<void> {
      return guarded(async () => {
        const { error } = await client.from("albums").update({ drive_folder_id: null }).eq("id", albumId);
        check(error);
      });
    },

    // Removes the album's photos before a sync writes them again.
    deleteAlbumPhotos(albumId: RowId): Promise<void> {
      return guarded(async () => {
        const { error } = await client.from("photos").delete().eq("album_id", albumId);
        check(error);
      });
    },

    // A sync's photo rows: one request per batch of at most 500 rows, each
    // awaited before the next; the first refused batch stops the rest.
    insertPhotoRows(rows: readonly NewPhotoRow[]): Promise<void> {
      return guarded(async () => {
        for (const batch of inBatches(rows, PHOTO_INSERT_BATCH)) {
          const { error } = await client.from("photos").insert(batch);
          check(error);
        }
      });
    },

    // Records the album's Drive folder and marks it ready.
    markAlbumFolderReady(albumId: RowId, driveFolderId: string): Promise<void> {
      return guarded(async () => {
        const { error } = await client
          .from("albums")
          .update({ drive_folder_id: driveFolderId, sync_status: "ready" })
          .eq("id", albumId);
        check(error);
      });
    },

    // Records the share token's hash and marks the album syncing. A refresh
    // replaces no photo and marks nothing: the album stays in RAW separation
    // while it runs, and one cut off leaves the album as it was.
    markAlbumPublishing(albumId: RowId, shareTokenHash: string, refreshOnly: boolean): Promise<void> {
      return guarded(async () => {
        const values = refreshOnly
          ? { share_token_hash: shareTokenHash }
          : { share_token_hash: shareTokenHash, sync_status: "syncing" };
        const { error } = await client.from("albums").update(values).eq("id", albumId);
        check(error);
      });
    },

    // The photos the gallery needs files for; a refresh prepares only the
    // photos that already have a preview.
    selectPhotosToPrepare(albumId: RowId, refreshOnly: boolean): Promise<PhotoToPrepare[]> {
      return guarded(() =>
        readAllPages<PhotoToPrepare>(() => {
          let query = client
            .from("photos")
            .select("drive_file_id,mime_type,preview_path", EXACT_COUNT)
            .eq("album_id", albumId);
          if (refreshOnly) query = query.not("preview_path", "is", null);
          return query.order("sort_order", { ascending: true }).order("id", { ascending: true });
        }),
      );
    },

    // Hands the cached items to the cloud procedure.
    applyPhotoCacheResults(albumId: RowId, items: readonly GalleryCacheItem[]): Promise<void> {
      return guarded(async () => {
        const { error } = await client.rpc("apply_photo_cache_results", {
          p_album_id: albumId,
          p_items: items,
        });
        check(error);
      });
    },

    // Marks the album active and ready; a refresh leaves the status alone.
    markAlbumPublished(albumId: RowId, refreshOnly: boolean): Promise<void> {
      return guarded(async () => {
        const values = refreshOnly
          ? { sync_status: "ready" }
          : { status: "active", sync_status: "ready" };
        const { error } = await client.from("albums").update(values).eq("id", albumId);
        check(error);
      });
    },

    // Marks the album's sync failed; a failure is ignored, the flow is
    // already failing.
    markAlbumSyncFailed(albumId: RowId): Promise<void> {
      return ignored(() => client.from("albums").update({ sync_status: "failed" }).eq("id", albumId));
    },

    // Records the user's Google account; a failure is ignored. The refresh
    // token itself stays on the machine.
    upsertGoogleConnection(ownerId: string, connection: GoogleDriveConnection): Promise<void> {
      return ignored(() =>
        client.from("google_connections").upsert(
          {
            owner_id: ownerId,
            google_account_email: connection.email,
            refresh_token_ciphertext: REFRESH_TOKEN_MARKER,
            granted_scopes: connection.scopes,
            token_status: "active",
          },
          { onConflict: "owner_id,google_account_email" },
        ),
      );
    },
  };
}

export type CloudOperations = ReturnType<typeof cloudOperations>;

export const cloud: CloudOperations | null = supabase ? cloudOperations(supabase) : null;

// ---- public preview address -----------------------------------------------

// Each path segment is URI-component-encoded; the "/" between them stay.
export function publicPreviewUrlFrom(
  projectUrl: string,
  previewPath: string | null | undefined,
): string | null {
  const base = projectUrl.endsWith("/") ? projectUrl.slice(0, -1) : projectUrl;
  if (!base || !previewPath) return null;
  const segments = previewPath.split("/");
  // Encoding keeps "." and "..", which the browser would resolve against
  // the address, leaving the bucket: such a path has no address.
  if (segments.some((segment) => segment === "." || segment === "..")) return null;
  const encoded = segments.map(encodeURIComponent).join("/");
  return `${base}/storage/v1/object/public/gallery-cache/${encoded}`;
}

export function publicPreviewUrl(previewPath: string | null | undefined): string | null {
  return publicPreviewUrlFrom(cloudProjectUrl, previewPath);
}

// ---- the page's local storage ---------------------------------------------

// The page never removes these keys, not even at sign-out.
export const GOOGLE_CONNECTION_KEY = "mirvo:google-connection";
export const driveFolderKey = (albumId: RowId) => `mirvo:drive-folder:${albumId}`;
export const shareTokenKey = (albumId: RowId) => `mirvo:share-token:${albumId}`;
export const shareLinkKey = (albumId: RowId) => `mirvo:share-link:${albumId}`;

// None when the key is absent or storage cannot be read.
export function readStoredText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStoredText(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

// Never fails: absent, empty or unparsable text reads as no connection.
export function readGoogleConnection(): GoogleDriveConnection | null {
  const text = readStoredText(GOOGLE_CONNECTION_KEY);
  if (!text) return null;
  try {
    return JSON.parse(text) as GoogleDriveConnection;
  } catch {
    return null;
  }
}

export function writeGoogleConnection(connection: GoogleDriveConnection): void {
  writeStoredText(GOOGLE_CONNECTION_KEY, JSON.stringify(connection));
}
