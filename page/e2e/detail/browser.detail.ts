// What the album screens and the settings show in a plain browser: connecting
// Google is refused there, so the album screens offer "Önce Drive'ı bağla";
// a stored connection is read back; the picks of an album that has left
// draft are followed and drawn.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript helpers shared with the window tests
import { insertAs, insertSelections, newUser } from "../../../tests/detail-e2e/cloud.mjs";
import { launchBrowser, servePage, type ServedPage, type StudioBrowser } from "../harness";
import { buildPage } from "../stack";

const artifacts = fileURLToPath(new URL("../../../tests/artifacts/", import.meta.url));
const settingsFile = process.env.MIRVO_DETAIL_SETTINGS ?? "";

interface User {
  email: string;
  password: string;
  id: string;
  token: string;
}

let outDir: string;
let served: ServedPage;
let studio: StudioBrowser;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  if (!settingsFile) throw new Error("MIRVO_DETAIL_SETTINGS names no build settings file");
  outDir = mkdtempSync(join(tmpdir(), "mirvo-detail-page-"));
  buildPage(outDir, settingsFile);
  served = await servePage(outDir);
  studio = await launchBrowser();
  mkdirSync(artifacts, { recursive: true });
});

afterAll(async () => {
  for (const context of contexts) await context.close();
  await studio?.close();
  await served?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

// A signed-in studio in a fresh profile, with local storage prepared first.
async function signedIn(user: User, storage: Record<string, string> = {}): Promise<Page> {
  const context = await studio.newContext();
  contexts.push(context);
  await context.addInitScript((values) => {
    if (sessionStorage.getItem("prepared")) return;
    sessionStorage.setItem("prepared", "1");
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
  }, storage);
  const page = await context.newPage();
  await page.goto(served.url);
  const heading = page.locator(".auth-form h2");
  await heading.waitFor();
  if ((await heading.textContent()) !== "Tekrar hoş geldiniz") await page.click(".auth-form .text-button");
  await page.fill("input[type=email]", user.email);
  await page.fill("input[type=password]", user.password);
  await page.click(".auth-submit");
  await page.locator(".app-shell").waitFor();
  return page;
}

async function openAlbum(page: Page, title: string) {
  await page.locator(".album-row-button", { hasText: title }).click();
  await expect.poll(() => page.locator(".topbar h1").textContent()).toBe(title);
}

const openSettings = (page: Page) => page.locator("nav button", { hasText: "Ayarlar" }).click();

async function draftAlbum(user: User, title: string): Promise<string> {
  const [row] = await insertAs(user, "albums", [
    { owner_id: user.id, title, customer_name: null, selection_limit: 0, selection_deadline: null, status: "draft", sync_status: "idle" },
  ]);
  return row.id;
}

describe("outside the desktop window", () => {
  it("refuses to connect Google with its message and stores nothing", async () => {
    const user = await newUser("browser");
    const page = await signedIn(user);
    await openSettings(page);
    await page.getByRole("button", { name: "Google Drive’a bağlan" }).click();
    await expect
      .poll(() => page.getByRole("alert").textContent())
      .toBe("Google Drive bağlantısı yalnızca Mirvo Studio masaüstü uygulamasında çalışır.");
    expect(await page.locator(".status-pill").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Google Drive’a bağlan" }).isEnabled()).toBe(true);
    expect(await page.locator(".oauth-notice").count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("mirvo:google-connection"))).toBeNull();
    await page.screenshot({ path: join(artifacts, "detail-browser-settings-refused.png") });
  });

  it("offers \"Önce Drive'ı bağla\" on an album, which leads to the settings", async () => {
    const user = await newUser("browser");
    await draftAlbum(user, "Taslak albüm");
    const page = await signedIn(user);
    await openAlbum(page, "Taslak albüm");
    expect(await page.locator(".album-source-card h2").textContent()).toBe("Drive klasörü seçilmedi");
    expect(await page.locator(".album-source-card p:not(.kicker)").textContent()).toBe(
      "Müşteriye göstereceğimiz JPG klasörünü Google Drive'dan seçin.",
    );
    expect(await page.locator(".album-info-grid strong").allTextContents()).toEqual(["—", "Limitsiz", "Henüz eşitlenmedi"]);
    // A draft: neither picks nor the lock, and no gallery card without a folder.
    expect(await page.locator(".selection-results-card, .oauth-notice, .gallery-publish-card").count()).toBe(0);
    await page.getByRole("button", { name: "Önce Drive'ı bağla" }).click();
    await expect.poll(() => page.locator(".topbar h1").textContent()).toBe("Bağlantılar");
  });

  it("treats a stored connection that is not JSON as none", async () => {
    const user = await newUser("browser");
    await draftAlbum(user, "Bozuk bağlantı");
    const page = await signedIn(user, { "mirvo:google-connection": "{not json" });
    await openAlbum(page, "Bozuk bağlantı");
    await page.getByRole("button", { name: "Önce Drive'ı bağla" }).waitFor();
    await openSettings(page);
    await page.getByRole("button", { name: "Google Drive’a bağlan" }).waitFor();
    expect(await page.locator(".status-pill").count()).toBe(0);
  });

  it("shows a stored connection without a name by its address, and the folder button on a draft", async () => {
    const user = await newUser("browser");
    await draftAlbum(user, "Bağlı taslak");
    const connection = { email: "uzun.bir.adres@example.com", displayName: null, scopes: ["openid"] };
    const page = await signedIn(user, { "mirvo:google-connection": JSON.stringify(connection) });
    await openSettings(page);
    await expect.poll(() => page.locator(".status-pill.connected").textContent()).toBe("Bağlı");
    expect(await page.locator(".connected-account strong").textContent()).toBe(connection.email);
    expect(await page.locator(".connected-account small").textContent()).toBe(connection.email);
    await page.getByRole("button", { name: "Yeniden bağla" }).click();
    await expect
      .poll(() => page.getByRole("alert").textContent())
      .toBe("Google Drive bağlantısı yalnızca Mirvo Studio masaüstü uygulamasında çalışır.");
    // The earlier connection stays.
    expect(await page.locator(".status-pill.connected").count()).toBe(1);
    await page.locator("nav button", { hasText: "Albümler" }).click();
    await openAlbum(page, "Bağlı taslak");
    expect(await page.getByRole("button", { name: "Drive klasörü seç" }).isEnabled()).toBe(true);
  });
});

describe("the share link", () => {
  it("is shown from local storage whatever the status, and copied to the clipboard", async () => {
    const user = await newUser("link");
    const id = await draftAlbum(user, "Bağlantılı");
    const link = "https://galeri.mirvo.test/g/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
    const page = await signedIn(user, { [`mirvo:share-link:${id}`]: link });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(served.url).origin });
    await openAlbum(page, "Bağlantılı");
    expect(await page.locator(".share-link-card h2").textContent()).toBe("Galeri hazır");
    expect(await page.locator(".share-link-card p:not(.kicker)").textContent()).toBe(link);
    await page.getByRole("button", { name: "Bağlantıyı kopyala" }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(link);
    // Nothing confirms the copy.
    expect(await page.locator(".error-banner, .form-message").count()).toBe(0);
  });
});

describe("the picks of an album that has left draft", () => {
  it("are drawn in sort order with tile numbers, for a completed selection without a limit", async () => {
    const user = await newUser("picks");
    const [album] = await insertAs(user, "albums", [
      {
        owner_id: user.id,
        title: "Tamamlanan",
        customer_name: "Ayşe Demir",
        selection_limit: 0,
        selection_deadline: null,
        status: "selection_completed",
        sync_status: "ready",
        drive_folder_id: "folder-1",
      },
    ]);
    const photos = await insertAs(
      user,
      "photos",
      Array.from({ length: 11 }, (_, i) => ({
        album_id: album.id,
        drive_file_id: `f${i}`,
        filename: `DSC_${String(i + 1).padStart(4, "0")} çekim #${i + 1}.JPG`,
        base_filename: `DSC_${String(i + 1).padStart(4, "0")}`,
        mime_type: "image/jpeg",
        size_bytes: 100,
        drive_modified_at: null,
        sort_order: i,
      })),
    );
    // Picked out of order; the grid follows sort_order.
    await insertSelections(album.id, [...photos].reverse().map((p: { id: string }) => p.id));
    const page = await signedIn(user);
    await openAlbum(page, "Tamamlanan");
    await expect.poll(() => page.locator(".selection-results-card h2").textContent()).toBe("11 fotoğraf seçildi");
    expect(await page.locator(".selection-results-card header p:not(.kicker)").textContent()).toBe(
      "11 seçim · Müşteri seçimi tamamladı",
    );
    expect(await page.locator(".selection-photo-placeholder").allTextContents()).toEqual(
      ["01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11"],
    );
    expect(await page.locator(".selection-photo-grid strong").first().textContent()).toBe("DSC_0001 çekim #1.JPG");
    expect(await page.locator(".oauth-notice strong").textContent()).toBe("Aktif albümün fotoğraf kaynağı kilitli");
    // Not a draft with a folder: the refresh card, no preparation card.
    expect(await page.locator(".gallery-publish-card h2").allTextContents()).toEqual(["Geçici dosyaları yenile"]);
    expect(await page.locator(".album-source-card p:not(.kicker)").textContent()).toBe(
      "11 fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.",
    );
    await page.screenshot({ path: join(artifacts, "detail-browser-picks.png"), fullPage: true });
  });

  it("are read every 4 seconds and on window focus, and no longer once the screen is left", async () => {
    const user = await newUser("poll");
    await insertAs(user, "albums", [
      { owner_id: user.id, title: "Takip", customer_name: null, selection_limit: 5, selection_deadline: null, status: "active", sync_status: "ready" },
    ]);
    const page = await signedIn(user);
    const reads: number[] = [];
    page.on("request", (request) => {
      if (request.url().includes("/rest/v1/selections")) reads.push(Date.now());
    });
    await openAlbum(page, "Takip");
    await expect.poll(() => page.locator(".selection-empty").textContent()).toBe("Müşteri henüz fotoğraf seçmedi.");
    const opened = Date.now();
    await page.waitForTimeout(8600);
    // The first load, then one every 4,000 ms.
    const since = reads.filter((at) => at >= opened - 2000).map((at) => at - reads[0]);
    expect(since.length, `reads at ${since.join(", ")} ms`).toBe(3);
    for (const [i, at] of since.entries()) expect(Math.abs(at - 4000 * i)).toBeLessThan(600);

    const beforeFocus = reads.length;
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => reads.length, { timeout: 1000 }).toBe(beforeFocus + 1);
    expect(await page.locator(".selection-results-card header p:not(.kicker)").textContent()).toBe(
      "0 / 5 seçim · Değişiklikler otomatik yenilenir",
    );

    await page.getByRole("button", { name: "← Albümlere dön" }).click();
    const left = reads.length;
    await page.waitForTimeout(4600);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(300);
    expect(reads.length).toBe(left);
  });
});
