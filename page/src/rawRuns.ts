// The RAW scan or copy under way, kept by the studio shell. The RAW view is
// dropped when another view is chosen, but its scan or copy goes on; the view
// shown again must show that run as running (and its answer once it comes)
// and must not start a second one into the same folder.
import { createContext, useContext } from "react";
import type { RawCopySummary, RawScanResult } from "./rawCommands";

// The command replies a run carries, for those who keep or read runs.
export type { AmbiguousRaw, RawCopySummary, RawMatch, RawScanResult } from "./rawCommands";

export type RawRunKind = "scan" | "copy";
export type IdSourceMode = "web" | "manual";

// What the view showed when the run started; a view opened during the run,
// or after it ended unseen, starts from it.
export interface RawRunScreen {
  albumId: string;
  mode: IdSourceMode;
  manualText: string;
  sourceDir: string | null;
  destDir: string | null;
  scanResult: RawScanResult | null;
  copyResult: RawCopySummary | null;
}

export type RawRunOutcome =
  | { kind: "scan"; result: RawScanResult }
  | { kind: "copy"; result: RawCopySummary }
  | { kind: RawRunKind; failure: unknown };

// One run; replaced, never changed, so it can serve as a render snapshot.
export interface RawRun {
  id: number;
  kind: RawRunKind;
  screen: RawRunScreen;
  // None while the command runs.
  outcome: RawRunOutcome | null;
  // A view has shown the outcome.
  taken: boolean;
}

export class RawRuns {
  private current: RawRun | null = null;
  private started = 0;
  private readonly listeners = new Set<() => void>();

  // The last run; it stays until the next one starts.
  readonly snapshot = (): RawRun | null => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  running(): boolean {
    return this.current !== null && this.current.outcome === null;
  }

  // The run a view opened now should show: one under way, or one whose
  // outcome no view has shown yet.
  pending(): RawRun | null {
    const run = this.current;
    return run && (run.outcome === null || !run.taken) ? run : null;
  }

  // False, and nothing started, while a scan or a copy runs.
  startScan(screen: RawRunScreen, work: () => Promise<RawScanResult>): boolean {
    return this.start("scan", screen, () =>
      work().then((result): RawRunOutcome => ({ kind: "scan", result })),
    );
  }

  startCopy(screen: RawRunScreen, work: () => Promise<RawCopySummary>): boolean {
    return this.start("copy", screen, () =>
      work().then((result): RawRunOutcome => ({ kind: "copy", result })),
    );
  }

  // Marks the outcome of run `id` as shown.
  take(id: number): void {
    const run = this.current;
    if (run && run.id === id && run.outcome !== null && !run.taken) this.replace({ ...run, taken: true });
  }

  private start(kind: RawRunKind, screen: RawRunScreen, work: () => Promise<RawRunOutcome>): boolean {
    if (this.running()) return false;
    const run: RawRun = { id: ++this.started, kind, screen, outcome: null, taken: false };
    this.replace(run);
    let answer: Promise<RawRunOutcome>;
    try {
      answer = work();
    } catch (failure) {
      answer = Promise.reject(failure);
    }
    void answer
      .catch((failure: unknown): RawRunOutcome => ({ kind, failure }))
      .then((outcome) => {
        if (this.current?.id === run.id) this.replace({ ...run, outcome });
      });
    return true;
  }

  private replace(run: RawRun): void {
    this.current = run;
    for (const listener of this.listeners) listener();
  }
}

export const RawRunsContext = createContext<RawRuns | null>(null);

export function useRawRuns(): RawRuns {
  const runs = useContext(RawRunsContext);
  if (!runs) throw new Error("RAW runs used outside the studio shell");
  return runs;
}
