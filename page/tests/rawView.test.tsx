// What the RAW view draws in its first frame, before the shell's album list
// or the chosen album's photos have answered (rendered to static markup).
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { Album, CloudOperations } from "../src/cloud";
import { CloudContext } from "../src/cloudContext";
import { RawRuns, RawRunsContext } from "../src/rawRuns";
import { RawSeparationView } from "../src/views/RawSeparationView";

const album = (values: Partial<Album> = {}): Album => ({
  id: "a1",
  title: "Deniz & Ece Düğün",
  customer_name: "Deniz",
  selection_limit: 25,
  selection_deadline: null,
  status: "active",
  sync_status: "ready",
  drive_folder_id: "f1",
  share_token_hash: null,
  finalized_at: null,
  created_at: "2026-12-01T10:00:00Z",
  ...values,
});

function draw(albums: Album[], albumsKnown: boolean, albumsError: string | null = null): string {
  return renderToStaticMarkup(
    <CloudContext.Provider value={{} as CloudOperations}>
      <RawRunsContext.Provider value={new RawRuns()}>
        <RawSeparationView albums={albums} albumsKnown={albumsKnown} albumsError={albumsError} />
      </RawRunsContext.Provider>
    </CloudContext.Provider>,
  );
}

describe("RAW view before its first load has ended", () => {
  it.each([
    ["the album list is not read yet", [], false, "<h2>Albüm yükleniyor…</h2>"],
    ["the list is read, the chosen album's photos are not", [album(), album({ id: "a0", title: "Eski" })], true, "<h2>Deniz &amp; Ece Düğün</h2>"],
  ])("shows the load and never an empty answer: %s", (_, albums, albumsKnown, heading) => {
    const doc = draw(albums, albumsKnown);
    expect(doc).toContain('<span class="status-pill">Albüm yükleniyor…</span>');
    expect(doc).toContain(heading);
    expect(doc).not.toContain("bulunamadı");
    expect(doc).not.toContain("işlenecek ID");
    expect(doc).toMatch(/<select aria-label="RAW ayrımı için albüm" disabled="">/);
    expect(doc).toContain('<button type="button" class="secondary-button" disabled="">Yükleniyor…</button>');
    expect(doc).toMatch(/<button type="button" class="primary-button" disabled="">Önce tara ve raporla<\/button>/);
  });
});

describe("RAW view when the shell could not read the album list", () => {
  it("shows the failure, neither the load nor an empty answer", () => {
    const doc = draw([], false, "TypeError: Failed to fetch");
    expect(doc).toContain("<h2>Albümler alınamadı</h2>");
    expect(doc).toContain('<div class="error-banner" role="alert">Supabase bağlantı hatası: TypeError: Failed to fetch</div>');
    expect(doc).not.toContain("bulunamadı");
    expect(doc).not.toContain("yükleniyor");
  });
});
