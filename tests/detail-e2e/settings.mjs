// Writes the build settings overrides of the detail test build: the local
// cloud of MIRVO_CLOUD_STATE_DIR (the checkout's default stack when unset), a
// test OAuth client, and Google's four base addresses pointed at the cloud's
// stand-in Google.
//   node tests/detail-e2e/settings.mjs OUT_FILE
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const defaultState = fileURLToPath(new URL("../../cloud/.local", import.meta.url));

export const CLIENT_ID = "mirvo-e2e.apps.googleusercontent.com";
export const CLIENT_SECRET = "mirvo-e2e-client-secret";
export const GALLERY_BASE_URL = "https://galeri.mirvo.test/";

export function stackOf(env = process.env) {
  const state = env.MIRVO_CLOUD_STATE_DIR || defaultState;
  const secrets = JSON.parse(readFileSync(path.join(state, "secrets.json"), "utf8"));
  const projectUrl = `https://127.0.0.1:${env.MIRVO_CLOUD_HTTPS_PORT ?? "54443"}`;
  return { state, secrets, projectUrl, google: `${projectUrl}/google` };
}

export function settings(stack = stackOf()) {
  return {
    cloudProjectUrl: stack.projectUrl,
    cloudPublishableKey: stack.secrets.publishableKey,
    googleClientId: CLIENT_ID,
    googleClientSecret: CLIENT_SECRET,
    galleryBaseUrl: GALLERY_BASE_URL,
    googleAccountsUrl: `${stack.google}/accounts`,
    googleOAuthUrl: `${stack.google}/oauth`,
    googleUserinfoUrl: `${stack.google}/userinfo`,
    googleDriveUrl: `${stack.google}/drive`,
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const out = process.argv[2];
  const text = JSON.stringify(settings(), null, 2) + "\n";
  // Rewritten only on a change, so the build does not start again for nothing.
  let old = "";
  try {
    old = readFileSync(out, "utf8");
  } catch {}
  if (old !== text) {
    mkdirSync(path.dirname(out), { recursive: true });
    writeFileSync(out, text);
  }
}
