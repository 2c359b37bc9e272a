// How the studio's screens behave around what they show, in headless
// Chromium against the local cloud stack: names from outside that carry
// direction overrides, preview paths that would leave the bucket, the
// keyboard under a modal dialog, where a view opens, and buttons that hold
// their labels at both window sizes.
import { randomBytes } from "node:crypto";
import { rmSync } from "node:fs";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, RAW_VIEW_SIZE, servePage, type ServedPage, type StudioBrowser } from "../harness";
import { buildPage, readStackAccess, type StackAccess } from "../stack";
import { addAlbums, addPhotos, addSelections, newPhotographer, type Photographer } from "./support/stack";

// A file name that reads "IMG_0001exe.jpg" where its override is let run on.
const HOSTILE = "IMG_0001\u202Egpj.exe";
const HOSTILE_FOLDER = "Seçki \u202Egpj.exe";
const DOTTED_PREVIEW = "../../../rest/v1/albums?select=id";
// Picks of the album taller than a few windows.
const WEDDING_PICKS = 120;

let access: StackAccess;
let dist: string;
let server: ServedPage;
let browser: StudioBrowser;
let studio: Photographer;
let hostileAlbumId: string;
const openPages: Page[] = [];

beforeAll(async () => {
  access = readStackAccess();
  dist = buildPage();
  server = await servePage(dist);
  browser = await launchBrowser({ viewport: RAW_VIEW_SIZE });
  studio = await newPhotographer(access);
  const [weddingId, , hostileId] = await addAlbums(studio, [
    { title: "Kalabalık Düğün", customer_name: "Ece", status: "active", sync_status: "ready" },
    // A long entry widens the album list of the RAW view's card.
    {
      title: "Elif & Kerem Düğün — Kapadokya Balon, Nikâh ve Kına Çekimleri",
      customer_name: "Elif Yıldız & Kerem Aydın",
      status: "active",
      sync_status: "ready",
    },
    { title: HOSTILE, customer_name: HOSTILE, status: "active", sync_status: "ready" },
  ]);
  hostileAlbumId = hostileId;
  // Enough picks for an album page taller than the window, each with a
  // preview path (the pictures themselves are not needed here).
  const cache = randomBytes(32).toString("hex");
  const wedding = await addPhotos(
    studio,
    weddingId,
    Array.from({ length: WEDDING_PICKS }, (_, i) => ({
      filename: `DSC_${String(i).padStart(4, "0")}.JPG`,
      preview_path: `${cache}/previews/w-${i}.jpg`,
    })),
  );
  await addSelections(access, weddingId, wedding);
  const hostile = await addPhotos(studio, hostileId, [
    { filename: HOSTILE, preview_path: DOTTED_PREVIEW },
    { filename: "ABC_01gpj.JPG", preview_path: `${cache}/previews/./abc.jpg` },
    { filename: "DSC_0002.JPG" },
  ]);
  await addSelections(access, hostileId, hostile);
});

afterEach(async () => {
  // The whole context, so nothing of it is left closing when the browser goes.
  for (const page of openPages.splice(0)) await page.context().close();
});

