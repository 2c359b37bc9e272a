// The npm locks of page/ and cloud/ against the Node.js check of
// scripts/lib/node.sh: every version the check lets through is one that every
// locked package's `engines.node` accepts (so npm never warns EBADENGINE and
// nothing runs on an engine its packages refuse), and both projects lock the
// same Supabase client, so the stack's tests exercise the one the page ships.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const projects = ["page", "cloud"];
const lock = (project) => JSON.parse(readFileSync(path.join(root, project, "package-lock.json"), "utf8"));

// A version as [major, minor, patch]; a partial one has null where it ends
// or says x.
function partial(text) {
  const m = /^[vV=]?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$/.exec(text);
  if (!m) throw new Error(`not a version: ${text}`);
  const parts = m.slice(1, 4).map((p) => (p === undefined || /^[xX*]$/.test(p) ? null : Number(p)));
  for (let i = 1; i < 3; i++) if (parts[i - 1] === null) parts[i] = null;
  return parts;
}
const compare = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
const lowest = (p) => p.map((n) => n ?? 0);
// The first version past everything the partial version names.
const past = (p) => (p[1] === null ? [p[0] + 1, 0, 0] : p[2] === null ? [p[0], p[1] + 1, 0] : [p[0], p[1], p[2] + 1]);
const nothing = { from: [Infinity, 0, 0] };

// One comparator of an npm range as { from (inclusive), below (exclusive) }.
function comparator(text) {
  const [, op, version] = /^(>=|<=|>|<|=|\^|~)?(.*)$/.exec(text);
  const p = partial(version);
  const any = p[0] === null;
  switch (op) {
    case ">=": return any ? {} : { from: lowest(p) };
    case ">": return any ? nothing : { from: past(p) };
    case "<": return any ? nothing : { below: lowest(p) };
    case "<=": return any ? {} : { below: past(p) };
    case "~": return any ? {} : { from: lowest(p), below: p[1] === null ? [p[0] + 1, 0, 0] : [p[0], p[1] + 1, 0] };
    case "^": {
      if (any) return {};
      const below = p[0] > 0 || p[1] === null ? [p[0] + 1, 0, 0] : p[1] > 0 || p[2] === null ? [0, p[1] + 1, 0] : [0, 0, p[2] + 1];
      return { from: lowest(p), below };
    }
    default: return any ? {} : { from: lowest(p), below: past(p) };
  }
}

// An npm range ("||" between sets of space-separated comparators, hyphen
// ranges) as a list of sets of comparators. What it cannot read it throws on,
// so a new kind of range in a lock is read here rather than guessed.
function range(text) {
  return text.split("||").map((set) => {
    const words = set.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1").split(/\s+/).filter(Boolean);
    if (words.length === 3 && words[1] === "-") {
      const from = partial(words[0]), to = partial(words[2]);
      return [from[0] === null ? {} : { from: lowest(from) }, to[0] === null ? {} : { below: past(to) }];
    }
    return words.length ? words.map(comparator) : [{}];
  });
}
const satisfies = (version, sets) =>
  sets.some((set) => set.every((c) => (!c.from || compare(version, c.from) >= 0) && (!c.below || compare(version, c.below) < 0)));

test("the range reader answers as npm does for the kinds of range the locks hold", () => {
  const cases = [
    ["^20.19.0 || >=22.12.0", [["20.18.9", false], ["20.19.0", true], ["21.0.0", false], ["22.11.9", false], ["22.12.0", true], ["30.0.0", true]]],
    ["^20.0.0 || ^22.0.0 || >=24.0.0", [["23.11.1", false], ["22.99.0", true], ["24.0.0", true]]],
    [">= 10.x", [["9.99.9", false], ["10.0.0", true]]],
    ["^10 || ^12 || ^13.7 || ^14 || >=15.0.1", [["13.6.9", false], ["13.7.0", true], ["15.0.0", false], ["15.0.1", true], ["11.0.0", false]]],
    ["^0.2.3", [["0.2.9", true], ["0.3.0", false]]],
    ["~1.2", [["1.2.7", true], ["1.3.0", false]]],
    ["1.2 - 2", [["1.1.9", false], ["1.2.0", true], ["2.9.9", true], ["3.0.0", false]]],
    ["<=22.1 >16", [["16.5.0", false], ["17.0.0", true], ["22.1.9", true], ["22.2.0", false]]],
    ["*", [["0.0.0", true]]],
  ];
  for (const [text, versions] of cases) {
    for (const [version, ok] of versions) assert.equal(satisfies(partial(version), range(text)), ok, `${version} in ${text}`);
  }
  assert.throws(() => range(">=22.0.0-rc.1"), /not a version/);
});

