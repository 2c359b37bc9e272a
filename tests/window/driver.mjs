// Starts build/mirvo-window-driver (the real studio window plus its control
// endpoint, see tools/window_driver/main.cpp) and talks to it: the one client
// of the window tests, the album detail's and the page's end-to-end tests
// (types in driver.d.mts).
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const buildDir = process.env.MIRVO_BUILD_DIR ?? path.join(root, "build");
export const driverPath = path.join(buildDir, "mirvo-window-driver");

const homes = [];
process.on("exit", () => homes.forEach((home) => removeHome({ HOME: home })));

// The web view's helper processes may still be writing caches as they end:
// retried, and left behind rather than failing the test.
export function removeHome(home) {
  try {
    rmSync(home.HOME, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {
    // a leftover temporary folder
  }
}

// A private home (web view data, caches) that a test may hand to a second
// run; removed when the test process ends.
export function freshHome() {
  const home = mkdtempSync(path.join(tmpdir(), "mirvo-window-"));
  homes.push(home);
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_RUNTIME_DIR: path.join(home, "run"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return env;
}

// `program` names another build's window driver (a measurement compares two).
export async function startDriver({ home = freshHome(), args = [], env = {}, program = driverPath } = {}) {
  if (!existsSync(program)) throw new Error(`${program} is missing: build the target mirvo-window-driver`);
  const child = spawn(program, args, {
    env: { ...process.env, ...home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /MIRVO_DRIVER_PORT=(\d+)\n/.exec(out);
      if (match) resolve(Number(match[1]));
    });
    exited.then(({ code }) => reject(new Error(`driver exited (${code}) before its port: ${stderr}`)));
  });

  const socket = net.connect(port, "127.0.0.1");
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  socket.setEncoding("utf8");
  const waiting = [];
  let buffered = "";
  socket.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  socket.on("error", () => {});

  const send = (request) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      socket.write(JSON.stringify(request) + "\n");
    });

  const driver = {
    home,
    pid: child.pid,
    exited,
    stderr: () => stderr,
    // The reply object: {ok: value} or {error: text}.
    send,
    // Runs an async function body in the page; returns its value or throws.
    async eval(script) {
      const reply = await send({ op: "eval", script });
      if ("error" in reply) throw new Error(reply.error);
      return reply.ok;
    },
    // Calls the page's bridge; returns {ok: value} or {error: text}.
    invoke(command, args) {
      return driver.eval(`
        try { return { ok: await window.__MIRVO_BRIDGE__.invoke(${JSON.stringify(command)}, ${args ?? "{}"}) }; }
        catch (error) { return { error }; }`);
    },
    async waitFor(script, { timeout = 15000, what = script } = {}) {
      const until = Date.now() + timeout;
      let last;
      while (Date.now() < until) {
        try {
          last = await driver.eval(script);
          if (last) return last;
        } catch (error) {
          last = error.message;
        }
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    },
    async snapshot(file) {
      const reply = await send({ op: "snapshot", path: file });
      if ("error" in reply) throw new Error(reply.error);
    },
    // Asks the window to close; `killAfter` milliseconds later it is killed.
    async close({ killAfter } = {}) {
      socket.write(JSON.stringify({ op: "close" }) + "\n");
      const timer = killAfter === undefined ? undefined : setTimeout(() => child.kill("SIGKILL"), killAfter);
      const end = await exited;
      clearTimeout(timer);
      socket.destroy();
      return end;
    },
    kill() {
      child.kill("SIGKILL");
      socket.destroy();
    },
  };
  return driver;
}

// Waits until the embedded page has loaded and mounted into #root.
export function pageMounted(driver) {
  return driver.waitFor(
    `return location.href === "mirvo://studio.localhost/index.html" && document.readyState === "complete" &&
       document.getElementById("root")?.childElementCount > 0`,
    { what: "the embedded page to mount" },
  );
}
