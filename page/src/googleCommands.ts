// The Google-backed native commands the album screens call, with the records
// that cross the bridge. Every call goes through the one bridge module.
import { invoke } from "./bridge";
import type { GalleryCacheItem, GoogleDriveConnection } from "./cloud";
import { googleClientId, googleClientSecret } from "./settings";

export interface GoogleDriveFolder {
  id: string;
  name: string;
  modifiedTime: string | null;
  parents: string[];
}

export interface GoogleDrivePhoto {
  id: string;
  name: string;
  mimeType: string;
  sizeBytes: number | null;
  modifiedTime: string | null;
}

export interface GalleryCachePhoto {
  id: string;
  mimeType: string;
}

export interface GalleryCacheFailure {
  id: string;
  reason: string;
  // Set when Drive or storage stayed unreachable for the photo's requests
  // until the command's outage clock gave up.
  unreachable?: boolean;
}

export interface GalleryCacheResult {
  cached: GalleryCacheItem[];
  failed: GalleryCacheFailure[];
}

export interface CloudAccess {
  supabaseUrl: string;
  supabasePublishableKey: string;
  supabaseAccessToken: string;
}

// Argument objects are built in the command's reading order.
export function connectGoogleDrive(): Promise<GoogleDriveConnection> {
  return invoke("connect_google_drive", { clientId: googleClientId, clientSecret: googleClientSecret });
}

export function listGoogleDriveFolders(email: string, parentId: string): Promise<GoogleDriveFolder[]> {
  return invoke("list_google_drive_folders", {
    email,
    clientId: googleClientId,
    clientSecret: googleClientSecret,
    parentId,
  });
}

export function listGoogleDrivePhotos(email: string, folderId: string): Promise<GoogleDrivePhoto[]> {
  return invoke("list_google_drive_photos", {
    email,
    clientId: googleClientId,
    clientSecret: googleClientSecret,
    folderId,
  });
}

export function prepareGalleryCache(
  email: string,
  access: CloudAccess,
  cachePrefix: string,
  photos: GalleryCachePhoto[],
): Promise<GalleryCacheResult> {
  return invoke("prepare_gallery_cache", {
    email,
    clientId: googleClientId,
    clientSecret: googleClientSecret,
    supabaseUrl: access.supabaseUrl,
    supabasePublishableKey: access.supabasePublishableKey,
    supabaseAccessToken: access.supabaseAccessToken,
    cachePrefix,
    photos,
  });
}
