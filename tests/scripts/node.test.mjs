// The Node.js check of scripts/setup (scripts/lib/node.sh), with a stand-in
// `node` and `npm` first on PATH and a stand-in registry: which Node the
// scripts go on with, what is fetched, and when setup stops and says why.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, beforeEach, test } from "node:test";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const nodeSh = path.join(root, "scripts/lib/node.sh");
const arch = { x64: "x64", arm64: "arm64" }[process.arch];
const work = mkdtempSync(path.join(tmpdir(), "mirvo-node-check-"));
after(() => rmSync(work, { recursive: true, force: true }));

let dir;
beforeEach(() => {
  dir = mkdtempSync(path.join(work, "case-"));
  mkdirSync(path.join(dir, "bin"));
  mkdirSync(path.join(dir, "registry"));
});

function script(file, text) {
  writeFileSync(file, text);
  chmodSync(file, 0o755);
}

// A `node` that reports the given version and runs anything else on the real one.
const fakeNode = (version) =>
  `#!/bin/sh\nif [ "$1" = --version ]; then echo ${version}; exit 0; fi\nexec ${JSON.stringify(process.execPath)} "$@"\n`;

// The machine's own node and npm; npm packs from the stand-in registry and
// notes each call.
function machine(version) {
  script(path.join(dir, "bin/node"), fakeNode(version));
  script(
    path.join(dir, "bin/npm"),
    `#!/bin/sh
echo "$*" >>"${dir}/npm.log"
[ "$1" = pack ] || exit 2
spec=$3
[ -f "${dir}/registry/$spec.tgz" ] || { echo "404 $spec" >&2; exit 1; }
cp "${dir}/registry/$spec.tgz" "$(echo "$spec" | tr @ -).tgz"
`,
  );
}

// A registry package (a tarball with package/ inside) and its pinned integrity.
function publish(spec, files) {
  const pkg = path.join(dir, "pkg", spec, "package");
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(pkg, name)), { recursive: true });
    script(path.join(pkg, name), text);
  }
  const tarball = path.join(dir, "registry", `${spec}.tgz`);
  const packed = spawnSync("tar", ["-czf", tarball, "-C", path.dirname(pkg), "package"]);
  assert.equal(packed.status, 0);
  return `sha512-${createHash("sha512").update(readFileSync(tarball)).digest("base64")}`;
}

function registryWithNode({ pinned } = {}) {
  const node = publish(`node-linux-${arch}@22.24.0`, { "bin/node": fakeNode("v22.24.0") });
  const npm = publish("npm@10.9.11", { "bin/npm-cli.js": `console.log("10.9.11 " + process.argv.slice(2).join(" "));\n`, "bin/npx-cli.js": "" });
  writeFileSync(
    path.join(dir, "pins.txt"),
    `# pins\nnode-linux-${arch}@22.24.0 ${pinned ?? node}\nnpm@10.9.11 ${npm}\n`,
  );
}

// Sources node.sh as the scripts do and runs `body`.
function run(body) {
  const out = spawnSync("bash", ["-c", `set -euo pipefail; source ${JSON.stringify(nodeSh)}; ${body}`], {
    encoding: "utf8",
    env: {
      PATH: `${path.join(dir, "bin")}:/usr/bin:/bin`,
      HOME: dir,
      MIRVO_NODE_DIR: path.join(dir, ".node"),
      MIRVO_NODE_PACKAGES: path.join(dir, "pins.txt"),
    },
  });
  return { status: out.status, stdout: out.stdout, stderr: out.stderr };
}

const npmCalls = () => (existsSync(path.join(dir, "npm.log")) ? readFileSync(path.join(dir, "npm.log"), "utf8").trim().split("\n") : []);
const chosen = 'echo "$(command -v node) $(node --version)"';

test("only Node.js versions every locked package accepts pass the check", () => {
  const cases = [
    ["v18.19.0", false], ["v20.19.0", false], ["v20.20.2", false], ["v21.7.3", false], ["v22.12.0", false],
    ["v22.13.0", true], ["v22.24.0", true], ["v23.11.1", false], ["v24.1.0", true], ["v26.0.0", true], ["not a version", false],
  ];
  for (const [version, ok] of cases) {
    script(path.join(dir, "bin/node"), fakeNode(version));
    assert.equal(run("mirvo_node_ok node").status, ok ? 0 : 1, version);
  }
});

for (const version of ["v22.13.0", "v24.1.0"]) {
  test(`a machine Node.js ${version} is used and nothing is fetched`, () => {
    machine(version);
    registryWithNode();
    const result = run(`mirvo_ensure_node; ${chosen}`);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout.trim(), `${path.join(dir, "bin/node")} ${version}`);
    assert.deepEqual(npmCalls(), []);
  });
}

for (const version of ["v18.19.0", "v20.20.2"]) {
  test(`with a machine Node.js ${version} the pinned Node.js is fetched into the project and used from then on`, () => {
    machine(version);
    registryWithNode();
    const first = run(`mirvo_ensure_node; ${chosen}; npm --version`);
    assert.equal(first.status, 0, first.stderr);
    const local = path.join(dir, ".node/bin");
    assert.equal(first.stdout, `${local}/node v22.24.0\n10.9.11 --version\n`);
    assert.ok(first.stderr.includes(`do not run on Node.js ${version}; fetching Node.js 22.24.0`), first.stderr);
    assert.deepEqual(npmCalls(), [`pack --silent node-linux-${arch}@22.24.0`, "pack --silent npm@10.9.11"]);
    // A later script (build, tests, stack) finds it without fetching again.
    const later = run(`mirvo_use_node; ${chosen}; command -v npm`);
    assert.equal(later.stdout, `${local}/node v22.24.0\n${local}/npm\n`);
    assert.equal(npmCalls().length, 2);
  });
}

test("setup stops with what to install when no suitable Node.js can be had", () => {
  const cases = [
    ["the registry cannot be reached", () => writeFileSync(path.join(dir, "pins.txt"), `node-linux-${arch}@22.24.0 sha512-x\nnpm@10.9.11 sha512-y\n`), /npm could not fetch/],
    ["the package is not the pinned one", () => registryWithNode({ pinned: "sha512-AAAA" }), /does not have the pinned integrity/],
  ];
  for (const [name, prepare, reason] of cases) {
    machine("v18.19.0");
    prepare();
    const result = run(`mirvo_ensure_node; ${chosen}`);
    assert.equal(result.status, 1, name);
    assert.equal(result.stdout, "", name);
    assert.match(result.stderr, reason, name);
    assert.match(result.stderr, /need\nNode\.js 22\.13 or later on the 22 line, or 24 or later; this machine has v18\.19\.0/, name);
    assert.match(result.stderr, /Install a newer Node\.js/, name);
    assert.equal(existsSync(path.join(dir, ".node")), false, name);
    rmSync(path.join(dir, "npm.log"), { force: true });
  }
});
