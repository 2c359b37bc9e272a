// What the album detail screen draws before any of its loads has answered,
// for the album states that decide its cards (rendered to static markup).
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it } from "vitest";
import { AlbumRuns, AlbumRunsContext } from "../src/albumRuns";
import type { Album, CloudOperations } from "../src/cloud";
import { CloudContext } from "../src/cloudContext";
import { AlbumDetailView, tileNumber } from "../src/views/AlbumDetailView";

describe("selection tile number", () => {
  it.each([
    [0, "01"],
    [8, "09"],
    [9, "10"],
    [98, "99"],
    [99, "100"],
  ])("position %i is %s", (index, text) => {
    expect(tileNumber(index)).toBe(text);
  });
});

const album = (values: Partial<Album> = {}): Album => ({
  id: "a1",
  title: "Deniz & Can",
  customer_name: "Deniz",
  selection_limit: 25,
  selection_deadline: null,
  status: "draft",
  sync_status: "idle",
  drive_folder_id: null,
  share_token_hash: null,
  finalized_at: null,
  created_at: "2026-12-01T10:00:00Z",
  ...values,
});

function withStorage(values: Record<string, string>) {
  const storage = { getItem: (key: string) => values[key] ?? null, setItem: () => undefined };
  Object.defineProperty(globalThis, "window", { value: { localStorage: storage }, configurable: true });
}

afterEach(() => {
  Reflect.deleteProperty(globalThis, "window");
});

function draw(shown: Album | null, runs = new AlbumRuns()): string {
  return renderToStaticMarkup(
    <CloudContext.Provider value={{} as CloudOperations}>
      <AlbumRunsContext.Provider value={runs}>
        <AlbumDetailView
          album={shown}
          onBack={() => undefined}
          onOpenSettings={() => undefined}
          onSynced={async () => undefined}
        />
      </AlbumRunsContext.Provider>
    </CloudContext.Provider>,
  );
}

const has = (html: string, text: string) => html.includes(text);

const connection = JSON.stringify({ email: "f@example.com", displayName: "F", scopes: [] });

