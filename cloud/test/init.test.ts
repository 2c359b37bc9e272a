// The build settings that init writes for a stack: the checkout's own file
// for the default state folder, a file of the stack's own for any other.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoDir, stackPaths, type Secrets } from "../src/config.js";
import { buildSettingsFile, projectUrl, writeBuildSettings } from "../src/init.js";

const secrets: Secrets = {
  jwtSecret: "j",
  publishableKey: "sb_publishable_own",
  secretKey: "sb_secret_own",
  postgresPassword: "p",
  authenticatorPassword: "a",
};

test("a stack of one's own gets build settings in its state folder, the checkout's file untouched", () => {
  const state = mkdtempSync(join(tmpdir(), "mirvo-own-stack-"));
  const root = join(repoDir, "build-settings.local.json");
  const before = existsSync(root) ? readFileSync(root, "utf8") : null;
  try {
    const paths = stackPaths(state);
    writeBuildSettings(paths, secrets);
    const file = join(state, "build-settings.local.json");
    assert.equal(buildSettingsFile(paths), file);
    const written = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
    assert.equal(written.cloudProjectUrl, projectUrl());
    assert.equal(written.cloudPublishableKey, secrets.publishableKey);
    // Settings the photographer added to it stay when init runs again.
    writeFileSync(file, JSON.stringify({ ...written, googleClientId: "own.apps.googleusercontent.com" }));
    writeBuildSettings(paths, { ...secrets, publishableKey: "sb_publishable_new" });
    const again = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
    assert.equal(again.googleClientId, "own.apps.googleusercontent.com");
    assert.equal(again.cloudPublishableKey, "sb_publishable_new");
    assert.equal(existsSync(root) ? readFileSync(root, "utf8") : null, before);
  } finally {
    rmSync(state, { recursive: true, force: true });
  }
});

test("the default state folder's settings are the checkout's own file", () => {
  assert.equal(buildSettingsFile(stackPaths(join(repoDir, "cloud", ".local"))), join(repoDir, "build-settings.local.json"));
});
