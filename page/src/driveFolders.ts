// Pure rules of the Drive folder picker and the folder sync.
import type { NewPhotoRow, RowId } from "./cloud";
import type { GoogleDriveFolder, GoogleDrivePhoto } from "./googleCommands";

// The name without its last extension: a final "." followed by one or more
// characters none of which is "." goes; otherwise the name stays whole.
export function baseFilename(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return name;
  return name.slice(0, dot);
}

// Plain substring test, both sides lower-cased by the Turkish rules.
export function visibleFolders(folders: readonly GoogleDriveFolder[], searchText: string): GoogleDriveFolder[] {
  const wanted = searchText.toLocaleLowerCase("tr");
  return folders.filter((folder) => folder.name.toLocaleLowerCase("tr").includes(wanted));
}

export function folderDateText(modifiedTime: string | null): string {
  if (!modifiedTime) return "Google Drive klasörü";
  return new Date(modifiedTime).toLocaleDateString("tr-TR", { dateStyle: "medium" });
}

// Drive may answer a size below zero (the listing reads any signed number),
// which is no size of a file: stored as unknown, as a size it has not given.
function storedSize(sizeBytes: number | null): number | null {
  return sizeBytes !== null && sizeBytes >= 0 ? sizeBytes : null;
}

// sort_order is the position in the whole listing, across insert batches.
export function photoRowsFor(albumId: RowId, photos: readonly GoogleDrivePhoto[]): NewPhotoRow[] {
  return photos.map((photo, index) => ({
    album_id: albumId,
    drive_file_id: photo.id,
    filename: photo.name,
    base_filename: baseFilename(photo.name),
    mime_type: photo.mimeType,
    size_bytes: storedSize(photo.sizeBytes),
    drive_modified_at: photo.modifiedTime,
    sort_order: index,
  }));
}
