// Full-window notices shown before the studio can open.

export function LoadingScreen() {
  return (
    <main className="loading-screen">
      <div className="studio-mark large">M</div>
      <p>Stüdyo hazırlanıyor…</p>
    </main>
  );
}

export function MissingConfigScreen() {
  return (
    <main className="loading-screen">
      <div className="studio-mark large">M</div>
      <h1>Supabase bağlantısı gerekli</h1>
      <p>
        Stüdyonun bulut projesine bağlanabilmesi için build-settings.local.json dosyasında
        cloudProjectUrl ve cloudPublishableKey ayarlarını girip sayfayı yeniden derleyin.
      </p>
    </main>
  );
}
