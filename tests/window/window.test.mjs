// The real studio window under the test session's X display: the embedded
// page, its policy, the bridge and the window itself.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { buildDir, freshHome, pageMounted, root, startDriver } from "./driver.mjs";

const artifacts = path.join(root, "tests/artifacts");

function mirvoCall(name, args) {
  const out = spawnSync(path.join(buildDir, "mirvo-call"), [name], { input: args, encoding: "utf8" });
  assert.equal(out.status, 0, out.stderr);
  return JSON.parse(out.stdout);
}

// The visible windows titled like the studio (the file dialog takes its title).
function studioTitled() {
  return spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Mirvo Studio$"], { encoding: "utf8" })
    .stdout.trim().split("\n").filter(Boolean);
}

// Asks the page for a folder dialog (its answer lands in window.__chosen)
// and returns the id of the dialog's window once it shows.
async function openFolderDialog(driver, options = { directory: true, multiple: false }) {
  const before = studioTitled();
  await driver.eval(`
    window.__chosen = "pending";
    window.__MIRVO_BRIDGE__.invoke("plugin:dialog|open", { options: ${JSON.stringify(options)} })
      .then((r) => (window.__chosen = r), (e) => (window.__chosen = "error: " + e));
    return true`);
  let chooser;
  for (let i = 0; i < 100 && !chooser; i++) {
    await new Promise((r) => setTimeout(r, 100));
    chooser = studioTitled().find((id) => !before.includes(id));
  }
  return chooser;
}

