import { useState } from "react";
import { isDesktopWindow } from "../bridge";
import { readGoogleConnection, writeGoogleConnection, type GoogleDriveConnection } from "../cloud";
import { useCloud } from "../cloudContext";
import { errorText } from "../errors";
import { connectGoogleDrive } from "../googleCommands";
import { DriveIcon } from "../icons";

export interface SettingsViewProps {
  ownerId: string;
}

export const CONNECT_OUTSIDE_WINDOW_TEXT =
  "Google Drive bağlantısı yalnızca Mirvo Studio masaüstü uygulamasında çalışır.";

// The connections screen: one card that connects the Google account whose
// Drive holds the albums' temporary JPG photos.
export function SettingsView({ ownerId }: SettingsViewProps) {
  const cloud = useCloud();
  const [connection, setConnection] = useState<GoogleDriveConnection | null>(readGoogleConnection);
  const [connecting, setConnecting] = useState(false);
  const [connectError, setConnectError] = useState<string | null>(null);

  // The call stays open while the photographer agrees in the browser. The
  // refresh token stays with the native side; the page keeps the account.
  async function connectDrive() {
    setConnectError(null);
    if (!isDesktopWindow()) {
      setConnectError(CONNECT_OUTSIDE_WINDOW_TEXT);
      return;
    }
    setConnecting(true);
    try {
      const reply = await connectGoogleDrive();
      writeGoogleConnection(reply);
      await cloud.upsertGoogleConnection(ownerId, reply);
      setConnection(reply);
    } catch (failure) {
      setConnectError(errorText(failure));
    }
    setConnecting(false);
  }

  return (
    <main className="workspace settings-workspace">
      <header className="topbar">
        <div>
          <small>MIRVO STUDIO / AYARLAR</small>
          <h1>Bağlantılar</h1>
        </div>
        {connection && <span className="status-pill connected">Bağlı</span>}
      </header>

      <section className="settings-card drive-settings-card">
        <div className="service-icon drive-service-icon">
          <DriveIcon />
        </div>
        <div className="service-copy">
          <p className="kicker">GEÇİCİ JPG KAYNAĞI</p>
          <h2>Google Drive</h2>
          <p>
            Mirvo yalnızca izin verdiğiniz Drive fotoğraflarını okur. Google parolanız uygulamayla paylaşılmaz; uzun
            süreli erişim anahtarı macOS Anahtar Zinciri’nde saklanır.
          </p>
          <ul>
            <li>Dosyalarınız silinmez veya değiştirilmez</li>
            <li>Bağlantı test aşamasında yalnızca sizin Google hesabınıza açıktır</li>
            <li>Müşteri Drive arayüzünü ve bağlantılarını görmez</li>
          </ul>
        </div>
        <div className="service-action">
          {connection ? (
            <div className="connected-account">
              <span>BAĞLI HESAP</span>
              <strong>{connection.displayName || connection.email}</strong>
              <small>{connection.email}</small>
              <button
                type="button"
                className="secondary-button"
                disabled={connecting}
                onClick={() => void connectDrive()}
              >
                {connecting ? "Bağlanıyor…" : "Yeniden bağla"}
              </button>
            </div>
          ) : (
            <button
              type="button"
              className="primary-button"
              disabled={connecting}
              onClick={() => void connectDrive()}
            >
              {connecting ? "Google onayı bekleniyor…" : "Google Drive’a bağlan"}
            </button>
          )}
        </div>
      </section>

      {connecting && (
        <div className="oauth-notice">
          <span className="spinner" />
          <div>
            <strong>Google izin ekranı tarayıcıda açıldı</strong>
            <p>
              Google hesabınızı seçin ve Mirvo erişimine izin verin. Tamamlandığında bu ekran otomatik güncellenecek.
            </p>
          </div>
        </div>
      )}

      {connectError && (
        <div className="error-banner" role="alert">
          {connectError}
        </div>
      )}
    </main>
  );
}
