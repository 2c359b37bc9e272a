// The album screens in headless Chromium (a plain browser: no desktop
// window, no bridge) against the detail test stack.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    include: ["e2e/detail/**/*.detail.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
