// The RAW separation view in a plain browser (headless Chromium) against the
// local cloud stack: what it offers, how it matches typed numbers, and what it
// refuses outside the desktop window.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, RAW_VIEW_SIZE, servePage, type ServedPage, type StudioBrowser } from "../harness";
import { buildPage, readStackAccess, repoDir, stack, type StackAccess } from "../stack";
import { addAlbums, addPhotos, addPreview, addSelections, newPhotographer, type Photographer } from "./support/stack";

const artifacts = join(repoDir, "tests", "artifacts");

let access: StackAccess;
let dist: string;
let server: ServedPage;
let browser: StudioBrowser;
let studio: Photographer; // eligible albums with selections
let empty: Photographer; // nothing eligible
let weddingId: string;
let weddingPhotoIds: string[];

// The wedding album: sort order is the order of this list.
// Previews live under the album's share-token hash, unique to each run.
const CACHE = randomBytes(32).toString("hex");
const WEDDING_PHOTOS = [
  { filename: "DSC_0001.JPG", preview_path: `${CACHE}/previews/dsc 0001?a.jpg` },
  { filename: "DSC_0002.JPG" },
  { filename: "DSC_0847.JPG", preview_path: `${CACHE}/previews/drive-847.jpg` },
  { filename: "DSC_1847.JPG" },
  { filename: "IMG_0094.JPG" },
  { filename: "7E8A0101.JPG" },
  { filename: "DSC_0005.JPG" },
  { filename: "DSC_0006.JPG" },
  { filename: "DSC_0007.JPG" },
];

const openPages: Page[] = [];

async function signIn(who: Photographer, beforeLoad?: (page: Page) => Promise<unknown>): Promise<Page> {
  const page = await browser.newPage();
  openPages.push(page);
  await beforeLoad?.(page);
  await page.goto(server.url);
  await page.locator('input[name="email"]').fill(who.email);
  await page.locator('input[name="password"]').fill(who.password);
  await page.getByRole("button", { name: "Giriş yap" }).click();
  await page.getByRole("button", { name: /RAW ayırma/ }).click();
  await page.getByRole("heading", { name: "RAW dosyalarını ayır" }).waitFor();
  return page;
}

const pill = (page: Page) => page.locator(".topbar .status-pill");
const albumSelect = (page: Page) => page.getByRole("combobox", { name: "RAW ayrımı için albüm" });
const banner = (page: Page) => page.getByRole("alert");
const manualBox = (page: Page) => page.getByRole("textbox", { name: "Müşterinin yazdığı fotoğraf ID’leri" });

beforeAll(async () => {
  access = readStackAccess();
  dist = buildPage();
  server = await servePage(dist);
  browser = await launchBrowser({ viewport: RAW_VIEW_SIZE });

  studio = await newPhotographer(access);
  const [, , , , archivedId, wedding] = await addAlbums(studio, [
    { title: "Eski Nişan", customer_name: "Ece", status: "active", sync_status: "ready" },
    { title: "Taslak Albüm", status: "draft", sync_status: "ready" },
    { title: "Eşitlenen", status: "active", sync_status: "syncing" },
    { title: "Hatalı", status: "active", sync_status: "failed" },
    { title: "Arşiv", customer_name: "", status: "archived", sync_status: "ready" },
    { title: "Düğün", customer_name: "Ayşe & Can", status: "active", sync_status: "ready" },
  ]);
  weddingId = wedding;
  weddingPhotoIds = await addPhotos(studio, weddingId, WEDDING_PHOTOS);
  for (const [index, color] of [[0, "#c9a27e-#6b4f3a"], [2, "#9fb4d9-#3b4a6b"]] as const) {
    const jpeg = execFileSync("convert", ["-size", "320x240", `gradient:${color}`, "jpeg:-"]);
    await addPreview(access, studio, weddingId, WEDDING_PHOTOS[index].preview_path!, jpeg);
  }
  await addPhotos(studio, archivedId, [{ filename: "ARS_0847.JPG" }]);
  // Seven picks, saved out of album order.
  const picked = [8, 0, 2, 3, 4, 1, 5].map((i) => weddingPhotoIds[i]);
  await addSelections(access, weddingId, picked);

  empty = await newPhotographer(access);
  await addAlbums(empty, [{ title: "Yalnız taslak", status: "draft", sync_status: "idle" }]);
  mkdirSync(artifacts, { recursive: true });
});

