import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build settings come from the repository's one settings file, with the
// git-ignored local overrides written by the local cloud stack's setup.
const root = fileURLToPath(new URL("..", import.meta.url));
function readSettings(): Record<string, string> {
  const base = JSON.parse(readFileSync(`${root}/build-settings.json`, "utf8"));
  // A test may point the build at another overrides file.
  const localFile = process.env.MIRVO_BUILD_SETTINGS_LOCAL ?? `${root}/build-settings.local.json`;
  const local = existsSync(localFile) ? JSON.parse(readFileSync(localFile, "utf8")) : {};
  return { ...base, ...local };
}
const settings = readSettings();
const setting = (key: string) => JSON.stringify(String(settings[key] ?? ""));

export default defineConfig({
  plugins: [react()],
  define: {
    __CLOUD_PROJECT_URL__: setting("cloudProjectUrl"),
    __CLOUD_PUBLISHABLE_KEY__: setting("cloudPublishableKey"),
    __GOOGLE_CLIENT_ID__: setting("googleClientId"),
    __GOOGLE_CLIENT_SECRET__: setting("googleClientSecret"),
    __GALLERY_BASE_URL__: setting("galleryBaseUrl"),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One script module and one style sheet, no inline scripts.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // The one module holds React and the cloud client.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: { output: { codeSplitting: false } },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // The cloud client sets up its realtime socket class when created;
    // Node 20 has WebSocket only behind this flag.
    execArgv: ["--experimental-websocket"],
  },
});
