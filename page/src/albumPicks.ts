// The client's picks of an album past draft, followed by polling (there is
// no push channel): one load that shows progress when the album is shown,
// then every SELECTION_POLL_MS and on each window focus, begun again whenever
// the album's id or status changes. Loads may overlap; the one that finishes
// last sets the grid.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import type { Album, SelectionPhoto } from "./cloud";
import { useCloud } from "./cloudContext";
import { errorText } from "./errors";

export const SELECTION_POLL_MS = 4000;

export function useAlbumPicks(album: Album) {
  const cloud = useCloud();
  const albumId = album.id;
  const isDraft = album.status === "draft";
  // Answers that arrive for another album than the one shown are dropped.
  const shown = useRef(albumId);
  shown.current = albumId;
  const [selectedPhotos, setSelectedPhotos] = useState<SelectionPhoto[]>([]);
  // An album past draft starts with its first load under way, so the
  // refresh button never shows enabled before that load answers.
  const [selectionsBusy, setSelectionsBusy] = useState(() => !isDraft);
  const [selectionsError, setSelectionsError] = useState<string | null>(null);

  const loadSelections = useCallback(
    async (showBusy = false) => {
      if (showBusy) setSelectionsBusy(true);
      try {
        const ids = await cloud.selectSelectedPhotoIds(albumId);
        const photos = ids.length === 0 ? [] : await cloud.selectPhotosByIds(ids);
        if (shown.current === albumId) {
          setSelectedPhotos(photos);
          setSelectionsError(null);
        }
      } catch (failure) {
        if (shown.current === albumId) setSelectionsError(errorText(failure));
      }
      if (showBusy) setSelectionsBusy(false);
    },
    [cloud, albumId],
  );

  // Started before the screen is painted, so an album that has just left
  // draft shows its first load as running at once.
  useLayoutEffect(() => {
    if (isDraft) return;
    void loadSelections(true);
    const timer = window.setInterval(() => void loadSelections(false), SELECTION_POLL_MS);
    const onFocus = () => void loadSelections(false);
    window.addEventListener("focus", onFocus);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [isDraft, album.status, loadSelections]);

  return { selectedPhotos, selectionsBusy, selectionsError, loadSelections };
}
