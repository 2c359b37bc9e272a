// The built page in headless Chromium against the local cloud stack: sign-up
// and sign-in, the stored session, creating and listing albums, two users
// apart, and the stack going away.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, servePage, WINDOW_SIZE, type ServedPage, type StudioBrowser } from "./harness";
import { buildPage, stack, stackSettings, uniqueEmail } from "./stack";

const artifacts = fileURLToPath(new URL("../../tests/artifacts/", import.meta.url));
const PASSWORD = "parola-123";

let outDir: string;
let served: ServedPage;
let studio: StudioBrowser;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  stack("start");
  stack("config", "confirm-email", "off");
  outDir = mkdtempSync(join(tmpdir(), "mirvo-page-"));
  buildPage(outDir);
  served = await servePage(outDir);
  studio = await launchBrowser();
  mkdirSync(artifacts, { recursive: true });
});

afterAll(async () => {
  for (const context of contexts) await context.close();
  await studio?.close();
  await served?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
  stack("config", "confirm-email", "off");
});

async function openPage(): Promise<Page> {
  const context = await studio.newContext();
  contexts.push(context);
  const page = await context.newPage();
  await page.goto(served.url);
  return page;
}

async function fillAuth(page: Page, mode: "login" | "signup", email: string, password: string) {
  const heading = page.locator(".auth-form h2");
  const wanted = mode === "login" ? "Tekrar hoş geldiniz" : "Stüdyo hesabınızı oluşturun";
  await heading.waitFor();
  if ((await heading.textContent()) !== wanted) await page.click(".auth-form .text-button");
  await expect.poll(() => heading.textContent()).toBe(wanted);
  await page.fill("input[type=email]", email);
  await page.fill("input[type=password]", password);
  await page.click(".auth-submit");
}

async function signUp(page: Page, email: string): Promise<void> {
  await fillAuth(page, "signup", email, PASSWORD);
  await page.locator(".app-shell").waitFor();
}

async function authMessage(page: Page, kind: "error" | "success"): Promise<string> {
  const box = page.locator(`.form-message.${kind}`);
  await box.waitFor();
  return (await box.textContent()) ?? "";
}

interface AlbumInput {
  title: string;
  customer?: string;
  limit?: string;
  day?: string;
}

async function createAlbum(page: Page, album: AlbumInput): Promise<void> {
  const rowsBefore = await page.locator(".album-row").count();
  await page.click(".top-action");
  await page.locator(".create-album-card").waitFor();
  await page.fill("input[name=title]", album.title);
  if (album.customer !== undefined) await page.fill("input[name=customerName]", album.customer);
  if (album.limit !== undefined) await page.fill("input[name=selectionLimit]", album.limit);
  if (album.day !== undefined) await page.fill("input[name=selectionDeadline]", album.day);
  await page.click(".dialog-actions .primary-button");
  await page.locator(".desktop-modal").waitFor({ state: "detached" });
  await expect.poll(() => page.locator(".album-row").count()).toBe(rowsBefore + 1);
}

async function rowTexts(page: Page): Promise<string[][]> {
  return page
    .locator(".album-row")
    .evaluateAll((rows) => rows.map((row) => Array.from(row.children, (cell) => (cell as HTMLElement).innerText)));
}

// What the project holds for the signed-in user, read with the page's session.
async function storedAlbums(page: Page): Promise<Record<string, unknown>[]> {
  const { cloudProjectUrl, cloudPublishableKey } = stackSettings();
  return page.evaluate(
    async ({ url, key }) => {
      const entry = Object.keys(localStorage).find((name) => name.startsWith("sb-") && name.endsWith("-auth-token"));
      const session = JSON.parse(localStorage.getItem(entry ?? "") ?? "null");
      const reply = await fetch(`${url}/rest/v1/albums?select=title,customer_name,selection_limit,selection_deadline,status,sync_status&order=created_at.desc`, {
        headers: { apikey: key, authorization: `Bearer ${session.access_token}` },
      });
      return reply.json();
    },
    { url: cloudProjectUrl, key: cloudPublishableKey },
  );
}

function today(page: Page): Promise<string> {
  return page.evaluate(() =>
    new Date().toLocaleDateString("tr-TR", { day: "2-digit", month: "short", year: "numeric" }),
  );
}

