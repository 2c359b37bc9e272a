import { defineConfig } from "vitest/config";

// The RAW separation view against the local cloud stack, in headless
// Chromium and in the real window: one file at a time, with room for a page
// build, a sign-in and a real RAW copy.
export default defineConfig({
  test: {
    root: new URL(".", import.meta.url).pathname,
    include: ["**/*.spec.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 180_000,
    // The cloud client used for seeding wants WebSocket, behind a flag in Node 20.
    execArgv: ["--experimental-websocket"],
  },
});
