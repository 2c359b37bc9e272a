import { useEffect, useState } from "react";
import { cloud, isSupabaseConfigured, type Session } from "./cloud";
import { CloudContext } from "./cloudContext";
import { AuthScreen } from "./screens/AuthScreen";
import { LoadingScreen, MissingConfigScreen } from "./screens/StartScreens";
import { StudioShell } from "./StudioShell";

// The window loads the page again with this query when its web process
// ended; the page says why it reloaded and drops the query.
const RELOAD_MARK = "?reloaded=web-process-ended";
const RELOAD_NOTICE = "Stüdyo ekranı beklenmedik biçimde kapandı ve yeniden yüklendi.";

function takeReloadMark(): boolean {
  if (window.location.search !== RELOAD_MARK) return false;
  window.history.replaceState(window.history.state, "", window.location.pathname + window.location.hash);
  return true;
}

const reloadedAfterCrash = takeReloadMark();

export default function App() {
  const [session, setSession] = useState<Session | null>(null);
  const [loading, setLoading] = useState(true);
  const [reloadNotice, setReloadNotice] = useState(reloadedAfterCrash);

  useEffect(() => {
    if (!cloud) return;
    let live = true;
    void cloud.readStoredSession().then((stored) => {
      if (!live) return;
      setSession(stored);
      setLoading(false);
    });
    const stop = cloud.onSessionChange((changed) => {
      setSession(changed);
      setLoading(false);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const notice = reloadNotice && (
    <div className="desktop-modal">
      <div className="error-banner" role="alert">
        <span>{RELOAD_NOTICE}</span>
        <button type="button" className="secondary-button" onClick={() => setReloadNotice(false)}>
          Tamam
        </button>
      </div>
    </div>
  );

  if (!isSupabaseConfigured || !cloud) return <MissingConfigScreen />;
  if (loading) return <LoadingScreen />;
  return (
    <CloudContext.Provider value={cloud}>
      {session ? <StudioShell session={session} /> : <AuthScreen />}
      {notice}
    </CloudContext.Provider>
  );
}
