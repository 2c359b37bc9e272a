// scripts/start with stand-ins for the steps it runs (setup, the stack, the
// build and the program): what it builds, and that the demo account is the
// last thing shown before the window opens.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const work = mkdtempSync(path.join(tmpdir(), "mirvo-start-"));
after(() => rmSync(work, { recursive: true, force: true }));

function script(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `#!/usr/bin/env bash\n${text}\n`);
  chmodSync(file, 0o755);
}

const seedText = [
  "stack seed: demo data ready at https://127.0.0.1:54443",
  "  sign in with   demo@studio.mirvo.test",
  "  password       s3cret-demo   (kept in cloud/.local/demo-account.json)",
  "  sample RAWs    /repo/sample-raws",
];

test("start builds only the program and shows the demo account again just before the window", () => {
  mkdirSync(path.join(work, "scripts"), { recursive: true });
  copyFileSync(path.join(root, "scripts/start"), path.join(work, "scripts/start"));
  const log = path.join(work, "calls.log");
  script(path.join(work, "scripts/setup"), `echo setup >>${log}`);
  script(path.join(work, "cloud/bin/stack"), `echo "stack $*" >>${log}\n[ "$1" = seed ] && printf '%s\\n' ${seedText.map((l) => JSON.stringify(l)).join(" ")}\ntrue`);
  // A build says a lot.
  script(path.join(work, "scripts/build"), `echo "build $*" >>${log}\nfor i in $(seq 160); do echo "[ $i%] Building CXX object"; done`);
  script(path.join(work, "build/mirvo-studio"), `echo "studio $*" >>${log}\necho WINDOW`);
  const out = spawnSync("bash", [path.join(work, "scripts/start")], { encoding: "utf8", env: envWith() });
  assert.equal(out.status, 0, out.stderr);
  assert.deepEqual(readFileSync(log, "utf8").trim().split("\n"), ["setup", "stack start", "stack seed", "build mirvo-studio", "studio"]);
  const lines = out.stdout.trimEnd().split("\n");
  assert.equal(lines.at(-1), "WINDOW");
  const shown = lines.slice(lines.findLastIndex((l) => l.includes("Building CXX object")) + 1, -1).join("\n");
  for (const line of seedText) assert.ok(shown.includes(line), `after the build: ${line}`);
  assert.match(shown, /stack keeps running after the window closes; cloud\/bin\/stack stop/);
});

// The environment of a run, without a stack of one's own unless given.
function envWith(extra = {}) {
  const env = { ...process.env };
  delete env.MIRVO_CLOUD_STATE_DIR;
  delete env.MIRVO_SETTINGS_LOCAL_FILE;
  return { ...env, ...extra };
}

test("start with a stack of one's own builds the program with that stack's settings", () => {
  const own = mkdtempSync(path.join(tmpdir(), "mirvo-start-own-"));
  try {
    mkdirSync(path.join(own, "scripts"), { recursive: true });
    copyFileSync(path.join(root, "scripts/start"), path.join(own, "scripts/start"));
    const log = path.join(own, "calls.log");
    script(path.join(own, "scripts/setup"), `echo "setup $MIRVO_CLOUD_STATE_DIR" >>${log}`);
    script(path.join(own, "cloud/bin/stack"), `echo "stack $* $MIRVO_CLOUD_STATE_DIR" >>${log}`);
    script(path.join(own, "scripts/build"), `echo "build \${MIRVO_SETTINGS_LOCAL_FILE:-checkout}" >>${log}`);
    script(path.join(own, "build/mirvo-studio"), `true`);
    // Named relative to where it is started, as a shell user would.
    const run = (env) => spawnSync("bash", [path.join(own, "scripts/start")], { encoding: "utf8", cwd: own, env: envWith(env) });
    let out = run({ MIRVO_CLOUD_STATE_DIR: "mine/state" });
    assert.equal(out.status, 0, out.stderr);
    const state = path.join(own, "mine/state");
    assert.deepEqual(readFileSync(log, "utf8").trim().split("\n"), [
      `setup ${state}`,
      `stack start ${state}`,
      `stack seed ${state}`,
      `build ${state}/build-settings.local.json`,
    ]);
    rmSync(log);
    out = run({});
    assert.equal(out.status, 0, out.stderr);
    assert.equal(readFileSync(log, "utf8").trim().split("\n").at(-1), "build checkout");
  } finally {
    rmSync(own, { recursive: true, force: true });
  }
});

test("build configures build/ with the settings file it is given, else the checkout's", () => {
  const tree = mkdtempSync(path.join(tmpdir(), "mirvo-build-"));
  try {
    mkdirSync(path.join(tree, "scripts/lib"), { recursive: true });
    copyFileSync(path.join(root, "scripts/build"), path.join(tree, "scripts/build"));
    writeFileSync(path.join(tree, "scripts/lib/node.sh"), "mirvo_use_node() { :; }\n");
    const log = path.join(tree, "cmake.log");
    script(path.join(tree, "bin/cmake"), `echo "$*" >>${log}`);
    const run = (env) =>
      spawnSync("bash", [path.join(tree, "scripts/build"), "mirvo-studio"], {
        encoding: "utf8",
        env: { ...envWith(env), PATH: `${path.join(tree, "bin")}:${process.env.PATH}` },
      });
    assert.equal(run({}).status, 0);
    assert.equal(run({ MIRVO_SETTINGS_LOCAL_FILE: "/state/build-settings.local.json" }).status, 0);
    const configures = readFileSync(log, "utf8").trim().split("\n").filter((line) => line.startsWith("-S"));
    assert.deepEqual(
      configures.map((line) => line.match(/-DMIRVO_SETTINGS_LOCAL_FILE=(\S+)/)?.[1]),
      [path.join(tree, "build-settings.local.json"), "/state/build-settings.local.json"],
    );
  } finally {
    rmSync(tree, { recursive: true, force: true });
  }
});
