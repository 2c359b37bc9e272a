// How albums and the account are written on screen.
import type { Album, AlbumStatus, SyncStatus } from "./cloud";

const ALBUM_STATUS_LABELS: Record<AlbumStatus, string> = {
  draft: "Taslak",
  active: "Seçim bekliyor",
  selection_completed: "Tamamlandı",
  archived: "Arşiv",
};

const SYNC_STATUS_LABELS: Record<SyncStatus, string> = {
  idle: "Henüz eşitlenmedi",
  queued: "Sırada",
  syncing: "Eşitleniyor",
  ready: "Hazır",
  failed: "Hata",
};

// Values outside the tables have no label.
export function albumStatusLabel(status: string): string {
  return Object.hasOwn(ALBUM_STATUS_LABELS, status)
    ? ALBUM_STATUS_LABELS[status as AlbumStatus]
    : "";
}

export function syncStatusLabel(syncStatus: string): string {
  return Object.hasOwn(SYNC_STATUS_LABELS, syncStatus)
    ? SYNC_STATUS_LABELS[syncStatus as SyncStatus]
    : "";
}

// First character (a whole code point), upper-cased by the general rules.
export function albumInitial(title: string): string {
  const [first = ""] = Array.from(title);
  return first.toUpperCase();
}

export function customerLine(customerName: string | null): string {
  return customerName ? customerName : "Müşteri adı eklenmedi";
}

export function selectionLimitText(limit: number | null): string {
  return limit ? `${limit} fotoğraf` : "Limitsiz";
}

export function createdDateText(createdAt: string): string {
  return new Date(createdAt).toLocaleDateString("tr-TR", {
    day: "2-digit",
    month: "short",
    year: "numeric",
  });
}

// A day of the date field ("YYYY-MM-DD") as that day's 23:59:59 in the
// computer's local time, written in UTC; null when no day is chosen.
export function deadlineFromDay(day: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return null;
  const [, year, month, date] = match;
  const end = new Date(Number(year), Number(month) - 1, Number(date), 23, 59, 59, 0);
  // setFullYear keeps years below 100 from being read as 19xx.
  end.setFullYear(Number(year), Number(month) - 1, Number(date));
  return end.toISOString();
}

// The banner of a failed read of the album list, in every view that shows it.
export function albumsLoadErrorText(message: string): string {
  return `Supabase bağlantı hatası: ${message}`;
}

export interface AlbumCounts {
  total: number;
  active: number;
  completed: number;
}

export function albumCounts(albums: readonly Album[]): AlbumCounts {
  return {
    total: albums.length,
    active: albums.filter((album) => album.status === "active").length,
    completed: albums.filter((album) => album.status === "selection_completed").length,
  };
}

export function accountInitials(email: string | null | undefined): string {
  return email ? Array.from(email).slice(0, 2).join("").toUpperCase() : "MV";
}

export function accountName(email: string | null | undefined): string {
  return email ? email.split("@")[0] : "Mirvo Studio";
}

// Right-to-left letters and the explicit direction marks, embeddings,
// overrides and isolates.
const DIRECTIONAL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

// A name from outside set inside plain text (where no element can isolate
// it, as in an option): first-strong isolate marks around it keep its
// direction, overrides included, from running on into the text around it.
// A name without right-to-left letters or direction marks is left as it is.
export function isolatedName(name: string): string {
  return DIRECTIONAL.test(name) ? `\u2068${name}\u2069` : name;
}
