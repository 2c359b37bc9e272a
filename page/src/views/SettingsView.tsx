export interface SettingsViewProps {
  ownerId: string;
}

// The connections screen; its Google Drive card joins it here.
export function SettingsView(_props: SettingsViewProps) {
  return (
    <main className="workspace settings-workspace">
      <header className="topbar">
        <div>
          <small>MIRVO STUDIO / AYARLAR</small>
          <h1>Bağlantılar</h1>
        </div>
      </header>
    </main>
  );
}
