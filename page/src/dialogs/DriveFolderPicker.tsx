import { useCallback, useEffect, useState } from "react";
import { useAlbumRuns } from "../albumRuns";
import type { Album, GoogleDriveConnection } from "../cloud";
import { useCloud } from "../cloudContext";
import { ModalDialog } from "../components/ModalDialog";
import { folderDateText, visibleFolders as filterFolders } from "../driveFolders";
import { errorText } from "../errors";
import { syncFolder as runSync } from "../folderSync";
import { listGoogleDriveFolders, listGoogleDrivePhotos, type GoogleDriveFolder } from "../googleCommands";

export interface DriveFolderPickerProps {
  album: Album;
  connection: GoogleDriveConnection;
  onClose: () => void;
  // Completes when the detail screen has finished its follow-up.
  onSynced: (folderName: string) => Promise<void>;
}

// Walks the photographer's Drive one level at a time from the root; the
// folder shown can be synced into the album's photo list.
export function DriveFolderPicker({ album, connection, onClose, onSynced }: DriveFolderPickerProps) {
  const cloud = useCloud();
  const runs = useAlbumRuns();
  const [folders, setFolders] = useState<GoogleDriveFolder[]>([]);
  const [folderStack, setFolderStack] = useState<GoogleDriveFolder[]>([]);
  const [searchText, setSearchText] = useState("");
  const [foldersLoading, setFoldersLoading] = useState(true);
  const [syncingFolderId, setSyncingFolderId] = useState<string | null>(null);
  const [pickerError, setPickerError] = useState<string | null>(null);

  const email = connection.email;

  // A failed listing keeps the previous folders beside the message.
  const loadFolders = useCallback(
    async (parentId = "root") => {
      setFoldersLoading(true);
      setPickerError(null);
      setSearchText("");
      try {
        setFolders(await listGoogleDriveFolders(email, parentId));
      } catch (failure) {
        setPickerError(errorText(failure));
      }
      setFoldersLoading(false);
    },
    [email],
  );

  useEffect(() => {
    void loadFolders("root");
  }, [loadFolders]);

  function openFolder(folder: GoogleDriveFolder) {
    setFolderStack((stack) => [...stack, folder]);
    void loadFolders(folder.id);
  }

  function goUp() {
    const stack = folderStack.slice(0, -1);
    setFolderStack(stack);
    void loadFolders(stack.at(-1)?.id ?? "root");
  }

  async function syncFolder(folder: GoogleDriveFolder) {
    setSyncingFolderId(folder.id);
    setPickerError(null);
    const failure = await runSync(
      { cloud, runs, listPhotos: (folderId) => listGoogleDrivePhotos(email, folderId) },
      album.id,
      folder,
      onSynced,
    );
    if (failure !== null) setPickerError(failure);
    setSyncingFolderId(null);
  }

  const current = folderStack.at(-1);
  const shown = filterFolders(folders, searchText);
  const syncing = syncingFolderId !== null;

  return (
    <ModalDialog labelledBy="drive-folder-title">
      <div className="drive-folder-card">
        <button type="button" className="dialog-close" aria-label="Pencereyi kapat" onClick={onClose}>
          ×
        </button>
        <p className="kicker">GOOGLE DRIVE / DRIVE’IM</p>
        <h2 id="drive-folder-title">{current ? current.name : "Fotoğraf klasörünü seç"}</h2>
        <p>Drive’ım içindeki klasörlere girin; fotoğrafların bulunduğu klasörü kullanın.</p>
        <div className="folder-toolbar">
          <button
            type="button"
            className="secondary-button"
            disabled={folderStack.length === 0 || foldersLoading}
            onClick={goUp}
          >
            ← Geri
          </button>
          {current && (
            <button
              type="button"
              className="primary-button"
              disabled={syncing || foldersLoading}
              onClick={() => void syncFolder(current)}
            >
              {syncing ? "Eşitleniyor…" : "Bu klasörü kullan"}
            </button>
          )}
        </div>
        <input
          className="folder-search"
          type="search"
          placeholder="Klasörlerde ara…"
          autoFocus
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
        />
        {foldersLoading ? (
          <div className="folder-loading">
            <span className="spinner" />
            Drive klasörleri yükleniyor…
          </div>
        ) : (
          <div className="folder-list">
            {shown.map((folder) => (
              <button key={folder.id} type="button" disabled={syncing} onClick={() => openFolder(folder)}>
                <span className="folder-glyph">▰</span>
                <span>
                  <strong>{folder.name}</strong>
                  <small>{folderDateText(folder.modifiedTime)}</small>
                </span>
                <b>Aç →</b>
              </button>
            ))}
            {shown.length === 0 && pickerError === null && <div className="folder-empty">Eşleşen klasör bulunamadı.</div>}
          </div>
        )}
        {pickerError && (
          <div className="form-message error" role="alert">
            {pickerError}
          </div>
        )}
      </div>
    </ModalDialog>
  );
}
