import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke, isDesktopWindow, openDialog } from "../bridge";
import { publicPreviewUrl, type Album, type AlbumPhoto, type Session } from "../cloud";
import { useCloud } from "../cloudContext";
import { errorText } from "../errors";
import { isolatedName } from "../format";
import { GalleryModeIcon, ScanModeIcon } from "../icons";
import { matchManualIds } from "../matching/manualIds";
import { useRawRuns, type IdSourceMode, type RawCopySummary, type RawRunScreen, type RawScanResult } from "../rawRuns";
import { cloudProjectUrl, cloudPublishableKey } from "../settings";

interface GeminiIdExtraction {
  ids: string[];
  model: string;
}

type DirectoryKind = "source" | "destination";

const STRIP_TILES = 6;
const FOLDER_OUTSIDE_DESKTOP = "Klasör seçimi yalnızca masaüstü uygulamasında çalışır.";
const IMAGE_OUTSIDE_DESKTOP = "Görselden ID okuma yalnızca masaüstü uygulamasında çalışır.";
const NO_IDS_IN_IMAGE = "Görüntüde fotoğraf ID’si bulunamadı.";
const IMAGE_FILTER = {
  name: "Kâğıt veya ekran görüntüsü",
  extensions: ["jpg", "jpeg", "png", "webp", "heic", "heif"],
};

function firstPath(choice: string | string[] | null): string | null {
  if (Array.isArray(choice)) return choice[0] ?? null;
  return choice;
}

function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

// One line of a result group: a base name, and what is said about it.
interface ResultItem {
  name: string;
  note?: string;
}

function ResultGroup({ title, tone, items }: { title: string; tone: "success" | "warning" | "danger"; items: ResultItem[] }) {
  return (
    <div className={`result-group ${tone}`}>
      <div>
        <strong>{title}</strong>
        <b>{items.length}</b>
      </div>
      {items.length > 0 ? (
        <ul>
          {items.map((item, index) => (
            <li key={index}>
              <bdi>{item.name}</bdi>
              {item.note}
            </li>
          ))}
        </ul>
      ) : (
        <p>Dosya yok</p>
      )}
    </div>
  );
}

export interface RawSeparationViewProps {
  // The shell's whole album list, newest first.
  albums: readonly Album[];
  // The shell's first read of that list has ended; until then an empty list
  // says nothing about the photographer's albums.
  albumsRead: boolean;
  session: Session;
}

