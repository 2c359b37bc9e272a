import { albumStatusLabel } from "../format";

// The status pill: its second class is the status value itself.
export function AlbumStatusBadge({ status }: { status: string }) {
  return <span className={`album-status ${status}`}>{albumStatusLabel(status)}</span>;
}
