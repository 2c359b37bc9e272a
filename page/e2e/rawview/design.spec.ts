// The studio's layout with long texts at the two window widths it is laid
// out for, measured in headless Chromium: long titles beside their status,
// Turkish marks on wrapped headings, long error texts inside their boxes and
// the small copy of folder paths and the Drive search.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, RAW_VIEW_SIZE, servePage, type ServedPage, type StudioBrowser } from "../harness";
import { buildPage, readStackAccess } from "../stack";
import { addAlbums, addPhotos, addSelections, newPhotographer, type Photographer } from "./support/stack";

const LONG_TITLE = "Şükrü & Çağla İğneada Kır Düğünü — Nişan, Kına, Gelin Alma ve Düğün Günü Çekimleri";
const DRAFT_TITLE = "Gülşen & İsmail Çeşme Düğünü";
// The text of a refused Drive listing: one word as long as its address.
const LISTING_FAILURE =
  "Google Drive listesi alınamadı: HTTP 403 https://www.googleapis.com/drive/v3/files?q=%27root%27%20in%20parents%20and%20mimeType%3D%27application%2Fvnd.google-apps.folder%27%20and%20trashed%3Dfalse&fields=nextPageToken%2Cfiles(id%2Cname%2CmodifiedTime%2Cparents)&pageSize=1000&orderBy=name_natural";
const LONG_PATH = "/media/fotograf/KARTLAR/2026-06-14_Sukru-Cagla_Igneada_Kir-Dugunu/DCIM/100CANON/RAW-yedek";

let dist: string;
let server: ServedPage;
let browser: StudioBrowser;
let owner: Photographer;

beforeAll(async () => {
  const access = readStackAccess();
  dist = buildPage();
  server = await servePage(dist);
  browser = await launchBrowser({ viewport: RAW_VIEW_SIZE });
  owner = await newPhotographer(access);
  const [longId] = await addAlbums(owner, [
    { title: LONG_TITLE, customer_name: "Şükrü Güneş", status: "active", sync_status: "ready" },
    { title: DRAFT_TITLE, customer_name: "Gülşen", status: "draft", sync_status: "idle" },
  ]);
  const photos = await addPhotos(owner, longId, [{ filename: "SC_0001.JPG" }]);
  await addSelections(access, longId, photos);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

// Signed in at the given width, with a stored Google connection and a
// stand-in desktop bridge: Drive refuses its listing, the folder dialog
// answers a long path.
async function studioAt(width: number): Promise<Page> {
  const page = await browser.newPage();
  await page.setViewportSize({ width, height: 800 });
  await page.addInitScript(
    ({ failure, path }) => {
      localStorage.setItem("mirvo:google-connection", JSON.stringify({ email: "foto@example.com", displayName: null, scopes: [] }));
      Object.defineProperty(window, "__MIRVO_DESKTOP__", { value: true });
      Object.defineProperty(window, "__MIRVO_BRIDGE__", {
        value: {
          invoke: async (command: string) => {
            if (command === "list_google_drive_folders") throw failure;
            if (command === "plugin:dialog|open") return path;
            throw `Command ${command} not found`;
          },
        },
      });
    },
    { failure: LISTING_FAILURE, path: LONG_PATH },
  );
  await page.goto(server.url);
  await page.locator('input[name="email"]').fill(owner.email);
  await page.locator('input[name="password"]').fill(owner.password);
  await page.getByRole("button", { name: "Giriş yap" }).click();
  await page.locator(".album-row").first().waitFor();
  return page;
}

// Lines an element's text takes, counted from the boxes of its text.
function lineCount(page: Page, selector: string): Promise<number> {
  return page.locator(selector).first().evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const tops = new Set(Array.from(range.getClientRects(), (box) => Math.round(box.top)));
    return tops.size;
  });
}

