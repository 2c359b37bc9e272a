import { useState } from "react";
import { useAlbumPhotoCount } from "../albumPhotoCount";
import { useAlbumPicks } from "../albumPicks";
import { standingSyncStatus } from "../albumRuns";
import { driveFolderKey, readGoogleConnection, readStoredText, type Album } from "../cloud";
import { AlbumStatusBadge } from "../components/AlbumStatusBadge";
import { PublishCard } from "../components/PublishCard";
import { SelectionPhotoTile } from "../components/SelectionPhotoTile";
import { StatTiles } from "../components/StatTiles";
import { DriveFolderPicker } from "../dialogs/DriveFolderPicker";
import { selectionLimitText, syncStatusLabel } from "../format";
import { useGalleryPublishing } from "../galleryPublishing";

export interface AlbumDetailViewProps {
  album: Album | null;
  onBack: () => void;
  onOpenSettings: () => void;
  // Reloads the shell's album list; resolves when the reload is done.
  onSynced: () => Promise<void>;
}

// 01 to 09, then 10, 11 and on.
export function tileNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}

export function AlbumDetailView(props: AlbumDetailViewProps) {
  if (!props.album) {
    return (
      <main className="workspace album-detail-workspace">
        <div className="error-banner">Albüm bulunamadı.</div>
        <button type="button" className="secondary-button" onClick={props.onBack}>
          Albümlere dön
        </button>
      </main>
    );
  }
  return <AlbumDetail {...props} album={props.album} />;
}

