import { Fragment } from "react";
import { publicPreviewUrl } from "../cloud";
import { ResultGroup } from "../components/ResultGroup";
import { StatTiles } from "../components/StatTiles";
import { albumsLoadErrorText, isolatedName } from "../format";
import { GalleryModeIcon, ScanModeIcon } from "../icons";
import { useRawSeparation, type RawSeparationInputs } from "../rawSeparation";

const STRIP_TILES = 6;

export type RawSeparationViewProps = RawSeparationInputs;

// The RAW separation screen: it draws what the hooks of useRawSeparation give.

export function RawSeparationView(props: RawSeparationViewProps) {
  const { album, ids, numbers, plan, errorMessage } = useRawSeparation(props);
  const { selectedPhotos, loadingShown } = album;
  const { matchResult } = ids;
  const { scanResult, copyResult } = plan;

  const stripPhotos = ids.showAllSelected ? selectedPhotos : selectedPhotos.slice(0, STRIP_TILES);
  const foundCount = scanResult?.matches.length ?? 0;

  return (
    <main className="workspace">
      <header className="topbar">
        <div>
          <small>ARAÇLAR / RAW AYIRMA</small>
          <h1>RAW dosyalarını ayır</h1>
        </div>
        <span className="status-pill">
          {loadingShown ? "Albüm yükleniyor…" : `${ids.idsToProcess.length} işlenecek ID`}
        </span>
      </header>

      <section className="raw-selection-source">
        <div>
          <p className="kicker">SEÇİM KAYNAĞI</p>
          <h2>
            {album.chosenAlbum
              ? album.chosenAlbum.title
              : loadingShown
                ? "Albüm yükleniyor…"
                : album.albumsFailed
                  ? "Albümler alınamadı"
                  : "Seçimli albüm bulunamadı"}
          </h2>
          <p>RAW taraması müşterinin Supabase’e kaydedilmiş gerçek seçimlerini kullanır.</p>
        </div>
        <div className="raw-selection-controls">
          <select
            aria-label="RAW ayrımı için albüm"
            value={album.albumId}
            disabled={album.eligibleAlbums.length === 0 || loadingShown}
            onChange={(event) => album.choose(event.target.value)}
          >
            <option value="">Albüm seçin</option>
            {album.eligibleAlbums.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {`${isolatedName(entry.title)} · ${entry.customer_name ? isolatedName(entry.customer_name) : "Müşteri"}`}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="secondary-button"
            disabled={!album.albumId || loadingShown}
            onClick={() => void album.reload()}
          >
            {loadingShown ? "Yükleniyor…" : "Seçimleri yenile"}
          </button>
        </div>
      </section>

      <div className="raw-input-tabs raw-mode-switcher" role="tablist" aria-label="ID giriş yöntemi">
        <button
          type="button"
          role="tab"
          aria-selected={ids.mode === "web"}
          className={ids.mode === "web" ? "web-mode active" : "web-mode"}
          onClick={() => ids.changeMode("web")}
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
          aria-selected={ids.mode === "manual"}
          className={ids.mode === "manual" ? "scan-mode active" : "scan-mode"}
          onClick={() => ids.changeMode("manual")}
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

      {ids.mode === "web" &&
        (selectedPhotos.length > 0 ? (
          <section className="raw-web-selection-preview" aria-label="Müşterinin seçtiği fotoğraflar">
            <header>
              <div>
                <strong>Seçilen fotoğraflar</strong>
                <small>{selectedPhotos.length} kare · RAW taramasına aktarılacak</small>
              </div>
              {selectedPhotos.length > STRIP_TILES && (
                <button type="button" onClick={ids.toggleShowAll}>
                  {ids.showAllSelected ? (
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
            <div className={ids.showAllSelected ? "expanded" : undefined}>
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
        ) : album.albumsFailed ? null : (
          <p className="raw-manual-empty">Web galerisinden kaydedilmiş seçim bulunamadı.</p>
        ))}

      {ids.mode === "manual" && (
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
            value={ids.manualText}
            onChange={(event) => ids.changeManualText(event.target.value)}
          />
          <div className="raw-scan-row">
            <button
              type="button"
              className="scan-read-button"
              disabled={numbers.reading || !album.albumId}
              onClick={() => void numbers.read()}
            >
              <ScanModeIcon />
              <span>{numbers.reading ? "Görsel okunuyor…" : "Görsel seç ve ID’leri oku"}</span>
              <b>→</b>
            </button>
            <span>
              {numbers.imageName ?? "Kâğıt fotoğrafı, WhatsApp ekran görüntüsü veya tarama · JPG, PNG, WEBP, HEIC, HEIF"}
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

      {ids.mode === "manual" && ids.matchResult.matches.length > 0 && (
        <div className="raw-selection-files" role="group" aria-label="RAW taramasına aktarılacak eşleşmeler">
          {matchResult.matches.map((match) => (
            <span key={match.candidate.id}>{match.candidate.baseFilename}</span>
          ))}
        </div>
      )}

      <StatTiles
        className="stats-row"
        tiles={[
          { label: "İşlenecek ID", value: ids.idsToProcess.length },
          { label: "RAW bulunan", value: scanResult ? scanResult.matches.length : "—" },
          { label: "Eksik / belirsiz", value: scanResult ? scanResult.missing.length + scanResult.ambiguous.length : "—" },
        ]}
      />

      <section className="workflow-card">
        <div className="step-number">01</div>
        <div className="step-content">
          <h2>RAW kaynak klasörü</h2>
          <p>
            Seçilen JPG’lerle aynı temel ada sahip RAW dosyalarını bu klasörde ve alt klasörlerinde arayacağız. CR3,
            ARW, RAF ve diğer yaygın RAW biçimleri desteklenir.
          </p>
          <button type="button" className="directory-button" onClick={() => void plan.pickDirectory("source")}>
            <span>{plan.sourceDir ?? "Kaynak klasör seçin"}</span>
            <b>Seç</b>
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={!plan.sourceDir || ids.idsToProcess.length === 0 || plan.busy || loadingShown}
            onClick={plan.runScan}
          >
            {plan.busy ? "Taranıyor…" : "Önce tara ve raporla"}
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
              {foundCount} / {ids.idsToProcess.length}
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
            <button type="button" className="directory-button" onClick={() => void plan.pickDirectory("destination")}>
              <span>{plan.destDir ?? "Hedef klasör seçin"}</span>
              <b>Seç</b>
            </button>
            <button type="button" className="primary-button" disabled={!plan.canCopy} onClick={plan.runCopy}>
              {plan.busy ? "Kopyalanıyor…" : `${foundCount} RAW dosyasını kopyala`}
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

      {album.albumsError && (
        <div className="error-banner" role="alert">
          {albumsLoadErrorText(album.albumsError)}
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
