// The shipped program is built hardened, read back from build/mirvo-studio
// (scripts/test builds it before the stages): a position-independent
// program, relocations resolved at start and read-only after (BIND_NOW and a
// RELRO segment), the stack protector's and _FORTIFY_SOURCE's checked calls,
// and control-flow protection's landing mark at the start of main (the
// program carries no CET note: Debian's start-up files have none).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const program = fileURLToPath(new URL("../../build/mirvo-studio", import.meta.url));

function run(tool, ...args) {
  const done = spawnSync(tool, [...args, program], { encoding: "utf8", maxBuffer: 256 << 20 });
  assert.equal(done.status, 0, done.stderr);
  return done.stdout;
}
const readelf = (...what) => run("readelf", "--wide", ...what);

test("the program is built with the hardening set of a Debian package", () => {
  assert.ok(existsSync(program), "no build/mirvo-studio: scripts/build first");
  assert.match(readelf("--file-header"), /^\s*Type:\s+DYN\b/m, "not position-independent");
  const dynamic = readelf("--dynamic");
  assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bPIE\b/, "not a PIE program");
  assert.match(dynamic, /\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+Flags:.*\bNOW\b/, "relocations are resolved lazily");
  assert.match(readelf("--program-headers"), /^\s*GNU_RELRO\s/m, "no read-only relocations");
  const imports = readelf("--dyn-syms");
  assert.match(imports, /\s__stack_chk_fail\b/, "no stack protector");
  assert.match(imports, /\s__\w+_chk\b/, "no checked calls of _FORTIFY_SOURCE");
  const main = run("objdump", "--disassemble=main");
  assert.match(main, /<main>:\n\s*[0-9a-f]+:\s+f3 0f 1e fa\s+endbr64/, "no control-flow protection");
});
