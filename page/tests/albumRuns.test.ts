// One run per album, whatever its kind: a folder sync and a gallery publish of
// the same album would otherwise replace the photo rows under each other.
import { describe, expect, it } from "vitest";
import { AlbumRuns, PUBLISH_ALREADY_RUNNING, SYNC_ALREADY_RUNNING, type AlbumRunKind } from "../src/albumRuns";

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
});
