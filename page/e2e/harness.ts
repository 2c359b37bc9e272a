// What the browser tests share: the built page served over loopback HTTP and
// Debian's own Chromium driven by playwright-core.
import { readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { chromium, type Browser, type BrowserContext } from "playwright-core";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export interface ServedPage {
  url: string;
  close(): Promise<void>;
}

// Serves a build folder; unknown paths get the document, as in the window.
export async function servePage(folder: string): Promise<ServedPage> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    let file = normalize(join(folder, path));
    if (!file.startsWith(folder + sep) || !isFile(file)) file = join(folder, "index.html");
    response.writeHead(200, { "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

export interface StudioBrowser {
  browser: Browser;
  // A fresh profile: its own local storage.
  newContext(): Promise<BrowserContext>;
  close(): Promise<void>;
}

export const WINDOW_SIZE = { width: 1180, height: 780 };

// Debian's headless Chromium with a new empty profile; the flags keep it off
// the network this machine cannot reach.
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function launchBrowser(): Promise<StudioBrowser> {
  // playwright-core gives the browser a new empty profile of its own.
  const browser = await launchChromium();
  return {
    browser,
    newContext: () =>
      browser.newContext({
        viewport: WINDOW_SIZE,
        ignoreHTTPSErrors: true,
        locale: "tr-TR",
        timezoneId: "Europe/Istanbul",
      }),
    close: () => browser.close(),
  };
}
