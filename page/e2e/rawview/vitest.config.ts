import { defineConfig } from "vitest/config";

// The RAW separation view against the local cloud stack, in headless
// Chromium and in the real window: one file at a time, with room for a page
// build, a sign-in and a real RAW copy.
export default defineConfig({
  // The page's own modules, used as a library by the tests, make no client
  // of their own: an empty key leaves them unconfigured.
  define: Object.fromEntries(
    ["__CLOUD_PROJECT_URL__", "__CLOUD_PUBLISHABLE_KEY__", "__GOOGLE_CLIENT_ID__", "__GOOGLE_CLIENT_SECRET__", "__GALLERY_BASE_URL__"].map(
      (name) => [name, JSON.stringify("")],
    ),
  ),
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
