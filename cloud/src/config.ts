// Where the local cloud keeps its state, which ports it uses, and the
// generated secrets. Everything lives below one git-ignored state folder.
import { existsSync, mkdirSync, readFileSync, writeFileSync, chmodSync, renameSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const cloudDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const repoDir = resolve(cloudDir, "..");

export interface StackPaths {
  state: string;
  secrets: string;
  config: string;
  tls: string;
  caCert: string;
  caKey: string;
  serverCert: string;
  serverKey: string;
  pgData: string;
  pgRun: string;
  pgLog: string;
  storage: string;
  gatewayPid: string;
  gatewayLog: string;
  sampleRaws: string;
}

const defaultState = join(cloudDir, ".local");

export function stackPaths(state = process.env.MIRVO_CLOUD_STATE_DIR ?? defaultState): StackPaths {
  const s = resolve(state);
  return {
    state: s,
    secrets: join(s, "secrets.json"),
    config: join(s, "config.json"),
    tls: join(s, "tls"),
    caCert: join(s, "tls", "ca.crt"),
    caKey: join(s, "tls", "ca.key"),
    serverCert: join(s, "tls", "server.crt"),
    serverKey: join(s, "tls", "server.key"),
    pgData: join(s, "pgdata"),
    pgRun: join(s, "pgrun"),
    pgLog: join(s, "postgres.log"),
    storage: join(s, "storage"),
    gatewayPid: join(s, "gateway.pid"),
    gatewayLog: join(s, "gateway.log"),
    // The demo's RAW files, for the photographer to pick in a folder dialog:
    // in sight at the top of the repository (git-ignored), except for a
    // stack that keeps its state elsewhere (the tests').
    sampleRaws: s === resolve(defaultState) ? join(repoDir, "sample-raws") : join(s, "sample-raws"),
  };
}

export interface Ports {
  http: number;
  https: number;
  postgres: number;
}

function portFromEnv(name: string, fallback: number): number {
  const text = process.env[name];
  if (!text) return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1 || n > 65535) throw new Error(`${name} is not a port: ${text}`);
  return n;
}

export function stackPorts(): Ports {
  return {
    http: portFromEnv("MIRVO_CLOUD_HTTP_PORT", 54321),
    https: portFromEnv("MIRVO_CLOUD_HTTPS_PORT", 54443),
    postgres: portFromEnv("MIRVO_CLOUD_PG_PORT", 54322),
  };
}

export const host = "127.0.0.1";

export interface Secrets {
  jwtSecret: string;
  publishableKey: string;
  secretKey: string;
  postgresPassword: string;
  authenticatorPassword: string;
}

export function readSecrets(paths: StackPaths): Secrets {
  if (!existsSync(paths.secrets)) {
    throw new Error(`The local cloud is not initialised (${paths.secrets} is missing): run cloud/bin/stack init`);
  }
  return JSON.parse(readFileSync(paths.secrets, "utf8")) as Secrets;
}

// Settings a developer may change between starts (cloud/bin/stack config).
export interface StackConfig {
  // Sign-up leaves the address unconfirmed until `stack confirm EMAIL`.
  confirmEmail: boolean;
  // Lifetime of an access token, in seconds.
  jwtExpirySeconds: number;
  // How long a spent refresh token may still be used (two refreshes racing).
  refreshReuseSeconds: number;
  // The most rows one read answers, whatever limit it asks for; a hosted
  // project caps its reads the same way (1,000 by default) and says nothing
  // of the rows it left out.
  maxRows: number;
  // The most bytes a request line and its headers may take together, 0 for
  // the gateway's own ceiling. A hosted project's front refuses longer ones
  // (414, 431) before the project sees them, so the default does the same.
  maxHeaderBytes: number;
}

// What the gateway's HTTP parser accepts at most, whatever the setting.
export const headerBytesCeiling = 1024 * 1024;

export const defaultConfig: StackConfig = {
  confirmEmail: false,
  jwtExpirySeconds: 3600,
  refreshReuseSeconds: 10,
  maxRows: 1000,
  maxHeaderBytes: 8192,
};

export function readConfig(paths: StackPaths): StackConfig {
  if (!existsSync(paths.config)) return { ...defaultConfig };
  return { ...defaultConfig, ...(JSON.parse(readFileSync(paths.config, "utf8")) as Partial<StackConfig>) };
}

// The settings after one `stack config KEY VALUE`, none for a key or value
// it does not take.
export function changedConfig(current: StackConfig, key: string | undefined, value: string | undefined): StackConfig | undefined {
  const whole = value !== undefined && /^\d+$/.test(value) ? Number(value) : undefined;
  const next = { ...current };
  if (key === "confirm-email" && (value === "on" || value === "off")) next.confirmEmail = value === "on";
  else if (key === "jwt-expiry" && whole !== undefined && whole >= 10) next.jwtExpirySeconds = whole;
  else if (key === "max-rows" && whole !== undefined && whole >= 1) next.maxRows = whole;
  else if (key === "max-header-bytes" && value === "off") next.maxHeaderBytes = 0;
  else if (key === "max-header-bytes" && whole !== undefined && whole >= 1024 && whole <= headerBytesCeiling) next.maxHeaderBytes = whole;
  else if (key === "reset") return { ...defaultConfig };
  else return undefined;
  return next;
}

// Writes through a temporary file so a reader never sees half a file.
export function writePrivateJson(file: string, value: unknown, mode = 0o600): void {
  mkdirSync(dirname(file), { recursive: true });
  const tmp = `${file}.${process.pid}.tmp`;
  writeFileSync(tmp, JSON.stringify(value, null, 2) + "\n", { mode });
  chmodSync(tmp, mode);
  renameSync(tmp, file);
}
