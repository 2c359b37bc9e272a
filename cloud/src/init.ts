// First-run setup: secrets, the local certificate authority and the server
// certificate, the CA in the system trust store, and the build settings that
// point the page and the native build at this stack. Safe to run again: it
// keeps what exists and only fills in what is missing.
import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { host, repoDir, stackPaths, stackPorts, writePrivateJson, type Secrets, type StackPaths } from "./config.js";
import { asRootCommand } from "./system.js";

const token = (bytes: number) => randomBytes(bytes).toString("base64url");

function ensureSecrets(paths: StackPaths): Secrets {
  let existing: Partial<Secrets> = {};
  if (existsSync(paths.secrets)) existing = JSON.parse(readFileSync(paths.secrets, "utf8")) as Partial<Secrets>;
  const secrets: Secrets = {
    jwtSecret: existing.jwtSecret ?? token(48),
    publishableKey: existing.publishableKey ?? `sb_publishable_${token(24)}`,
    secretKey: existing.secretKey ?? `sb_secret_${token(24)}`,
    postgresPassword: existing.postgresPassword ?? token(24),
    authenticatorPassword: existing.authenticatorPassword ?? token(24),
  };
  if (JSON.stringify(secrets) !== JSON.stringify(existing)) writePrivateJson(paths.secrets, secrets);
  return secrets;
}

function openssl(args: string[]): void {
  execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
}

function ensureCertificates(paths: StackPaths): void {
  mkdirSync(paths.tls, { recursive: true, mode: 0o700 });
  if (!existsSync(paths.caCert) || !existsSync(paths.caKey)) {
    openssl([
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", paths.caKey, "-out", paths.caCert, "-days", "3650",
      "-subj", "/O=Mirvo Studio/CN=Mirvo Studio local cloud CA",
      "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
      "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    ]);
  }
  if (!existsSync(paths.serverCert) || !existsSync(paths.serverKey)) {
    const csr = join(paths.tls, "server.csr");
    const ext = join(paths.tls, "server.ext");
    writeFileSync(ext, [
      "basicConstraints=critical,CA:FALSE",
      "keyUsage=critical,digitalSignature,keyEncipherment",
      "extendedKeyUsage=serverAuth",
      `subjectAltName=IP:${host},DNS:localhost`,
      "",
    ].join("\n"));
    openssl([
      "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", paths.serverKey, "-out", csr, "-subj", "/O=Mirvo Studio/CN=localhost",
    ]);
    // 825 days: the longest lifetime that browsers accept for a server certificate.
    openssl([
      "x509", "-req", "-in", csr, "-CA", paths.caCert, "-CAkey", paths.caKey, "-CAcreateserial",
      "-out", paths.serverCert, "-days", "825", "-sha256", "-extfile", ext,
    ]);
  }
  for (const key of [paths.caKey, paths.serverKey]) chmodSync(key, 0o600);
}

// One file per state folder, so that several checkouts on one machine each
// keep their own CA trusted.
export function trustedCaFile(paths: StackPaths): string {
  const tag = createHash("sha256").update(paths.state).digest("hex").slice(0, 12);
  return `/usr/local/share/ca-certificates/mirvo-studio-local-cloud-${tag}.crt`;
}

function installCa(paths: StackPaths): void {
  const target = trustedCaFile(paths);
  const wanted = readFileSync(paths.caCert);
  if (existsSync(target) && readFileSync(target).equals(wanted)) return;
  const root = asRootCommand();
  if (!root) {
    console.warn(`stack init: cannot install ${paths.caCert} into the system trust store (needs root or sudo); https clients will not trust the local cloud`);
    return;
  }
  if (root.length === 0) {
    mkdirSync("/usr/local/share/ca-certificates", { recursive: true });
    copyFileSync(paths.caCert, target);
    chmodSync(target, 0o644);
    execFileSync("update-ca-certificates", [], { stdio: ["ignore", "ignore", "inherit"] });
  } else {
    execFileSync(root[0], [...root.slice(1), "install", "-D", "-m", "644", paths.caCert, target], { stdio: "inherit" });
    execFileSync(root[0], [...root.slice(1), "update-ca-certificates"], { stdio: ["ignore", "ignore", "inherit"] });
  }
}

const rootSettingsFile = join(repoDir, "build-settings.local.json");
const defaultState = stackPaths(join(repoDir, "cloud", ".local")).state;

export function projectUrl(): string {
  return `https://${host}:${stackPorts().https}`;
}

// The build settings that point a build at this stack: the checkout's own
// overrides file for the default state folder; for a stack of one's own
// (MIRVO_CLOUD_STATE_DIR) a file in its state folder, which scripts/start
// builds with, so the checkout's file and the tests' stacks never meet.
export function buildSettingsFile(paths: StackPaths): string {
  return paths.state === defaultState ? rootSettingsFile : join(paths.state, "build-settings.local.json");
}

function readSettings(file: string): Record<string, unknown> | null {
  return existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>) : null;
}

export function writeBuildSettings(paths: StackPaths, secrets: Secrets): void {
  const file = buildSettingsFile(paths);
  // A new stack of one's own starts from the checkout's overrides (a Google
  // client set there stays); the two cloud settings are always this stack's.
  const settings = readSettings(file) ?? (file === rootSettingsFile ? null : readSettings(rootSettingsFile)) ?? {};
  const next = { ...settings, cloudProjectUrl: projectUrl(), cloudPublishableKey: secrets.publishableKey };
  if (existsSync(file) && JSON.stringify(next) === JSON.stringify(settings)) return;
  // Not a secret: the publishable key is compiled into the page anyway.
  writeFileSync(file, JSON.stringify(next, null, 2) + "\n");
}

export function init(paths = stackPaths()): void {
  mkdirSync(paths.state, { recursive: true });
  // The database server runs as another user and must reach its folders.
  chmodSync(paths.state, 0o755);
  const secrets = ensureSecrets(paths);
  ensureCertificates(paths);
  installCa(paths);
  writeBuildSettings(paths, secrets);
}
