// The folders of src/ are layers in a set order: a folder includes only
// folders below it, so no two folders include each other, directly or around
// a longer loop, and the window reaches none of the product's subsystems, not
// even through a header of the bridge. Read from the `#include "folder/..."`
// lines of every source file.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const src = fileURLToPath(new URL("../../src", import.meta.url));
const folders = readdirSync(src, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);

// folder -> included folder -> the first file (relative to src/) that includes it.
function includeGraph() {
  const graph = new Map(folders.map((f) => [f, new Map()]));
  for (const folder of folders) {
    const files = readdirSync(path.join(src, folder), { recursive: true }).filter((f) => /\.(hpp|cpp|h|c)$/.test(f));
    for (const file of files.sort()) {
      const text = readFileSync(path.join(src, folder, file), "utf8");
      for (const [, target] of text.matchAll(/^\s*#\s*include\s+"([^/"]+)\//gm)) {
        if (target !== folder && graph.has(target) && !graph.get(folder).has(target)) {
          graph.get(folder).set(target, `${folder}/${file}`);
        }
      }
    }
  }
  return graph;
}

// The first loop found by a depth-first walk, as a list of folders that
// starts and ends with the same one; null when there is none.
function findLoop(graph) {
  const state = new Map();  // folder -> "open" while on the walk, "done" after
  const walk = [];
  const visit = (folder) => {
    state.set(folder, "open");
    walk.push(folder);
    for (const next of graph.get(folder).keys()) {
      if (state.get(next) === "open") return [...walk.slice(walk.indexOf(next)), next];
      if (!state.has(next)) {
        const loop = visit(next);
        if (loop) return loop;
      }
    }
    walk.pop();
    state.set(folder, "done");
    return null;
  };
  for (const folder of [...graph.keys()].sort()) {
    if (!state.has(folder)) {
      const loop = visit(folder);
      if (loop) return loop;
    }
  }
  return null;
}

// From the top down; folders of one rank include none of each other.
const ORDER = [["app"], ["frame"], ["bridge"], ["gallery"], ["google", "photo_ids", "raw"], ["runtime"], ["support"]];
const rank = new Map(ORDER.flatMap((folders, i) => folders.map((folder) => [folder, i])));
// What the window knows nothing of.
const PRODUCT = ["gallery", "google", "photo_ids", "raw"];

const sourceFiles = (folder) =>
  readdirSync(path.join(src, folder), { recursive: true }).filter((f) => /\.(hpp|cpp|h|c)$/.test(f)).sort()
    .map((f) => `${folder}/${f}`);
const includesOf = (file) =>
  [...readFileSync(path.join(src, file), "utf8").matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)].map(([, target]) => target);

test("the source tree has its folders", () => {
  for (const folder of ["app", "frame", "bridge", "runtime", "support"]) assert.ok(folders.includes(folder), folder);
});

test("no folder of src/ includes one that includes it back", () => {
  const graph = includeGraph();
  const loop = findLoop(graph);
  const steps = loop?.slice(1).map((to, i) => `${loop[i]} -> ${to} (${graph.get(loop[i]).get(to)})`);
  assert.equal(loop, null, `folders include each other:\n  ${steps?.join("\n  ")}`);
});

test("every folder of src/ has its place in the order", () => {
  assert.deepEqual(folders.filter((folder) => !rank.has(folder)), []);
});

test("each folder includes only folders below it", () => {
  const graph = includeGraph();
  const upward = [];
  for (const [folder, targets] of graph) {
    for (const [target, file] of targets) {
      if (!(rank.get(target) > rank.get(folder))) upward.push(`${folder} -> ${target} (${file})`);
    }
  }
  assert.deepEqual(upward, []);
});

test("the window's files reach none of the product's subsystems, not even through the bridge's headers", () => {
  // Every file reachable from frame/ through its includes, with the road.
  const reached = new Map(sourceFiles("frame").map((file) => [file, [file]]));
  const waiting = [...reached.keys()];
  while (waiting.length > 0) {
    const file = waiting.pop();
    for (const target of includesOf(file)) {
      if (reached.has(target) || !existsSync(path.join(src, target))) continue;
      reached.set(target, [...reached.get(file), target]);
      waiting.push(target);
    }
  }
  const product = [...reached].filter(([file]) => PRODUCT.includes(file.split("/")[0]));
  assert.deepEqual(product.map(([, road]) => road.join(" -> ")), []);
});
