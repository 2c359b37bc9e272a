import { useState, type FormEvent } from "react";
import { useCloud } from "../cloudContext";
import { ModalDialog } from "../components/ModalDialog";
import { errorText } from "../errors";
import { newAlbumRow } from "../newAlbum";

export interface CreateAlbumDialogProps {
  ownerId: string;
  onClose: () => void;
  onCreated: () => void | Promise<void>;
}

// Closes only through its two buttons or a successful insert: neither a key
// nor a click beside the card closes it.
export function CreateAlbumDialog({ ownerId, onClose, onCreated }: CreateAlbumDialogProps) {
  const cloud = useCloud();
  const [title, setTitle] = useState("");
  const [customerName, setCustomerName] = useState("");
  const [limit, setLimit] = useState("30");
  const [deadlineDay, setDeadlineDay] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await cloud.insertAlbum(newAlbumRow(ownerId, { title, customerName, limit, deadlineDay }));
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
      return;
    }
    // The dialog goes away with the shell's reload; busy stays set.
    await onCreated();
  }

  return (
    <ModalDialog labelledBy="create-album-title">
      <form className="create-album-card" onSubmit={submit}>
        <button type="button" className="dialog-close" aria-label="Pencereyi kapat" onClick={onClose}>
          ×
        </button>
        <p className="kicker">YENİ GALERİ</p>
        <h2 id="create-album-title">Albüm oluştur</h2>
        <p>
          Müşteri bilgilerini belirleyin. Drive klasörünü albüm kaydedildikten sonra bağlayacağız.
        </p>
        <label>
          Albüm adı
          <input
            name="title"
            required
            autoFocus
            placeholder="Elif & Kerem Düğün"
            value={title}
            onChange={(event) => setTitle(event.target.value)}
          />
        </label>
        <label>
          <span>
            Müşteri adı <small>İsteğe bağlı</small>
          </span>
          <input
            name="customerName"
            placeholder="Elif Yıldız"
            value={customerName}
            onChange={(event) => setCustomerName(event.target.value)}
          />
        </label>
        <div className="two-fields">
          <label>
            Seçim limiti
            <input
              name="selectionLimit"
              type="number"
              min={1}
              step={1}
              value={limit}
              onChange={(event) => setLimit(event.target.value)}
            />
          </label>
          <label>
            Son seçim tarihi
            <input
              name="selectionDeadline"
              type="date"
              value={deadlineDay}
              onChange={(event) => setDeadlineDay(event.target.value)}
            />
          </label>
        </div>
        {error && (
          <div className="form-message error" role="alert">
            {error}
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="secondary-button" onClick={onClose}>
            Vazgeç
          </button>
          <button type="submit" className="primary-button" disabled={busy}>
            {busy ? "Kaydediliyor…" : "Albümü oluştur"}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
