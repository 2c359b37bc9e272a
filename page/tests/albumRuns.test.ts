// One run per album, whatever its kind: a folder sync and a gallery publish of
// the same album would otherwise replace the photo rows under each other.
import { describe, expect, it } from "vitest";
import {
  AlbumRuns,
  PUBLISH_ALREADY_RUNNING,
  SYNC_ALREADY_RUNNING,
  standingSyncStatus,
  type AlbumRunKind,
} from "../src/albumRuns";

describe("album runs", () => {
  it.each<[AlbumRunKind, AlbumRunKind, string]>([
    ["sync", "sync", SYNC_ALREADY_RUNNING],
    ["sync", "publish", SYNC_ALREADY_RUNNING],
    ["publish", "sync", PUBLISH_ALREADY_RUNNING],
    ["publish", "publish", PUBLISH_ALREADY_RUNNING],
  ])("a %s under way refuses a %s of the same album with its own text", (first, second, refusal) => {
    const runs = new AlbumRuns();
    expect(runs.begin(first, "a1")).toBeNull();
    expect(runs.begin(second, "a1")).toBe(refusal);
    // Another album is not held up.
    expect(runs.begin(second, "a2")).toBeNull();
    runs.end("a1");
    expect(runs.begin(second, "a1")).toBeNull();
  });

  it("tells its listeners when a run begins and ends, each time with a new record", () => {
    const runs = new AlbumRuns();
    const heard: (AlbumRunKind | undefined)[] = [];
    const stop = runs.subscribe(() => heard.push(runs.running().get("a1")));
    const before = runs.running();
    expect(runs.begin("sync", "a1")).toBeNull();
    expect(runs.running()).not.toBe(before);
    const during = runs.running();
    // A refused run changes nothing.
    expect(runs.begin("publish", "a1")).toBe(SYNC_ALREADY_RUNNING);
    expect(runs.running()).toBe(during);
    runs.end("a1");
    stop();
    runs.begin("publish", "a1");
    expect(heard).toEqual(["sync", undefined]);
  });
});

// "syncing" is the mark of a run under way; every run of this page is in its
// runs, so a row left "syncing" without one was cut off (the window closed or
// killed mid-run) and has ended without finishing.
describe("standing sync status", () => {
  it.each<[string, boolean, string]>([
    ["syncing", true, "syncing"],
    ["syncing", false, "failed"],
    ["ready", false, "ready"],
    ["ready", true, "ready"],
    ["failed", true, "failed"],
    ["idle", false, "idle"],
    ["queued", false, "queued"],
  ])("%s with a run held: %s gives %s", (status, running, standing) => {
    expect(standingSyncStatus(status, running)).toBe(standing);
  });
});
