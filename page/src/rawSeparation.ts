// The RAW view's flows, one hook per concern: the album and its picks
// (rawAlbum), the folders, scan and copy (rawPlan), the photo numbers read
// from an image (rawPhotoNumbers), and here the ID source and the one error
// banner they share. The view draws what this returns and calls its actions.
import { useEffect, useMemo, useRef, useState } from "react";
import type { AlbumPhoto } from "./cloud";
import { matchManualIds } from "./matching/manualIds";
import { useRawAlbum, type RawAlbumInputs } from "./rawAlbum";
import { usePhotoNumbers } from "./rawPhotoNumbers";
import { useRawPlan } from "./rawPlan";
import { useRawRuns, type IdSourceMode } from "./rawRuns";

export type { DirectoryKind } from "./rawPlan";

export type RawSeparationInputs = RawAlbumInputs;

// Which photos go to the scan: the client's picks (`web`), or the photos the
// typed or read numbers match (`manual`); `onChange` drops the plan they
// made. The selection strip's expansion goes with the picks shown.
function useIdSource(
  albumPhotos: readonly AlbumPhoto[],
  selectedPhotos: AlbumPhoto[],
  first: { mode: IdSourceMode; manualText: string } | null,
  onChange: () => void,
) {
  const [mode, setMode] = useState<IdSourceMode>(first?.mode ?? "web");
  const [manualText, setManualText] = useState(first?.manualText ?? "");
  const [showAllSelected, setShowAllSelected] = useState(false);
  const matchResult = useMemo(() => matchManualIds(manualText, albumPhotos), [manualText, albumPhotos]);
  const idsToProcess = useMemo(
    () => (mode === "web" ? selectedPhotos : matchResult.matches.map((match) => match.candidate)),
    [mode, selectedPhotos, matchResult],
  );

  function changeMode(next: IdSourceMode) {
    if (next === mode) return;
    setMode(next);
    onChange();
  }

  function changeManualText(next: string) {
    setManualText(next);
    onChange();
  }

  // Numbers read from an image join the text as it stands when they come.
  function addNumbers(numbers: string) {
    setMode("manual");
    setManualText((current) => [current.trim(), numbers].filter((part) => part !== "").join("\n"));
    onChange();
  }

  function forAnotherAlbum() {
    setManualText("");
    setShowAllSelected(false);
  }

  return {
    mode,
    changeMode,
    manualText,
    changeManualText,
    addNumbers,
    matchResult,
    idsToProcess,
    showAllSelected,
    toggleShowAll: () => setShowAllSelected((shown) => !shown),
    forAnotherAlbum,
  };
}

export function useRawSeparation(list: RawSeparationInputs) {
  const runs = useRawRuns();
  // A scan or copy that outlived an earlier view: this one starts where that
  // view stood when the run began.
  const [resumed] = useState(() => runs.pending()?.screen ?? null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);

  const album = useRawAlbum(list, resumed?.albumId ?? "", setErrorMessage);
  const plan = useRawPlan(resumed, setErrorMessage);
  const ids = useIdSource(album.albumPhotos, album.selectedPhotos, resumed, plan.clear);
  const numbers = usePhotoNumbers(ids.addNumbers, setErrorMessage);

  // Another album drops what was on screen; the first album of a view keeps
  // the plan of a run taken up again.
  const shownAlbumId = useRef(album.albumId);
  useEffect(() => {
    if (shownAlbumId.current === album.albumId) return;
    shownAlbumId.current = album.albumId;
    plan.clear();
    ids.forAnotherAlbum();
    numbers.forgetImage();
  }, [album.albumId]);

  const context = () => ({ albumId: album.albumId, mode: ids.mode, manualText: ids.manualText });

  return {
    album,
    ids,
    numbers,
    plan: {
      ...plan,
      runScan: () => plan.runScan(ids.idsToProcess, context()),
      runCopy: () => plan.runCopy(context()),
    },
    errorMessage,
  };
}
