import { defineConfig } from "vitest/config";

// Browser and window runs against the local cloud stack: one file at a time,
// with room for a page build, a sign-in and a real RAW copy.
export default defineConfig({
  test: {
    root: new URL(".", import.meta.url).pathname,
    include: ["**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 180_000,
    // The cloud client used for seeding wants WebSocket, behind a flag in Node 20.
    execArgv: ["--experimental-websocket"],
  },
});
