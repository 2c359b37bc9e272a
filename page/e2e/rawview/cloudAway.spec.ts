// The RAW view when the studio starts while the cloud project cannot be
// reached (the local stack stopped): the album list that could not be read is
// shown as a failure, never as "no album with picks", and is read again when
// the photographer comes back to the window once the project answers.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, RAW_VIEW_SIZE, servePage, type ServedPage, type StudioBrowser } from "../harness";
import { buildPage, readStackAccess, stack } from "../stack";
import { addAlbums, addPhotos, addSelections, newPhotographer, type Photographer } from "./support/stack";

let dist: string;
let server: ServedPage;
let browser: StudioBrowser;
let owner: Photographer;
let page: Page;

beforeAll(async () => {
  const access = readStackAccess();
  dist = buildPage();
  server = await servePage(dist);
  browser = await launchBrowser({ viewport: RAW_VIEW_SIZE });
  owner = await newPhotographer(access);
  const [albumId] = await addAlbums(owner, [{ title: "Bulut Düğünü", customer_name: "Ada", status: "active", sync_status: "ready" }]);
  const photoIds = await addPhotos(owner, albumId, [{ filename: "A_001.JPG" }, { filename: "A_002.JPG" }, { filename: "A_003.JPG" }]);
  await addSelections(access, albumId, [photoIds[0], photoIds[2]]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

describe("the RAW view started while the cloud is away", () => {
  it("shows the failed album list as an error, then the album's picks once the window is focused again", async () => {
    page = await browser.newPage();
    await page.goto(server.url);
    await page.locator('input[name="email"]').fill(owner.email);
    await page.locator('input[name="password"]').fill(owner.password);
    await page.getByRole("button", { name: "Giriş yap" }).click();
    await page.locator(".album-row").first().waitFor();

    stack("stop");
    try {
      // The stored session opens the studio; its album list cannot be read.
      await page.reload();
      await page.locator(".error-banner[role=alert]").waitFor({ timeout: 30_000 });
      await page.getByRole("button", { name: /RAW ayırma/ }).click();
      const alert = page.locator("main .error-banner[role=alert]");
      await alert.waitFor({ timeout: 30_000 });
      expect(await alert.textContent()).toMatch(/^Supabase bağlantı hatası: \S/);
      const shown = (await page.locator("main").textContent()) ?? "";
      expect(shown).not.toContain("Seçimli albüm bulunamadı");
      expect(shown).not.toContain("Web galerisinden kaydedilmiş seçim bulunamadı.");
    } finally {
      stack("start");
    }

    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator(".raw-selection-source h2", { hasText: "Bulut Düğünü" }).waitFor({ timeout: 15_000 });
    await page.locator(".topbar .status-pill", { hasText: "2 işlenecek ID" }).waitFor();
    expect(await page.locator(".error-banner").count()).toBe(0);
  });
});
