// Debian's Chromium, headless, driven by playwright-core; never a downloaded
// browser. Each page gets a context of its own, so one test's session or
// storage never leaks into the next.
import type { Browser, Page } from "playwright-core";
import { launchChromium } from "../../harness";

export interface BrowserSession {
  newPage(): Promise<Page>;
  close(): Promise<void>;
}

export async function launchBrowser(): Promise<BrowserSession> {
  const browser: Browser = await launchChromium();
  return {
    async newPage() {
      const context = await browser.newContext({
        viewport: { width: 1280, height: 900 },
        locale: "tr-TR",
        // The local cloud stack answers with a certificate of its own local CA.
        ignoreHTTPSErrors: true,
      });
      context.setDefaultTimeout(10_000);
      const page = await context.newPage();
      page.on("close", () => void context.close());
      return page;
    },
    close: () => browser.close(),
  };
}
