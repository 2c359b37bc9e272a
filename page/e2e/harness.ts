// What the browser tests share: the built page served over loopback HTTP and
// Debian's own Chromium driven by playwright-core (never a downloaded browser).
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { chromium, type BrowserContext, type Page, type ViewportSize } from "playwright-core";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

export interface ServedPage {
  // The document's address, ending in "/".
  url: string;
  close(): Promise<void>;
}

// Serves a build folder: files by path, the document for everything else, as
// in the window and at the development address.
export async function servePage(folder: string): Promise<ServedPage> {
  const root = normalize(folder + sep);
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    const file = normalize(join(root, path));
    let body: Buffer;
    let type: string;
    try {
      if (!file.startsWith(root) || file.endsWith(sep)) throw new Error("not a file of the build");
      body = await readFile(file);
      type = CONTENT_TYPES[extname(file)] ?? "application/octet-stream";
    } catch {
      body = await readFile(join(root, "index.html"));
      type = CONTENT_TYPES[".html"];
    }
    response.writeHead(200, { "content-type": type });
    response.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export interface StudioBrowser {
  // A fresh profile: its own local storage.
  newContext(): Promise<BrowserContext>;
  // A page in a context of its own, closed with the page, so one test's
  // session or storage never leaks into the next; its waits end after 10 s.
  newPage(): Promise<Page>;
  close(): Promise<void>;
}

export const WINDOW_SIZE = { width: 1180, height: 780 };
// The RAW view's browser tests lay their screens out at this size.
export const RAW_VIEW_SIZE = { width: 1280, height: 900 };

// Debian's headless Chromium with a new empty profile; the flags keep it off
// the network this machine cannot reach.
export async function launchBrowser({ viewport = WINDOW_SIZE }: { viewport?: ViewportSize } = {}): Promise<StudioBrowser> {
  const browser = await chromium.launch({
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
  const newContext = () =>
    browser.newContext({
      viewport,
      // The local cloud stack answers with a certificate of its own local CA.
      ignoreHTTPSErrors: true,
      locale: "tr-TR",
      timezoneId: "Europe/Istanbul",
    });
  return {
    newContext,
    async newPage() {
      const context = await newContext();
      context.setDefaultTimeout(10_000);
      const page = await context.newPage();
      page.on("close", () => void context.close());
      return page;
    },
    close: () => browser.close(),
  };
}