afterAll(async () => {
  await shared?.context().close();
  await browser?.close();
  await server?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

// The signed-in studio most tests share: signed in once, then opened afresh
// (the session stays in its local storage) at the default size.
let shared: Page | undefined;
async function studioPage(): Promise<Page> {
  if (!shared) {
    shared = await signIn({}, false, false);
  } else {
    await shared.setViewportSize({ width: 1280, height: 900 });
    await shared.goto(server.url);
    await shared.locator(".album-row").first().waitFor();
  }
  return shared;
}

// A signed-in studio; local storage and a stand-in bridge are prepared
// before the page's scripts run.
async function signIn(storage: Record<string, string> = {}, bridge = false, own = true): Promise<Page> {
  const page = await browser.newPage();
  if (own) openPages.push(page);
  await page.addInitScript(
    ({ values, bridge, folder }) => {
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
      if (!bridge) return;
      const folders = [{ id: "f1", name: folder, modifiedTime: null, parents: ["root"] }];
      Object.defineProperty(window, "__MIRVO_DESKTOP__", { value: true });
      Object.defineProperty(window, "__MIRVO_BRIDGE__", {
        value: {
          invoke: async (command: string, args: { selectedBaseFilenames?: string[] }) => {
            if (command === "list_google_drive_folders") return folders;
            if (command === "plugin:dialog|open") return `/kartlar/${folder}`;
            // Every pick found, and one name each that the card holds twice
            // or not at all, all with the override.
            if (command === "scan_raws") {
              return {
                matches: (args.selectedBaseFilenames ?? []).map((name) => ({ baseFilename: name, rawPath: `/kartlar/${name}.CR2` })),
                missing: ["KAYIP\u202Egpj.exe"],
                ambiguous: [{ baseFilename: "IKI\u202Egpj.exe", candidates: ["/a/IKI.CR2", "/b/IKI.CR2"] }],
                ignoredCount: 0,
              };
            }
            throw `Command ${command} not found`;
          },
        },
      });
    },
    { values: storage, bridge, folder: HOSTILE_FOLDER },
  );
  await page.goto(server.url);
  await page.locator('input[name="email"]').fill(studio.email);
  await page.locator('input[name="password"]').fill(studio.password);
  await page.getByRole("button", { name: "Giriş yap" }).click();
  await page.locator(".album-row").first().waitFor();
  return page;
}

const openAlbum = async (page: Page, title: string) => {
  await page.locator(".album-row-button", { hasText: title }).click();
  await expect.poll(() => page.locator(".topbar h1").textContent()).toBe(title);
};

interface NamePlace {
  where: string;
  isolated: boolean;
}

// Every place inside `scope` that draws text with a direction override, and
// whether the override is kept to the name: the name's element is an
// isolate (a <bdi> or `unicode-bidi: isolate`), or the name is alone in its
// own block; an option's plain text carries isolation marks around it.
function namePlaces(page: Page, scope: string): Promise<NamePlace[]> {
  return page.evaluate((scope) => {
    const root = document.querySelector(scope)!;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const places: NamePlace[] = [];
    const describe = (element: Element) =>
      element.tagName.toLowerCase() + (element.className ? `.${String(element.className).split(" ").join(".")}` : "");
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      if (!text.includes("\u202E")) continue;
      const element = node.parentElement!;
      const where = `${describe(element.parentElement!)} > ${describe(element)}`;
      if (element.tagName === "OPTION") {
        places.push({ where, isolated: /\u2068[^\u2069]*\u202E[^\u2069]*\u2069/.test(text) });
        continue;
      }
      const style = getComputedStyle(element);
      const isolate = ["isolate", "isolate-override", "plaintext"].includes(style.unicodeBidi);
      const aloneInBlock = !style.display.startsWith("inline") && element.childNodes.length === 1;
      places.push({ where, isolated: isolate || aloneInBlock });
    }
    return places;
  }, scope);
}

function expectIsolated(places: NamePlace[], atLeast: number) {
  expect(places.length, JSON.stringify(places)).toBeGreaterThanOrEqual(atLeast);
  expect(places.filter((place) => !place.isolated)).toEqual([]);
}

// Where a line's text from `name` up to `after` ends on screen, and where
// the text from `after` on begins: a name whose override is let run on draws
// what follows it before it.
function drawnOrder(page: Page, selector: string, name: string, after: string) {
  return page.locator(selector).evaluate(
    (p, [nameText, afterText]) => {
      const range = document.createRange();
      const rects = (from: number, to: number) => {
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        const boxes: DOMRect[] = [];
        let offset = 0;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const length = node.textContent!.length;
          const start = Math.max(from - offset, 0);
          const end = Math.min(to - offset, length);
          if (start < end) {
            range.setStart(node, start);
            range.setEnd(node, end);
            boxes.push(...range.getClientRects());
          }
          offset += length;
        }
        return boxes;
      };
      const text = p.textContent!;
      const name = text.indexOf(nameText);
      const after = text.indexOf(afterText);
      return {
        text,
        nameRight: Math.max(...rects(name, after).map((box) => box.right)),
        afterLeft: Math.min(...rects(after, text.length).map((box) => box.left)),
      };
    },
    [name, after],
  );
}

