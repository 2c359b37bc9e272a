// Which albums have a folder sync or a gallery publish under way. A run goes
// on after its screen closes, so the record lives with the studio shell and
// a screen opened again refuses a second run of the same album.
import { createContext, useContext } from "react";
import type { RowId } from "./cloud";

export type AlbumRunKind = "sync" | "publish";

export class AlbumRuns {
  private readonly running = new Set<string>();

  // False when a run of this kind is already under way for the album.
  begin(kind: AlbumRunKind, albumId: RowId): boolean {
    const key = `${kind}:${albumId}`;
    if (this.running.has(key)) return false;
    this.running.add(key);
    return true;
  }

  end(kind: AlbumRunKind, albumId: RowId): void {
    this.running.delete(`${kind}:${albumId}`);
  }
}

export const SYNC_ALREADY_RUNNING = "Bu albümün klasör eşitlemesi zaten sürüyor. Bitmesini bekleyin.";
export const PUBLISH_ALREADY_RUNNING = "Bu albümün galeri hazırlığı zaten sürüyor. Bitmesini bekleyin.";

export const AlbumRunsContext = createContext<AlbumRuns | null>(null);

export function useAlbumRuns(): AlbumRuns {
  const runs = useContext(AlbumRunsContext);
  if (!runs) throw new Error("album runs used outside the studio shell");
  return runs;
}