describe("album detail screen", () => {
  it("shows only the banner and the way back when the list no longer holds the album", () => {
    expect(draw(null)).toBe(
      '<main class="workspace album-detail-workspace"><div class="error-banner">Albüm bulunamadı.</div>' +
        '<button type="button" class="secondary-button">Albümlere dön</button></main>',
    );
  });

  it("offers to connect Drive first when no connection is stored", () => {
    const doc = draw(album());
    expect(has(doc, "Önce Drive&#x27;ı bağla")).toBe(true);
    expect(has(doc, "Drive klasörü seç<")).toBe(false);
    expect(has(doc, "Müşteriye göstereceğimiz JPG klasörünü Google Drive&#x27;dan seçin.")).toBe(true);
  });

  it("a draft with a stored connection: the enabled folder button, no picks, no lock", () => {
    withStorage({ "mirvo:google-connection": connection });
    const doc = draw(album());
    expect(has(doc, '<button type="button" class="primary-button">Drive klasörü seç</button>')).toBe(true);
    expect(has(doc, "selection-results-card")).toBe(false);
    expect(has(doc, "oauth-notice")).toBe(false);
    expect(has(doc, "gallery-publish-card")).toBe(false);
  });

  it("a draft with a folder but no local folder name: the count still unknown, the preparation card", () => {
    withStorage({ "mirvo:google-connection": connection });
    const doc = draw(album({ drive_folder_id: "f1" }));
    expect(has(doc, "<h2>Drive klasörü seçilmedi</h2>")).toBe(true);
    expect(has(doc, "— fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive&#x27;da kalır.")).toBe(true);
    expect(has(doc, "Klasörü yeniden eşitle")).toBe(true);
    expect(has(doc, "Test için ilk 12 fotoğrafı hazırlayabilir veya tüm fotoğrafın tamamını işleyebilirsiniz.")).toBe(true);
    expect(has(doc, "Geçici dosyaları yenile")).toBe(false);
  });

  it("an album past draft without a folder: picks and lock, no gallery card, the folder button disabled", () => {
    withStorage({ "mirvo:google-connection": connection, "mirvo:drive-folder:a1": "Seçki" });
    const doc = draw(album({ status: "archived", selection_limit: 0, customer_name: "" }));
    expect(has(doc, '<button type="button" class="primary-button" disabled="">Drive klasörü seç</button>')).toBe(true);
    expect(has(doc, "<h2>Seçki</h2>")).toBe(true);
    expect(has(doc, "gallery-publish-card")).toBe(false);
    expect(has(doc, "<h2>0 fotoğraf seçildi</h2><p>0 seçim · Değişiklikler otomatik yenilenir</p>")).toBe(true);
    expect(has(doc, '<div class="selection-empty">Müşteri henüz fotoğraf seçmedi.</div>')).toBe(true);
    expect(has(doc, "Aktif albümün fotoğraf kaynağı kilitli")).toBe(true);
    expect(has(doc, "<span>Müşteri</span><strong>—</strong>")).toBe(true);
    expect(has(doc, "<span>Seçim limiti</span><strong>Limitsiz</strong>")).toBe(true);
  });

  it("before the first selection load answers, the refresh button is already the disabled running one", () => {
    const doc = draw(album({ status: "active", sync_status: "ready" }));
    expect(has(doc, '<button type="button" class="secondary-button" disabled="">Yenileniyor…</button>')).toBe(true);
    expect(has(doc, "Seçimleri yenile")).toBe(false);
  });

  it("a completed selection says so; a stored link is shown whatever the status", () => {
    withStorage({ "mirvo:share-link:a1": "https://g.example/g/tok" });
    const doc = draw(album({ status: "selection_completed", sync_status: "ready", drive_folder_id: "f1" }));
    expect(has(doc, "<p>0 / 25 seçim · Müşteri seçimi tamamladı</p>")).toBe(true);
    expect(has(doc, "<p>https://g.example/g/tok</p>")).toBe(true);
    expect(has(doc, "Geçici dosyaları yenile")).toBe(true);
    expect(has(doc, "<span>Eşitleme</span><strong>Hazır</strong>")).toBe(true);
  });

  it("a row left syncing by a run this window no longer holds shows the sync as failed", () => {
    const doc = draw(album({ sync_status: "syncing", drive_folder_id: "f1" }));
    expect(has(doc, "<span>Eşitleme</span><strong>Hata</strong>")).toBe(true);
    expect(has(doc, "Eşitleniyor")).toBe(false);
  });

  it.each<["sync" | "publish"]>([["sync"], ["publish"]])(
    "while a %s of the album runs: shown as syncing, the gallery buttons disabled until it ends",
    (kind) => {
      withStorage({ "mirvo:google-connection": connection });
      const runs = new AlbumRuns();
      runs.begin(kind, "a1");
      const draft = draw(album({ sync_status: "syncing", drive_folder_id: "f1" }), runs);
      expect(has(draft, "<span>Eşitleme</span><strong>Eşitleniyor</strong>")).toBe(true);
      expect(has(draft, '<button type="button" class="secondary-button" disabled="">12 fotoğrafla test et</button>')).toBe(true);
      expect(has(draft, '<button type="button" class="primary-button" disabled="">Tümünü hazırla</button>')).toBe(true);
      const active = draw(album({ status: "active", sync_status: "ready", drive_folder_id: "f1" }), runs);
      expect(has(active, '<button type="button" class="secondary-button" disabled="">Galeriyi yenile</button>')).toBe(true);
      runs.end("a1");
      const ended = draw(album({ sync_status: "ready", drive_folder_id: "f1" }), runs);
      expect(has(ended, '<button type="button" class="primary-button">Tümünü hazırla</button>')).toBe(true);
    },
  );
});
