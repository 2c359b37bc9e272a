// The RAW view's flows: the album chosen and its photos and picks, the ID
// source, the folders, the photo numbers read from an image, and the scan
// and copy (run by the shell's RAW runs, so they outlive the view). The view
// draws what this returns and calls its actions.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { isDesktopWindow, openDialog } from "./bridge";
import type { Album, AlbumPhoto } from "./cloud";
import { useCloud } from "./cloudContext";
import { errorText } from "./errors";
import { matchManualIds } from "./matching/manualIds";
import { copyRaws, extractPhotoIdsWithGemini, scanRaws, type RawCopySummary, type RawScanResult } from "./rawCommands";
import { useRawRuns, type IdSourceMode, type RawRunScreen } from "./rawRuns";
import { cloudProjectUrl, cloudPublishableKey } from "./settings";

export type DirectoryKind = "source" | "destination";

const FOLDER_OUTSIDE_DESKTOP = "Klasör seçimi yalnızca masaüstü uygulamasında çalışır.";
const IMAGE_OUTSIDE_DESKTOP = "Görselden ID okuma yalnızca masaüstü uygulamasında çalışır.";
const NO_IDS_IN_IMAGE = "Görüntüde fotoğraf ID’si bulunamadı.";
// The longest a photo-number call may take (its request's total time-out).
const PHOTO_ID_CALL_SECONDS = 100;
const IMAGE_FILTER = {
  name: "Kâğıt veya ekran görüntüsü",
  extensions: ["jpg", "jpeg", "png", "webp", "heic", "heif"],
};

function firstPath(choice: string | string[] | null): string | null {
  if (Array.isArray(choice)) return choice[0] ?? null;
  return choice;
}

function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

export interface RawSeparationInputs {
  // The shell's whole album list, newest first.
  albums: readonly Album[];
  // The shell has read that list once; until then an empty list says
  // nothing about the photographer's albums.
  albumsKnown: boolean;
  // Message of the shell's last failed read of the list, or none.
  albumsError: string | null;
}

