// The album detail's photo count: read when the album is shown and whenever
// the screen asks again (after a folder sync); none while the first read runs.
import { useCallback, useEffect, useRef, useState } from "react";
import type { RowId } from "./cloud";
import { useCloud } from "./cloudContext";

export function useAlbumPhotoCount(albumId: RowId) {
  const cloud = useCloud();
  // Answers that arrive for another album than the one shown are dropped.
  const shown = useRef(albumId);
  shown.current = albumId;
  const [photoCount, setPhotoCount] = useState<number | null>(null);

  const loadPhotoCount = useCallback(async () => {
    const count = await cloud.countAlbumPhotos(albumId);
    if (shown.current === albumId) setPhotoCount(count);
  }, [cloud, albumId]);

  useEffect(() => {
    setPhotoCount(null);
    void loadPhotoCount();
  }, [loadPhotoCount]);

  return { photoCount, loadPhotoCount };
}
