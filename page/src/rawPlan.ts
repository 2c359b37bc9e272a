// The RAW view's folders, scan and copy: the source and destination chosen
// in the native folder dialog, the plan the scan answers and the summary of
// the copy. Scans and copies are run by the shell's RAW runs, so they
// outlive the view; a view opened meanwhile takes up the one under way.
import { useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { firstPath, isDesktopWindow, openDialog } from "./bridge";
import type { AlbumPhoto } from "./cloud";
import { errorText } from "./errors";
import { copyRaws, scanRaws, type RawCopySummary, type RawScanResult } from "./rawCommands";
import { useRawRuns, type RawRunScreen } from "./rawRuns";

export type DirectoryKind = "source" | "destination";

const FOLDER_OUTSIDE_DESKTOP = "Klasör seçimi yalnızca masaüstü uygulamasında çalışır.";

// What else the view showed when a run starts (kept with the run).
export type RawPlanContext = Pick<RawRunScreen, "albumId" | "mode" | "manualText">;

// `resumed`: where the view stood when a run still pending began, if any;
// `showError` sets or clears the view's one error banner.
export function useRawPlan(resumed: RawRunScreen | null, showError: (text: string | null) => void) {
  const runs = useRawRuns();
  const [sourceDir, setSourceDir] = useState<string | null>(resumed?.sourceDir ?? null);
  const [destDir, setDestDir] = useState<string | null>(resumed?.destDir ?? null);
  const [scanResult, setScanResult] = useState<RawScanResult | null>(resumed?.scanResult ?? null);
  const [copyResult, setCopyResult] = useState<RawCopySummary | null>(resumed?.copyResult ?? null);
  // One scan or copy at a time, kept by the shell beyond this view.
  // (The same snapshot serves a render to markup.)
  const run = useSyncExternalStore(runs.subscribe, runs.snapshot, runs.snapshot);
  const busy = run !== null && run.outcome === null;

  // Bumped whenever the plan is cleared; a scan answer that arrives after that
  // belongs to an album, text or folder no longer on screen and is dropped.
  const planEpoch = useRef(0);
  // The plan's epoch when the scan or copy shown began (or was taken up here).
  const runEpoch = useRef(0);

  const canCopy = scanResult !== null && scanResult.matches.length > 0 && destDir !== null && !busy;

  function clear() {
    planEpoch.current += 1;
    setScanResult(null);
    setCopyResult(null);
  }

  // The answer of the scan or copy, once, in whichever view is shown when it
  // comes (or the next one, when none is).
  useLayoutEffect(() => {
    if (!run || run.outcome === null || run.taken) return;
    const outcome = run.outcome;
    runs.take(run.id);
    if ("failure" in outcome) {
      showError(errorText(outcome.failure));
    } else if (outcome.kind === "scan") {
      if (runEpoch.current === planEpoch.current) setScanResult(outcome.result);
    } else {
      // Taken even when the plan changed meanwhile: the files are on disk.
      setCopyResult(outcome.result);
    }
  }, [run, runs]);

  async function pickDirectory(kind: DirectoryKind) {
    showError(null);
    if (!isDesktopWindow()) {
      showError(FOLDER_OUTSIDE_DESKTOP);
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
      clear();
    } else {
      setDestDir(path);
    }
  }

  function screenNow(context: RawPlanContext): RawRunScreen {
    return { ...context, sourceDir, destDir, scanResult, copyResult };
  }

  function runScan(photos: readonly AlbumPhoto[], context: RawPlanContext) {
    if (!sourceDir || photos.length === 0) return;
    // The previous plan stays until the answer comes; the copy summary goes.
    const started = runs.startScan({ ...screenNow(context), copyResult: null }, () =>
      scanRaws(
        photos.map((photo) => photo.baseFilename),
        sourceDir,
      ),
    );
    if (!started) return;
    runEpoch.current = planEpoch.current;
    showError(null);
    setCopyResult(null);
  }

  function runCopy(context: RawPlanContext) {
    if (!scanResult || !destDir) return;
    const started = runs.startCopy(screenNow(context), () => copyRaws(scanResult.matches, destDir));
    if (!started) return;
    runEpoch.current = planEpoch.current;
    showError(null);
  }

  return { sourceDir, destDir, scanResult, copyResult, busy, canCopy, clear, pickDirectory, runScan, runCopy };
}

export type RawPlan = ReturnType<typeof useRawPlan>;
