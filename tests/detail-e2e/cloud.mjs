// The local cloud as the window tests see it from outside the window: users,
// rows read and written with the project's keys, the stand-in Google's
// behaviour and the public bucket addresses.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { stackOf } from "./settings.mjs";

export const stack = stackOf();
const { projectUrl, secrets } = stack;

async function call(path, { method = "GET", token, key = secrets.publishableKey, body, headers = {} } = {}) {
  const res = await fetch(`${projectUrl}${path}`, {
    method,
    headers: {
      apikey: key,
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined ? { "content-type": "application/json" } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

export async function newUser(name) {
  const email = `${name}.${randomBytes(4).toString("hex")}@studio.test`;
  const password = "parola-" + randomBytes(6).toString("hex");
  const session = await call("/auth/v1/signup", { method: "POST", body: { email, password } });
  assert.ok(session.access_token, "sign-up gave no session");
  return { email, password, id: session.user.id, token: session.access_token };
}

// Rows as the user sees them (the access rules apply), read in ranges: one
// answer of the project holds at most 1,000 rows.
export async function select(user, table, query) {
  const rows = [];
  for (;;) {
    const page = await call(`/rest/v1/${table}?${query}&offset=${rows.length}&limit=1000`, { token: user.token });
    rows.push(...page);
    if (page.length < 1000) return rows;
  }
}

export async function insertAs(user, table, rows) {
  return call(`/rest/v1/${table}`, { method: "POST", token: user.token, body: rows, headers: { prefer: "return=representation" } });
}

// The client gallery writes selections; the service key stands in for it.
export async function insertSelections(albumId, photoIds) {
  return call("/rest/v1/selections", {
    method: "POST",
    key: secrets.secretKey,
    token: secrets.secretKey,
    body: photoIds.map((photo_id) => ({ album_id: albumId, photo_id })),
  });
}

export async function googleBehaviour(change) {
  return call("/google/control", { method: "POST", key: secrets.secretKey, body: change });
}

// The stand-in Google's behaviour as it stands, its counts included.
export async function googleState() {
  return call("/google/control", { key: secrets.secretKey });
}

// One `stack config KEY VALUE` on this stage's stack; the gateway reads its
// settings on every request, so the change holds from the next one on.
export function stackConfig(key, value) {
  const cli = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../cloud/bin/stack");
  return JSON.parse(execFileSync(cli, ["config", key, String(value)], { encoding: "utf8" }));
}

export async function objectStatus(path) {
  const address = `${projectUrl}/storage/v1/object/public/gallery-cache/${path.split("/").map(encodeURIComponent).join("/")}`;
  const res = await fetch(address, { method: "HEAD" });
  return res.status;
}

// The stand-in Google accepts a refresh token of its own making only.
export async function refreshAccepted(refreshToken, clientId, clientSecret) {
  const res = await fetch(`${stack.google}/oauth/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ client_id: clientId, client_secret: clientSecret, refresh_token: refreshToken, grant_type: "refresh_token" }),
  });
  return res.status === 200;
}

// SQL as the database's owner, for what no API role may do: a test's own
// trigger, a look at the locks. Answers the rows as psql prints them unaligned.
const admin = {
  env: { ...process.env, PGPASSWORD: secrets.postgresPassword },
  args: ["-h", "127.0.0.1", "-p", process.env.MIRVO_CLOUD_PG_PORT ?? "54322", "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1"],
};

export function adminSql(sql) {
  return execFileSync("psql", [...admin.args, "-tAc", sql], { env: admin.env, encoding: "utf8" }).trim();
}

// Holds a session-level advisory lock in a session of its own until released.
export async function holdAdvisoryLock(key) {
  const session = spawn("psql", [...admin.args, "-tA"], { env: admin.env, stdio: ["pipe", "pipe", "inherit"] });
  const held = new Promise((resolve) => session.stdout.once("data", resolve));
  session.stdin.write(`select pg_advisory_lock(${Number(key)}), 'held';\n`);
  await held;
  return {
    release: () =>
      new Promise((resolve) => {
        session.once("exit", resolve);
        session.stdin.end("\\q\n");
      }),
  };
}
