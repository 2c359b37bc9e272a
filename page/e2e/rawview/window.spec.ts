// The RAW separation view in the real desktop window: the embedded page, the
// real commands, the real GTK dialogs and the local cloud stack. Signs in,
// separates the RAW files of the client's picks into a folder and checks the
// files on disk; then reads photo numbers from an image of typed numbers.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { readStackAccess, repoDir } from "../stack";
import { addAlbums, addPhotos, addSelections, newPhotographer, type Photographer } from "./support/stack";
import { cancelDialog, chooseInDialog, startWindow, type WindowDriver } from "./support/windowDriver";

const artifacts = join(repoDir, "tests", "artifacts");

// Page-side helpers put in front of every script run in the window.
const HELPERS = String.raw`
const all = (selector) => [...document.querySelectorAll(selector)];
const text = (element) => (element ? element.textContent : null);
const button = (label) => all("button").find((b) => b.textContent.includes(label));
const until = async (probe, what) => {
  const end = Date.now() + 20000;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) {
      const banner = document.querySelector(".error-banner");
      throw new Error("timed out waiting for " + what + (banner ? " (the screen says: " + banner.textContent + ")" : ""));
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
const fill = (element, value) => {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(element, value);
  element.dispatchEvent(new Event("input", { bubbles: true }));
};
const click = async (label) => {
  const target = await until(() => { const b = button(label); return b && !b.disabled ? b : null; }, label);
  target.click();
};
`;

let window: WindowDriver | undefined;
let work: string;
let studio: Photographer;

const inPage = <T = unknown>(body: string) => window!.eval<T>(HELPERS + body);
const sha = (file: string) => createHash("sha256").update(readFileSync(file)).digest("hex");

function writeRandom(file: string, bytes: number) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, randomBytes(bytes));
}

// Files of a folder tree, relative to it, sorted.
function listTree(folder: string): string[] {
  return (readdirSync(folder, { recursive: true, withFileTypes: true }) as import("node:fs").Dirent[])
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(folder.length + 1))
    .sort();
}

async function openRawView(who: Photographer, expectedPill: string) {
  window = await startWindow();
  await inPage(`
    fill(await until(() => document.querySelector('input[name="email"]'), "the sign-in form"), ${JSON.stringify(who.email)});
    fill(document.querySelector('input[name="password"]'), ${JSON.stringify(who.password)});
    await click("Giriş yap");
    await click("RAW ayırma");
    await until(() => text(document.querySelector(".topbar .status-pill")) === ${JSON.stringify(expectedPill)}, "the picks");
  `);
}

const summaryLine = () => inPage<string>(`return text(document.querySelector(".copy-summary span"));`);

async function copyAndWait(expected: string) {
  await inPage(`
    await click("RAW dosyasını kopyala");
    await until(() => button("Kopyalanıyor…") === undefined && text(document.querySelector(".copy-summary span")) === ${JSON.stringify(expected)}, "the copy summary");
  `);
}

beforeAll(async () => {
  const access = readStackAccess();
  work = mkdtempSync(join(tmpdir(), "mirvo-rawview-e2e-"));
  mkdirSync(artifacts, { recursive: true });
  studio = await newPhotographer(access);
  const [albumId] = await addAlbums(studio, [
    { title: "Kır Düğünü", customer_name: "Elif & Mert", status: "active", sync_status: "ready" },
  ]);
  const photoIds = await addPhotos(studio, albumId, [
    { filename: "DSC_0101.JPG" },
    { filename: "DSC_0102.JPG" },
    { filename: "DSC_0103.JPG" },
    { filename: "IMG_0200.JPG" },
    { filename: "DSC_0104.JPG" },
    { filename: "DSC_0105.JPG" },
    { filename: "DSC_0106.JPG" },
  ]);
  await addSelections(access, albumId, photoIds.slice(0, 6));
});

afterEach(async () => {
  await window?.close();
  window = undefined;
});

afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("RAW separation in the desktop window", () => {
  it("takes a typed missing folder as a new destination, never as a source", async () => {
    const missingSource = join(work, "Kart 5");
    const newDestination = join(work, "teslim-yeni");
    await openRawView(studio, "6 işlenecek ID");
    await chooseInDialog(window!, () => inPage(`await click("Kaynak klasör seçin");`), missingSource);
    expect(await inPage(`return text(document.querySelector(".directory-button span"));`)).toBe("Kaynak klasör seçin");
    expect(existsSync(missingSource)).toBe(false);
    const source = join(work, "kart-yeni");
    writeRandom(join(source, "DSC_0101.CR3"), 1000);
    await chooseInDialog(window!, () => inPage(`await click("Kaynak klasör seçin");`), source);
    await inPage(`await until(() => text(document.querySelector(".directory-button span")) === ${JSON.stringify(source)}, "the source folder");`);
    await inPage(`await click("Önce tara ve raporla"); await until(() => document.querySelector(".results-card"), "the plan");`);
    await chooseInDialog(window!, () => inPage(`await click("Hedef klasör seçin");`), newDestination);
    await inPage(`await until(() => all(".directory-button span").some((s) => text(s) === ${JSON.stringify(newDestination)}), "the new destination");`);
    expect(statSync(newDestination).isDirectory()).toBe(true);
  });

  it("scans the source folder, copies the picks' RAW files verified and never overwrites", async () => {
    const source = join(work, "kart");
    writeRandom(join(source, "100CANON", "DSC_0101.CR3"), 300_000);
    writeRandom(join(source, "100CANON", "alt", "DSC_0102.cr3"), 200_000);
    writeRandom(join(source, "101CANON", "DSC_0103.ARW"), 150_000);
    writeRandom(join(source, "101CANON", "IMG_0200.NEF"), 120_000);
    writeRandom(join(source, "100CANON", "DSC_0104.CR3"), 1000);
    writeRandom(join(source, "101CANON", "DSC_0104.ARW"), 1000);
    writeRandom(join(source, "100CANON", "DSC_0101.JPG"), 1000);
    writeRandom(join(source, "101CANON", "DSC_0106.CR3"), 1000); // not picked
    const sourceFiles = listTree(source);
    const sourceSums = sourceFiles.map((file) => sha(join(source, file)));
    const destination = join(work, "teslim");
    mkdirSync(destination);

    await openRawView(studio, "6 işlenecek ID");
    // A cancelled dialog changes nothing and says nothing.
    await cancelDialog(window!, () => inPage(`await click("Kaynak klasör seçin");`));
    expect(
      await inPage(`return [text(document.querySelector(".directory-button span")), document.querySelector(".error-banner")];`),
    ).toEqual(["Kaynak klasör seçin", null]);
    await chooseInDialog(window!, () => inPage(`await click("Kaynak klasör seçin");`), source);
    await inPage(`await until(() => text(document.querySelector(".directory-button span")) === ${JSON.stringify(source)}, "the source folder");`);

    await inPage(`await click("Önce tara ve raporla"); await until(() => document.querySelector(".results-card"), "the plan");`);
    const plan = await inPage<{ total: string; groups: string[][]; stats: string[]; copyLabel: string }>(`
      return {
        total: text(document.querySelector(".results-card > header strong")),
        groups: all(".result-group").map((group) => [
          text(group.querySelector("strong")),
          ...(group.querySelector("ul") ? [...group.querySelectorAll("li")].map(text) : [text(group.querySelector("p"))]),
        ]),
        stats: all(".stats-row strong").map(text),
        copyLabel: text(button("RAW dosyasını kopyala")),
      };
    `);
    expect(plan).toEqual({
      total: "4 / 6",
      groups: [
        ["Bulunan", "DSC_0101", "DSC_0102", "DSC_0103", "IMG_0200"],
        ["Bulunamayan", "DSC_0105"],
        ["Belirsiz eşleşme", "DSC_0104 (2)"],
      ],
      stats: ["6", "4", "2"],
      copyLabel: "4 RAW dosyasını kopyala",
    });
    // No destination yet: nothing to copy into.
    expect(await inPage(`return button("RAW dosyasını kopyala").disabled;`)).toBe(true);

    await chooseInDialog(window!, () => inPage(`await click("Hedef klasör seçin");`), destination);
    await copyAndWait("4 kopyalandı · 0 zaten vardı · 0 çakışma · 0 hata");
    await window!.snapshot(join(artifacts, "rawview-window-web-top.png"));
    await inPage(`document.querySelector(".results-card").scrollIntoView({ block: "start" });`);
    await window!.snapshot(join(artifacts, "rawview-window-web-plan.png"));

    const copied = ["DSC_0101.CR3", "DSC_0102.cr3", "DSC_0103.ARW", "IMG_0200.NEF"];
    expect(listTree(destination)).toEqual(copied.slice().sort());
    const origin: Record<string, string> = {
      "DSC_0101.CR3": "100CANON/DSC_0101.CR3",
      "DSC_0102.cr3": "100CANON/alt/DSC_0102.cr3",
      "DSC_0103.ARW": "101CANON/DSC_0103.ARW",
      "IMG_0200.NEF": "101CANON/IMG_0200.NEF",
    };
    for (const name of copied) expect(sha(join(destination, name))).toBe(sha(join(source, origin[name])));

    // The same copy again finds everything in place.
    await copyAndWait("0 kopyalandı · 4 zaten vardı · 0 çakışma · 0 hata");

    // Another destination holding a different file under one of the names:
    // that file is left alone, the others are copied.
    const second = join(work, "teslim-2");
    writeRandom(join(second, "IMG_0200.NEF"), 5000);
    const foreign = sha(join(second, "IMG_0200.NEF"));
    await chooseInDialog(window!, () => inPage(`await click("teslim");`), second);
    await copyAndWait("3 kopyalandı · 0 zaten vardı · 1 çakışma · 0 hata");
    expect(sha(join(second, "IMG_0200.NEF"))).toBe(foreign);
    expect(listTree(second)).toEqual(copied.slice().sort());

    // The sources were only read.
    expect(listTree(source)).toEqual(sourceFiles);
    expect(sourceFiles.map((file) => sha(join(source, file)))).toEqual(sourceSums);
    expect(await summaryLine()).toBe("3 kopyalandı · 0 zaten vardı · 1 çakışma · 0 hata");

    // Switching the source of the picks drops the plan and the summary at once.
    const after = await inPage(`
      await click("Görselden ID oku");
      await until(() => document.querySelector(".raw-manual-card"), "the manual card");
      return {
        plan: document.querySelector(".results-card") !== null,
        summary: document.querySelector(".copy-summary") !== null,
        stats: all(".stats-row strong").map(text),
      };
    `);
    expect(after).toEqual({ plan: false, summary: false, stats: ["0", "—", "—"] });
  });

  it("keeps a copy under way when the view is left: shown running on return, never started twice", async () => {
    // Enough to keep the copy busy for seconds, a sparse file costs no disk.
    const BIG_RAW = 640 * 1024 * 1024;
    const source = join(work, "buyuk-kart");
    writeRandom(join(source, "DSC_0101.CR3"), 1000);
    truncateSync(join(source, "DSC_0101.CR3"), BIG_RAW);
    writeRandom(join(source, "DSC_0102.CR3"), 20_000);
    const first = join(work, "buyuk-teslim");
    const second = join(work, "buyuk-teslim-2");
    mkdirSync(first);
    mkdirSync(second);

    await openRawView(studio, "6 işlenecek ID");
    await chooseInDialog(window!, () => inPage(`await click("Kaynak klasör seçin");`), source);
    await inPage(`await click("Önce tara ve raporla"); await until(() => document.querySelector(".results-card"), "the plan");`);
    await chooseInDialog(window!, () => inPage(`await click("Hedef klasör seçin");`), first);
    await inPage(`await until(() => text(document.querySelectorAll(".directory-button span")[1]) === ${JSON.stringify(first)}, "the destination");`);

    // Start the copy, leave the view and come back at once.
    const back = await inPage(`
      await click("2 RAW dosyasını kopyala");
      button("Albümler").click();
      await until(() => document.querySelector(".album-list"), "the album list");
      button("RAW ayırma").click();
      await until(() => text(document.querySelector(".topbar .status-pill")) === "6 işlenecek ID", "the picks");
      const copy = button("Kopyalanıyor…");
      const scan = button("Taranıyor…");
      return {
        copy: copy ? copy.disabled : "missing",
        scan: scan ? scan.disabled : "missing",
        folders: all(".directory-button span").map(text),
        plan: text(document.querySelector(".results-card > header strong")),
        summary: document.querySelector(".copy-summary") !== null,
      };
    `);
    expect(back).toEqual({ copy: true, scan: true, folders: [source, first], plan: "2 / 6", summary: false });
    // Its result shows when it ends, and the files are there once each.
    await expect.poll(summaryLine, { timeout: 90_000, interval: 250 }).toBe("2 kopyalandı · 0 zaten vardı · 0 çakışma · 0 hata");
    expect(await inPage(`return button("2 RAW dosyasını kopyala").disabled;`)).toBe(false);
    expect(listTree(first)).toEqual(["DSC_0101.CR3", "DSC_0102.CR3"]);

    // A copy that ends while the view is away shows its result on return.
    await chooseInDialog(window!, () => inPage(`await click("buyuk-teslim");`), second);
    await inPage(`
      await until(() => text(document.querySelectorAll(".directory-button span")[1]) === ${JSON.stringify(second)}, "the second destination");
      await click("2 RAW dosyasını kopyala");
      button("Ayarlar").click();
      await until(() => document.querySelector(".settings-workspace"), "the settings");
      return true;
    `);
    await expect.poll(() => listTree(second), { timeout: 90_000, interval: 200 }).toEqual(["DSC_0101.CR3", "DSC_0102.CR3"]);
    // The answer follows the last file by the flush of the folder: on a busy
    // machine it can come just after the return, while the previous copy's
    // summary (the same text) still shows. So the line is read once the copy
    // button is back.
    const shown = await inPage(`
      button("RAW ayırma").click();
      await until(() => button("Kopyalanıyor…") === undefined && button("2 RAW dosyasını kopyala"), "the copy's end");
      return [text(document.querySelector(".copy-summary span")), document.querySelectorAll(".copy-summary").length];
    `);
    expect(shown).toEqual(["2 kopyalandı · 0 zaten vardı · 0 çakışma · 0 hata", 1]);
    expect(statSync(join(second, "DSC_0101.CR3")).size).toBe(BIG_RAW);
  }, 240_000);

  it("reads typed photo numbers from an image and matches them to the album", async () => {
    const image = join(work, "not.png");
    // A paper note as a client might photograph it: numbers, one per line.
    execFileSync("convert", [
      "-size", "900x700", "xc:white", "-fill", "black", "-font", "DejaVu-Sans-Mono", "-pointsize", "72",
      "-annotate", "+80+150", "0101", "-annotate", "+80+300", "0103", "-annotate", "+80+450", "9999",
      "-annotate", "+80+600", "IMG_0200", image,
    ]);

    await openRawView(studio, "6 işlenecek ID");
    await inPage(`
      await click("Görselden ID oku");
      fill(await until(() => document.querySelector(".raw-manual-card textarea"), "the text box"), "  0105  ");
    `);
    await chooseInDialog(window!, () => inPage(`await click("Görsel seç ve ID’leri oku");`), image);
    const read = await inPage<{
      text: string;
      imageName: string;
      counts: string[];
      chips: string[];
      pill: string;
      error: string | null;
    }>(`
      await until(() => button("Görsel okunuyor…") === undefined && document.querySelector(".raw-manual-card textarea").value.includes("\\n"), "the numbers");
      return {
        text: document.querySelector(".raw-manual-card textarea").value,
        imageName: text(document.querySelector(".raw-scan-row > span")),
        counts: all(".manual-match-summary strong").map(text),
        chips: all(".raw-selection-files span").map(text),
        pill: text(document.querySelector(".topbar .status-pill")),
        error: text(document.querySelector(".error-banner")),
      };
    `);
    expect(read.error).toBeNull();
    expect(read.imageName).toBe("not.png");
    // The typed text, trimmed, then the numbers the service read, one a line
    // (the function answers runs of digits: IMG_0200 comes back as 0200).
    expect(read.text).toBe("0105\n0101\n0103\n9999\n0200");
    expect(read.counts).toEqual(["4", "1", "0"]);
    expect(read.chips).toEqual(["DSC_0105", "DSC_0101", "DSC_0103", "IMG_0200"]);
    expect(read.pill).toBe("4 işlenecek ID");
    await inPage(`document.querySelector(".raw-input-tabs").scrollIntoView({ block: "start" });`);
    await window!.snapshot(join(artifacts, "rawview-window-manual.png"));

    // The matched photos go to the scan; a folder without their RAW files
    // gives a plan with nothing found, and nothing can be copied.
    const empty = join(work, "bos-kart");
    writeRandom(join(empty, "notlar.txt"), 10);
    await chooseInDialog(window!, () => inPage(`await click("Kaynak klasör seçin");`), empty);
    await inPage(`await click("Önce tara ve raporla"); await until(() => document.querySelector(".results-card"), "the plan");`);
    const destination = join(work, "bos-teslim");
    mkdirSync(destination);
    await chooseInDialog(window!, () => inPage(`await click("Hedef klasör seçin");`), destination);
    const plan = await inPage(`
      await until(() => text(document.querySelectorAll(".directory-button span")[1]) === ${JSON.stringify(destination)}, "the destination");
      return {
        total: text(document.querySelector(".results-card > header strong")),
        found: text(document.querySelector(".result-group.success p")),
        missing: [...document.querySelectorAll(".result-group.warning li")].map(text),
        copy: [text(button("RAW dosyasını kopyala")), button("RAW dosyasını kopyala").disabled],
      };
    `);
    expect(plan).toEqual({
      total: "0 / 4",
      found: "Dosya yok",
      missing: ["DSC_0101", "DSC_0103", "DSC_0105", "IMG_0200"],
      copy: ["0 RAW dosyasını kopyala", true],
    });
  });
});
