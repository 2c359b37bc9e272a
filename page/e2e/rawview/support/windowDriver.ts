// The real studio window (build/mirvo-window-driver: the studio plus a
// loopback control port that evaluates script in the page), and the real GTK
// file dialog driven with xdotool as a user would drive it.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoDir } from "./stack";

export const driverPath = join(process.env.MIRVO_BUILD_DIR ?? join(repoDir, "build"), "mirvo-window-driver");

export interface WindowDriver {
  pid: number;
  // Runs an async function body in the page and returns its JSON value.
  eval<T = unknown>(script: string): Promise<T>;
  snapshot(path: string): Promise<void>;
  close(): Promise<void>;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function privateHome(): { HOME: string } & Record<string, string> {
  const home = mkdtempSync(join(tmpdir(), "mirvo-rawview-window-"));
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return env;
}

// `program` names another build's window driver (a measurement compares two).
export async function startWindow(program = driverPath): Promise<WindowDriver> {
  if (!existsSync(program)) throw new Error(`${program} is missing: build the target mirvo-window-driver`);
  const home = privateHome();
  const child: ChildProcess = spawn(program, [], {
    env: { ...process.env, ...home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr!.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise<void>((resolve) => child.on("exit", () => resolve()));
  const port = await new Promise<number>((resolve, reject) => {
    let out = "";
    child.stdout!.on("data", (chunk) => {
      out += chunk;
      const match = /MIRVO_DRIVER_PORT=(\d+)\n/.exec(out);
      if (match) resolve(Number(match[1]));
    });
    void exited.then(() => reject(new Error(`the window driver ended before its port: ${stderr}`)));
  });

  const socket = net.connect(port, "127.0.0.1");
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  socket.setEncoding("utf8");
  const waiting: ((reply: { ok?: unknown; error?: string }) => void)[] = [];
  let buffered = "";
  socket.on("data", (chunk: string) => {
    buffered += chunk;
    for (let end = buffered.indexOf("\n"); end >= 0; end = buffered.indexOf("\n")) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  socket.on("error", () => {});
  const send = (request: object) =>
    new Promise<{ ok?: unknown; error?: string }>((resolve) => {
      waiting.push(resolve);
      socket.write(JSON.stringify(request) + "\n");
    });

  const driver: WindowDriver = {
    pid: child.pid!,
    async eval<T>(script: string) {
      const reply = await send({ op: "eval", script });
      if (reply.error !== undefined) throw new Error(`${reply.error}\n${stderr}`);
      return reply.ok as T;
    },
    async snapshot(path: string) {
      const reply = await send({ op: "snapshot", path });
      if (reply.error !== undefined) throw new Error(reply.error);
    },
    async close() {
      socket.write(JSON.stringify({ op: "close" }) + "\n");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
      socket.destroy();
      // The web view's helper processes may still be writing caches as
      // they end; retry, and leave the folder behind rather than fail.
      try {
        rmSync(home.HOME, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        // a leftover temporary folder
      }
    },
  };
  // Script run while the window still loads its page is lost with the old
  // document; wait until the page has mounted.
  for (let attempt = 0; ; attempt++) {
    try {
      if (await driver.eval<boolean>(`return document.readyState === "complete" && !!document.querySelector("#root > *");`)) {
        return driver;
      }
    } catch (failure) {
      if (attempt > 100) throw failure;
    }
    if (attempt > 100) throw new Error(`the page did not mount in the window: ${stderr}`);
    await sleep(100);
  }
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
