// Which albums have a folder sync or a gallery publish under way. A run goes
// on after its screen closes, so the record lives with the studio shell and
// a screen opened again refuses a second run of the same album. Both kinds
// share one slot per album: a sync replaces the photo rows a publish is
// preparing, so the two must never overlap either.
import { createContext, useContext } from "react";
import type { RowId } from "./cloud";

export type AlbumRunKind = "sync" | "publish";

export const SYNC_ALREADY_RUNNING = "Bu albümün klasör eşitlemesi zaten sürüyor. Bitmesini bekleyin.";
export const PUBLISH_ALREADY_RUNNING = "Bu albümün galeri hazırlığı zaten sürüyor. Bitmesini bekleyin.";

const ALREADY_RUNNING: Record<AlbumRunKind, string> = {
  sync: SYNC_ALREADY_RUNNING,
  publish: PUBLISH_ALREADY_RUNNING,
};

export class AlbumRuns {
  private readonly running = new Map<RowId, AlbumRunKind>();

  // Null when the run may start; otherwise the refusal, named after the run
  // that is going on.
  begin(kind: AlbumRunKind, albumId: RowId): string | null {
    const current = this.running.get(albumId);
    if (current !== undefined) return ALREADY_RUNNING[current];
    this.running.set(albumId, kind);
    return null;
  }

  end(albumId: RowId): void {
    this.running.delete(albumId);
  }
}

export const AlbumRunsContext = createContext<AlbumRuns | null>(null);

export function useAlbumRuns(): AlbumRuns {
  const runs = useContext(AlbumRunsContext);
  if (!runs) throw new Error("album runs used outside the studio shell");
  return runs;
}
