import { useState, type FormEvent } from "react";
import { authErrorMessage } from "../authErrors";
import { useCloud } from "../cloudContext";
import { errorText } from "../errors";

type Mode = "login" | "signup";

const CONFIRM_NOTICE =
  "Hesap oluşturuldu. Doğrulama e-postasındaki bağlantıyı açın, ardından giriş yapın.";

export function AuthScreen() {
  const cloud = useCloud();
  const [mode, setMode] = useState<Mode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // A session that arrives here needs nothing more: App follows the
  // client's session change and opens the studio.
  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      if (mode === "login") {
        await cloud.signIn(email, password);
      } else {
        const session = await cloud.signUp(email, password);
        if (!session) {
          setNotice(CONFIRM_NOTICE);
          setMode("login");
        }
      }
    } catch (failure) {
      setError(authErrorMessage(errorText(failure)));
    }
    setBusy(false);
  }

  function switchMode() {
    setMode(mode === "login" ? "signup" : "login");
    setError(null);
    setNotice(null);
  }

  const login = mode === "login";
  return (
    <div className="auth-shell">
      <section className="auth-brand-panel">
        <div className="studio-mark large">M</div>
        <div>
          <p className="kicker">MIRVO STUDIO</p>
          <h1>
            Seçimden teslimata,
            <br />
            tek bir akış.
          </h1>
          <p>Müşteri galerilerini yönetin, seçimleri takip edin ve RAW dosyalarını güvenle ayırın.</p>
        </div>
        <small>Fotoğrafçılar için özel çalışma alanı</small>
      </section>
      <section className="auth-form-panel">
        <form className="auth-form" onSubmit={submit}>
          <p className="kicker">GÜVENLİ STÜDYO GİRİŞİ</p>
          <h2>{login ? "Tekrar hoş geldiniz" : "Stüdyo hesabınızı oluşturun"}</h2>
          <p className="form-intro">
            {login
              ? "Albümlerinize ve müşteri seçimlerinize ulaşın."
              : "İlk albümünüzü birkaç dakika içinde hazırlayın."}
          </p>
          <label>
            E-posta
            <input
              type="email"
              name="email"
              required
              autoComplete="email"
              placeholder="studyo@ornek.com"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
            />
          </label>
          <label>
            Parola
            <input
              type="password"
              name="password"
              required
              minLength={6}
              autoComplete={login ? "current-password" : "new-password"}
              placeholder="En az 6 karakter"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </label>
          {error && (
            <div className="form-message error" role="alert">
              {error}
            </div>
          )}
          {notice && <div className="form-message success">{notice}</div>}
          <button className="primary-button auth-submit" type="submit" disabled={busy}>
            {busy ? "Lütfen bekleyin…" : login ? "Giriş yap" : "Hesap oluştur"}
          </button>
          <button className="text-button" type="button" onClick={switchMode}>
            {login ? "Henüz hesabınız yok mu? Hesap oluşturun" : "Zaten hesabınız var mı? Giriş yapın"}
          </button>
        </form>
      </section>
    </div>
  );
}