describe("start-up", () => {
  it("shows only the configuration notice when the build has no publishable key", async () => {
    const folder = mkdtempSync(join(tmpdir(), "mirvo-unconfigured-"));
    try {
      const overrides = join(folder, "settings.json");
      writeFileSync(overrides, JSON.stringify({ ...stackSettings(), cloudPublishableKey: "" }));
      buildPage(join(folder, "dist"), overrides);
      const unconfigured = await servePage(join(folder, "dist"));
      try {
        const context = await studio.newContext();
        contexts.push(context);
        const page = await context.newPage();
        const elsewhere: string[] = [];
        page.on("request", (request) => {
          if (!request.url().startsWith(unconfigured.url)) elsewhere.push(request.url());
        });
        await page.goto(unconfigured.url);
        await page.locator(".loading-screen h1").waitFor();
        expect(await page.locator(".loading-screen h1").textContent()).toBe("Supabase bağlantısı gerekli");
        const notice = await page.locator(".loading-screen p").textContent();
        expect(notice).toContain("cloudPublishableKey");
        // The file a build's own settings go in, not the committed defaults.
        expect(notice).toContain("build-settings.local.json");
        expect(await page.locator(".studio-mark.large").textContent()).toBe("M");
        await page.waitForTimeout(500);
        expect(await page.locator(".loading-screen h1").count()).toBe(1);
        expect(elsewhere).toEqual([]);
      } finally {
        await unconfigured.close();
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("sign-in and sign-up", () => {
  it("stops a 5-character password in the form before any call", async () => {
    const page = await openPage();
    await page.locator(".auth-form").waitFor();
    await page.screenshot({ path: join(artifacts, "sign-in.png") });
    const authCalls: string[] = [];
    page.on("request", (request) => {
      if (request.url().includes("/auth/v1/")) authCalls.push(request.url());
    });
    await fillAuth(page, "login", "kisa@studio.test", "12345");
    expect(await page.locator("input[type=password]").evaluate((input: HTMLInputElement) => input.validity.tooShort)).toBe(true);
    await page.waitForTimeout(300);
    expect(authCalls).toEqual([]);
    expect(await page.locator(".form-message").count()).toBe(0);
  });

  it("opens the studio at once for a sign-up without address confirmation, and again after a reload", async () => {
    const page = await openPage();
    const email = uniqueEmail("ayse");
    await signUp(page, email);
    await page.locator(".empty-state h2", { hasText: "Henüz albüm oluşturmadınız" }).waitFor();
    expect(await page.locator(".account strong").textContent()).toBe(email.split("@")[0]);
    expect(await page.locator(".account > span").textContent()).toBe("AY");
    await page.screenshot({ path: join(artifacts, "albums-empty.png") });

    // The stored session reopens the studio; the sign-in form never shows.
    await page.addInitScript(() => {
      new MutationObserver(() => {
        if (document.querySelector(".auth-form")) (window as unknown as { sawSignIn: boolean }).sawSignIn = true;
      }).observe(document, { childList: true, subtree: true });
    });
    await page.reload();
    await page.locator(".app-shell").waitFor();
    await page.locator(".empty-state h2", { hasText: "Henüz albüm oluşturmadınız" }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { sawSignIn?: boolean }).sawSignIn ?? false)).toBe(false);

    // Signing out brings back an empty sign-in form; the session is gone.
    await page.click(".signout-button");
    await page.locator(".auth-form").waitFor();
    expect(await page.inputValue("input[type=email]")).toBe("");
    expect(await page.locator(".auth-form h2").textContent()).toBe("Tekrar hoş geldiniz");
    await page.reload();
    await page.locator(".auth-form").waitFor();

    // Known address, wrong password.
    await fillAuth(page, "signup", email, PASSWORD);
    expect(await authMessage(page, "error")).toBe("Bu e-posta adresi zaten kayıtlı.");
    await fillAuth(page, "login", email, "yanlis-parola");
    expect(await authMessage(page, "error")).toBe("E-posta veya parola hatalı.");
    // Switching the mode clears the error.
    await page.click(".auth-form .text-button");
    expect(await page.locator(".form-message").count()).toBe(0);
    await fillAuth(page, "login", email, PASSWORD);
    await page.locator(".app-shell").waitFor();
  });

  it("asks for the confirmation when the project wants it, then signs in once confirmed", async () => {
    stack("config", "confirm-email", "on");
    try {
      const page = await openPage();
      const email = uniqueEmail("onay");
      await fillAuth(page, "signup", email, PASSWORD);
      expect(await authMessage(page, "success")).toBe(
        "Hesap oluşturuldu. Doğrulama e-postasındaki bağlantıyı açın, ardından giriş yapın.",
      );
      expect(await page.locator(".auth-form h2").textContent()).toBe("Tekrar hoş geldiniz");
      expect(await page.inputValue("input[type=email]")).toBe(email);
      expect(await page.inputValue("input[type=password]")).toBe(PASSWORD);

      await page.click(".auth-submit");
      expect(await authMessage(page, "error")).toBe("Önce e-posta adresinizi doğrulayın.");
      expect(await page.locator(".form-message.success").count()).toBe(0);

      stack("confirm", email);
      await page.click(".auth-submit");
      await page.locator(".app-shell").waitFor();

      // The project answers a sign-up of the now confirmed address as if it
      // were new, with a user that has no identities: the address is known.
      await page.click(".signout-button");
      await fillAuth(page, "signup", email, "baska-parola");
      expect(await authMessage(page, "error")).toBe("Bu e-posta adresi zaten kayıtlı.");
      expect(await page.locator(".form-message.success").count()).toBe(0);
      expect(await page.locator(".auth-form h2").textContent()).toBe("Stüdyo hesabınızı oluşturun");
    } finally {
      stack("config", "confirm-email", "off");
    }
  });
});

describe("albums", () => {
  let page: Page;
  let otherPage: Page;

  it("lists new albums first as drafts with their limit, customer and today's date", async () => {
    page = await openPage();
    await signUp(page, uniqueEmail("fotograf"));
    await page.locator(".empty-state").waitFor();

    await page.click(".top-action");
    await page.locator(".create-album-card").waitFor();
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).name)).toBe("title");
    expect(await page.inputValue("input[name=selectionLimit]")).toBe("30");
    await page.screenshot({ path: join(artifacts, "new-album.png") });
    // Neither a key nor a click beside the card closes it.
    await page.keyboard.press("Escape");
    await page.mouse.click(12, 12);
    expect(await page.locator(".create-album-card").isVisible()).toBe(true);
    // A limit below 1 cannot be sent.
    await page.fill("input[name=title]", "Sıfır");
    await page.fill("input[name=selectionLimit]", "0");
    await page.click(".dialog-actions .primary-button");
    expect(await page.locator("input[name=selectionLimit]").evaluate((input: HTMLInputElement) => input.validity.rangeUnderflow)).toBe(true);
    await page.click(".dialog-actions .secondary-button");
    await page.locator(".desktop-modal").waitFor({ state: "detached" });
    expect(await page.locator(".album-row").count()).toBe(0);

    await createAlbum(page, { title: "  Elif & Kerem Düğün ", customer: "   " });
    await createAlbum(page, { title: "ışık çekimi", customer: " Deniz Aydın ", limit: "", day: "2026-12-31" });
    await createAlbum(page, { title: "Nişan", customer: "Can", limit: "120" });

    const date = await today(page);
    expect(await rowTexts(page)).toEqual([
      ["N", "Nişan\nCan", "TASLAK", "120 fotoğraf", date],
      ["I", "ışık çekimi\nDeniz Aydın", "TASLAK", "Limitsiz", date],
      ["E", "Elif & Kerem Düğün\nMüşteri adı eklenmedi", "TASLAK", "30 fotoğraf", date],
    ]);
    expect(await page.locator(".overview-strip strong").allTextContents()).toEqual(["3", "0", "0"]);
    expect(await storedAlbums(page)).toEqual([
      { title: "Nişan", customer_name: "Can", selection_limit: 120, selection_deadline: null, status: "draft", sync_status: "idle" },
      {
        title: "ışık çekimi",
        customer_name: "Deniz Aydın",
        selection_limit: null,
        // 23:59:59 in Istanbul (UTC+3), the browser's zone.
        selection_deadline: expect.stringMatching(/^2026-12-31T20:59:59(\.0+)?(Z|\+00:00)$/),
        status: "draft",
        sync_status: "idle",
      },
      { title: "Elif & Kerem Düğün", customer_name: null, selection_limit: 30, selection_deadline: null, status: "draft", sync_status: "idle" },
    ]);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(artifacts, "albums-list.png") });

    // At most 1000 pixels wide: a narrower sidebar and no date column.
    const layout = () =>
      page.evaluate(() => ({
        sidebar: document.querySelector(".sidebar")!.getBoundingClientRect().width,
        dateShown: getComputedStyle(document.querySelector(".album-row > :last-child")!).display !== "none",
        headingShown: getComputedStyle(document.querySelector(".list-heading > :last-child")!).display !== "none",
      }));
    expect(await layout()).toEqual({ sidebar: 246, dateShown: true, headingShown: true });
    await page.setViewportSize({ width: 990, height: 780 });
    expect(await layout()).toEqual({ sidebar: 224, dateShown: false, headingShown: false });
    await page.screenshot({ path: join(artifacts, "albums-list-990.png") });
    await page.setViewportSize({ width: 1180, height: 780 });

    // Opening a row shows that album; the way back shows the list again.
    await page.locator(".album-row", { hasText: "Nişan" }).click();
    expect(await page.locator(".album-detail-workspace h1").textContent()).toBe("Nişan");
    await page.click("nav button:has-text('RAW ayırma')");
    await page.click("nav button:has-text('Albümler')");
    expect(await page.locator(".album-detail-workspace h1").textContent()).toBe("Nişan");
    await page.click(".back-button");
    await page.locator(".album-list").waitFor();
  });

  it("lines the heading up with the row columns at every window width, nothing cut", async () => {
    const widths = [980, 1001, 1050, 1100, 1119, 1180, 1440, 1920];
    for (const width of widths) {
      await page.setViewportSize({ width, height: 780 });
      const measured = await page.evaluate(() => {
        const list = document.querySelector(".album-list")!.getBoundingClientRect();
        const shown = (element: Element) => getComputedStyle(element).display !== "none";
        const heading = Array.from(document.querySelector(".list-heading")!.children).filter(shown);
        // The row's cells after its avatar, one under each heading label.
        const cells = Array.from(document.querySelector(".album-row")!.children).slice(1).filter(shown);
        return {
          headingLeft: heading.map((label) => Math.round(label.getBoundingClientRect().left)),
          rowLeft: cells.map((cell) => Math.round(cell.getBoundingClientRect().left)),
          cut: heading
            .filter((label) => label.scrollWidth > label.clientWidth || label.getBoundingClientRect().right > list.right)
            .map((label) => label.textContent),
          rowsInside: Array.from(document.querySelectorAll(".album-row > *")).every(
            (cell) => !shown(cell) || cell.getBoundingClientRect().right <= list.right,
          ),
        };
      });
      expect({ width, ...measured }).toEqual({
        width,
        headingLeft: measured.rowLeft,
        rowLeft: measured.rowLeft,
        cut: [],
        rowsInside: true,
      });
      expect(measured.rowLeft).toHaveLength(width <= 1000 ? 3 : 4);
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(artifacts, `albums-list-columns-${width}.png`) });
    }
    await page.setViewportSize(WINDOW_SIZE);
  });

  it("closes a cancelled dialog for good: a late insert answer leaves the reopened one alone", async () => {
    // The project answers this one insert late.
    let release!: () => void;
    const answered = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/rest/v1/albums*", async (route) => {
      if (route.request().method() !== "POST") return route.fallback();
      await answered;
      await route.fallback();
    });
    try {
      await page.click(".top-action");
      await page.fill("input[name=title]", "Geç gelen");
      await page.click(".dialog-actions .primary-button");
      expect(await page.locator(".dialog-actions .primary-button").textContent()).toBe("Kaydediliyor…");
      await page.click(".dialog-actions .secondary-button");
      await page.locator(".desktop-modal").waitFor({ state: "detached" });

      await page.click(".top-action");
      await page.fill("input[name=title]", "Yeni yazılan");
      await page.unroute("**/rest/v1/albums*");
      release();
      // The first insert lands: the list shows it, the new dialog stays as typed.
      await page.locator(".album-row", { hasText: "Geç gelen" }).waitFor();
      await page.waitForTimeout(300);
      expect(await page.locator(".create-album-card").isVisible()).toBe(true);
      expect(await page.inputValue("input[name=title]")).toBe("Yeni yazılan");
      expect(await page.locator(".dialog-actions .primary-button").textContent()).toBe("Albümü oluştur");
      await page.click(".dialog-actions .secondary-button");
      await page.locator(".desktop-modal").waitFor({ state: "detached" });
    } finally {
      release();
      await page.unroute("**/rest/v1/albums*");
    }
  });

  it("shows each user only their own albums", async () => {
    otherPage = await openPage();
    await signUp(otherPage, uniqueEmail("baska"));
    await otherPage.locator(".empty-state h2", { hasText: "Henüz albüm oluşturmadınız" }).waitFor();
    await createAlbum(otherPage, { title: "Başka stüdyo" });
    // A name of blanks passes the form and is stored empty.
    await createAlbum(otherPage, { title: "   " });
    const otherRows = await rowTexts(otherPage);
    expect(await otherPage.locator(".album-title strong").first().textContent()).toBe("");
    expect(otherRows.map((row) => row.slice(0, 2))).toEqual([
      ["", "Müşteri adı eklenmedi"],
      ["B", "Başka stüdyo\nMüşteri adı eklenmedi"],
    ]);

    await page.reload();
    await page.locator(".album-row").first().waitFor();
    expect((await rowTexts(page)).map((row) => row[1].split("\n")[0])).toEqual([
      "Geç gelen",
      "Nişan",
      "ışık çekimi",
      "Elif & Kerem Düğün",
    ]);
  });

  it("shows a list it could not read as a failure, never as an empty one, and reads it again on focus", async () => {
    stack("stop");
    try {
      await page.reload();
      const banner = page.locator(".error-banner[role=alert]");
      await banner.waitFor({ timeout: 30_000 });
      expect(await banner.textContent()).toMatch(/^Supabase bağlantı hatası: \S/);
      // Nothing is known of the albums: no empty-list notice and no counts.
      await page.locator(".empty-state").waitFor({ state: "detached" });
      expect(await page.locator(".overview-strip strong").allTextContents()).toEqual(["—", "—", "—"]);
      expect(await page.locator("main").textContent()).not.toContain("Henüz albüm oluşturmadınız");
      await page.screenshot({ path: join(artifacts, "albums-load-error.png") });
    } finally {
      stack("start");
    }
    // The photographer comes back to the window: the list is read again.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator(".album-row").first().waitFor();
    expect(await page.locator(".error-banner").count()).toBe(0);
    expect(await page.locator(".overview-strip strong").first().textContent()).toBe(String(await page.locator(".album-row").count()));
  });

  it("reads a list it could not read again when the photographer comes back to the album view", async () => {
    stack("stop");
    try {
      await page.reload();
      await page.locator(".error-banner[role=alert]").waitFor({ timeout: 30_000 });
    } finally {
      stack("start");
    }
    await page.click(".sidebar nav button:has-text('RAW ayırma')");
    await page.click(".sidebar nav button:has-text('Albümler')");
    await page.locator(".album-row").first().waitFor();
    expect(await page.locator(".error-banner").count()).toBe(0);
  });

  it("signs out on this machine even when the project cannot be reached", async () => {
    const signedIn = await openPage();
    await signUp(signedIn, uniqueEmail("cikis"));
    await signedIn.locator(".empty-state").waitFor();
    const sessionKeys = () => signedIn.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("sb-")));
    expect(await sessionKeys()).toHaveLength(1);
    stack("stop");
    try {
      // The revoke cannot reach the project; the session goes all the same.
      await signedIn.click(".signout-button");
      await signedIn.locator(".auth-form").waitFor({ timeout: 10_000 });
      expect(await sessionKeys()).toEqual([]);
      await signedIn.reload();
      await signedIn.locator(".auth-form").waitFor();
      expect(await signedIn.locator(".app-shell").count()).toBe(0);
    } finally {
      stack("start");
    }
  });
});