export function RawSeparationView({ albums, albumsRead, session }: RawSeparationViewProps) {
  const cloud = useCloud();
  const runs = useRawRuns();
  // A scan or copy that outlived an earlier view: this one starts where that
  // view stood when the run began.
  const [resumed] = useState(() => runs.pending()?.screen ?? null);
  const [albumId, setAlbumId] = useState(resumed?.albumId ?? "");
  const [selectedPhotos, setSelectedPhotos] = useState<AlbumPhoto[]>([]);
  const [albumPhotos, setAlbumPhotos] = useState<AlbumPhoto[]>([]);
  const [mode, setMode] = useState<IdSourceMode>(resumed?.mode ?? "web");
  const [manualText, setManualText] = useState(resumed?.manualText ?? "");
  const [readingImage, setReadingImage] = useState(false);
  const [imageName, setImageName] = useState<string | null>(null);
  const [albumLoading, setAlbumLoading] = useState(false);
  // The album whose last load has ended (empty: the load of no album); none
  // before the view's first load has ended.
  const [loadedAlbumId, setLoadedAlbumId] = useState<string | null>(null);
  const [showAllSelected, setShowAllSelected] = useState(false);
  const [sourceDir, setSourceDir] = useState<string | null>(resumed?.sourceDir ?? null);
  const [destDir, setDestDir] = useState<string | null>(resumed?.destDir ?? null);
  const [scanResult, setScanResult] = useState<RawScanResult | null>(resumed?.scanResult ?? null);
  const [copyResult, setCopyResult] = useState<RawCopySummary | null>(resumed?.copyResult ?? null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  // One scan or copy at a time, kept by the shell beyond this view.
  // (The same snapshot serves a render to markup.)
  const run = useSyncExternalStore(runs.subscribe, runs.snapshot, runs.snapshot);
  const busy = run !== null && run.outcome === null;

  // Bumped whenever the plan is cleared; a scan answer that arrives after that
  // belongs to an album, text or folder no longer on screen and is dropped.
  const planEpoch = useRef(0);
  // The plan's epoch when the scan or copy shown began (or was taken up here).
  const runEpoch = useRef(0);
  // The album whose photos and plan are on screen.
  const shownAlbumId = useRef(albumId);
  // Only the latest album load may write the photo lists.
  const loadSeq = useRef(0);
  // The access token at the moment of a call, not at the last render.
  const sessionRef = useRef(session);
  sessionRef.current = session;

  const eligibleAlbums = useMemo(
    () => albums.filter((album) => album.status !== "draft" && album.sync_status === "ready"),
    [albums],
  );
  const selectedAlbum = eligibleAlbums.find((album) => album.id === albumId) ?? null;
  // The album the view shows once the album choice below has run.
  const chosenAlbum = selectedAlbum ?? eligibleAlbums[0] ?? null;
  // Until the album list has been read and the chosen album's photos have
  // been loaded, the empty lists on hand are no answer yet: the view shows
  // the load, never "no picks".
  const loadingShown = albumLoading || !albumsRead || loadedAlbumId !== (chosenAlbum?.id ?? "");
  const matchResult = useMemo(() => matchManualIds(manualText, albumPhotos), [manualText, albumPhotos]);
  const idsToProcess = useMemo(
    () => (mode === "web" ? selectedPhotos : matchResult.matches.map((match) => match.candidate)),
    [mode, selectedPhotos, matchResult],
  );
  const canCopy = scanResult !== null && scanResult.matches.length > 0 && destDir !== null && !busy;

  function clearPlan() {
    planEpoch.current += 1;
    setScanResult(null);
    setCopyResult(null);
  }

  async function loadAlbumPhotos(id: string = albumId) {
    const seq = ++loadSeq.current;
    if (!id) {
      setAlbumPhotos([]);
      setSelectedPhotos([]);
      // An earlier load that is now superseded must not leave the flag on.
      setAlbumLoading(false);
      setLoadedAlbumId("");
      return;
    }
    setAlbumLoading(true);
    setErrorMessage(null);
    try {
      const photos = await cloud.selectAlbumPhotos(id);
      const selectedIds = new Set(await cloud.selectSelectedPhotoIds(id));
      if (seq !== loadSeq.current) return;
      setAlbumPhotos(photos);
      // Album order, each photo once; selections of foreign photos fall away.
      setSelectedPhotos(photos.filter((photo) => selectedIds.has(photo.id)));
    } catch (failure) {
      if (seq !== loadSeq.current) return;
      setAlbumPhotos([]);
      setSelectedPhotos([]);
      setErrorMessage(errorText(failure));
    } finally {
      if (seq === loadSeq.current) {
        setAlbumLoading(false);
        setLoadedAlbumId(id);
      }
    }
  }

  // The chosen album is always an eligible one while any is eligible.
  useEffect(() => {
    if (!eligibleAlbums.some((album) => album.id === albumId)) {
      setAlbumId(eligibleAlbums[0]?.id ?? "");
    }
  }, [eligibleAlbums, albumId]);

  useEffect(() => {
    // Another album drops what was on screen; the first load of a view keeps
    // the plan of a run taken up again.
    if (shownAlbumId.current !== albumId) {
      shownAlbumId.current = albumId;
      clearPlan();
      setManualText("");
      setImageName(null);
      setShowAllSelected(false);
    }
    void loadAlbumPhotos(albumId);
    // Runs for a new album only.
  }, [albumId]);

  // The answer of the scan or copy, once, in whichever view is shown when it
  // comes (or the next one, when none is).
  useLayoutEffect(() => {
    if (!run || run.outcome === null || run.taken) return;
    const outcome = run.outcome;
    runs.take(run.id);
    if ("failure" in outcome) {
      setErrorMessage(errorText(outcome.failure));
    } else if (outcome.kind === "scan") {
      if (runEpoch.current === planEpoch.current) setScanResult(outcome.result);
    } else {
      // Taken even when the plan changed meanwhile: the files are on disk.
      setCopyResult(outcome.result);
    }
  }, [run, runs]);

  function screenNow(): RawRunScreen {
    return { albumId, mode, manualText, sourceDir, destDir, scanResult, copyResult };
  }

  function changeMode(next: IdSourceMode) {
    if (next === mode) return;
    setMode(next);
    clearPlan();
  }

  function changeManualText(next: string) {
    setManualText(next);
    clearPlan();
  }

  async function pickDirectory(kind: DirectoryKind) {
    setErrorMessage(null);
    if (!isDesktopWindow()) {
      setErrorMessage(FOLDER_OUTSIDE_DESKTOP);
      return;
    }
    let path: string | null;
    try {
      path = firstPath(await openDialog({ directory: true, multiple: false }));
    } catch {
      return; // a failing dialog changes nothing
    }
    if (path === null) return;
    if (kind === "source") {
      setSourceDir(path);
      clearPlan();
    } else {
      setDestDir(path);
    }
  }

  async function readIdsFromImage() {
    setErrorMessage(null);
    if (!isDesktopWindow()) {
      setErrorMessage(IMAGE_OUTSIDE_DESKTOP);
      return;
    }
    let imagePath: string | null;
    try {
      imagePath = firstPath(await openDialog({ multiple: false, filters: [IMAGE_FILTER] }));
    } catch {
      return;
    }
    if (imagePath === null) return;
    setReadingImage(true);
    setImageName(fileNameOf(imagePath));
    try {
      const reply = await invoke<GeminiIdExtraction>("extract_photo_ids_with_gemini", {
        imagePath,
        supabaseUrl: cloudProjectUrl,
        publishableKey: cloudPublishableKey,
        accessToken: sessionRef.current.access_token,
      });
      if (reply.ids.length === 0) throw new Error(NO_IDS_IN_IMAGE);
      const numbers = reply.ids.join("\n");
      setMode("manual");
      setManualText((current) => [current.trim(), numbers].filter((part) => part !== "").join("\n"));
      clearPlan();
    } catch (failure) {
      setErrorMessage(errorText(failure));
    } finally {
      setReadingImage(false);
    }
  }

  function runScan() {
    if (!sourceDir || idsToProcess.length === 0) return;
    // The previous plan stays until the answer comes; the copy summary goes.
    const started = runs.startScan({ ...screenNow(), copyResult: null }, () =>
      invoke<RawScanResult>("scan_raws", {
        selectedBaseFilenames: idsToProcess.map((photo) => photo.baseFilename),
        sourceDirectory: sourceDir,
      }),
    );
    if (!started) return;
    runEpoch.current = planEpoch.current;
    setErrorMessage(null);
    setCopyResult(null);
  }

  function runCopy() {
    if (!scanResult || !destDir) return;
    const started = runs.startCopy(screenNow(), () =>
      invoke<RawCopySummary>("copy_raws", {
        matches: scanResult.matches,
        destinationDirectory: destDir,
      }),
    );
    if (!started) return;
    runEpoch.current = planEpoch.current;
    setErrorMessage(null);
  }

  const stripPhotos = showAllSelected ? selectedPhotos : selectedPhotos.slice(0, STRIP_TILES);
  const foundCount = scanResult?.matches.length ?? 0;

  return (
    <main className="workspace">
      <header className="topbar">
        <div>
          <small>ARAÇLAR / RAW AYIRMA</small>
          <h1>RAW dosyalarını ayır</h1>
        </div>
        <span className="status-pill">
          {loadingShown ? "Albüm yükleniyor…" : `${idsToProcess.length} işlenecek ID`}
        </span>
      </header>

      <section className="raw-selection-source">
        <div>
          <p className="kicker">SEÇİM KAYNAĞI</p>
          <h2>{chosenAlbum ? chosenAlbum.title : loadingShown ? "Albüm yükleniyor…" : "Seçimli albüm bulunamadı"}</h2>
          <p>RAW taraması müşterinin Supabase’e kaydedilmiş gerçek seçimlerini kullanır.</p>
        </div>
        <div className="raw-selection-controls">
          <select
            aria-label="RAW ayrımı için albüm"
            value={albumId}
            disabled={eligibleAlbums.length === 0 || loadingShown}
            onChange={(event) => setAlbumId(event.target.value)}
          >
            <option value="">Albüm seçin</option>
            {eligibleAlbums.map((album) => (
              <option key={album.id} value={album.id}>
                {`${isolatedName(album.title)} · ${album.customer_name ? isolatedName(album.customer_name) : "Müşteri"}`}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="secondary-button"
            disabled={!albumId || loadingShown}
            onClick={() => void loadAlbumPhotos(albumId)}
          >
            {loadingShown ? "Yükleniyor…" : "Seçimleri yenile"}
          </button>
        </div>
      </section>

      <div className="raw-input-tabs raw-mode-switcher" role="tablist" aria-label="ID giriş yöntemi">
        <button
          type="button"
          role="tab"
          aria-selected={mode === "web"}
          className={mode === "web" ? "web-mode active" : "web-mode"}
          onClick={() => changeMode("web")}
        >
          <span className="raw-mode-icon gallery-mode-icon">
            <GalleryModeIcon />
          </span>
          <span className="raw-mode-copy">
            <strong>Web galeri seçimi</strong>
            <small>Müşterinin Mirvo galerisinde kaydettiği seçimler</small>
          </span>
          <b>{selectedPhotos.length}</b>
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={mode === "manual"}
          className={mode === "manual" ? "scan-mode active" : "scan-mode"}
          onClick={() => changeMode("manual")}
        >
          <span className="raw-mode-icon scan-mode-icon">
            <ScanModeIcon />
          </span>
          <span className="raw-mode-copy">
            <strong>Görselden ID oku</strong>
            <small>Kâğıt, WhatsApp veya ekran görüntüsünden aktar</small>
          </span>
          <em>OKU</em>
        </button>
      </div>

      {mode === "web" &&
        (selectedPhotos.length > 0 ? (
          <section className="raw-web-selection-preview" aria-label="Müşterinin seçtiği fotoğraflar">
            <header>
              <div>
                <strong>Seçilen fotoğraflar</strong>
                <small>{selectedPhotos.length} kare · RAW taramasına aktarılacak</small>
              </div>
              {selectedPhotos.length > STRIP_TILES && (
                <button type="button" onClick={() => setShowAllSelected((shown) => !shown)}>
                  {showAllSelected ? (
                    <>
                      Daha az göster <b>↑</b>
                    </>
                  ) : (
                    <>
                      Tümünü gör ({selectedPhotos.length}) <b>↓</b>
                    </>
                  )}
                </button>
              )}
            </header>
            <div className={showAllSelected ? "expanded" : undefined}>
              {stripPhotos.map((photo, index) => {
                const address = publicPreviewUrl(photo.previewPath);
                return (
                  <figure key={photo.id} title={photo.filename}>
                    {address ? (
                      <img src={address} alt={photo.filename} loading="lazy" />
                    ) : (
                      <span>{String(index + 1).padStart(2, "0")}</span>
                    )}
                    <strong>{photo.baseFilename}</strong>
                  </figure>
                );
              })}
            </div>
          </section>
        ) : loadingShown ? (
          <p className="raw-manual-empty">Albüm yükleniyor…</p>
        ) : (
          <p className="raw-manual-empty">Web galerisinden kaydedilmiş seçim bulunamadı.</p>
        ))}

      {mode === "manual" && (
        <section className="raw-manual-card scan-workspace-card">
          <div className="raw-manual-copy">
            <div className="scan-workspace-heading">
              <span>
                <ScanModeIcon />
              </span>
              <div>
                <p className="kicker">GÖRSELDEN ID OKUMA</p>
                <h2>Kâğıdı veya ekran görüntüsünü okutun</h2>
              </div>
            </div>
            <p>
              Mirvo görüntüdeki fotoğraf ID’lerini çıkarır. <code>847</code> gibi en az üç karakterlik son parçalar
              albümdeki tam dosya adlarıyla eşleştirilir; birden fazla sonuç varsa Mirvo tahmin etmez.
            </p>
          </div>
          <textarea
            aria-label="Müşterinin yazdığı fotoğraf ID’leri"
            placeholder={"Örnek:\n847\n094\n7E8A0101"}
            value={manualText}
            onChange={(event) => changeManualText(event.target.value)}
          />
          <div className="raw-scan-row">
            <button
              type="button"
              className="scan-read-button"
              disabled={readingImage || !albumId}
              onClick={() => void readIdsFromImage()}
            >
              <ScanModeIcon />
              <span>{readingImage ? "Görsel okunuyor…" : "Görsel seç ve ID’leri oku"}</span>
              <b>→</b>
            </button>
            <span>
              {imageName ?? "Kâğıt fotoğrafı, WhatsApp ekran görüntüsü veya tarama · JPG, PNG, WEBP, HEIC, HEIF"}
            </span>
          </div>
          {matchResult.inputs.length > 0 && (
            <div className="manual-match-summary">
              <div className="matched">
                <strong>{matchResult.matches.length}</strong>
                <span>Eşleşen</span>
              </div>
              <div className="missing">
                <strong>{matchResult.missing.length}</strong>
                <span>Bulunamayan</span>
              </div>
              <div className="ambiguous">
                <strong>{matchResult.ambiguous.length}</strong>
                <span>Belirsiz</span>
              </div>
            </div>
          )}
          {matchResult.ambiguous.length > 0 && (
            <div className="manual-ambiguities">
              {matchResult.ambiguous.map((ambiguity) => (
                <p key={ambiguity.input}>
                  <strong>{ambiguity.input}</strong>
                  {" → "}
                  {ambiguity.candidates.map((photo, index) => (
                    <Fragment key={photo.id}>
                      {index > 0 && ", "}
                      <bdi>{photo.baseFilename}</bdi>
                    </Fragment>
                  ))}
                </p>
              ))}
            </div>
          )}
          {matchResult.missing.length > 0 && (
            <div className="manual-missing">
              <p>Bulunamayan: {matchResult.missing.join(", ")}</p>
            </div>
          )}
        </section>
      )}

      {mode === "manual" && matchResult.matches.length > 0 && (
        <div className="raw-selection-files" role="group" aria-label="RAW taramasına aktarılacak eşleşmeler">
          {matchResult.matches.map((match) => (
            <span key={match.candidate.id}>{match.candidate.baseFilename}</span>
          ))}
        </div>
      )}

      <section className="stats-row">
        <div>
          <span>İşlenecek ID</span>
          <strong>{idsToProcess.length}</strong>
        </div>
        <div>
          <span>RAW bulunan</span>
          <strong>{scanResult ? scanResult.matches.length : "—"}</strong>
        </div>
        <div>
          <span>Eksik / belirsiz</span>
          <strong>{scanResult ? scanResult.missing.length + scanResult.ambiguous.length : "—"}</strong>
        </div>
      </section>

      <section className="workflow-card">
        <div className="step-number">01</div>
        <div className="step-content">
          <h2>RAW kaynak klasörü</h2>
          <p>
            Seçilen JPG’lerle aynı temel ada sahip RAW dosyalarını bu klasörde ve alt klasörlerinde arayacağız. CR3,
            ARW, RAF ve diğer yaygın RAW biçimleri desteklenir.
          </p>
          <button type="button" className="directory-button" onClick={() => void pickDirectory("source")}>
            <span>{sourceDir ?? "Kaynak klasör seçin"}</span>
            <b>Seç</b>
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={!sourceDir || idsToProcess.length === 0 || busy || loadingShown}
            onClick={runScan}
          >
            {busy ? "Taranıyor…" : "Önce tara ve raporla"}
          </button>
        </div>
      </section>

      {scanResult && (
        <section className="results-card">
          <header>
            <div>
              <small>TARAMA SONUCU</small>
              <h2>Kopyalama planı hazır</h2>
            </div>
            <strong>
              {foundCount} / {idsToProcess.length}
            </strong>
          </header>
          <div className="result-grid">
            <ResultGroup
              title="Bulunan"
              tone="success"
              items={scanResult.matches.map((match) => ({ name: match.baseFilename }))}
            />
            <ResultGroup title="Bulunamayan" tone="warning" items={scanResult.missing.map((name) => ({ name }))} />
            <ResultGroup
              title="Belirsiz eşleşme"
              tone="danger"
              items={scanResult.ambiguous.map((item) => ({ name: item.baseFilename, note: ` (${item.candidates.length})` }))}
            />
          </div>
        </section>
      )}

      {scanResult && (
        <section className="workflow-card">
          <div className="step-number">02</div>
          <div className="step-content">
            <h2>Hedef klasör ve kopyalama</h2>
            <p>Orijinal RAW dosyaları değiştirilmeyecek. Mevcut ve farklı dosyaların üzerine yazılmayacak.</p>
            <button type="button" className="directory-button" onClick={() => void pickDirectory("destination")}>
              <span>{destDir ?? "Hedef klasör seçin"}</span>
              <b>Seç</b>
            </button>
            <button type="button" className="primary-button" disabled={!canCopy} onClick={runCopy}>
              {busy ? "Kopyalanıyor…" : `${foundCount} RAW dosyasını kopyala`}
            </button>
          </div>
        </section>
      )}

      {copyResult && (
        <div className="copy-summary">
          <strong>Kopyalama tamamlandı</strong>
          <span>
            {`${copyResult.copied.length} kopyalandı · ${copyResult.alreadyPresent.length} zaten vardı · ` +
              `${copyResult.collisions.length} çakışma · ${copyResult.failed.length} hata`}
          </span>
        </div>
      )}

      {errorMessage && (
        <div className="error-banner" role="alert">
          {errorMessage}
        </div>
      )}
    </main>
  );
}
