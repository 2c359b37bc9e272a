import type { Album, Session } from "../cloud";

export interface RawSeparationViewProps {
  // The shell's whole album list, newest first.
  albums: readonly Album[];
  session: Session;
}

// The RAW separation screen; its album card, modes and steps join it here.
export function RawSeparationView(_props: RawSeparationViewProps) {
  return (
    <main className="workspace">
      <header className="topbar">
        <div>
          <small>ARAÇLAR / RAW AYIRMA</small>
          <h1>RAW dosyalarını ayır</h1>
        </div>
      </header>
    </main>
  );
}
