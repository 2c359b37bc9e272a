// Memory of the web process while the album detail's selection grid is
// scrolled from top to bottom in the real window: an album with 600 picks,
// each with a 1,800-pixel preview in the bucket. Prints the web process's
// resident memory before the grid, its peak while scrolling and after, and
// whether the web process lived through it, and the window process's own
// peak (what the web process paints is shown there); with several window drivers
// (MIRVO_GRID_DRIVERS, colon-separated paths) the runs alternate between
// them, MIRVO_GRID_ROUNDS times (default 1), and each gets its median and
// minimum. MIRVO_GRID_PICKS sets the album's size (default 600) and
// MIRVO_GRID_NO_PAUSE=1 scrolls on without waiting for the previews in view.
// A measurement, not a test: it asserts nothing about the numbers.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { beforeAll, it } from "vitest";
import { readStackAccess, type StackAccess } from "../stack";
import { addAlbums, addPhotos, addSelections, newPhotographer, type Photographer } from "./support/stack";
import { driverPath, startWindow, type WindowDriver } from "./support/windowDriver";

const PICKS = Number(process.env.MIRVO_GRID_PICKS ?? "600");
const pause = process.env.MIRVO_GRID_NO_PAUSE !== "1";
const drivers = (process.env.MIRVO_GRID_DRIVERS ?? driverPath).split(":").filter(Boolean);
const rounds = Number(process.env.MIRVO_GRID_ROUNDS ?? "1");

let access: StackAccess;
let owner: Photographer;
const cache = randomBytes(32).toString("hex");