// Whether an element's content stays inside it and inside `within`.
function overflow(page: Page, selector: string, within: string) {
  return page.locator(selector).first().evaluate((element, within) => {
    const outer = element.closest(within)!.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(element);
    const text = range.getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return {
      scrolls: element.scrollWidth > element.clientWidth,
      outOfBox: text.right > box.right + 0.5,
      outOfDialog: box.right > outer.right + 0.5,
    };
  }, within);
}

async function openPicker(width: number): Promise<Page> {
  const page = await studioAt(width);
  await page.locator(`.album-row:has-text("${DRAFT_TITLE}")`).click();
  await page.getByRole("button", { name: "Drive klasörü seç" }).click();
  await page.locator(".drive-folder-card .form-message.error").waitFor();
  return page;
}

describe.each([1280, 1024])("at %i px", (width) => {
  it("gives a long album title the list's free space and keeps its status pill on one line", async () => {
    const page = await studioAt(width);
    const row = `.album-row:has-text("${LONG_TITLE.slice(0, 20)}")`;
    expect(await lineCount(page, `${row} .album-title strong`)).toBeLessThanOrEqual(3);
    expect(await lineCount(page, `${row} .album-status`)).toBe(1);
    await page.context().close();
  });

  it("keeps the status pill on one line beside the album's long heading", async () => {
    const page = await studioAt(width);
    await page.locator(`.album-row:has-text("${LONG_TITLE.slice(0, 20)}")`).click();
    await page.locator(".topbar h1", { hasText: LONG_TITLE }).waitFor();
    expect(await lineCount(page, ".topbar .album-status")).toBe(1);
    await page.context().close();
  });

  it("gives the wrapped heading's lines room for the Turkish marks above and below", async () => {
    const page = await studioAt(width);
    await page.locator(`.album-row:has-text("${LONG_TITLE.slice(0, 20)}")`).click();
    await page.locator(".topbar h1", { hasText: LONG_TITLE }).waitFor();
    expect(await lineCount(page, ".topbar h1")).toBeGreaterThan(1);
    // The tallest marks above (İ Ğ Ş Ü) and below (ş ç ğ Ç) of this face at
    // this size fit one line's height, so they never touch the next line's.
    const heading = await page.locator(".topbar h1").evaluate((h1) => {
      const style = getComputedStyle(h1);
      const context = document.createElement("canvas").getContext("2d")!;
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const above = Math.max(...["İ", "Ğ", "Ş", "Ü"].map((c) => context.measureText(c).actualBoundingBoxAscent));
      const below = Math.max(...["ş", "ç", "ğ", "Ç"].map((c) => context.measureText(c).actualBoundingBoxDescent));
      return { lineHeight: parseFloat(style.lineHeight), ink: Math.ceil(above + below) };
    });
    expect(heading.lineHeight).toBeGreaterThan(heading.ink);
    await page.context().close();
  });

  it("keeps a long Drive error inside its message box and the dialog", async () => {
    const page = await openPicker(width);
    expect(await overflow(page, ".drive-folder-card .form-message", ".drive-folder-card")).toEqual({
      scrolls: false,
      outOfBox: false,
      outOfDialog: false,
    });
    await page.context().close();
  });

  it("sets the Drive search field in the dialog's small copy", async () => {
    const page = await openPicker(width);
    const size = await page.locator(".folder-search").evaluate((input) => parseFloat(getComputedStyle(input).fontSize));
    expect(size).toBeGreaterThanOrEqual(10);
    expect(size).toBeLessThanOrEqual(13);
    await page.context().close();
  });

  it("sets a chosen folder's path in the card's small copy", async () => {
    const page = await studioAt(width);
    await page.getByRole("button", { name: /RAW ayırma/ }).click();
    await page.locator(".directory-button").first().click();
    await page.locator(".directory-button span", { hasText: LONG_PATH }).waitFor();
    const size = await page.locator(".directory-button span").first().evaluate((span) => parseFloat(getComputedStyle(span).fontSize));
    expect(size).toBeGreaterThanOrEqual(10);
    expect(size).toBeLessThanOrEqual(13);
    await page.context().close();
  });
});
