import type { Album, RowId } from "../cloud";
import { AlbumStatusBadge } from "../components/AlbumStatusBadge";
import { StatTiles } from "../components/StatTiles";
import {
  albumCounts,
  albumInitial,
  albumsLoadErrorText,
  createdDateText,
  customerLine,
  selectionLimitText,
} from "../format";

export interface AlbumsViewProps {
  albums: readonly Album[];
  // The list has been read once; before that its emptiness means nothing.
  albumsKnown: boolean;
  loading: boolean;
  error: string | null;
  onCreate: () => void;
  onOpen: (albumId: RowId) => void;
}

export function AlbumsView({ albums, albumsKnown, loading, error, onCreate, onOpen }: AlbumsViewProps) {
  const counts = albumCounts(albums);
  const count = (n: number) => (albumsKnown ? n : "—");
  return (
    <main className="workspace album-workspace">
      <header className="topbar">
        <div>
          <small>MIRVO STUDIO</small>
          <h1>Albümler</h1>
        </div>
        <button type="button" className="primary-button top-action" onClick={onCreate}>
          + Yeni albüm
        </button>
      </header>
      <StatTiles
        className="overview-strip"
        tiles={[
          { label: "Toplam albüm", value: count(counts.total) },
          { label: "Seçim bekliyor", value: count(counts.active) },
          { label: "Tamamlanan", value: count(counts.completed) },
        ]}
      />
      {error && (
        <div className="error-banner" role="alert">
          {albumsLoadErrorText(error)}
        </div>
      )}
      {loading ? (
        <section className="empty-state">
          <div className="spinner" />
          <h2>Albümler yükleniyor</h2>
        </section>
      ) : !albumsKnown ? null : albums.length === 0 ? (
        <section className="empty-state">
          <div className="empty-icon">＋</div>
          <p className="kicker">İLK GALERİNİZ</p>
          <h2>Henüz albüm oluşturmadınız</h2>
          <p>
            Müşteri adını ve seçim limitini belirleyerek başlayın. Drive klasörünü sonraki adımda
            bağlayacağız.
          </p>
          <button type="button" className="primary-button" onClick={onCreate}>
            İlk albümü oluştur
          </button>
        </section>
      ) : (
        <section className="album-list">
          <div className="list-heading">
            <span>ALBÜM</span>
            <span>DURUM</span>
            <span>SEÇİM LİMİTİ</span>
            <span>OLUŞTURMA</span>
          </div>
          {albums.map((album) => (
            <button
              key={album.id}
              type="button"
              className="album-row album-row-button"
              onClick={() => onOpen(album.id)}
            >
              <span className="album-avatar">{albumInitial(album.title)}</span>
              <span className="album-title">
                <strong>{album.title}</strong>
                <span>{customerLine(album.customer_name)}</span>
              </span>
              <span>
                <AlbumStatusBadge status={album.status} />
              </span>
              <span>{selectionLimitText(album.selection_limit)}</span>
              <span>{createdDateText(album.created_at)}</span>
            </button>
          ))}
        </section>
      )}
    </main>
  );
}
