// The embedded page in the real studio window (build/mirvo-window-driver under
// the session's virtual display): it signs up and in against the local cloud
// stack, lists albums, and a restart reopens the stored session.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { pageMounted, startDriver, type Driver, type Home } from "../../tests/window/driver.mjs";
import { stack, uniqueEmail } from "./stack";

const repo = fileURLToPath(new URL("../../", import.meta.url));
const artifacts = join(repo, "tests", "artifacts");

const running: Driver[] = [];

beforeAll(() => {
  stack("start");
  stack("config", "confirm-email", "off");
  mkdirSync(artifacts, { recursive: true });
});

afterAll(() => {
  for (const driver of running) driver.kill();
});

async function openWindow(home?: Home): Promise<Driver> {
  const driver = await startDriver(home ? { home } : {});
  running.push(driver);
  await pageMounted(driver);
  return driver;
}

// Types into a field the way React notices, then submits with the button, so
// the form's own checks run.
function fill(fields: Record<string, string>): string {
  return `
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    for (const [selector, value] of Object.entries(${JSON.stringify(fields)})) {
      const input = document.querySelector(selector);
      setValue.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
    return true;`;
}

const click = (selector: string) => `document.querySelector(${JSON.stringify(selector)}).click(); return true;`;
const exists = (selector: string) => `return document.querySelector(${JSON.stringify(selector)}) !== null;`;
const text = (selector: string) => `return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`;

describe("the studio window", () => {
  it("signs up, lists the new album, signs in again and reopens the stored session after a restart", async () => {
    const email = uniqueEmail("pencere");
    const password = "parola-123";
    const first = await openWindow();
    if (await first.eval(exists(".loading-screen h1"))) {
      throw new Error(`the embedded page is not configured: ${await first.eval(text(".loading-screen"))}`);
    }
    await first.waitFor(exists(".auth-form"), { what: "the sign-in form" });

    await first.eval(click(".auth-form .text-button"));
    await first.waitFor(`return document.querySelector(".auth-form h2")?.textContent === "Stüdyo hesabınızı oluşturun";`);
    await first.eval(fill({ "input[type=email]": email, "input[type=password]": password }));
    await first.eval(click(".auth-submit"));
    await first.waitFor(exists(".app-shell"), { what: "the studio after the sign-up", timeout: 20_000 });
    await first.waitFor(exists(".empty-state .primary-button"), { what: "the empty album list" });

    await first.eval(click(".top-action"));
    await first.waitFor(exists(".create-album-card"));
    await first.eval(fill({ "input[name=title]": "Pencere albümü", "input[name=customerName]": "Deniz" }));
    await first.eval(click(".dialog-actions .primary-button"));
    await first.waitFor(exists(".album-row"), { what: "the new album row" });
    expect(await first.eval(text(".album-row .album-title"))).toBe("Pencere albümüDeniz");
    expect(await first.eval(text(".album-row .album-status"))).toBe("Taslak");

    // Out and in again with the password.
    await first.eval(click(".signout-button"));
    await first.waitFor(exists(".auth-form"), { what: "the sign-in form after signing out" });
    await first.eval(fill({ "input[type=email]": email, "input[type=password]": "yanlis-parola" }));
    await first.eval(click(".auth-submit"));
    await first.waitFor(exists(".form-message.error"));
    expect(await first.eval(text(".form-message.error"))).toBe("E-posta veya parola hatalı.");
    await first.eval(fill({ "input[type=password]": password }));
    await first.eval(click(".auth-submit"));
    await first.waitFor(exists(".album-row"), { what: "the album list after signing in" });
    const snapshot = await first.send({ op: "snapshot", path: join(artifacts, "window-albums.png") });
    expect(snapshot.error).toBeUndefined();
    await first.close();

    // The web view keeps the session in its data folder.
    const second = await openWindow(first.home);
    await second.waitFor(exists(".album-row"), { what: "the album list after a restart" });
    expect(await second.eval(exists(".auth-form"))).toBe(false);
    expect(await second.eval(text(".account strong"))).toBe(email.split("@")[0]);
    await second.close();
  });

  it("comes back signed in, with a notice, each time its web process is killed", async () => {
    const email = uniqueEmail("cokme");
    const studio = await openWindow();
    await studio.waitFor(exists(".auth-form"), { what: "the sign-in form" });
    await studio.eval(click(".auth-form .text-button"));
    await studio.eval(fill({ "input[type=email]": email, "input[type=password]": "parola-123" }));
    await studio.eval(click(".auth-submit"));
    await studio.waitFor(exists(".app-shell"), { what: "the studio after the sign-up", timeout: 20_000 });

    // The window's web processes: children of the driver named by WebKit.
    const webProcesses = () =>
      spawnSync("pgrep", ["-P", String(studio.pid), "-f", "WebKitWebProcess"], { encoding: "utf8" })
        .stdout.trim().split("\n").filter(Boolean);
    const notice = `return document.querySelector("[role=alert].error-banner")?.textContent ?? null;`;
    for (const round of [1, 2]) {
      const killed = webProcesses();
      expect(killed.length, `round ${round}: a web process to kill`).toBeGreaterThan(0);
      execFileSync("kill", ["-KILL", ...killed]);
      await studio.waitFor(
        `return location.href === "mirvo://studio.localhost/index.html" && document.querySelector(".app-shell") !== null &&
           document.querySelector("[role=alert].error-banner") !== null`,
        { what: `the studio and its notice after crash ${round}`, timeout: 20_000 },
      );
      expect(await studio.eval(notice)).toContain("Stüdyo ekranı beklenmedik biçimde kapandı");
      expect(await studio.eval(text(".account strong"))).toBe(email.split("@")[0]);
      // The notice goes when the photographer has read it.
      await studio.eval(click("[role=alert].error-banner button"));
      await studio.waitFor(`return document.querySelector("[role=alert].error-banner") === null;`);
      await new Promise((resolve) => setTimeout(resolve, 3000));
    }
    await studio.close();
  });
});