function listen(handler, port = 0, tls = undefined) {
  return new Promise((resolve, reject) => {
    const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

describe("the started window", () => {
  let driver;
  before(async () => {
    driver = await startDriver();
    await pageMounted(driver);
  });
  after(() => driver?.kill());

  test("shows the embedded page with the desktop flag and the bridge", async () => {
    const page = await driver.eval(`
      "use strict";
      let flagWritable = true;
      try { window.__MIRVO_DESKTOP__ = false; } catch { flagWritable = false; }
      return {
        title: document.title,
        lang: document.documentElement.lang,
        desktop: window.__MIRVO_DESKTOP__,
        flagWritable,
        bridgeFrozen: Object.isFrozen(window.__MIRVO_BRIDGE__),
        secure: window.isSecureContext,
        subtle: typeof crypto.subtle?.digest,
      };`);
    assert.deepEqual(page, {
      title: "Mirvo Studio",
      lang: "tr",
      desktop: true,
      flagWritable: false,
      bridgeFrozen: true,
      secure: true,
      subtle: "function",
    });
  });

  test("starts at 1180 x 780 and cannot be made smaller than 980 x 680", async () => {
    const initial = (await driver.send({ op: "sizes" })).ok;
    assert.equal(initial.width, 1180);
    assert.equal(initial.height, 780);
    assert.deepEqual([initial.minWidth, initial.minHeight], [980, 680]);

    await driver.send({ op: "resize", width: 500, height: 400 });
    await driver.waitFor(`await new Promise(r => setTimeout(r, 50)); return true`);
    const small = (await driver.send({ op: "sizes" })).ok;
    assert.deepEqual([small.width, small.height], [980, 680]);
    const view = await driver.waitFor(
      `return innerWidth === 980 && innerHeight === 680 && [innerWidth, innerHeight]`,
      { what: "the page to be 980 x 680" },
    );
    assert.deepEqual(view, [980, 680]);

    await driver.send({ op: "resize", width: 1180, height: 780 });
    await driver.waitFor(`return innerWidth === 1180 && innerHeight === 780`, { what: "the size back" });
  });

  test("serves the document with the policy and the script's hash", async () => {
    const served = await driver.eval(`
      const page = await fetch("/");
      const policy = page.headers.get("content-security-policy");
      const html = await page.text();
      const src = new DOMParser().parseFromString(html, "text/html").querySelector("script[type=module]").src;
      const script = await fetch(src);
      const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", await script.arrayBuffer()));
      return {
        policy,
        type: page.headers.get("content-type"),
        scriptType: script.headers.get("content-type"),
        scriptPolicy: script.headers.get("content-security-policy"),
        hash: "'sha256-" + btoa(String.fromCharCode(...bytes)) + "'",
        origin: page.headers.get("access-control-allow-origin"),
        unknown: (await (await fetch("/album/5?x=1#y")).text()) === html,
      };`);
    const directives = Object.fromEntries(
      served.policy.split("; ").map((d) => [d.split(" ")[0], d.split(" ").slice(1)]),
    );
    assert.deepEqual(directives["script-src"], ["'self'", served.hash]);
    assert.equal(served.hash.length, 53);
    assert.deepEqual(directives["default-src"], ["'self'"]);
    assert.deepEqual(directives["style-src"], ["'self'", "'unsafe-inline'"]);
    assert.match(served.type, /^text\/html/);
    assert.match(served.scriptType, /^text\/javascript/);
    assert.equal(served.scriptPolicy, null);
    assert.equal(served.origin, "mirvo://studio.localhost");
    assert.equal(served.unknown, true);
  });

  test("does not run an inline script without the served hash", async () => {
    const result = await driver.eval(`
      let violation = null;
      document.addEventListener("securitypolicyviolation", (e) => (violation = e.violatedDirective), { once: true });
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.head.appendChild(script);
      await new Promise((r) => setTimeout(r, 300));
      return { ran: window.__inlineRan === true, violation };`);
    assert.equal(result.ran, false);
    assert.match(result.violation, /^script-src/);
  });

  test("keeps fetches to the policy's hosts only", async () => {
    const other = await listen((req, res) => {
      res.writeHead(200, { "access-control-allow-origin": "*" });
      res.end("{}");
    });
    try {
      const blocked = await driver.eval(`
        try { await fetch("http://127.0.0.1:${other.address().port}/"); return "loaded"; }
        catch (error) { return error.name; }`);
      assert.equal(blocked, "TypeError");
    } finally {
      other.close();
    }
  });

  // The build points at the local stack's https origin; while the stack is
  // not running, a stand-in with the stack's own certificate takes its port
  // and sees what the page sends.
  test("reaches the cloud project's loopback origin with fetch, preflight included", async (t) => {
    const policy = await driver.eval(`return (await fetch("/")).headers.get("content-security-policy")`);
    const cloud = /connect-src 'self' ((https?):\/\/127\.0\.0\.1:(\d+))/.exec(policy);
    assert.ok(cloud, `the build's cloud project is not on a loopback origin: ${policy}`);
    const tls = path.join(process.env.MIRVO_CLOUD_STATE_DIR ?? path.join(root, "cloud/.local"), "tls");
    const seen = [];
    let server;
    try {
      server = await listen((req, res) => {
        seen.push([req.method, req.headers.origin]);
        res.writeHead(200, {
          "access-control-allow-origin": req.headers.origin ?? "*",
          "access-control-allow-headers": "authorization, content-type",
          "access-control-allow-methods": "GET, POST",
          "content-type": "application/json",
        });
        res.end(req.method === "OPTIONS" ? "" : JSON.stringify({ method: req.method }));
      }, Number(cloud[3]), cloud[2] === "https" ? { key: readFileSync(path.join(tls, "server.key")), cert: readFileSync(path.join(tls, "server.crt")) } : undefined);
    } catch (error) {
      return t.skip(`the cloud project's port is taken, by the running stack or another program (${error.code})`);
    }
    try {
      const replies = await driver.eval(`
        const base = ${JSON.stringify(cloud[1])};
        const get = await (await fetch(base + "/rest/v1/albums")).json();
        const post = await (await fetch(base + "/rest/v1/rpc/x", {
          method: "POST", headers: { authorization: "Bearer t", "content-type": "application/json" }, body: "{}",
        })).json();
        return [get.method, post.method];`);
      assert.deepEqual(replies, ["GET", "POST"]);
      assert.deepEqual(seen.map(([method]) => method), ["GET", "OPTIONS", "POST"]);
      assert.equal(seen[0][1], "mirvo://studio.localhost");
    } finally {
      server.close();
    }
  });

  test("answers calls as mirvo-call does, with the bridge's refusal texts", async () => {
    const cases = [
      ["scan_raws", `{ sourceDirectory: "/nowhere" }`, `{"sourceDirectory":"/nowhere"}`],
      ["Scan_raws", `{}`, `{}`],
      ["scan_raw", `{}`, `{}`],
      ["list_google_drive_folders", `{ email: "a", clientId: "b", clientSecret: "c", parentId: 5 }`,
        `{"email":"a","clientId":"b","clientSecret":"c","parentId":5}`],
      ["prepare_gallery_cache", `{}`, `{}`],
      ["copy_raws", `{ matches: [{ baseFilename: "a" }], destinationDirectory: "/x" }`,
        `{"matches":[{"baseFilename":"a"}],"destinationDirectory":"/x"}`],
      ["extract_photo_ids_with_gemini", `{ imagePath: 1 }`, `{"imagePath":1}`],
    ];
    for (const [name, pageArgs, callArgs] of cases) {
      assert.deepEqual(await driver.invoke(name, pageArgs), mirvoCall(name, callArgs), name);
    }
    assert.deepEqual(await driver.invoke("Scan_raws"), { error: "Command Scan_raws not found" });
    // A name the native side cannot read as text (a lone surrogate) is still answered.
    assert.deepEqual(await driver.invoke("\uD800"), { error: "Command \uFFFD not found" });
    assert.deepEqual(await driver.invoke("scan_raws", "new Uint8Array([1, 2])"), {
      error:
        "invalid args `selectedBaseFilenames` for command `scan_raws`: command scan_raws expected a value for key " +
        "selectedBaseFilenames but the IPC call used a bytes payload",
    });
  });

  test("refuses framework commands outside the grants with the ACL text", async () => {
    for (const name of ["plugin:dialog|message", "plugin:dialog|save", "plugin:window|close", "plugin:nothing|at_all"]) {
      assert.deepEqual(await driver.invoke(name, `{}`), { error: `Command ${name} not allowed by ACL` });
    }
    assert.deepEqual(await driver.invoke("plugin:dialog|open", `{ options: 5 }`), {
      error: "invalid args `options` for command `open`: invalid type: integer `5`, expected struct OpenDialogOptions",
    });
  });

  test("drops a call with a wrong key: no reply, one line on standard error", async () => {
    const before = driver.stderr();
    const settled = await driver.eval(`
      let settled = false;
      const message = JSON.stringify({ command: "scan_raws", args: "{}", key: "0123456789abcdefghij", href: location.href });
      window.webkit.messageHandlers.mirvo.postMessage(message).then(() => (settled = true), () => (settled = true));
      await new Promise((r) => setTimeout(r, 1500));
      return settled;`);
    assert.equal(settled, false);
    const lines = driver.stderr().slice(before.length).split("\n").filter((l) => l.includes("wrong bridge key"));
    assert.equal(lines.length, 1);
  });

  test("answers a call with the right key whose arguments strict JSON refuses", async () => {
    // JSON.stringify writes a lone surrogate as the escape \ud800, which a
    // strict reader refuses; the call is still answered, as mirvo-call does.
    const reply = await driver.invoke("scan_raws", `{ selectedBaseFilenames: ["\\ud800"], sourceDirectory: "/x" }`);
    assert.deepEqual(reply, mirvoCall("scan_raws", `{"selectedBaseFilenames":["\\ud800"],"sourceDirectory":"/x"}`));
    assert.match(reply.error, /^invalid args `selectedBaseFilenames` for command `scan_raws`: parse error at line 1, column \d+: /);
    // Nesting past the reader's limit is refused the same way (the page's
    // own JSON.stringify gives up long before the depth that broke the stack).
    const deep = await driver.invoke("copy_raws", `(() => { let v = 0; for (let i = 0; i < 2000; i++) v = [v]; return { a: v, b: 1 }; })()`);
    assert.deepEqual(deep, {
      error: "invalid args `matches` for command `copy_raws`: parse error at line 1, column 517: nesting deeper than 512 levels",
    });
  });

  test("lives through a deeply nested message without a key", async () => {
    const before = driver.stderr();
    const settled = await driver.eval(`
      let settled = false;
      const deep = "[".repeat(60000) + "]".repeat(60000);
      const message = '{"a":' + deep + ',"command":"scan_raws","args":"{}","href":' + JSON.stringify(location.href) + '}';
      window.webkit.messageHandlers.mirvo.postMessage(message).then(() => (settled = true), () => (settled = true));
      await new Promise((r) => setTimeout(r, 1000));
      return settled;`);
    assert.equal(settled, false);
    assert.deepEqual(await driver.invoke("Scan_raws"), { error: "Command Scan_raws not found" });
    const lines = driver.stderr().slice(before.length).split("\n").filter((l) => l.includes("wrong bridge key"));
    assert.equal(lines.length, 1);
  });

  test("saves a screenshot that is not blank", async () => {
    mkdirSync(artifacts, { recursive: true });
    const file = path.join(artifacts, "window.png");
    rmSync(file, { force: true });
    assert.deepEqual(await driver.send({ op: "snapshot", path: file }), { ok: null });
    const [width, height, colours] = execFileSync("identify", ["-format", "%w %h %k", file], { encoding: "utf8" })
      .trim()
      .split(" ")
      .map(Number);
    assert.deepEqual([width, height], [1180, 780]);
    assert.ok(colours > 1, `the screenshot has ${colours} colour(s)`);
  });
});

describe("the window's life", () => {
  test("keeps local storage across a restart and ends with status 0 on close", async () => {
    const home = freshHome();
    const first = await startDriver({ home });
    await pageMounted(first);
    await first.eval(`localStorage.setItem("mirvo:test", "kept"); return true`);
    assert.deepEqual(await first.close(), { code: 0, signal: null });
    assert.ok(existsSync(path.join(home.XDG_DATA_HOME, "com.mirvo.studio")));

    const second = await startDriver({ home });
    try {
      await pageMounted(second);
      assert.equal(await second.eval(`return localStorage.getItem("mirvo:test")`), "kept");
    } finally {
      second.kill();
    }
  });

  test("ends with status 0 at once when closed while a command runs", async () => {
    // A photo-number service that takes the request and never answers, so
    // the command waits (up to its 100 s time-out).
    const requests = [];
    const silent = await listen((req) => requests.push(req.url));
    const home = freshHome();
    const image = path.join(home.HOME, "list.png");
    writeFileSync(image, Buffer.from("89504e470d0a1a0a", "hex"));
    const driver = await startDriver({ home });
    try {
      await pageMounted(driver);
      await driver.eval(`
        window.__settled = false;
        window.__MIRVO_BRIDGE__.invoke("extract_photo_ids_with_gemini", {
          imagePath: ${JSON.stringify(image)}, supabaseUrl: "http://127.0.0.1:${silent.address().port}",
          publishableKey: "key", accessToken: "token",
        }).finally(() => (window.__settled = true));
        return true`);
      for (let i = 0; i < 100 && requests.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(requests.length, 1, "the command's request reached the service");
      assert.equal(await driver.eval(`return window.__settled`), false);
      const started = Date.now();
      assert.deepEqual(await driver.close(), { code: 0, signal: null });
      assert.ok(Date.now() - started < 3000);
    } finally {
      driver.kill();
      silent.closeAllConnections();
      silent.close();
    }
  });

  test("answers a listing and a scan while nine sign-ins wait, with one worker", async () => {
    const home = freshHome();
    const source = path.join(home.HOME, "raws");
    mkdirSync(source);
    writeFileSync(path.join(source, "IMG_1.ARW"), "raw");
    // The sign-in address goes to a program that ignores it: each sign-in
    // waits for a redirect that never comes.
    const driver = await startDriver({ home, args: ["--open-url-with", "/bin/true"], env: { MIRVO_WORKER_THREADS: "1" } });
    try {
      await pageMounted(driver);
      await driver.eval(`
        window.__signIns = 0;
        for (let i = 0; i < 9; i++) {
          window.__MIRVO_BRIDGE__.invoke("connect_google_drive", {
            clientId: "42-desk.apps.googleusercontent.com", clientSecret: "GOCSPX-s",
          }).finally(() => window.__signIns++);
        }
        return true`);
      // Generous limit: each answer needs milliseconds once it may run.
      const within5s = (command, args) => driver.eval(`
        const call = window.__MIRVO_BRIDGE__.invoke(${JSON.stringify(command)}, ${args})
          .then((ok) => ({ ok }), (error) => ({ error }));
        return await Promise.race([call, new Promise((r) => setTimeout(() => r("unanswered"), 5000))]);`);
      assert.deepEqual(await within5s("list_google_drive_folders", `{ email: "a@b.c", clientId: "x", clientSecret: "s" }`),
        { error: "Google OAuth istemci kimliği yapılandırılmamış." });
      assert.deepEqual(
        await within5s("scan_raws", `{ selectedBaseFilenames: ["IMG_1"], sourceDirectory: ${JSON.stringify(source)} }`),
        { ok: { matches: [{ baseFilename: "IMG_1", rawPath: path.join(source, "IMG_1.ARW") }], missing: [], ambiguous: [],
          ignoredCount: 0 } });
      assert.equal(await driver.eval(`return window.__signIns`), 0, "the sign-ins still wait");
      assert.deepEqual(await driver.close(), { code: 0, signal: null });
    } finally {
      driver.kill();
    }
  });

  test("the open dialog answers null when cancelled", async () => {
    const driver = await startDriver();
    try {
      await pageMounted(driver);
      const chooser = await openFolderDialog(driver);
      assert.ok(chooser, "the chooser window appears, titled like the studio");
      assert.equal(await driver.eval(`return window.__chosen`), "pending");
      execFileSync("xdotool", ["windowfocus", "--sync", chooser]);
      execFileSync("xdotool", ["key", "Escape"]);
      assert.deepEqual(await driver.waitFor(`return window.__chosen !== "pending" && [window.__chosen]`), [null]);
    } finally {
      driver.kill();
    }
  });

  test("the open dialog starts in the home folder, then where the last choice was, so a typed path works at once", async () => {
    const home = freshHome();
    mkdirSync(path.join(home.HOME, "Kartlar", "100CANON"), { recursive: true });
    const driver = await startDriver({ home });
    // Opens a folder dialog, types a path relative to the folder it shows
    // into the location field and presses Return, as a user would.
    const choose = async (typed) => {
      const chooser = await openFolderDialog(driver);
      assert.ok(chooser, "the chooser window appears");
      await new Promise((r) => setTimeout(r, 300));
      execFileSync("xdotool", ["windowfocus", "--sync", chooser]);
      execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
      await new Promise((r) => setTimeout(r, 200));
      execFileSync("xdotool", ["type", "--delay", "15", typed]);
      await new Promise((r) => setTimeout(r, 500));
      // The field completes a folder name inline (selected text); drop that.
      execFileSync("xdotool", ["key", "Delete"]);
      await new Promise((r) => setTimeout(r, 200));
      execFileSync("xdotool", ["key", "Return"]);
      try {
        return await driver.waitFor(`return window.__chosen !== "pending" && [window.__chosen]`, { timeout: 5000, what: "the choice" });
      } finally {
        // A dialog still open is closed so the next test starts clean.
        if (studioTitled().includes(chooser)) execFileSync("xdotool", ["key", "Escape"]);
      }
    };
    try {
      await pageMounted(driver);
      assert.deepEqual(await choose("Kartlar"), [path.join(home.HOME, "Kartlar")]);
      assert.deepEqual(await choose("100CANON"), [path.join(home.HOME, "Kartlar", "100CANON")]);
    } finally {
      const open = studioTitled();
      driver.kill();
      // The next test looks for the studio's title: let these windows go first.
      for (const until = Date.now() + 5000; Date.now() < until && studioTitled().some((id) => open.includes(id)); ) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  });

  test("the source folder dialog makes no folder; a folder dialog that may create one does", async () => {
    const home = freshHome();
    const driver = await startDriver({ home });
    // Types a name into the location field of a dialog that shows the home
    // folder and presses Return; the answer, or "pending" while it stays open.
    const typeAndReturn = async (options, typed) => {
      const chooser = await openFolderDialog(driver, options);
      assert.ok(chooser, "the chooser window appears");
      await new Promise((r) => setTimeout(r, 300));
      execFileSync("xdotool", ["windowfocus", "--sync", chooser]);
      execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
      await new Promise((r) => setTimeout(r, 200));
      execFileSync("xdotool", ["type", "--delay", "15", typed]);
      await new Promise((r) => setTimeout(r, 300));
      execFileSync("xdotool", ["key", "Return"]);
      await new Promise((r) => setTimeout(r, 1000));
      const answer = await driver.eval(`return [window.__chosen]`);
      // Whatever the dialog shows now (itself, or a message over it) goes.
      for (let i = 0; i < 3 && studioTitled().includes(chooser); i++) {
        execFileSync("xdotool", ["key", "Escape"]);
        await new Promise((r) => setTimeout(r, 300));
      }
      await driver.waitFor(`return window.__chosen !== "pending"`, { what: "the dialog to close" });
      return answer;
    };
    try {
      await pageMounted(driver);
      const source = await typeAndReturn({ directory: true, multiple: false }, "Kart 5");
      assert.deepEqual(
        { answer: source, made: existsSync(path.join(home.HOME, "Kart 5")) },
        { answer: [null], made: false },
      );
      const destination = await typeAndReturn({ directory: true, multiple: false, canCreateDirectories: true }, "Yedek");
      assert.deepEqual(
        { answer: destination, made: existsSync(path.join(home.HOME, "Yedek")) },
        { answer: [path.join(home.HOME, "Yedek")], made: true },
      );
    } finally {
      const open = studioTitled();
      driver.kill();
      for (const until = Date.now() + 5000; Date.now() < until && studioTitled().some((id) => open.includes(id)); ) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  });

  test("the shipped program ignores its arguments and opens the window", async () => {
    const home = freshHome();
    // The window of the test before may still be closing; its id could be
    // found below in place of the new one (and then vanish).
    const studioWindows = () =>
      spawnSync("xdotool", ["search", "--name", "^Mirvo Studio$"], { encoding: "utf8" }).stdout.trim();
    for (const deadline = Date.now() + 10000; studioWindows() && Date.now() < deadline; ) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const child = spawn(path.join(buildDir, "mirvo-studio"), ["--devtools", "http://example.invalid/"], {
      env: { ...process.env, ...home },
      stdio: "ignore",
    });
    try {
      // Polled rather than --sync: a window of an earlier test that closes
      // during the search makes xdotool fail with BadWindow.
      let id = "";
      for (const deadline = Date.now() + 15000; !id && Date.now() < deadline; ) {
        try {
          id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Mirvo Studio$"], {
            encoding: "utf8",
            stdio: ["ignore", "pipe", "ignore"],
          }).trim().split("\n").at(-1);
        } catch {
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
      }
      assert.ok(id, "the window appears");
      const geometry = execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" });
      assert.match(geometry, /Geometry: 1180x780/);
      assert.equal(child.exitCode, null);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
