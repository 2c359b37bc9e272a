// The album detail's gallery publishing: the run with the stored Google
// connection and the build settings filled in, the screen's busy flag, its
// banner and the share link. The gallery buttons also wait for a sync or
// publish of the album that another screen started.
import { useState } from "react";
import { useAlbumRun, useAlbumRuns } from "./albumRuns";
import { readGoogleConnection, readStoredText, shareLinkKey, type RowId } from "./cloud";
import { useCloud } from "./cloudContext";
import { prepareGalleryCache } from "./googleCommands";
import { publishGallery, type PublishOptions } from "./publishGallery";
import { cloudProjectUrl, cloudPublishableKey, galleryBaseUrl } from "./settings";

export function useGalleryPublishing(albumId: RowId, onSynced: () => Promise<void>) {
  const cloud = useCloud();
  const runs = useAlbumRuns();
  const run = useAlbumRun(albumId);
  const [shareLink, setShareLink] = useState(() => readStoredText(shareLinkKey(albumId)));
  const [publishing, setPublishing] = useState(false);
  const [publishError, setPublishError] = useState<string | null>(null);

  // Without a stored connection nothing happens.
  async function publish(options: PublishOptions) {
    const stored = readGoogleConnection();
    if (!stored) return;
    setPublishing(true);
    setPublishError(null);
    const message = await publishGallery(
      {
        cloud,
        runs,
        galleryBaseUrl,
        prepare: (cachePrefix, photos, accessToken) =>
          prepareGalleryCache(
            stored.email,
            {
              supabaseUrl: cloudProjectUrl,
              supabasePublishableKey: cloudPublishableKey,
              supabaseAccessToken: accessToken,
            },
            cachePrefix,
            photos,
          ),
      },
      albumId,
      options,
      { onShareLink: setShareLink, onBanner: setPublishError, onSynced },
    );
    setPublishError(message);
    setPublishing(false);
  }

  return {
    publish,
    publishing,
    publishError,
    shareLink,
    // The album's sync or publish under way, of this screen or one closed since.
    run,
    galleryBusy: publishing || run !== null,
  };
}
