// The local cloud stack as the end-to-end tests use it: its command, what it
// wrote for a build and its secret key, read by the stack's own rules (a stack
// of one's own, MIRVO_CLOUD_STATE_DIR, keeps its build settings in its state
// folder), and page builds against it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const pageDir = fileURLToPath(new URL("..", import.meta.url));
export const repoDir = resolve(pageDir, "..");

// The repository whose cloud/ runs the stack; a test run may point at another.
export const stackRoot = process.env.MIRVO_CLOUD_ROOT ?? repoDir;
const ownState = process.env.MIRVO_CLOUD_STATE_DIR ? resolve(process.env.MIRVO_CLOUD_STATE_DIR) : undefined;
export const stateDir = ownState ?? join(stackRoot, "cloud", ".local");
export const settingsFile = join(ownState ?? stackRoot, "build-settings.local.json");

export function stack(...args: string[]): string {
  return execFileSync(join(stackRoot, "cloud", "bin", "stack"), args, {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
    timeout: 120_000,
  });
}

function readJson(file: string): Record<string, unknown> {
  if (!existsSync(file)) throw new Error(`${file} is missing: run cloud/bin/stack init`);
  return JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
}

export interface StackSettings {
  cloudProjectUrl: string;
  cloudPublishableKey: string;
}

// The stack's overrides of the build settings, as a page build reads them.
export function stackSettings(): StackSettings {
  return readJson(settingsFile) as unknown as StackSettings;
}

export interface StackAccess {
  url: string;
  publishableKey: string;
  secretKey: string;
}

export function readStackAccess(): StackAccess {
  const { cloudProjectUrl, cloudPublishableKey } = stackSettings();
  const access = {
    url: String(cloudProjectUrl ?? ""),
    publishableKey: String(cloudPublishableKey ?? ""),
    secretKey: String(readJson(join(stateDir, "secrets.json")).secretKey ?? ""),
  };
  if (!access.url || !access.publishableKey || !access.secretKey) {
    throw new Error("the local cloud stack is not set up: run cloud/bin/stack init && cloud/bin/stack start");
  }
  return access;
}

// Builds the page for production (vitest sets NODE_ENV=test, which would
// build React for development) into the given folder, by default a fresh one
// and against the stack; returns the folder.
export function buildPage(outDir = mkdtempSync(join(tmpdir(), "mirvo-page-")), overrides = settingsFile): string {
  execFileSync("npx", ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: pageDir,
    env: { ...process.env, NODE_ENV: "production", MIRVO_BUILD_SETTINGS_LOCAL: overrides },
    stdio: ["ignore", "pipe", "inherit"],
    timeout: 120_000,
  });
  return outDir;
}

// Every run signs up new addresses, so runs never meet each other's users.
export function uniqueEmail(name: string): string {
  return `${name}.${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}@studio.test`;
}
