// The real studio window (build/mirvo-window-driver: the studio plus a
// loopback control port that evaluates script in the page), and the real GTK
// file dialog driven with xdotool as a user would drive it.
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { driverPath, pageMounted, removeHome, startDriver, type Driver } from "../../../../tests/window/driver.mjs";

export { driverPath };
export type WindowDriver = Driver;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// A window with a private home of its own, once its page has mounted (script
// run while the window still loads its page is lost with the old document).
// Closing it removes the home; a window that does not close is killed.
// `program` names another build's window driver (a measurement compares two).
export async function startWindow(program = driverPath): Promise<WindowDriver> {
  const driver = await startDriver({ program });
  try {
    await pageMounted(driver);
  } catch (failure) {
    driver.kill();
    throw failure;
  }
  return {
    ...driver,
    async close(options = { killAfter: 5000 }) {
      const end = await driver.close(options);
      removeHome(driver.home);
      return end;
    },
  };
}

function xdotool(...args: string[]): string {
  // A window that goes away during a search makes X complain on stderr.
  return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
}

function visibleWindows(pid: number): string[] {
  try {
    return xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

async function waitForDialog(driver: WindowDriver, open: () => Promise<unknown>): Promise<string> {
  const before = new Set(visibleWindows(driver.pid));
  await open();
  for (let i = 0; i < 100; i++) {
    await sleep(100);
    const dialog = visibleWindows(driver.pid).find((id) => !before.has(id));
    if (dialog) {
      await sleep(300);
      xdotool("windowfocus", "--sync", dialog);
      return dialog;
    }
  }
  throw new Error("the file dialog did not appear");
}

async function waitForClose(driver: WindowDriver, dialog: string) {
  for (let i = 0; i < 50; i++) {
    if (!visibleWindows(driver.pid).includes(dialog)) return;
    await sleep(100);
  }
  // Leave a picture of the screen for whoever reads the failure.
  const shot = join(tmpdir(), `mirvo-dialog-${Date.now()}.png`);
  try {
    execFileSync("import", ["-window", "root", shot]);
  } catch {
    // no picture then
  }
  throw new Error(`the file dialog did not close (screen: ${shot})`);
}

// Runs `open` (which makes the page open the native dialog), waits for the
// dialog's window, types the path into its location field and accepts it,
// as a user would: the dialog opens in a real folder, so the typed path is
// taken at once. Paths are typed without a trailing separator.
export async function chooseInDialog(driver: WindowDriver, open: () => Promise<unknown>, path: string) {
  const dialog = await waitForDialog(driver, open);
  xdotool("key", "--clearmodifiers", "ctrl+l");
  await sleep(200);
  xdotool("type", "--delay", "15", path);
  await sleep(500);
  // The field completes a folder name inline (selected text); drop that.
  xdotool("key", "Delete");
  await sleep(200);
  xdotool("key", "Return");
  await waitForClose(driver, dialog);
}

// Opens the dialog and closes it with Escape, as a user cancelling it.
export async function cancelDialog(driver: WindowDriver, open: () => Promise<unknown>) {
  const dialog = await waitForDialog(driver, open);
  xdotool("key", "Escape");
  await waitForClose(driver, dialog);
}
