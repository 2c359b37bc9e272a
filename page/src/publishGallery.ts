// Gallery publishing: the album's token, its hash on the album, the previews
// and originals prepared by the native side (in parts, publishGalleryParts),
// the cache results handed to the cloud procedure, the album's status and the
// client link.
import type { AlbumRuns } from "./albumRuns";
import {
  readStoredText,
  shareLinkKey,
  shareTokenKey,
  writeStoredText,
  type CloudOperations,
  type RowId,
} from "./cloud";
import { errorText } from "./errors";
import type { GalleryCachePhoto, GalleryCacheResult } from "./googleCommands";
import { prepareInParts } from "./publishGalleryParts";
import { createShareToken, sha256Hex, shareLinkFor } from "./shareToken";

export const NOTHING_PREPARED_TEXT = "Hiçbir önizleme hazırlanamadı.";
export const SYNC_UNFINISHED_TEXT = "Bu albümün klasör eşitlemesi tamamlanmadı. Klasörü yeniden eşitleyin.";

export interface PublishOptions {
  limit?: number;
  refreshOnly?: boolean;
}

export interface PublishDeps {
  cloud: Pick<
    CloudOperations,
    | "selectAlbumState"
    | "markAlbumPublishing"
    | "selectPhotosToPrepare"
    | "sessionAccessToken"
    | "applyPhotoCacheResults"
    | "markAlbumPublished"
    | "markAlbumSyncFailed"
  >;
  runs: AlbumRuns;
  galleryBaseUrl: string;
  // prepare_gallery_cache with the stored connection filled in, for one part
  // of the photos and the session's access token.
  prepare: (cachePrefix: string, photos: GalleryCachePhoto[], accessToken: string) => Promise<GalleryCacheResult>;
  readText?: (key: string) => string | null;
  storeText?: (key: string, value: string) => void;
  now?: () => number;
}

export interface PublishHooks {
  // The link is shown as soon as it is stored, before the album list reload.
  onShareLink: (link: string) => void;
  // The partial-success line is shown before the album list reload.
  onBanner?: (text: string) => void;
  // Reloads the album list; completes when the reload is done.
  onSynced: () => Promise<void>;
}

export function partialSuccessText(cached: number, failed: number): string {
  return `${cached} önizleme hazırlandı; ${failed} fotoğraf işlenemedi.`;
}

// Resolves with the banner text: a failure, the partial-success line, or
// null.
export async function publishGallery(
  deps: PublishDeps,
  albumId: RowId,
  options: PublishOptions,
  hooks: PublishHooks,
): Promise<string | null> {
  const refused = deps.runs.begin("publish", albumId);
  if (refused !== null) return refused;
  const readText = deps.readText ?? readStoredText;
  const storeText = deps.storeText ?? writeStoredText;
  const refreshOnly = options.refreshOnly ?? false;
  try {
    // The token is kept before anything else, so a failed run and every later
    // run use the same token, prefix and link.
    const token = readText(shareTokenKey(albumId)) ?? createShareToken();
    storeText(shareTokenKey(albumId), token);
    const tokenHash = await sha256Hex(token);
    // An album names its folder only once its last sync has written every
    // photo (the cloud's answer, not the screen's): one cut off or failed on
    // the way is synced again before it is published.
    const state = await deps.cloud.selectAlbumState(albumId);
    if (state.drive_folder_id === null) throw SYNC_UNFINISHED_TEXT;
    await deps.cloud.markAlbumPublishing(albumId, tokenHash, refreshOnly);
    const rows = await deps.cloud.selectPhotosToPrepare(albumId, refreshOnly);
    const chosen = options.limit === undefined ? rows : rows.slice(0, options.limit);
    // Each part's cached items are recorded as the part ends, so what was
    // prepared stays recorded when a later part or the program stops.
    const result = await prepareInParts(
      {
        sessionAccessToken: (seconds) => deps.cloud.sessionAccessToken(seconds),
        prepare: (photos, accessToken) => deps.prepare(tokenHash, photos, accessToken),
        recordPart: (items) => deps.cloud.applyPhotoCacheResults(albumId, items),
        now: deps.now ?? Date.now,
      },
      chosen.map((row) => ({ id: row.drive_file_id, mimeType: row.mime_type })),
    );
    if (result.cached.length === 0) throw result.failed[0]?.reason ?? NOTHING_PREPARED_TEXT;
    await deps.cloud.markAlbumPublished(albumId, refreshOnly);
    const shareLink = shareLinkFor(deps.galleryBaseUrl, token);
    storeText(shareLinkKey(albumId), shareLink);
    hooks.onShareLink(shareLink);
    const message = result.failed.length > 0 ? partialSuccessText(result.cached.length, result.failed.length) : null;
    if (message !== null) hooks.onBanner?.(message);
    await hooks.onSynced();
    return message;
  } catch (failure) {
    await deps.cloud.markAlbumSyncFailed(albumId);
    return errorText(failure);
  } finally {
    deps.runs.end(albumId);
  }
}
