// The RAW scan or copy kept beyond the RAW view: one at a time, and its
// answer kept until a view has shown it.
import { describe, expect, it, vi } from "vitest";
import { RawRuns, type RawCopySummary, type RawRunScreen, type RawScanResult } from "../src/rawRuns";

const screen: RawRunScreen = {
  albumId: "a1",
  mode: "web",
  manualText: "",
  sourceDir: "/kart",
  destDir: "/teslim",
  scanResult: null,
  copyResult: null,
};
const plan: RawScanResult = { matches: [{ baseFilename: "DSC_1", rawPath: "/kart/DSC_1.CR3" }], missing: [], ambiguous: [], ignoredCount: 0 };
const summary: RawCopySummary = { copied: ["/teslim/DSC_1.CR3"], alreadyPresent: [], collisions: [], failed: [] };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

describe("RAW runs", () => {
  it("refuses a second scan or copy while one runs, and keeps the answer for the next view", async () => {
    const runs = new RawRuns();
    const copy = deferred<RawCopySummary>();
    const changed = vi.fn();
    runs.subscribe(changed);
    expect(runs.startCopy(screen, () => copy.promise)).toBe(true);
    expect(runs.running()).toBe(true);
    const work = vi.fn(async () => plan);
    expect(runs.startScan(screen, work)).toBe(false);
    expect(runs.startCopy(screen, async () => summary)).toBe(false);
    expect(work).not.toHaveBeenCalled();
    // A view opened now takes the run up where it started.
    expect(runs.pending()).toMatchObject({ kind: "copy", screen, outcome: null });

    copy.resolve(summary);
    await vi.waitFor(() => expect(runs.running()).toBe(false));
    const ended = runs.pending()!;
    expect(ended.outcome).toEqual({ kind: "copy", result: summary });
    expect(changed).toHaveBeenCalledTimes(2);
    runs.take(ended.id);
    // Shown once: the next view starts afresh, and a new run may start.
    expect(runs.pending()).toBeNull();
    expect(runs.startScan(screen, async () => plan)).toBe(true);
  });

  it.each([
    ["a command text", () => Promise.reject("Kaynak klasör okunamadı: Permission denied"), "Kaynak klasör okunamadı: Permission denied"],
    ["a thrown failure", () => { throw new Error("bridge gone"); }, new Error("bridge gone")],
  ])("keeps %s as the run's failure and frees the slot", async (_case, work, failure) => {
    const runs = new RawRuns();
    expect(runs.startScan(screen, work as () => Promise<RawScanResult>)).toBe(true);
    await vi.waitFor(() => expect(runs.running()).toBe(false));
    expect(runs.pending()?.outcome).toEqual({ kind: "scan", failure });
    expect(runs.startScan(screen, async () => plan)).toBe(true);
  });
});