describe("names from outside", () => {
  it("keep their direction overrides to themselves on every screen", async () => {
    const page = await signIn(
      {
        "mirvo:google-connection": JSON.stringify({ email: "foto@example.com", displayName: HOSTILE, scopes: [] }),
        [`mirvo:drive-folder:${hostileAlbumId}`]: HOSTILE_FOLDER,
      },
      true,
    );
    // The album list: title, customer.
    expectIsolated(await namePlaces(page, ".album-list"), 2);

    // The album detail: heading, folder, customer, the picks' file names.
    await openAlbum(page, HOSTILE);
    await expect.poll(() => page.locator(".selection-photo-grid article").count()).toBe(3);
    expectIsolated(await namePlaces(page, "main"), 4);

    // The settings: the Google account's name.
    await page.getByRole("button", { name: /Ayarlar/ }).click();
    await page.locator(".connected-account").waitFor();
    expectIsolated(await namePlaces(page, "main"), 1);

    // The RAW view: the album card and its list, the picks, the matches.
    await page.getByRole("button", { name: /RAW ayırma/ }).click();
    await expect.poll(() => page.locator(".raw-web-selection-preview figure").count()).toBe(3);
    expectIsolated(await namePlaces(page, "main"), 3);
    // The source folder, then the scan's plan: found, missing, ambiguous.
    await page.getByRole("button", { name: /Kaynak klasör seçin/ }).click();
    await page.getByRole("button", { name: "Önce tara ve raporla" }).click();
    await page.locator(".results-card").waitFor();
    expectIsolated(await namePlaces(page, ".directory-button"), 1);
    expectIsolated(await namePlaces(page, ".results-card"), 3);
    const planLine = await drawnOrder(page, ".result-group.danger li", "IKI", " (2)");
    expect(planLine.text).toBe("IKI\u202Egpj.exe (2)");
    expect(planLine.afterLeft).toBeGreaterThanOrEqual(planLine.nameRight - 0.5);
    await page.getByRole("tab", { name: /Görselden ID oku/ }).click();
    await page.getByRole("textbox", { name: "Müşterinin yazdığı fotoğraf ID’leri" }).fill("01gpj\n0002");
    await page.locator(".manual-ambiguities p").waitFor();
    expectIsolated(await namePlaces(page, "main"), 3);
    // The candidate after the overridden one stays after it on the line.
    const line = await drawnOrder(page, ".manual-ambiguities p", "IMG_0001", ", ABC_01gpj");
    expect(line.text).toBe("01GPJ → IMG_0001\u202Egpj, ABC_01gpj");
    expect(line.afterLeft).toBeGreaterThanOrEqual(line.nameRight - 0.5);

    // The Drive folder picker: the folder list and, inside it, the heading.
    await page.getByRole("button", { name: /Albümler/ }).click();
    await page.locator(".back-button").click();
    const [draftId] = await addAlbums(studio, [{ title: "Taslak", status: "draft", sync_status: "idle" }]);
    expect(draftId).toBeTruthy();
    await page.reload();
    await openAlbum(page, "Taslak");
    await page.getByRole("button", { name: "Drive klasörü seç" }).click();
    await page.locator(".folder-list button").first().waitFor();
    expectIsolated(await namePlaces(page, ".drive-folder-card"), 1);
    await page.locator(".folder-list button").first().click();
    await expect.poll(() => page.locator("#drive-folder-title").textContent()).toBe(HOSTILE_FOLDER);
    expectIsolated(await namePlaces(page, ".drive-folder-card"), 2);
  });
});

describe("preview paths", () => {
  it("with a dot segment give the tile its placeholder and never a request", async () => {
    const page = await studioPage();
    const requests: string[] = [];
    const record = (request: { url(): string }) => requests.push(request.url());
    page.on("request", record);
    await openAlbum(page, HOSTILE);
    await expect.poll(() => page.locator(".selection-photo-grid article").count()).toBe(3);
    expect(await page.locator(".selection-photo-grid img").count()).toBe(0);
    expect(await page.locator(".selection-photo-placeholder").allTextContents()).toEqual(["01", "02", "03"]);

    await page.getByRole("button", { name: /RAW ayırma/ }).click();
    await expect.poll(() => page.locator(".raw-web-selection-preview figure").count()).toBe(3);
    expect(await page.locator(".raw-web-selection-preview img").count()).toBe(0);
    expect(await page.locator(".raw-web-selection-preview figure > span").allTextContents()).toEqual(["01", "02", "03"]);
    await page.waitForTimeout(300);
    page.off("request", record);
    expect(requests.filter((url) => url.includes("/storage/v1/"))).toEqual([]);
  });
});