// Every engines.node of both locks, with where it comes from.
function engines() {
  const found = [];
  for (const project of projects) {
    for (const [name, entry] of Object.entries(lock(project).packages)) {
      const wanted = entry.engines?.node;
      if (wanted) found.push({ where: `${project}/package-lock.json ${name || "(the project itself)"}`, text: wanted, sets: range(wanted) });
    }
  }
  return found;
}

// The versions out of `versions` that node.sh's check lets through.
function accepts(versions) {
  const out = spawnSync(
    "bash",
    ["-c", `source ${JSON.stringify(path.join(root, "scripts/lib/node.sh"))}; for v in "$@"; do mirvo_node_version_ok "$v" && echo "$v"; done; true`, "check", ...versions],
    { encoding: "utf8" },
  );
  assert.equal(out.status, 0, out.stderr);
  assert.equal(out.stderr, "");
  return out.stdout.split("\n").filter(Boolean);
}

// Every version whose major, minor and patch each lie on, next to or past a
// number that some range names (a range's answer changes only at such
// numbers), and every major up to 60.
function candidates(found) {
  const numbers = [new Set([0, 99]), new Set([0, 99]), new Set([0, 99])];
  for (const { text } of found) {
    for (const m of text.matchAll(/(\d+)(?:\.(\d+))?(?:\.(\d+))?/g)) {
      m.slice(1).forEach((n, i) => {
        if (n !== undefined) for (const near of [Number(n) - 1, Number(n), Number(n) + 1]) if (near >= 0) numbers[i].add(near);
      });
    }
  }
  for (let major = 0; major <= 60; major++) numbers[0].add(major);
  const versions = [];
  for (const major of numbers[0]) for (const minor of numbers[1]) for (const patch of numbers[2]) versions.push(`v${major}.${minor}.${patch}`);
  return versions;
}

test("every Node.js version the setup check accepts is one every locked package's engines accept", () => {
  const found = engines();
  assert.ok(found.length > 10, "the locks name the engines of their packages");
  const versions = candidates(found);
  assert.ok(versions.length > 1000);
  const refused = [];
  const byVersion = (a, b) => compare(partial(a), partial(b));
  for (const version of accepts(versions).sort(byVersion)) {
    const against = found.filter(({ sets }) => !satisfies(partial(version), sets));
    if (against.length) refused.push(`${version}: ${against[0].where} wants ${against[0].text}${against.length > 1 ? ` (and ${against.length - 1} more)` : ""}`);
  }
  assert.deepEqual(refused.filter((r, i) => i < 8 || i === refused.length - 1), [], `${refused.length} accepted versions are refused`);
  // The Node.js that setup fetches passes the same check.
  const pins = readFileSync(path.join(root, "scripts/lib/node-packages.txt"), "utf8");
  const pinned = [...pins.matchAll(/^node-linux-[a-z0-9]+@(\S+) /gm)].map((m) => `v${m[1]}`);
  assert.equal(pinned.length, 2);
  assert.deepEqual(accepts(pinned), pinned, "setup fetches a Node.js its own check refuses");
  for (const version of pinned) {
    for (const { where, text, sets } of found) assert.ok(satisfies(partial(version), sets), `setup fetches ${version}: ${where} wants ${text}`);
  }
});

test("page and cloud lock one and the same Supabase client", () => {
  const supabase = (project) =>
    Object.fromEntries(
      Object.entries(lock(project).packages)
        .filter(([name]) => name.startsWith("node_modules/@supabase/"))
        .map(([name, entry]) => [name, `${entry.version} ${entry.integrity}`]),
    );
  const page = supabase("page");
  assert.ok(page["node_modules/@supabase/supabase-js"], "the page locks @supabase/supabase-js");
  assert.deepEqual(supabase("cloud"), page);
});
