import type { ReactNode } from "react";

export interface StatTile {
  label: string;
  value: ReactNode;
}

// A strip of counts or facts, each a label beside (or over) its value; the
// strip's class gives it its look (`overview-strip`, `stats-row`,
// `album-info-grid`).
export function StatTiles({ className, tiles }: { className: string; tiles: readonly StatTile[] }) {
  return (
    <section className={className}>
      {tiles.map((tile) => (
        <div key={tile.label}>
          <span>{tile.label}</span>
          <strong>{tile.value}</strong>
        </div>
      ))}
    </section>
  );
}
