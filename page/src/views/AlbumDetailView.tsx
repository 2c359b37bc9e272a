import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { standingSyncStatus, useAlbumRun, useAlbumRuns } from "../albumRuns";
import {
  driveFolderKey,
  readGoogleConnection,
  readStoredText,
  shareLinkKey,
  type Album,
  type SelectionPhoto,
} from "../cloud";
import { useCloud } from "../cloudContext";
import { AlbumStatusBadge } from "../components/AlbumStatusBadge";
import { PublishCard } from "../components/PublishCard";
import { SelectionPhotoTile } from "../components/SelectionPhotoTile";
import { StatTiles } from "../components/StatTiles";
import { DriveFolderPicker } from "../dialogs/DriveFolderPicker";
import { errorText } from "../errors";
import { selectionLimitText, syncStatusLabel } from "../format";
import { prepareGalleryCache } from "../googleCommands";
import { publishGallery as runPublish, type PublishOptions } from "../publishGallery";
import { cloudProjectUrl, cloudPublishableKey, galleryBaseUrl } from "../settings";

export interface AlbumDetailViewProps {
  album: Album | null;
  onBack: () => void;
  onOpenSettings: () => void;
  // Reloads the shell's album list; resolves when the reload is done.
  onSynced: () => Promise<void>;
}

// Selections are polled; there is no push channel.
export const SELECTION_POLL_MS = 4000;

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
  const cloud = useCloud();
  const runs = useAlbumRuns();
  const [pickerOpen, setPickerOpen] = useState(false);
  const [photoCount, setPhotoCount] = useState<number | null>(null);
  const [folderName, setFolderName] = useState(() => readStoredText(driveFolderKey(album.id)));
  const [shareLink, setShareLink] = useState(() => readStoredText(shareLinkKey(album.id)));
  const [publishing, setPublishing] = useState(false);
  const [publishError, setPublishError] = useState<string | null>(null);
  const [selectedPhotos, setSelectedPhotos] = useState<SelectionPhoto[]>([]);
  // An album past draft starts with its first load under way, so the
  // refresh button never shows enabled before that load answers.
  const [selectionsBusy, setSelectionsBusy] = useState(() => album.status !== "draft");
  const [selectionsError, setSelectionsError] = useState<string | null>(null);

  // Read on every drawing, so a connection made meanwhile shows at once.
  const connection = readGoogleConnection();
  const albumId = album.id;
  const isDraft = album.status === "draft";
  const hasFolder = Boolean(album.drive_folder_id);
  // A sync or publish of the album under way, of this screen or one closed
  // since: the gallery buttons wait for it to end.
  const run = useAlbumRun(albumId);
  const galleryBusy = publishing || run !== null;

  // Answers that arrive for another album than the one shown are dropped.
  const shownAlbumId = useRef(albumId);
  shownAlbumId.current = albumId;

  const loadPhotoCount = useCallback(async () => {
    const count = await cloud.countAlbumPhotos(albumId);
    if (shownAlbumId.current === albumId) setPhotoCount(count);
  }, [cloud, albumId]);

  useEffect(() => {
    setPhotoCount(null);
    void loadPhotoCount();
  }, [loadPhotoCount]);

  // Loads may overlap; the one that finishes last sets the grid.
  const loadSelections = useCallback(
    async (showBusy = false) => {
      if (showBusy) setSelectionsBusy(true);
      try {
        const ids = await cloud.selectSelectedPhotoIds(albumId);
        const photos = ids.length === 0 ? [] : await cloud.selectPhotosByIds(ids);
        if (shownAlbumId.current === albumId) {
          setSelectedPhotos(photos);
          setSelectionsError(null);
        }
      } catch (failure) {
        if (shownAlbumId.current === albumId) setSelectionsError(errorText(failure));
      }
      if (showBusy) setSelectionsBusy(false);
    },
    [cloud, albumId],
  );

  // Following the selections: only for an album that has left draft; begun
  // again whenever the album's id or status changes. Started before the
  // screen is painted, so an album that has just left draft shows its first
  // load as running at once.
  useLayoutEffect(() => {
    if (isDraft) return;
    void loadSelections(true);
    const timer = window.setInterval(() => void loadSelections(false), SELECTION_POLL_MS);
    const onFocus = () => void loadSelections(false);
    window.addEventListener("focus", onFocus);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [isDraft, album.status, loadSelections]);

  async function folderSynced(name: string) {
    setFolderName(name);
    setPickerOpen(false);
    await onSynced();
    await loadPhotoCount();
  }

  async function publishGallery(options: PublishOptions) {
    const stored = readGoogleConnection();
    if (!stored) return;
    setPublishing(true);
    setPublishError(null);
    const message = await runPublish(
      {
        cloud,
        runs,
        galleryBaseUrl,
        prepare: (cachePrefix, photos, accessToken) =>
          prepareGalleryCache(
            stored.email,
            {
              supabaseUrl: cloudProjectUrl,
              supabasePublishableKey: cloudPublishableKey,
              supabaseAccessToken: accessToken,
            },
            cachePrefix,
            photos,
          ),
      },
      albumId,
      options,
      { onShareLink: setShareLink, onBanner: setPublishError, onSynced },
    );
    setPublishError(message);
    setPublishing(false);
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
            onClick={() => void publishGallery({ limit: 12 })}
          >
            {publishing ? "Hazırlanıyor…" : "12 fotoğrafla test et"}
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={galleryBusy}
            onClick={() => void publishGallery({})}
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
            onClick={() => void publishGallery({ refreshOnly: true })}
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
