// The real studio window against the other users of the machine and against
// other origins: its stored page data, its navigations and its bridge key.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { pageMounted, startDriver } from "./driver.mjs";

const PAGE = "mirvo://studio.localhost/index.html";

function listen(handler) {
  return new Promise((resolve, reject) => {
    const server = http.createServer(handler);
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// Every entry below `folder`, folders first.
function walk(folder) {
  const entries = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    entries.push({ path: full, folder: entry.isDirectory() });
    if (entry.isDirectory()) entries.push(...walk(full));
  }
  return entries;
}

// The files among `files` that an unprivileged other user can read.
function readableByOthers(files) {
  const out = spawnSync(
    "setpriv",
    ["--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh", "-c",
      'for f in "$@"; do cat -- "$f" >/dev/null 2>&1 && printf "%s\\n" "$f"; done; exit 0', "sh", ...files],
    { encoding: "utf8" },
  );
  assert.equal(out.status, 0, out.stderr);
  return out.stdout.split("\n").filter(Boolean);
}

describe("the web view's stored data", () => {
  test("is closed to other users: every folder made for it is the owner's alone, whatever the umask", async () => {
    // A home others may pass through (0755 is common), with none of the
    // data and cache folders made yet.
    const base = mkdtempSync(path.join(tmpdir(), "mirvo-private-"));
    chmodSync(base, 0o755);
    const home = {
      HOME: base,
      XDG_DATA_HOME: path.join(base, ".local/share"),
      XDG_CACHE_HOME: path.join(base, ".cache"),
      XDG_CONFIG_HOME: path.join(base, ".config"),
      XDG_RUNTIME_DIR: path.join(base, "run"),
    };
    mkdirSync(home.XDG_RUNTIME_DIR, { mode: 0o700 });
    const umask = process.umask(0o022);
    let driver;
    try {
      driver = await startDriver({ home });
      await pageMounted(driver);
      // What the cloud client keeps: the session with its refresh token.
      await driver.eval(`
        localStorage.setItem("sb-127-auth-token", JSON.stringify({ refresh_token: "yenileme-anahtari" }));
        return true`);
      assert.deepEqual(await driver.close(), { code: 0, signal: null });

      const made = [".local", ".local/share", ".local/share/com.mirvo.studio", ".cache", ".cache/com.mirvo.studio"];
      const modes = Object.fromEntries(made.map((folder) => [folder, (statSync(path.join(base, folder)).mode & 0o777).toString(8)]));
      assert.deepEqual(modes, Object.fromEntries(made.map((folder) => [folder, "700"])));

      const stored = [path.join(home.XDG_DATA_HOME, "com.mirvo.studio"), path.join(home.XDG_CACHE_HOME, "com.mirvo.studio")]
        .flatMap(walk);
      const files = stored.filter((entry) => !entry.folder).map((entry) => entry.path);
      assert.ok(files.some((file) => /local ?storage/i.test(file)), `no local-storage file among ${files.join(", ")}`);
      assert.deepEqual(readableByOthers(files), []);
    } finally {
      process.umask(umask);
      driver?.kill();
      // The web view's helper processes may still be writing their caches
      // (Mesa's among them) for a moment after the window closed.
      await new Promise((r) => setTimeout(r, 1000));
      try {
        rmSync(base, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch {
        // Left in the temporary folder.
      }
    }
  });
});

describe("another origin", () => {
  test("the window never goes there, by any road, and the bridge never reaches it", async () => {
    // A site that reports whether it holds the bridge.
    const requests = [];
    const site = await listen((req, res) => {
      requests.push(`${req.method} ${req.url}`);
      res.writeHead(200, { "content-type": "text/html" });
      res.end(`<!doctype html><title>elsewhere</title>
        <script>fetch("/report?bridge=" + typeof window.__MIRVO_BRIDGE__ + "&flag=" + typeof window.__MIRVO_DESKTOP__)</script>`);
    });
    const address = `http://127.0.0.1:${site.address().port}/`;
    const driver = await startDriver();
    try {
      await pageMounted(driver);
      const roads = {
        "the driver's load": async () => driver.send({ op: "load", uri: address }),
        "an address assignment": async () => driver.eval(`location.href = ${JSON.stringify(address)}; return true`),
        "a form submit": async () => driver.eval(`
          const form = document.createElement("form");
          form.action = ${JSON.stringify(address)};
          form.method = "post";
          document.body.appendChild(form);
          form.submit();
          return true`),
        "a link click": async () => driver.eval(`
          const link = document.createElement("a");
          link.href = ${JSON.stringify(address)};
          document.body.appendChild(link);
          link.click();
          return true`),
        "a new window": async () => driver.eval(`window.open(${JSON.stringify(address)}); return true`),
      };
      const outcome = {};
      for (const [road, go] of Object.entries(roads)) {
        await go();
        await new Promise((r) => setTimeout(r, 700));
        outcome[road] = { href: await driver.eval(`return location.href`), requests: requests.splice(0) };
        if (outcome[road].href !== PAGE) {
          await driver.send({ op: "load", uri: PAGE });
          await pageMounted(driver);
        }
      }
      assert.deepEqual(
        outcome,
        Object.fromEntries(Object.keys(roads).map((road) => [road, { href: PAGE, requests: [] }])),
      );
      // The page itself still answers.
      assert.deepEqual(await driver.invoke("Scan_raws"), { error: "Command Scan_raws not found" });
    } finally {
      driver.kill();
      site.closeAllConnections();
      site.close();
    }
  });
});

describe("the bridge key", () => {
  test("stays out of reach of page scripts that replace what the bridge would call", async () => {
    const driver = await startDriver();
    try {
      await pageMounted(driver);
      // Every replaced method and prototype hook records what it was handed;
      // the key is found if any of that carries it.
      const found = await driver.eval(`
        const seen = [];
        // Recording must not call what it replaced (push, spread): indexed
        // writes only, and nothing recorded while recording.
        let recording = false;
        const record = (...values) => {
          if (recording) return;
          recording = true;
          for (let i = 0; i < values.length; i++) seen[seen.length] = values[i];
          recording = false;
        };
        const restore = [];
        const replace = (owner, name, make) => {
          const before = Object.getOwnPropertyDescriptor(owner, name);
          restore.push(() => (before ? Object.defineProperty(owner, name, before) : delete owner[name]));
          Object.defineProperty(owner, name, { value: make(before && before.value), writable: true, configurable: true });
        };
        const spy = (original) => function (...args) {
          record(this, args);
          for (let i = 0; i < args.length; i++) record(args[i]);
          return Reflect.apply(original, this, args);
        };
        replace(Object.prototype, "toJSON", () => function () { record(this); return this; });
        for (const name of ["args", "bytes", "key", "command", "href"]) {
          Object.defineProperty(Object.prototype, name, {
            set(value) { record(this, value); Object.defineProperty(this, name, { value, enumerable: true, writable: true, configurable: true }); },
            configurable: true,
          });
          restore.push(() => delete Object.prototype[name]);
        }
        replace(JSON, "stringify", spy);
        replace(JSON, "parse", spy);
        for (const name of ["join", "map", "push", "concat", "slice", "forEach", Symbol.iterator]) replace(Array.prototype, name, spy);
        for (const name of ["call", "apply", "bind"]) replace(Function.prototype, name, spy);
        replace(Promise.prototype, "then", spy);
        for (const name of ["concat", "toString", "valueOf"]) replace(String.prototype, name, spy);
        replace(Object, "assign", spy);
        replace(Object, "entries", spy);
        let replies;
        try {
          replies = await Promise.all([
            window.__MIRVO_BRIDGE__.invoke("Scan_raws", { a: [1, 2] }).then((ok) => ({ ok }), (error) => ({ error })),
            window.__MIRVO_BRIDGE__.invoke("scan_raws", new Uint8Array([1, 2])).then((ok) => ({ ok }), (error) => ({ error })),
          ]);
        } finally {
          restore.reverse().forEach((undo) => undo());
        }
        // The key is 16 random bytes in Z85: 20 characters. An object's own
        // "key" of another kind is not it (React's fibers, recorded when the
        // page happens to render meanwhile, carry key: null).
        const keyLike = (value) => typeof value === "string" && /^[0-9a-zA-Z.\\-:+=^!/*?&<>()\\[\\]{}@%$#]{20}$/.test(value);
        const holdsKey = (value) =>
          (typeof value === "string" && value.includes('"key"')) ||
          (value !== null && typeof value === "object" && Object.prototype.hasOwnProperty.call(value, "key") && keyLike(value.key));
        return { leaks: seen.filter(holdsKey).length, replies };`);
      assert.deepEqual(found, {
        leaks: 0,
        replies: [
          { error: "Command Scan_raws not found" },
          {
            error:
              "invalid args \`selectedBaseFilenames\` for command \`scan_raws\`: command scan_raws expected a value for key " +
              "selectedBaseFilenames but the IPC call used a bytes payload",
          },
        ],
      });
    } finally {
      driver.kill();
    }
  });
});
