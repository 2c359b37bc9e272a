import type { Album, Session } from "../cloud";
import { AlbumStatusBadge } from "../components/AlbumStatusBadge";

export interface AlbumDetailViewProps {
  album: Album | null;
  session: Session;
  onBack: () => void;
  onOpenSettings: () => void;
  // Reloads the shell's album list; resolves when the reload is done.
  onSynced: () => Promise<void>;
}

// The album's own screen: so far its header; the Drive source, publishing
// and the client's selections join it here.
export function AlbumDetailView({ album, onBack }: AlbumDetailViewProps) {
  if (!album) {
    return (
      <main className="workspace album-detail-workspace">
        <div className="error-banner">Albüm bulunamadı.</div>
        <button type="button" className="secondary-button" onClick={onBack}>
          Albümlere dön
        </button>
      </main>
    );
  }
  return (
    <main className="workspace album-detail-workspace">
      <button type="button" className="back-button" onClick={onBack}>
        ← Albümlere dön
      </button>
      <header className="topbar">
        <div>
          <small>ALBÜM / DRIVE KAYNAĞI</small>
          <h1>{album.title}</h1>
        </div>
        <AlbumStatusBadge status={album.status} />
      </header>
    </main>
  );
}
