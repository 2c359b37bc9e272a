// The RAW and photo-number native commands the RAW view calls, with the
// records that cross the bridge. Every call goes through the one bridge module.
import { invoke } from "./bridge";

// Replies of the RAW commands, as the native side writes them.
export interface RawMatch {
  baseFilename: string;
  rawPath: string;
}

export interface AmbiguousRaw {
  baseFilename: string;
  candidates: string[];
}

export interface RawScanResult {
  matches: RawMatch[];
  missing: string[];
  ambiguous: AmbiguousRaw[];
  ignoredCount: number;
}

export interface RawCopySummary {
  copied: string[];
  alreadyPresent: string[];
  collisions: string[];
  failed: { path: string; reason: string }[];
}

export interface PhotoIdExtraction {
  ids: string[];
  model: string;
}

// The cloud project and the signed-in user, as the photo-number command
// names them.
export interface PhotoIdCloudAccess {
  supabaseUrl: string;
  publishableKey: string;
  accessToken: string;
}

// Argument objects are built in the command's reading order.
export function scanRaws(selectedBaseFilenames: string[], sourceDirectory: string): Promise<RawScanResult> {
  return invoke("scan_raws", { selectedBaseFilenames, sourceDirectory });
}

// The matches go back exactly as the scan returned them.
export function copyRaws(matches: RawMatch[], destinationDirectory: string): Promise<RawCopySummary> {
  return invoke("copy_raws", { matches, destinationDirectory });
}

export function extractPhotoIdsWithGemini(imagePath: string, access: PhotoIdCloudAccess): Promise<PhotoIdExtraction> {
  return invoke("extract_photo_ids_with_gemini", {
    imagePath,
    supabaseUrl: access.supabaseUrl,
    publishableKey: access.publishableKey,
    accessToken: access.accessToken,
  });
}
