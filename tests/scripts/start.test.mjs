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
  const out = spawnSync("bash", [path.join(work, "scripts/start")], { encoding: "utf8" });
  assert.equal(out.status, 0, out.stderr);
  assert.deepEqual(readFileSync(log, "utf8").trim().split("\n"), ["setup", "stack start", "stack seed", "build mirvo-studio", "studio"]);
  const lines = out.stdout.trimEnd().split("\n");
  assert.equal(lines.at(-1), "WINDOW");
  const shown = lines.slice(lines.findLastIndex((l) => l.includes("Building CXX object")) + 1, -1).join("\n");
  for (const line of seedText) assert.ok(shown.includes(line), `after the build: ${line}`);
  assert.match(shown, /stack keeps running after the window closes; cloud\/bin\/stack stop/);
});
