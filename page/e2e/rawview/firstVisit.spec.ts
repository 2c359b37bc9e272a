// The first visit of the RAW view in the real desktop window, with the demo
// data of the local stack: from the click on "RAW ayırma" right after the
// sign-in until the demo album's picks are on screen, every text the view
// ever shows is recorded (on every change of the document and every frame),
// and none of it may be an empty answer. The page's cloud reads are held
// back in the window so that the moments before they answer last long
// enough to be seen.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { stack, stateDir } from "../stack";
import { startWindow, type WindowDriver } from "./support/windowDriver";

const READ_DELAY_MS = 1500;
let window: WindowDriver | undefined;
let demo: { email: string; password: string };

beforeAll(() => {
  // Keeps what exists; prints the account, which its state file also holds.
  stack("seed");
  demo = JSON.parse(readFileSync(join(stateDir, "demo-account.json"), "utf8"));
});

afterAll(async () => {
  await window?.close();
});

describe("the first visit of the RAW view", () => {
  it("shows the album load until the demo album's picks arrive, never an empty answer", async () => {
    window = await startWindow();
    const seen = await window.eval<{ at: number; pill: string; text: string }[]>(`
      const reads = /\\/rest\\/v1\\/(albums|photos|selections)\\b/;
      const pageFetch = window.fetch;
      window.fetch = async (input, init) => {
        const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
        if (reads.test(url)) await new Promise((resolve) => setTimeout(resolve, ${READ_DELAY_MS}));
        return pageFetch(input, init);
      };
      const seen = [];
      const started = performance.now();
      const record = () => {
        const view = document.querySelector("main.workspace");
        if (!view?.querySelector(".raw-selection-source")) return;
        const pill = view.querySelector(".topbar .status-pill")?.textContent ?? null;
        const text = view.textContent;
        const last = seen.at(-1);
        if (last?.pill !== pill || last?.text !== text) seen.push({ at: Math.round(performance.now() - started), pill, text });
      };
      new MutationObserver(record).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      const everyFrame = () => { record(); requestAnimationFrame(everyFrame); };
      requestAnimationFrame(everyFrame);

      const until = async (probe, what) => {
        for (const end = Date.now() + 30000; Date.now() < end; await new Promise((r) => setTimeout(r, 10))) {
          const value = probe();
          if (value) return value;
        }
        throw new Error("timed out waiting for " + what);
      };
      const fill = (element, value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, value);
        element.dispatchEvent(new Event("input", { bubbles: true }));
      };
      fill(await until(() => document.querySelector('input[name="email"]'), "the sign-in form"), ${JSON.stringify(demo.email)});
      fill(document.querySelector('input[name="password"]'), ${JSON.stringify(demo.password)});
      document.querySelector(".auth-submit").click();
      const rawEntry = await until(
        () => [...document.querySelectorAll(".sidebar nav button")].find((b) => b.textContent.includes("RAW ayırma")),
        "the studio shell",
      );
      rawEntry.click();
      await until(() => document.querySelector(".topbar .status-pill")?.textContent === "8 işlenecek ID", "the demo picks");
      record();
      return seen;
    `);

    const picksAt = seen.findIndex((sample) => sample.pill === "8 işlenecek ID");
    expect(picksAt).toBeGreaterThan(0);
    const before = seen.slice(0, picksAt);
    // The held-back reads made the moments before the picks visible: the
    // view showed the load all along, and nothing that reads as "no picks".
    expect(new Set(before.map((sample) => sample.pill))).toEqual(new Set(["Albüm yükleniyor…"]));
    expect(before.filter((sample) => sample.text.includes("bulunamadı"))).toEqual([]);
    expect(seen[picksAt].at - seen[0].at).toBeGreaterThanOrEqual(READ_DELAY_MS);
    const shown = seen.at(-1)!.text;
    expect(shown).toContain("Deniz & Ece Düğün");
    expect(shown).toContain("8 kare · RAW taramasına aktarılacak");
  });
});
