// The folder sync: a Drive folder's photos become the album's photo list.
import type { AlbumRuns } from "./albumRuns";
import { driveFolderKey, writeStoredText, type CloudOperations, type RowId } from "./cloud";
import { photoRowsFor } from "./driveFolders";
import { errorText } from "./errors";
import type { GoogleDriveFolder, GoogleDrivePhoto } from "./googleCommands";

export const EMPTY_FOLDER_TEXT = "Bu klasörde JPG veya PNG fotoğraf bulunamadı.";
// The locked-source notice of the album detail, as one refusal.
export const ALBUM_LOCKED_TEXT =
  "Aktif albümün fotoğraf kaynağı kilitli. Müşteri seçimi başladıktan sonra fotoğraf listesi değiştirilmez.";

export interface FolderSyncDeps {
  cloud: Pick<
    CloudOperations,
    | "selectAlbumState"
    | "markAlbumSyncing"
    | "clearAlbumFolder"
    | "deleteAlbumPhotos"
    | "insertPhotoRows"
    | "markAlbumFolderReady"
    | "markAlbumSyncFailed"
  >;
  runs: AlbumRuns;
  listPhotos: (folderId: string) => Promise<GoogleDrivePhoto[]>;
  storeText?: (key: string, value: string) => void;
}

// Resolves with the failure text, or null when the folder was synced and
// onSynced has completed. While a sync or a publish of the album is still
// running, or once the project holds the album as past draft (a screen may
// have been drawn before a publish ended), the sync is refused before
// anything is written.
export async function syncFolder(
  deps: FolderSyncDeps,
  albumId: RowId,
  folder: GoogleDriveFolder,
  onSynced: (folderName: string) => Promise<void>,
): Promise<string | null> {
  const refused = deps.runs.begin("sync", albumId);
  if (refused !== null) return refused;
  try {
    const state = await deps.cloud.selectAlbumState(albumId);
    if (state.status !== "draft") return ALBUM_LOCKED_TEXT;
    await deps.cloud.markAlbumSyncing(albumId);
    try {
      const photos = await deps.listPhotos(folder.id);
      if (photos.length === 0) throw EMPTY_FOLDER_TEXT;
      await deps.cloud.clearAlbumFolder(albumId);
      await deps.cloud.deleteAlbumPhotos(albumId);
      await deps.cloud.insertPhotoRows(photoRowsFor(albumId, photos));
      await deps.cloud.markAlbumFolderReady(albumId, folder.id);
      (deps.storeText ?? writeStoredText)(driveFolderKey(albumId), folder.name);
      await onSynced(folder.name);
      return null;
    } catch (failure) {
      await deps.cloud.markAlbumSyncFailed(albumId);
      return errorText(failure);
    }
  } catch (failure) {
    // The album's state could not be read; nothing was written.
    return errorText(failure);
  } finally {
    deps.runs.end(albumId);
  }
}
