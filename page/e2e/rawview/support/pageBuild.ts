// Builds the page with the repository's build settings into a fresh folder,
// so a test never depends on an older build lying around.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const pageDir = resolve(new URL("../../..", import.meta.url).pathname);

export function buildPage(): string {
  const out = mkdtempSync(join(tmpdir(), "mirvo-page-"));
  execFileSync("npx", ["vite", "build", "--outDir", out, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: pageDir,
    stdio: ["ignore", "inherit", "inherit"],
  });
  return out;
}
