import { useEffect, useState } from "react";
import { cloud, isSupabaseConfigured, type Session } from "./cloud";
import { CloudContext } from "./cloudContext";
import { AuthScreen } from "./screens/AuthScreen";
import { LoadingScreen, MissingConfigScreen } from "./screens/StartScreens";
import { StudioShell } from "./StudioShell";

export default function App() {
  const [session, setSession] = useState<Session | null>(null);
  const [loading, setLoading] = useState(true);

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

  if (!isSupabaseConfigured || !cloud) return <MissingConfigScreen />;
  if (loading) return <LoadingScreen />;
  return (
    <CloudContext.Provider value={cloud}>
      {session ? <StudioShell session={session} /> : <AuthScreen />}
    </CloudContext.Provider>
  );
}