// Uploads the same picture under every photo's own path: the web view
// decodes each address on its own.
async function uploadPreviews(paths: string[], jpeg: Buffer) {
  const { data } = await owner.client.auth.getSession();
  const token = data.session?.access_token ?? "";
  const base = access.url.replace(/\/$/, "");
  let next = 0;
  const worker = async () => {
    while (next < paths.length) {
      const path = paths[next++];
      const response = await fetch(`${base}/storage/v1/object/gallery-cache/${path}`, {
        method: "POST",
        headers: { apikey: access.publishableKey, authorization: `Bearer ${token}`, "content-type": "image/jpeg", "x-upsert": "true" },
        body: new Uint8Array(jpeg),
      });
      if (!response.ok) throw new Error(`preview upload: ${response.status} ${await response.text()}`);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

beforeAll(async () => {
  access = readStackAccess();
  owner = await newPhotographer(access);
  const [albumId] = await addAlbums(owner, [{ title: "Büyük düğün", status: "active", sync_status: "ready" }]);
  const { error } = await owner.client.from("albums").update({ share_token_hash: cache }).eq("id", albumId);
  if (error) throw new Error(error.message);
  const paths = Array.from({ length: PICKS }, (_, i) => `${cache}/previews/wed-${i}.jpg`);
  const ids = await addPhotos(
    owner,
    albumId,
    paths.map((preview_path, i) => ({ filename: `WED_${String(i).padStart(4, "0")}.JPG`, preview_path })),
  );
  await addSelections(access, albumId, ids);
  // 1,800 pixels on the long side, as the gallery makes its previews.
  const jpeg = execFileSync("convert", ["-size", "1800x1200", "plasma:#c9a27e-#3b4a6b", "-quality", "85", "jpeg:-"]);
  await uploadPreviews(paths, jpeg);
}, 600_000);

// The driver's descendants that are web processes.
function webProcesses(root: number): number[] {
  const children = new Map<number, number[]>();
  const names = new Map<number, string>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const found: number[] = [];
  const walk = (pid: number) => {
    for (const child of children.get(pid) ?? []) {
      if (names.get(child)?.startsWith("WebKitWebProces")) found.push(child);
      walk(child);
    }
  };
  walk(root);
  return found;
}

// Resident and peak resident memory in MiB, from the kernel's status file.
function memory(pid: number): { rss: number; peak: number } | null {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? NaN) / 1024;
    return { rss: field("VmRSS"), peak: field("VmHWM") };
  } catch {
    return null;
  }
}

const HELPERS = String.raw`
const until = async (probe, what, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
const fill = (element, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, value);
  element.dispatchEvent(new Event("input", { bubbles: true }));
};
const button = (label) => [...document.querySelectorAll("button")].find((b) => b.textContent.includes(label));
`;

interface Run {
  driver: string;
  before: number;
  peak: number;
  after: number;
  windowPeak: number;
  alive: boolean;
  seconds: number;
  frames: { median: number; slowest: number } | null;
}

async function measure(path: string): Promise<Run> {
  const window: WindowDriver = await startWindow(path);
  const inPage = <T>(body: string) => window.eval<T>(HELPERS + body);
  try {
    await inPage(`
      fill(await until(() => document.querySelector('input[name="email"]'), "the sign-in form"), ${JSON.stringify(owner.email)});
      fill(document.querySelector('input[name="password"]'), ${JSON.stringify(owner.password)});
      button("Giriş yap").click();
      (await until(() => document.querySelector(".album-row-button"), "the album list")).click();
      await until(() => document.querySelectorAll(".selection-photo-grid article").length === ${PICKS}, "the picks");
      return true;`);
    const [web] = webProcesses(window.pid);
    if (!web) throw new Error("no web process under the window driver");
    const before = memory(web)!.rss;
    let peak = memory(web)!.peak;
    const started = Date.now();
    let frames: { median: number; slowest: number } | null = null;
    if (pause) {
      // Down the grid a screen at a time; at each stop the tiles in view get
      // their previews drawn before the next step.
      let atEnd = false;
      while (!atEnd) {
        atEnd = await inPage<boolean>(`
          const root = document.scrollingElement;
          root.scrollTop += Math.round(innerHeight * 0.9);
          const inView = () => [...document.querySelectorAll(".selection-photo-grid img")].filter((img) => {
            const box = img.getBoundingClientRect();
            return box.bottom > 0 && box.top < innerHeight;
          });
          await until(() => inView().every((img) => img.complete), "the previews in view", 15000).catch(() => undefined);
          await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 30)));
          return root.scrollTop + innerHeight >= root.scrollHeight - 2;`);
        const now = memory(web);
        if (!now) break;
        peak = Math.max(peak, now.peak);
      }
    } else {
      // Down the grid without a pause, 60 pixels a frame, as a held scroll
      // would go (in runs of 100 frames, each one evaluation); the time
      // between frames tells how smoothly it went.
      const gaps: number[] = [];
      let atEnd = false;
      while (!atEnd) {
        let answer: string;
        try {
          answer = await inPage<string>(`
          const root = document.scrollingElement;
          const gaps = [];
          let last = performance.now();
          let atEnd = false;
          await new Promise((resolve) => {
            const step = (now) => {
              gaps.push(now - last);
              last = now;
              root.scrollTop += 60;
              atEnd = root.scrollTop + innerHeight >= root.scrollHeight - 2;
              if (atEnd || gaps.length === 100) resolve();
              else requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
          });
          return JSON.stringify({ atEnd, gaps: gaps.slice(1) });`);
        } catch (error) {
          if (memory(web) === null) break; // the web process was lost
          throw error;
        }
        const run = JSON.parse(answer) as { atEnd: boolean; gaps: number[] };
        atEnd = run.atEnd;
        gaps.push(...run.gaps);
        const now = memory(web);
        if (!now) break;
        peak = Math.max(peak, now.peak);
      }
      gaps.sort((a, b) => a - b);
      if (gaps.length) frames = { median: gaps[Math.floor(gaps.length / 2)], slowest: gaps[gaps.length - 1] };
    }
    const seconds = (Date.now() - started) / 1000;
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const last = memory(web);
    let alive = last !== null;
    if (alive) alive = (await inPage<number>(`return document.querySelectorAll(".selection-photo-grid article").length;`)) === PICKS;
    const windowPeak = memory(window.pid)?.peak ?? NaN;
    return { driver: path, before, peak: Math.max(peak, last?.peak ?? 0), after: last?.rss ?? NaN, windowPeak, alive, seconds, frames };
  } finally {
    await window.close();
  }
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

it(`web process memory while scrolling ${PICKS} picks of 1,800-pixel previews`, async () => {
  const runs: Run[] = [];
  for (let round = 0; round < rounds; round++) {
    for (const driver of drivers) {
      const run = await measure(driver);
      runs.push(run);
      console.log(
        `${driver}: before ${run.before.toFixed(0)} MiB, peak ${run.peak.toFixed(0)} MiB, after ${run.after.toFixed(0)} MiB, ` +
          `${run.alive ? "alive" : "web process lost"}, ${run.seconds.toFixed(1)} s of scrolling; window process peak ${run.windowPeak.toFixed(0)} MiB` +
          (run.frames ? `; frames ${run.frames.median.toFixed(1)} ms apart (median), slowest ${run.frames.slowest.toFixed(0)} ms` : ""),
      );
    }
  }
  for (const driver of drivers) {
    const peaks = runs.filter((run) => run.driver === driver).map((run) => run.peak);
    console.log(`${driver}: peak resident memory median ${median(peaks).toFixed(0)} MiB, minimum ${Math.min(...peaks).toFixed(0)} MiB over ${peaks.length} runs`);
  }
}, 1_800_000);
