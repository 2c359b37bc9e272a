import { afterEach, describe, expect, it } from "vitest";
import type { Album } from "../src/cloud";
import {
  accountInitials,
  accountName,
  albumCounts,
  albumInitial,
  albumStatusLabel,
  createdDateText,
  customerLine,
  deadlineFromDay,
  isolatedName,
  selectionLimitText,
  syncStatusLabel,
} from "../src/format";
import { newAlbumRow } from "../src/newAlbum";

const savedZone = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedZone;
});

function album(status: string): Album {
  return {
    id: status,
    title: "t",
    customer_name: null,
    selection_limit: null,
    selection_deadline: null,
    status,
    sync_status: "idle",
    drive_folder_id: null,
    share_token_hash: null,
    finalized_at: null,
    created_at: "2026-01-01T00:00:00Z",
  };
}

describe("album list formatting", () => {
  it.each([
    ["düğün albümü", "D"],
    ["çiçek", "Ç"],
    ["ışık", "I"],
    ["istanbul", "I"], // general rules, not the Turkish dotted İ
    ["ßtraße", "SS"],
    ["😀 party", "😀"],
    ["", ""],
  ])("avatar of %j is %j", (title, initial) => {
    expect(albumInitial(title)).toBe(initial);
  });

  it.each([
    [null, "Müşteri adı eklenmedi"],
    ["", "Müşteri adı eklenmedi"],
    ["Elif Yıldız", "Elif Yıldız"],
  ])("customer line of %j", (name, shown) => {
    expect(customerLine(name)).toBe(shown);
  });

  it.each([
    [30, "30 fotoğraf"],
    [1, "1 fotoğraf"],
    [null, "Limitsiz"],
    [0, "Limitsiz"],
  ])("limit %j reads %j", (limit, shown) => {
    expect(selectionLimitText(limit)).toBe(shown);
  });

  it("writes the creation date for tr-TR in local time", () => {
    process.env.TZ = "Europe/Istanbul";
    expect(createdDateText("2026-12-16T10:00:00+00:00")).toBe("16 Ara 2026");
    // 22:30 UTC is already the next day in Istanbul.
    expect(createdDateText("2026-03-04T22:30:00Z")).toBe("05 Mar 2026");
    expect(createdDateText("2026-08-09T08:00:00.123456+00:00")).toBe("09 Ağu 2026");
  });

  it("counts every album, the active ones and the completed ones", () => {
    const list = ["draft", "active", "active", "selection_completed", "archived", "odd"].map(album);
    expect(albumCounts(list)).toEqual({ total: 6, active: 2, completed: 1 });
    expect(albumCounts([])).toEqual({ total: 0, active: 0, completed: 0 });
  });

  it("labels the known status values and nothing else", () => {
    expect(["draft", "active", "selection_completed", "archived", "paused", "toString"].map(albumStatusLabel)).toEqual([
      "Taslak",
      "Seçim bekliyor",
      "Tamamlandı",
      "Arşiv",
      "",
      "",
    ]);
    expect(["idle", "queued", "syncing", "ready", "failed", "constructor"].map(syncStatusLabel)).toEqual([
      "Henüz eşitlenmedi",
      "Sırada",
      "Eşitleniyor",
      "Hazır",
      "Hata",
      "",
    ]);
  });
});

describe("account box", () => {
  it.each([
    ["ayse.kaya@studio.com", "AY", "ayse.kaya"],
    ["a@b.c", "A@", "a"],
    ["nobody@", "NO", "nobody"],
    [undefined, "MV", "Mirvo Studio"],
    ["", "MV", "Mirvo Studio"],
  ])("e-mail %j gives %j and %j", (email, initials, name) => {
    expect(accountInitials(email)).toBe(initials);
    expect(accountName(email)).toBe(name);
  });
});

describe("selection deadline", () => {
  it.each([
    ["Europe/Istanbul", "2026-12-16", "2026-12-16T20:59:59.000Z"],
    ["UTC", "2026-12-16", "2026-12-16T23:59:59.000Z"],
    ["America/New_York", "2026-12-16", "2026-12-17T04:59:59.000Z"],
    // Summer time: New York is 4 hours behind.
    ["America/New_York", "2026-07-01", "2026-07-02T03:59:59.000Z"],
    ["Pacific/Kiritimati", "2026-01-01", "2026-01-01T09:59:59.000Z"],
    ["UTC", "0050-06-01", "0050-06-01T23:59:59.000Z"],
  ])("in %s the day %s ends at %s", (zone, day, iso) => {
    process.env.TZ = zone;
    expect(deadlineFromDay(day)).toBe(iso);
  });

  it("is null without a day", () => {
    expect(deadlineFromDay("")).toBeNull();
    expect(deadlineFromDay("16.12.2026")).toBeNull();
  });
});

describe("new album row", () => {
  it("trims the names, reads the limit and starts as an idle draft", () => {
    process.env.TZ = "Europe/Istanbul";
    expect(
      newAlbumRow("user-1", {
        title: "  Elif & Kerem  ",
        customerName: " Elif ",
        limit: "30",
        deadlineDay: "2026-12-31",
      }),
    ).toEqual({
      owner_id: "user-1",
      title: "Elif & Kerem",
      customer_name: "Elif",
      selection_limit: 30,
      selection_deadline: "2026-12-31T20:59:59.000Z",
      status: "draft",
      sync_status: "idle",
    });
  });

  it("stores blanks as no customer, an empty limit as no limit and no day as no deadline", () => {
    expect(newAlbumRow("u", { title: "   ", customerName: "  \t ", limit: " ", deadlineDay: "" })).toEqual({
      owner_id: "u",
      title: "",
      customer_name: null,
      selection_limit: null,
      selection_deadline: null,
      status: "draft",
      sync_status: "idle",
    });
  });
});

describe("a name set inside plain text", () => {
  it.each([
    ["IMG_0001\u202Egpj.exe", "\u2068IMG_0001\u202Egpj.exe\u2069"],
    ["Seçki \u202Bx", "\u2068Seçki \u202Bx\u2069"],
    ["\u2067a", "\u2068\u2067a\u2069"],
    ["שלום", "\u2068שלום\u2069"],
    ["سلام", "\u2068سلام\u2069"],
  ])("is isolated when it carries right-to-left text or direction marks: %j", (name, shown) => {
    expect(isolatedName(name)).toBe(shown);
  });

  it.each([["Düğün"], ["Ayşe & Can"], [""], ["İzmir 2026 – ışık"]])("is left as it is otherwise: %j", (name) => {
    expect(isolatedName(name)).toBe(name);
  });
});
