// Which albums have a folder sync or a gallery publish under way. A run goes
// on after its screen closes, so the record lives with the studio shell and
// a screen opened again refuses a second run of the same album. Both kinds
// share one slot per album: a sync replaces the photo rows a publish is
// preparing, so the two must never overlap either.
//
// Every run of this page is in its record, so it also tells a run that is
// going on from one that was cut off: a run's "syncing" mark left in the
// cloud without a run here is one whose window was closed or killed.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Album, RowId } from "./cloud";

export type AlbumRunKind = "sync" | "publish";

export const SYNC_ALREADY_RUNNING = "Bu albümün klasör eşitlemesi zaten sürüyor. Bitmesini bekleyin.";
export const PUBLISH_ALREADY_RUNNING = "Bu albümün galeri hazırlığı zaten sürüyor. Bitmesini bekleyin.";

const ALREADY_RUNNING: Record<AlbumRunKind, string> = {
  sync: SYNC_ALREADY_RUNNING,
  publish: PUBLISH_ALREADY_RUNNING,
};

export class AlbumRuns {
  // Replaced on every change, so a screen sees a new record when a run begins
  // or ends.
  private current: ReadonlyMap<RowId, AlbumRunKind> = new Map();
  private readonly listeners = new Set<() => void>();

  // Null when the run may start; otherwise the refusal, named after the run
  // that is going on.
  begin(kind: AlbumRunKind, albumId: RowId): string | null {
    const running = this.current.get(albumId);
    if (running !== undefined) return ALREADY_RUNNING[running];
    this.change((runs) => runs.set(albumId, kind));
    return null;
  }

  end(albumId: RowId): void {
    this.change((runs) => runs.delete(albumId));
  }

  running(): ReadonlyMap<RowId, AlbumRunKind> {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private change(edit: (runs: Map<RowId, AlbumRunKind>) => void): void {
    const next = new Map(this.current);
    edit(next);
    this.current = next;
    for (const listener of this.listeners) listener();
  }
}

// The sync status as it stands: "syncing" without a run of the album here was
// left by a run that was cut off, which ended without finishing.
export function standingSyncStatus(syncStatus: Album["sync_status"], running: boolean): Album["sync_status"] {
  return syncStatus === "syncing" && !running ? "failed" : syncStatus;
}

export const AlbumRunsContext = createContext<AlbumRuns | null>(null);

export function useAlbumRuns(): AlbumRuns {
  const runs = useContext(AlbumRunsContext);
  if (!runs) throw new Error("album runs used outside the studio shell");
  return runs;
}

// The run of the album under way, or null; drawn again when it begins or ends.
export function useAlbumRun(albumId: RowId): AlbumRunKind | null {
  const runs = useAlbumRuns();
  const running = useSyncExternalStore(
    (listener) => runs.subscribe(listener),
    () => runs.running(),
    () => runs.running(),
  );
  return running.get(albumId) ?? null;
}
