// The RAW view's album: the one chosen among the published, ready albums of
// the shell's list, and that album's photos and the client's picks.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Album, AlbumPhoto } from "./cloud";
import { useCloud } from "./cloudContext";
import { errorText } from "./errors";

export interface RawAlbumInputs {
  // The shell's whole album list, newest first.
  albums: readonly Album[];
  // The shell has read that list once; until then an empty list says
  // nothing about the photographer's albums.
  albumsKnown: boolean;
  // Message of the shell's last failed read of the list, or none.
  albumsError: string | null;
}

// `firstAlbumId`: the album a view taken up again starts with (else none);
// `showError` sets or clears the view's one error banner.
export function useRawAlbum(
  { albums, albumsKnown, albumsError }: RawAlbumInputs,
  firstAlbumId: string,
  showError: (text: string | null) => void,
) {
  const cloud = useCloud();
  const [albumId, setAlbumId] = useState(firstAlbumId);
  const [selectedPhotos, setSelectedPhotos] = useState<AlbumPhoto[]>([]);
  const [albumPhotos, setAlbumPhotos] = useState<AlbumPhoto[]>([]);
  const [albumLoading, setAlbumLoading] = useState(false);
  // The album whose last load has ended (empty: the load of no album); none
  // before the view's first load has ended.
  const [loadedAlbumId, setLoadedAlbumId] = useState<string | null>(null);
  // Only the latest album load may write the photo lists.
  const loadSeq = useRef(0);

  const eligibleAlbums = useMemo(
    () => albums.filter((album) => album.status !== "draft" && album.sync_status === "ready"),
    [albums],
  );
  const selectedAlbum = eligibleAlbums.find((album) => album.id === albumId) ?? null;
  // The album the view shows once the album choice below has run.
  const chosenAlbum = selectedAlbum ?? eligibleAlbums[0] ?? null;
  // A list never read because its read failed: no answer either, but no
  // load under way; the view shows the failure.
  const albumsFailed = !albumsKnown && albumsError !== null;
  // Until the album list has been read and the chosen album's photos have
  // been loaded, the empty lists on hand are no answer yet: the view shows
  // the load, never "no picks".
  const loadingShown =
    !albumsFailed && (albumLoading || !albumsKnown || loadedAlbumId !== (chosenAlbum?.id ?? ""));

  async function loadAlbumPhotos(id: string = albumId) {
    const seq = ++loadSeq.current;
    if (!id) {
      setAlbumPhotos([]);
      setSelectedPhotos([]);
      // An earlier load that is now superseded must not leave the flag on.
      setAlbumLoading(false);
      setLoadedAlbumId("");
      return;
    }
    setAlbumLoading(true);
    showError(null);
    try {
      const photos = await cloud.selectAlbumPhotos(id);
      const selectedIds = new Set(await cloud.selectSelectedPhotoIds(id));
      if (seq !== loadSeq.current) return;
      setAlbumPhotos(photos);
      // Album order, each photo once; selections of foreign photos fall away.
      setSelectedPhotos(photos.filter((photo) => selectedIds.has(photo.id)));
    } catch (failure) {
      if (seq !== loadSeq.current) return;
      setAlbumPhotos([]);
      setSelectedPhotos([]);
      showError(errorText(failure));
    } finally {
      if (seq === loadSeq.current) {
        setAlbumLoading(false);
        setLoadedAlbumId(id);
      }
    }
  }

  // The chosen album is always an eligible one while any is eligible.
  useEffect(() => {
    if (!eligibleAlbums.some((album) => album.id === albumId)) {
      setAlbumId(eligibleAlbums[0]?.id ?? "");
    }
  }, [eligibleAlbums, albumId]);

  useEffect(() => {
    void loadAlbumPhotos(albumId);
    // Runs for a new album only.
  }, [albumId]);

  return {
    albumId,
    choose: setAlbumId,
    eligibleAlbums,
    chosenAlbum,
    albumsFailed,
    albumsError,
    loadingShown,
    albumPhotos,
    selectedPhotos,
    reload: () => loadAlbumPhotos(albumId),
  };
}

export type RawAlbum = ReturnType<typeof useRawAlbum>;
