// One studio per web data folder: a second start on the same data brings
// the first window forward and ends with status 0, without touching the
// stored session; a start on other data opens its own window.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import path from "node:path";
import { describe, test } from "node:test";
import { buildDir, freshHome, pageMounted, startDriver } from "./driver.mjs";

// The X windows a process made (GTK names its pid on each).
function windowsOf(pid) {
  return spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" })
    .stdout.trim().split("\n").filter(Boolean);
}

function focused() {
  return spawnSync("xdotool", ["getwindowfocus"], { encoding: "utf8" }).stdout.trim();
}

// Runs a program to its end; its exit status, or "running" after `limit` ms.
function runToEnd(program, env, limit = 15000) {
  const child = spawn(program, [], { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      resolve({ code: "running", pid: child.pid, stderr });
    }, limit);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, pid: child.pid, stderr });
    });
  });
}

async function until(check, what, timeout = 10000) {
  for (const deadline = Date.now() + timeout; Date.now() < deadline; ) {
    const value = check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe("a second start", () => {
  test("on the same web data brings the first window forward and ends with status 0", async () => {
    const home = freshHome();
    const first = await startDriver({ home });
    const other = await startDriver();
    try {
      await pageMounted(first);
      await first.eval(`localStorage.setItem("mirvo:test", "first"); return true`);
      await pageMounted(other);
      // The other studio's window, shown last, has the focus.
      const firstWindows = await until(() => windowsOf(first.pid).length && windowsOf(first.pid), "the first window");
      await until(() => windowsOf(other.pid).includes(focused()), "the other window to take the focus");

      const second = await runToEnd(path.join(buildDir, "mirvo-window-driver"), home);
      assert.equal(second.code, 0, second.stderr);
      await until(() => firstWindows.includes(focused()), "the first window to come forward");

      assert.equal(await first.eval(`return localStorage.getItem("mirvo:test")`), "first");
      assert.equal(await other.eval(`return document.readyState`), "complete", "a studio on other data runs on");
    } finally {
      first.kill();
      other.kill();
    }
  });

  test("of the shipped program ends with status 0 and opens no second window", async () => {
    const home = freshHome();
    const studio = path.join(buildDir, "mirvo-studio");
    const child = spawn(studio, [], { env: { ...process.env, ...home }, stdio: "ignore" });
    try {
      await until(() => windowsOf(child.pid).length, "the studio's window", 15000);
      const second = await runToEnd(studio, home);
      assert.equal(second.code, 0, second.stderr);
      assert.equal(child.exitCode, null, "the first studio runs on");
    } finally {
      child.kill("SIGKILL");
    }
  });

  for (const [how, end] of [
    ["closed", (driver) => driver.close()],
    // Started at once: the bus may not have seen the killed one go.
    ["killed", (driver) => driver.kill()],
  ]) {
    test(`after the first one was ${how} opens the window again`, async () => {
      const home = freshHome();
      const first = await startDriver({ home });
      await pageMounted(first);
      await end(first);
      const again = await startDriver({ home });
      try {
        await pageMounted(again);
      } finally {
        again.kill();
      }
    });
  }
});

describe("without a session bus", () => {
  test("the studio opens its window on its own", async () => {
    const driver = await startDriver({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" } });
    try {
      await pageMounted(driver);
    } finally {
      driver.kill();
    }
  });
});