function AlbumDetail({ album, onBack, onOpenSettings, onSynced }: AlbumDetailViewProps & { album: Album }) {
  const albumId = album.id;
  const [pickerOpen, setPickerOpen] = useState(false);
  const [folderName, setFolderName] = useState(() => readStoredText(driveFolderKey(albumId)));
  const { photoCount, loadPhotoCount } = useAlbumPhotoCount(albumId);
  const { selectedPhotos, selectionsBusy, selectionsError, loadSelections } = useAlbumPicks(album);
  const { publish, publishing, publishError, shareLink, run, galleryBusy } = useGalleryPublishing(albumId, onSynced);

  // Read on every drawing, so a connection made meanwhile shows at once.
  const connection = readGoogleConnection();
  const isDraft = album.status === "draft";
  const hasFolder = Boolean(album.drive_folder_id);

  async function folderSynced(name: string) {
    setFolderName(name);
    setPickerOpen(false);
    await onSynced();
    await loadPhotoCount();
  }

  function copyShareLink(link: string) {
    // Nothing confirms the copy; a refused clipboard write is ignored.
    try {
      void navigator.clipboard?.writeText(link).catch(() => undefined);
    } catch {
      // ignored
    }
  }

  const limit = album.selection_limit;
  const n = selectedPhotos.length;
  const countLine =
    (limit ? `${n} / ${limit} seçim` : `${n} seçim`) +
    (album.status === "selection_completed" ? " · Müşteri seçimi tamamladı" : " · Değişiklikler otomatik yenilenir");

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

      <section className="album-source-card">
        <div>
          <p className="kicker">GEÇİCİ JPG KAYNAĞI</p>
          <h2>{folderName ?? "Drive klasörü seçilmedi"}</h2>
          <p>
            {hasFolder
              ? `${photoCount ?? "—"} fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.`
              : "Müşteriye göstereceğimiz JPG klasörünü Google Drive'dan seçin."}
          </p>
        </div>
        {connection ? (
          <button type="button" className="primary-button" disabled={!isDraft} onClick={() => setPickerOpen(true)}>
            {hasFolder ? "Klasörü yeniden eşitle" : "Drive klasörü seç"}
          </button>
        ) : (
          <button type="button" className="primary-button" onClick={onOpenSettings}>
            Önce Drive'ı bağla
          </button>
        )}
      </section>

      <StatTiles
        className="album-info-grid"
        tiles={[
          { label: "Müşteri", value: album.customer_name || "—" },
          { label: "Seçim limiti", value: selectionLimitText(limit) },
          { label: "Eşitleme", value: syncStatusLabel(standingSyncStatus(album.sync_status, run !== null)) },
        ]}
      />

      {hasFolder && isDraft && (
        <PublishCard
          kicker="MÜŞTERİ GALERİSİ"
          title="Geçici önizlemeleri hazırla"
          text={`Test için ilk 12 fotoğrafı hazırlayabilir veya ${photoCount ?? "tüm"} fotoğrafın tamamını işleyebilirsiniz.`}
        >
          <button
            type="button"
            className="secondary-button"
            disabled={galleryBusy}
            onClick={() => void publish({ limit: 12 })}
          >
            {publishing ? "Hazırlanıyor…" : "12 fotoğrafla test et"}
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={galleryBusy}
            onClick={() => void publish({})}
          >
            {publishing ? "Hazırlanıyor…" : "Tümünü hazırla"}
          </button>
        </PublishCard>
      )}

      {hasFolder && !isDraft && (
        <PublishCard
          kicker="GALERİ DOSYALARI"
          title="Geçici dosyaları yenile"
          text="Yalnızca galeride halen gösterilen fotoğrafların önizleme ve orijinal indirme dosyalarını yeniden hazırlar."
        >
          <button
            type="button"
            className="secondary-button"
            disabled={galleryBusy}
            onClick={() => void publish({ refreshOnly: true })}
          >
            {publishing ? "Yenileniyor…" : "Galeriyi yenile"}
          </button>
        </PublishCard>
      )}

      {publishing && (
        <div className="oauth-notice">
          <span className="spinner" />
          <div>
            <strong>Fotoğraflar optimize ediliyor</strong>
            <p>Uygulamayı kapatmayın. Orijinal Drive dosyaları değiştirilmiyor.</p>
          </div>
        </div>
      )}

      {shareLink && (
        <section className="share-link-card">
          <div>
            <p className="kicker">MÜŞTERİ BAĞLANTISI</p>
            <h2>Galeri hazır</h2>
            <p>{shareLink}</p>
          </div>
          <button type="button" className="secondary-button" onClick={() => copyShareLink(shareLink)}>
            Bağlantıyı kopyala
          </button>
        </section>
      )}

      {!isDraft && (
        <section className="selection-results-card">
          <header>
            <div>
              <p className="kicker">MÜŞTERİ SEÇİMLERİ</p>
              <h2>{`${n} fotoğraf seçildi`}</h2>
              <p>{countLine}</p>
            </div>
            <button
              type="button"
              className="secondary-button"
              disabled={selectionsBusy}
              onClick={() => void loadSelections(true)}
            >
              {selectionsBusy ? "Yenileniyor…" : "Seçimleri yenile"}
            </button>
          </header>
          {selectionsError && <div className="selection-inline-error">{`Seçimler alınamadı: ${selectionsError}`}</div>}
          {!selectionsError && n === 0 && <div className="selection-empty">Müşteri henüz fotoğraf seçmedi.</div>}
          {n > 0 && (
            <div className="selection-photo-grid">
              {selectedPhotos.map((photo, index) => (
                <SelectionPhotoTile key={photo.id} photo={photo} number={tileNumber(index)} />
              ))}
            </div>
          )}
        </section>
      )}

      {publishError && (
        <div className="error-banner" role="alert">
          {publishError}
        </div>
      )}

      {!isDraft && (
        <div className="oauth-notice">
          <div>
            <strong>Aktif albümün fotoğraf kaynağı kilitli</strong>
            <p>Müşteri seçimi başladıktan sonra fotoğraf listesi değiştirilmez.</p>
          </div>
        </div>
      )}

      {pickerOpen && connection && (
        <DriveFolderPicker
          album={album}
          connection={connection}
          onClose={() => setPickerOpen(false)}
          onSynced={folderSynced}
        />
      )}
    </main>
  );
}
