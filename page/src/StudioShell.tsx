import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AlbumRuns, AlbumRunsContext } from "./albumRuns";
import type { Album, RowId, Session } from "./cloud";
import { useCloud } from "./cloudContext";
import { CreateAlbumDialog } from "./dialogs/CreateAlbumDialog";
import { errorText } from "./errors";
import { accountInitials, accountName } from "./format";
import { RawRuns, RawRunsContext } from "./rawRuns";
import { AlbumDetailView } from "./views/AlbumDetailView";
import { AlbumsView } from "./views/AlbumsView";
import { RawSeparationView } from "./views/RawSeparationView";
import { SettingsView } from "./views/SettingsView";

export type ViewId = "albums" | "raw" | "settings";

const NAVIGATION: readonly { view: ViewId; number: string; label: string }[] = [
  { view: "albums", number: "01", label: " Albümler" },
  { view: "raw", number: "02", label: " RAW ayırma" },
  { view: "settings", number: "03", label: " Ayarlar" },
];

export function StudioShell({ session }: { session: Session }) {
  const cloud = useCloud();
  const [view, setView] = useState<ViewId>("albums");
  const [albums, setAlbums] = useState<Album[]>([]);
  const [loading, setLoading] = useState(true);
  // The list has been read once: until then an empty list says nothing of
  // the photographer's albums (and after a failed first read neither).
  const [albumsKnown, setAlbumsKnown] = useState(false);
  // The open new-album dialog, numbered per opening (none when closed): an
  // insert that answers after its dialog was cancelled must not close a
  // dialog opened since.
  const [dialog, setDialog] = useState<number | null>(null);
  const dialogsOpened = useRef(0);
  const [openAlbumId, setOpenAlbumId] = useState<RowId | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  // Folder syncs and publishes outlive their screens; one per album at a time.
  const [albumRuns] = useState(() => new AlbumRuns());
  // The RAW view's scan or copy outlives the view in the same way.
  const [rawRuns] = useState(() => new RawRuns());

  // A failed load keeps the previous list; overlapping loads: the last
  // answer to arrive sets it.
  const loadAlbums = useCallback(async () => {
    setLoading(true);
    setLoadError(null);
    try {
      setAlbums(await cloud.selectAlbums());
      setAlbumsKnown(true);
    } catch (failure) {
      setLoadError(errorText(failure));
    }
    setLoading(false);
  }, [cloud]);

  useEffect(() => {
    void loadAlbums();
  }, [loadAlbums]);

  // A list that could not be read is read again when the photographer comes
  // back to the window (or to a view, below).
  const loadFailed = loadError !== null;
  useEffect(() => {
    if (!loadFailed) return;
    const again = () => void loadAlbums();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [loadFailed, loadAlbums]);

  function showView(next: ViewId) {
    setView(next);
    if (loadFailed) void loadAlbums();
  }

  // The document scrolls, not the work area: a view, or another album, would
  // otherwise open where the one before it was scrolled.
  useLayoutEffect(() => {
    window.scrollTo(0, 0);
  }, [view, openAlbumId]);

  function openDialog() {
    dialogsOpened.current += 1;
    setDialog(dialogsOpened.current);
  }

  const ownerId = session.user.id;
  const email = session.user.email;

  function workArea() {
    switch (view) {
      case "albums":
        if (openAlbumId === null) {
          return (
            <AlbumsView
              albums={albums}
              albumsKnown={albumsKnown}
              loading={loading}
              error={loadError}
              onCreate={openDialog}
              onOpen={setOpenAlbumId}
            />
          );
        }
        return (
          <AlbumDetailView
            album={albums.find((album) => album.id === openAlbumId) ?? null}
            onBack={() => setOpenAlbumId(null)}
            onOpenSettings={() => {
              setOpenAlbumId(null);
              showView("settings");
            }}
            onSynced={loadAlbums}
          />
        );
      case "raw":
        return <RawSeparationView albums={albums} albumsKnown={albumsKnown} albumsError={loadError} />;
      case "settings":
        return <SettingsView ownerId={ownerId} />;
    }
  }

  return (
    <AlbumRunsContext.Provider value={albumRuns}>
      <RawRunsContext.Provider value={rawRuns}>
        <div className="app-shell">
          <aside className="sidebar">
            <div className="studio-brand" role="group" aria-label="Mirvo Studio">
              <div className="studio-mark">M</div>
              <div className="studio-wordmark">
                <strong>Mirvo</strong>
                <small>STUDIO DESK</small>
              </div>
            </div>
            <p className="nav-label">WORKSPACE</p>
            <nav aria-label="Ana menü">
              {NAVIGATION.map((entry) => (
                <button
                  key={entry.view}
                  type="button"
                  className={entry.view === view ? "active" : undefined}
                  aria-current={entry.view === view ? "page" : undefined}
                  onClick={() => showView(entry.view)}
                >
                  <span>{entry.number}</span>
                  {entry.label}
                </button>
              ))}
            </nav>
            <div className="sidebar-system-state">
              <span />
              {" Yerel + bulut senkron"}
            </div>
            <div className="account">
              <span>{accountInitials(email)}</span>
              <div>
                <strong>{accountName(email)}</strong>
                <small>Fotoğrafçı</small>
              </div>
            </div>
            <button type="button" className="signout-button" onClick={() => void cloud.signOut()}>
              Çıkış yap
            </button>
          </aside>
          {workArea()}
          {dialog !== null && (
            <CreateAlbumDialog
              key={dialog}
              ownerId={ownerId}
              onClose={() => setDialog(null)}
              onCreated={async () => {
                // Only the dialog that sent the insert closes; the list reloads
                // either way, since the album now exists.
                setDialog((shown) => (shown === dialog ? null : shown));
                await loadAlbums();
              }}
            />
          )}
        </div>
      </RawRunsContext.Provider>
    </AlbumRunsContext.Provider>
  );
}