export function useRawSeparation({ albums, albumsKnown, albumsError }: RawSeparationInputs) {
  const cloud = useCloud();
  const runs = useRawRuns();
  // A scan or copy that outlived an earlier view: this one starts where that
  // view stood when the run began.
  const [resumed] = useState(() => runs.pending()?.screen ?? null);
  const [albumId, setAlbumId] = useState(resumed?.albumId ?? "");
  const [selectedPhotos, setSelectedPhotos] = useState<AlbumPhoto[]>([]);
  const [albumPhotos, setAlbumPhotos] = useState<AlbumPhoto[]>([]);
  const [mode, setMode] = useState<IdSourceMode>(resumed?.mode ?? "web");
  const [manualText, setManualText] = useState(resumed?.manualText ?? "");
  const [readingImage, setReadingImage] = useState(false);
  const [imageName, setImageName] = useState<string | null>(null);
  const [albumLoading, setAlbumLoading] = useState(false);
  // The album whose last load has ended (empty: the load of no album); none
  // before the view's first load has ended.
  const [loadedAlbumId, setLoadedAlbumId] = useState<string | null>(null);
  const [showAllSelected, setShowAllSelected] = useState(false);
  const [sourceDir, setSourceDir] = useState<string | null>(resumed?.sourceDir ?? null);
  const [destDir, setDestDir] = useState<string | null>(resumed?.destDir ?? null);
  const [scanResult, setScanResult] = useState<RawScanResult | null>(resumed?.scanResult ?? null);
  const [copyResult, setCopyResult] = useState<RawCopySummary | null>(resumed?.copyResult ?? null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  // One scan or copy at a time, kept by the shell beyond this view.
  // (The same snapshot serves a render to markup.)
  const run = useSyncExternalStore(runs.subscribe, runs.snapshot, runs.snapshot);
  const busy = run !== null && run.outcome === null;

  // Bumped whenever the plan is cleared; a scan answer that arrives after that
  // belongs to an album, text or folder no longer on screen and is dropped.
  const planEpoch = useRef(0);
  // The plan's epoch when the scan or copy shown began (or was taken up here).
  const runEpoch = useRef(0);
  // The album whose photos and plan are on screen.
  const shownAlbumId = useRef(albumId);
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
  const matchResult = useMemo(() => matchManualIds(manualText, albumPhotos), [manualText, albumPhotos]);
  const idsToProcess = useMemo(
    () => (mode === "web" ? selectedPhotos : matchResult.matches.map((match) => match.candidate)),
    [mode, selectedPhotos, matchResult],
  );
  const canCopy = scanResult !== null && scanResult.matches.length > 0 && destDir !== null && !busy;

  function clearPlan() {
    planEpoch.current += 1;
    setScanResult(null);
    setCopyResult(null);
  }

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
    setErrorMessage(null);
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
      setErrorMessage(errorText(failure));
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
    // Another album drops what was on screen; the first load of a view keeps
    // the plan of a run taken up again.
    if (shownAlbumId.current !== albumId) {
      shownAlbumId.current = albumId;
      clearPlan();
      setManualText("");
      setImageName(null);
      setShowAllSelected(false);
    }
    void loadAlbumPhotos(albumId);
    // Runs for a new album only.
  }, [albumId]);

  // The answer of the scan or copy, once, in whichever view is shown when it
  // comes (or the next one, when none is).
  useLayoutEffect(() => {
    if (!run || run.outcome === null || run.taken) return;
    const outcome = run.outcome;
    runs.take(run.id);
    if ("failure" in outcome) {
      setErrorMessage(errorText(outcome.failure));
    } else if (outcome.kind === "scan") {
      if (runEpoch.current === planEpoch.current) setScanResult(outcome.result);
    } else {
      // Taken even when the plan changed meanwhile: the files are on disk.
      setCopyResult(outcome.result);
    }
  }, [run, runs]);

  function screenNow(): RawRunScreen {
    return { albumId, mode, manualText, sourceDir, destDir, scanResult, copyResult };
  }

  function changeMode(next: IdSourceMode) {
    if (next === mode) return;
    setMode(next);
    clearPlan();
  }

  function changeManualText(next: string) {
    setManualText(next);
    clearPlan();
  }

  async function pickDirectory(kind: DirectoryKind) {
    setErrorMessage(null);
    if (!isDesktopWindow()) {
      setErrorMessage(FOLDER_OUTSIDE_DESKTOP);
      return;
    }
    let path: string | null;
    try {
      // The source is read as it stands; the destination may be a new folder.
      path = firstPath(await openDialog({ directory: true, multiple: false, canCreateDirectories: kind === "destination" }));
    } catch {
      return; // a failing dialog changes nothing
    }
    if (path === null) return;
    if (kind === "source") {
      setSourceDir(path);
      clearPlan();
    } else {
      setDestDir(path);
    }
  }

  async function readIdsFromImage() {
    setErrorMessage(null);
    if (!isDesktopWindow()) {
      setErrorMessage(IMAGE_OUTSIDE_DESKTOP);
      return;
    }
    let imagePath: string | null;
    try {
      imagePath = firstPath(await openDialog({ multiple: false, filters: [IMAGE_FILTER] }));
    } catch {
      return;
    }
    if (imagePath === null) return;
    setReadingImage(true);
    setImageName(fileNameOf(imagePath));
    try {
      const reply = await extractPhotoIdsWithGemini(imagePath, {
        supabaseUrl: cloudProjectUrl,
        publishableKey: cloudPublishableKey,
        // The session's token, refreshed when it would expire during the
        // call: the one held may have run out unrefreshed (the machine slept).
        accessToken: (await cloud.sessionAccessToken(PHOTO_ID_CALL_SECONDS)).accessToken,
      });
      if (reply.ids.length === 0) throw new Error(NO_IDS_IN_IMAGE);
      const numbers = reply.ids.join("\n");
      setMode("manual");
      setManualText((current) => [current.trim(), numbers].filter((part) => part !== "").join("\n"));
      clearPlan();
    } catch (failure) {
      setErrorMessage(errorText(failure));
    } finally {
      setReadingImage(false);
    }
  }

  function runScan() {
    if (!sourceDir || idsToProcess.length === 0) return;
    // The previous plan stays until the answer comes; the copy summary goes.
    const started = runs.startScan({ ...screenNow(), copyResult: null }, () =>
      scanRaws(
        idsToProcess.map((photo) => photo.baseFilename),
        sourceDir,
      ),
    );
    if (!started) return;
    runEpoch.current = planEpoch.current;
    setErrorMessage(null);
    setCopyResult(null);
  }

  function runCopy() {
    if (!scanResult || !destDir) return;
    const started = runs.startCopy(screenNow(), () => copyRaws(scanResult.matches, destDir));
    if (!started) return;
    runEpoch.current = planEpoch.current;
    setErrorMessage(null);
  }

  return {
    albumId,
    setAlbumId,
    eligibleAlbums,
    chosenAlbum,
    loadingShown,
    albumsFailed,
    albumsError,
    selectedPhotos,
    mode,
    changeMode,
    manualText,
    changeManualText,
    matchResult,
    idsToProcess,
    readingImage,
    imageName,
    showAllSelected,
    setShowAllSelected,
    sourceDir,
    destDir,
    scanResult,
    copyResult,
    busy,
    canCopy,
    errorMessage,
    loadAlbumPhotos,
    pickDirectory,
    readIdsFromImage,
    runScan,
    runCopy,
  };
}