afterEach(async () => {
  for (const page of openPages.splice(0)) await page.close();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

describe("RAW separation view in a browser", () => {
  it("offers only published, ready albums and shows the client's picks in album order", async () => {
    const page = await signIn(studio);
    await expect.poll(() => pill(page).textContent()).toBe("7 işlenecek ID");
    expect(await albumSelect(page).locator("option").allTextContents()).toEqual([
      "Albüm seçin",
      "Düğün · Ayşe & Can",
      "Arşiv · Müşteri",
      "Eski Nişan · Ece",
    ]);
    expect(await albumSelect(page).inputValue()).toBe(weddingId);
    await expect.poll(() => page.locator(".raw-selection-source h2").textContent()).toBe("Düğün");

    const webTab = page.getByRole("tab", { name: /Web galeri seçimi/ });
    expect(await webTab.getAttribute("aria-selected")).toBe("true");
    expect(await webTab.locator("b").textContent()).toBe("7");

    const strip = page.getByRole("region", { name: "Müşterinin seçtiği fotoğraflar" });
    expect(await strip.locator("header small").textContent()).toBe("7 kare · RAW taramasına aktarılacak");
    const tiles = strip.locator("figure");
    expect(await tiles.count()).toBe(6);
    expect(await tiles.locator("strong").allTextContents()).toEqual([
      "DSC_0001",
      "DSC_0002",
      "DSC_0847",
      "DSC_1847",
      "IMG_0094",
      "7E8A0101",
    ]);
    // A tile with a preview shows it lazily by its public address; others
    // show their place in the strip.
    const image = tiles.first().locator("img");
    expect(await image.getAttribute("src")).toBe(
      `${access.url.replace(/\/$/, "")}/storage/v1/object/public/gallery-cache/${CACHE}/previews/dsc%200001%3Fa.jpg`,
    );
    // The address really serves the preview.
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(320);
    expect(await image.getAttribute("loading")).toBe("lazy");
    expect(await image.getAttribute("alt")).toBe("DSC_0001.JPG");
    expect(await tiles.nth(1).getAttribute("title")).toBe("DSC_0002.JPG");
    expect(await tiles.nth(1).locator("span").textContent()).toBe("02");
    expect(await tiles.nth(2).locator("img").count()).toBe(1);

    const toggle = strip.getByRole("button");
    expect(await toggle.textContent()).toBe("Tümünü gör (7) ↓");
    await toggle.click();
    await expect.poll(() => tiles.count()).toBe(7);
    expect(await tiles.nth(6).locator("strong").textContent()).toBe("DSC_0007");
    expect(await strip.locator("> div").getAttribute("class")).toBe("expanded");
    expect(await toggle.textContent()).toBe("Daha az göster ↑");
    await toggle.click();
    await expect.poll(() => tiles.count()).toBe(6);

    // No plan yet: the counts wait for a scan.
    expect(await page.locator(".stats-row strong").allTextContents()).toEqual(["7", "—", "—"]);
    await page.screenshot({ path: join(artifacts, "rawview-browser-web.png"), fullPage: true });
  });

  it("refuses folder and image choice outside the desktop window", async () => {
    const page = await signIn(studio);
    await page.getByRole("button", { name: /Kaynak klasör seçin/ }).click();
    expect(await banner(page).textContent()).toBe("Klasör seçimi yalnızca masaüstü uygulamasında çalışır.");

    await page.getByRole("tab", { name: /Görselden ID oku/ }).click();
    await page.getByRole("button", { name: /Görsel seç ve ID’leri oku/ }).click();
    expect(await banner(page).textContent()).toBe("Görselden ID okuma yalnızca masaüstü uygulamasında çalışır.");
    // Nothing was chosen, nothing was read.
    expect(await page.locator(".raw-scan-row > span").textContent()).toBe(
      "Kâğıt fotoğrafı, WhatsApp ekran görüntüsü veya tarama · JPG, PNG, WEBP, HEIC, HEIF",
    );
    expect(await page.getByRole("button", { name: "Önce tara ve raporla" }).isDisabled()).toBe(true);
  });

  it("matches typed numbers against the album and shows what it could not decide", async () => {
    const page = await signIn(studio);
    await expect.poll(() => pill(page).textContent()).toBe("7 işlenecek ID");
    await page.getByRole("tab", { name: /Görselden ID oku/ }).click();
    expect(await page.locator(".manual-match-summary").count()).toBe(0);
    await manualBox(page).fill("847\n0847, 1847; 9999 img-0094 7e8a0101.jpg 12 847");

    const summary = page.locator(".manual-match-summary");
    expect(await summary.locator(".matched strong").textContent()).toBe("4");
    expect(await summary.locator(".missing strong").textContent()).toBe("1");
    expect(await summary.locator(".ambiguous strong").textContent()).toBe("1");
    expect(await summary.locator("span").allTextContents()).toEqual(["Eşleşen", "Bulunamayan", "Belirsiz"]);
    expect(await page.locator(".manual-ambiguities p").allTextContents()).toEqual(["847 → DSC_0847, DSC_1847"]);
    expect(await page.locator(".manual-missing").textContent()).toBe("Bulunamayan: 9999");
    const chips = page.getByRole("group", { name: "RAW taramasına aktarılacak eşleşmeler" });
    expect(await chips.locator("span").allTextContents()).toEqual(["DSC_0847", "DSC_1847", "IMG_0094", "7E8A0101"]);
    expect(await pill(page).textContent()).toBe("4 işlenecek ID");
    expect(await page.locator(".stats-row strong").first().textContent()).toBe("4");
    await page.screenshot({ path: join(artifacts, "rawview-browser-manual.png"), fullPage: true });

    // Back to web mode: the client's picks count again, the text stays.
    await page.getByRole("tab", { name: /Web galeri seçimi/ }).click();
    await expect.poll(() => pill(page).textContent()).toBe("7 işlenecek ID");
    await page.getByRole("tab", { name: /Görselden ID oku/ }).click();
    expect(await manualBox(page).inputValue()).toContain("9999");

    // Choosing the empty entry falls back to the newest album and empties the text.
    await albumSelect(page).selectOption("");
    await expect.poll(() => manualBox(page).inputValue()).toBe("");
    expect(await albumSelect(page).inputValue()).toBe(weddingId);

    // Another album: its own photos, no picks.
    await albumSelect(page).selectOption({ label: "Arşiv · Müşteri" });
    await expect.poll(() => page.locator(".raw-selection-source h2").textContent()).toBe("Arşiv");
    await manualBox(page).fill("847");
    // The album's photos arrive after its heading.
    await expect.poll(() => chips.locator("span").allTextContents()).toEqual(["ARS_0847"]);
    await page.getByRole("tab", { name: /Web galeri seçimi/ }).click();
    expect(await page.locator(".raw-manual-empty").textContent()).toBe(
      "Web galerisinden kaydedilmiş seçim bulunamadı.",
    );
    expect(await pill(page).textContent()).toBe("0 işlenecek ID");
  });

  it("reloads the picks on request without leaving the album", async () => {
    const page = await signIn(studio);
    await expect.poll(() => pill(page).textContent()).toBe("7 işlenecek ID");
    await addSelections(access, weddingId, [weddingPhotoIds[6]]);
    await page.getByRole("button", { name: "Seçimleri yenile" }).click();
    await expect.poll(() => pill(page).textContent()).toBe("8 işlenecek ID");
    expect(await albumSelect(page).inputValue()).toBe(weddingId);
  });

  it("has nothing to offer when no album is published and ready", async () => {
    const page = await signIn(empty);
    expect(await page.locator(".raw-selection-source h2").textContent()).toBe("Seçimli albüm bulunamadı");
    expect(await albumSelect(page).isDisabled()).toBe(true);
    expect(await albumSelect(page).locator("option").allTextContents()).toEqual(["Albüm seçin"]);
    expect(await page.getByRole("button", { name: "Seçimleri yenile" }).isDisabled()).toBe(true);
    expect(await pill(page).textContent()).toBe("0 işlenecek ID");
    expect(await page.locator(".raw-manual-empty").textContent()).toBe(
      "Web galerisinden kaydedilmiş seçim bulunamadı.",
    );
    await page.getByRole("tab", { name: /Görselden ID oku/ }).click();
    expect(await page.getByRole("button", { name: /Görsel seç ve ID’leri oku/ }).isDisabled()).toBe(true);
  });

  it("reads photo numbers with a live session token after the held one ran out unrefreshed", async () => {
    // A stand-in of the window's bridge: the dialog picks an image, and the
    // photo-number command answers as the native one does, by whether the
    // project still takes the token it was given.
    const withBridge = (page: Page) =>
      page.addInitScript(() => {
        const sent: string[] = [];
        Object.assign(window, {
          __MIRVO_DESKTOP__: true,
          __sentTokens: sent,
          __MIRVO_BRIDGE__: {
            async invoke(command: string, args: { supabaseUrl: string; publishableKey: string; accessToken: string }) {
              if (command === "plugin:dialog|open") return "/tmp/not.png";
              if (command !== "extract_photo_ids_with_gemini") throw `Command ${command} not found`;
              sent.push(args.accessToken);
              const user = await fetch(`${args.supabaseUrl}/auth/v1/user`, {
                headers: { apikey: args.publishableKey, Authorization: `Bearer ${args.accessToken}` },
              });
              if (!user.ok) throw "Mirvo oturumunuzun süresi dolmuş. Çıkış yapıp yeniden giriş yapın.";
              return { ids: ["0847"], model: "stand-in" };
            },
          },
        });
      });
    stack("config", "jwt-expiry", "10");
    try {
      const page = await signIn(studio, withBridge);
      await expect.poll(() => pill(page).textContent()).toMatch(/^\d+ işlenecek ID$/);
      const held = () =>
        page.evaluate(() => {
          const key = Object.keys(localStorage).find((name) => name.startsWith("sb-") && name.endsWith("-auth-token"));
          return JSON.parse(localStorage.getItem(key ?? "") ?? "null") as { access_token: string; expires_at: number };
        });
      // The window hidden (as when the machine sleeps): the client's timer
      // no longer refreshes the session, and the held token runs out.
      await page.evaluate(() => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      });
      const expired = await held();
      await expect.poll(async () => (await held()).expires_at * 1000 < Date.now(), { timeout: 20_000, interval: 250 }).toBe(true);
      expect((await held()).access_token).toBe(expired.access_token);

      await page.getByRole("tab", { name: /Görselden ID oku/ }).click();
      await page.getByRole("button", { name: /Görsel seç ve ID’leri oku/ }).click();
      const outcome = async () => ({
        numbers: await manualBox(page).inputValue(),
        error: (await banner(page).count()) > 0 ? await banner(page).textContent() : null,
      });
      await expect.poll(outcome).toEqual({ numbers: "0847", error: null });
      const sent = await page.evaluate(() => (window as unknown as { __sentTokens: string[] }).__sentTokens);
      expect(sent).toHaveLength(1);
      expect(sent[0]).not.toBe(expired.access_token);
    } finally {
      stack("config", "jwt-expiry", "3600");
    }
  });
});
