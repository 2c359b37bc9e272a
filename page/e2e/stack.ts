// The local cloud stack as the browser tests use it: its commands and the
// build settings it wrote.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const pageDir = fileURLToPath(new URL("..", import.meta.url));

// The repository whose cloud/ runs the stack; a test run may point at another.
export const stackRoot = process.env.MIRVO_CLOUD_ROOT ?? join(pageDir, "..");
export const settingsFile = join(stackRoot, "build-settings.local.json");

export function stack(...args: string[]): string {
  return execFileSync(join(stackRoot, "cloud", "bin", "stack"), args, {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
    timeout: 120_000,
  });
}

export interface StackSettings {
  cloudProjectUrl: string;
  cloudPublishableKey: string;
}

export function stackSettings(): StackSettings {
  if (!existsSync(settingsFile)) throw new Error(`${settingsFile} is missing: run cloud/bin/stack init`);
  return JSON.parse(readFileSync(settingsFile, "utf8")) as StackSettings;
}

// Builds the page into the given folder, by default against the stack.
export function buildPage(outDir: string, overrides = settingsFile): void {
  execFileSync("npx", ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: pageDir,
    // vitest sets NODE_ENV=test, which would build React for development.
    env: { ...process.env, NODE_ENV: "production", MIRVO_BUILD_SETTINGS_LOCAL: overrides },
    stdio: ["ignore", "pipe", "inherit"],
    timeout: 120_000,
  });
}

// Every run signs up new addresses, so runs never meet each other's users.
export function uniqueEmail(name: string): string {
  return `${name}.${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}@studio.test`;
}
