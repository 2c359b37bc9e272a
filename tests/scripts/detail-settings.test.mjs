// tests/detail-e2e/settings.mjs as the README runs it from a fresh clone:
// for the default stack (no MIRVO_CLOUD_STATE_DIR), into a folder that does
// not exist yet.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));

test("writes the test build's settings for the default stack into a new build folder", () => {
  const clone = mkdtempSync(path.join(tmpdir(), "mirvo-clone-"));
  try {
    mkdirSync(path.join(clone, "tests/detail-e2e"), { recursive: true });
    copyFileSync(path.join(root, "tests/detail-e2e/settings.mjs"), path.join(clone, "tests/detail-e2e/settings.mjs"));
    mkdirSync(path.join(clone, "cloud/.local"), { recursive: true });
    writeFileSync(path.join(clone, "cloud/.local/secrets.json"), JSON.stringify({ publishableKey: "sb_publishable_default" }));
    const env = { ...process.env, MIRVO_CLOUD_HTTPS_PORT: "54443" };
    delete env.MIRVO_CLOUD_STATE_DIR;
    const out = spawnSync(process.execPath, ["tests/detail-e2e/settings.mjs", "build-google/build-settings.e2e.json"], {
      cwd: clone,
      env,
      encoding: "utf8",
    });
    assert.equal(out.status, 0, out.stderr);
    const settings = JSON.parse(readFileSync(path.join(clone, "build-google/build-settings.e2e.json"), "utf8"));
    assert.equal(settings.cloudProjectUrl, "https://127.0.0.1:54443");
    assert.equal(settings.cloudPublishableKey, "sb_publishable_default");
    assert.equal(settings.googleDriveUrl, "https://127.0.0.1:54443/google/drive");
  } finally {
    rmSync(clone, { recursive: true, force: true });
  }
});