describe("the new-album dialog", () => {
  it("keeps the keyboard inside it and the page behind it out of reach", async () => {
    const page = await studioPage();
    await page.click(".top-action");
    await page.locator(".create-album-card").waitFor();
    const focusInside = () =>
      page.evaluate(() => {
        const active = document.activeElement;
        return active !== null && active.closest(".desktop-modal") !== null ? "inside" : `${active?.tagName}.${active?.className}`;
      });
    expect(await focusInside()).toBe("inside");
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      expect(await focusInside()).toBe("inside");
    }
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Shift+Tab");
      expect(await focusInside()).toBe("inside");
    }
    // Nothing behind the overlay takes focus or a key, even when asked.
    await page.evaluate(() => (document.querySelector(".album-row-button") as HTMLElement).focus());
    expect(await focusInside()).toBe("inside");
    await page.keyboard.press("Enter");
    expect(await page.locator(".album-detail-workspace").count()).toBe(0);
    expect(await page.locator(".create-album-card").isVisible()).toBe(true);

    // Closed, the page behind is back within reach.
    await page.click(".dialog-actions .secondary-button");
    await page.locator(".desktop-modal").waitFor({ state: "detached" });
    await page.locator(".album-row-button").first().focus();
    await page.keyboard.press("Enter");
    await page.locator(".album-detail-workspace").waitFor();
  });
});

describe("the selection grid", () => {
  it("keeps every pick in the document, in order, and sets previews only near the window", async () => {
    const page = await studioPage();
    await page.setViewportSize({ width: 1180, height: 780 });
    await openAlbum(page, "Kalabalık Düğün");
    const names = Array.from({ length: WEDDING_PICKS }, (_, i) => `DSC_${String(i).padStart(4, "0")}.JPG`);
    await expect.poll(() => page.locator(".selection-photo-grid article strong").allTextContents()).toEqual(names);
    // Tiles whose image has an address, by position.
    const addressed = () =>
      page.locator(".selection-photo-grid article").evaluateAll((tiles) =>
        tiles.flatMap((tile, index) => (tile.querySelector("img")?.getAttribute("src") ? [index] : [])),
      );
    expect(await page.locator(".selection-photo-grid img").count()).toBe(WEDDING_PICKS);
    await expect.poll(async () => (await addressed()).length).toBeGreaterThan(0);
    const atTop = await addressed();
    expect(atTop).toContain(0);
    expect(atTop).not.toContain(WEDDING_PICKS - 1);

    await page.evaluate(() => window.scrollTo(0, document.scrollingElement!.scrollHeight));
    await expect.poll(async () => (await addressed()).includes(WEDDING_PICKS - 1)).toBe(true);
    expect(await addressed()).not.toContain(0);
    expect(await page.locator(".selection-photo-grid article strong").allTextContents()).toEqual(names);
    expect(await page.locator(".selection-photo-grid img").first().getAttribute("alt")).toBe(names[0]);
  });
});

describe("views", () => {
  it("each open at their top", async () => {
    const page = await studioPage();
    await page.setViewportSize({ width: 1180, height: 780 });
    const scrolled = () => page.evaluate(() => document.scrollingElement!.scrollTop);
    await openAlbum(page, "Kalabalık Düğün");
    await expect.poll(() => page.locator(".selection-photo-grid article").count()).toBe(WEDDING_PICKS);
    await page.evaluate(() => window.scrollTo(0, 600));
    expect(await scrolled()).toBe(600);

    await page.getByRole("button", { name: /RAW ayırma/ }).click();
    await page.getByRole("heading", { name: "RAW dosyalarını ayır" }).waitFor();
    expect(await scrolled()).toBe(0);
    await page.evaluate(() => window.scrollTo(0, 200));
    await page.getByRole("button", { name: /Albümler/ }).click();
    await page.locator(".album-detail-workspace").waitFor();
    expect(await scrolled()).toBe(0);
    await page.evaluate(() => window.scrollTo(0, 600));
    await page.locator(".back-button").click();
    await page.locator(".album-list").waitFor();
    expect(await scrolled()).toBe(0);
  });
});

describe("secondary buttons", () => {
  it.each([
    [1180, 780],
    [990, 780],
  ])("have room for their labels at %i × %i", async (width, height) => {
    const page = await studioPage();
    await page.setViewportSize({ width, height });
    await page.getByRole("button", { name: /RAW ayırma/ }).click();
    await expect.poll(() => page.getByRole("button", { name: "Seçimleri yenile" }).isEnabled()).toBe(true);
    const spilled = await page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>(".secondary-button"))
        .filter((button) => button.getClientRects().length > 0)
        .map((button) => {
          const range = document.createRange();
          range.selectNodeContents(button);
          const label = range.getBoundingClientRect();
          const box = button.getBoundingClientRect();
          return { label: button.textContent, box: Math.round(box.width), text: Math.round(label.width), inside: label.left >= box.left && label.right <= box.right };
        }),
    );
    expect(spilled.length).toBeGreaterThan(0);
    expect(spilled.filter((button) => !button.inside)).toEqual([]);
  });
});
