// cloud/bin/stack: sets up, starts, stops and fills the local cloud stack.
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { changedConfig, cloudDir, host, readConfig, readSecrets, stackPaths, stackPorts, writePrivateJson, type StackPaths } from "./config.js";
import { ensureDriveSamples } from "./google/drive-samples.js";
import { init, projectUrl } from "./init.js";
import { applySchemas, postgresRunning, startPostgres, stopPostgres, adminConnection } from "./postgres.js";

const usage = `usage: cloud/bin/stack <command>
  init                 generate secrets, certificates and build settings (idempotent)
  start                start PostgreSQL and the gateway, apply migrations (idempotent)
  stop                 stop the gateway and PostgreSQL
  status               tell whether the stack runs (exit 0: running, 3: stopped, 1: partly)
  seed                 create the demo account and album (idempotent)
  config KEY VALUE     confirm-email on|off, jwt-expiry SECONDS, max-rows N (rows per read, 1000 by default),
                       max-header-bytes N|off (request line plus headers, 8192 by default), reset
  confirm EMAIL        confirm a signed-up address`;

function gatewayPid(paths: StackPaths): number | undefined {
  if (!existsSync(paths.gatewayPid)) return undefined;
  const pid = Number(readFileSync(paths.gatewayPid, "utf8").trim());
  if (!Number.isInteger(pid) || pid <= 0) return undefined;
  try {
    process.kill(pid, 0);
    return pid;
  } catch {
    return undefined;
  }
}

async function healthy(): Promise<boolean> {
  try {
    const res = await fetch(`http://${host}:${stackPorts().http}/auth/v1/health`, { signal: AbortSignal.timeout(1000) });
    return res.ok;
  } catch {
    return false;
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function startGateway(paths: StackPaths): Promise<void> {
  const running = gatewayPid(paths);
  if (running && (await healthy())) return;
  if (running) await stopGateway(paths);
  if (await healthy()) {
    throw new Error(`another local cloud already answers on port ${stackPorts().http}; stop it first (its own cloud/bin/stack stop)`);
  }
  mkdirSync(paths.state, { recursive: true });
  const log = openSync(paths.gatewayLog, "a");
  const child = spawn(process.execPath, ["--import", "tsx", join(cloudDir, "src", "gateway", "main.ts")], {
    cwd: cloudDir,
    detached: true,
    stdio: ["ignore", log, log],
    env: process.env,
  });
  closeSync(log);
  child.unref();
  writeFileSync(paths.gatewayPid, `${child.pid}\n`);
  let exited = false;
  child.on("exit", () => (exited = true));
  for (let i = 0; i < 150; i++) {
    if (await healthy()) return;
    if (exited) break;
    await sleep(100);
  }
  const tail = existsSync(paths.gatewayLog) ? readFileSync(paths.gatewayLog, "utf8").split("\n").slice(-20).join("\n") : "";
  await stopGateway(paths);
  throw new Error(`the gateway did not start:\n${tail}`);
}

async function stopGateway(paths: StackPaths): Promise<void> {
  const pid = gatewayPid(paths);
  if (pid) {
    process.kill(pid, "SIGTERM");
    for (let i = 0; i < 50 && gatewayPid(paths); i++) await sleep(100);
    if (gatewayPid(paths)) process.kill(pid, "SIGKILL");
  }
  rmSync(paths.gatewayPid, { force: true });
}

async function start(paths: StackPaths): Promise<void> {
  const began = Date.now();
  init(paths);
  await ensureDriveSamples(paths);
  const secrets = readSecrets(paths);
  startPostgres(paths, secrets);
  const applied = await applySchemas(secrets);
  for (const file of applied) console.log(`stack start: applied migration ${file}`);
  await startGateway(paths);
  console.log(`stack start: running at ${projectUrl()} and http://${host}:${stackPorts().http} (${Date.now() - began} ms)`);
}

async function stop(paths: StackPaths): Promise<void> {
  await stopGateway(paths);
  stopPostgres(paths);
  console.log("stack stop: stopped");
}

// Exit status 0: running; 3: stopped; 1: only partly running.
async function status(paths: StackPaths): Promise<number> {
  const pg = postgresRunning(paths);
  const pid = gatewayPid(paths);
  const answers = await healthy();
  console.log(`postgres: ${pg ? "running" : "stopped"}`);
  console.log(`gateway:  ${pid && answers ? `running (pid ${pid}) at ${projectUrl()}` : pid ? `process ${pid} not answering` : answers ? "another gateway answers on its port" : "stopped"}`);
  if (pg && pid && answers) return 0;
  return !pg && !pid ? 3 : 1;
}

function config(paths: StackPaths, key: string | undefined, value: string | undefined): void {
  const current = changedConfig(readConfig(paths), key, value);
  if (!current) throw new Error(usage);
  writePrivateJson(paths.config, current, 0o644);
  console.log(JSON.stringify(current));
}

async function confirm(paths: StackPaths, email: string | undefined): Promise<void> {
  if (!email) throw new Error(usage);
  const pg = await import("pg");
  const client = new pg.default.Client(adminConnection(readSecrets(paths)));
  await client.connect();
  try {
    const { rowCount } = await client.query(
      "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now() where email = lower(trim($1))",
      [email],
    );
    if (!rowCount) throw new Error(`no user with the address ${email}`);
    console.log(`stack confirm: ${email} confirmed`);
  } finally {
    await client.end();
  }
}

async function main(): Promise<number> {
  const [command, ...args] = process.argv.slice(2);
  const paths = stackPaths();
  switch (command) {
    case "init":
      init(paths);
      await ensureDriveSamples(paths);
      // Said by init alone: start runs init too and says that it runs.
      console.log(`stack init: ready (${projectUrl()}, state in ${paths.state})`);
      return 0;
    case "start":
      await start(paths);
      return 0;
    case "stop":
      await stop(paths);
      return 0;
    case "status":
      return status(paths);
    case "seed": {
      const { seed } = await import("./seed.js");
      await seed(paths);
      return 0;
    }
    case "config":
      config(paths, args[0], args[1]);
      return 0;
    case "confirm":
      await confirm(paths, args[0]);
      return 0;
    default:
      console.error(usage);
      return 2;
  }
}

main().then(
  (code) => process.exit(code),
  (error: Error) => {
    console.error(`stack ${process.argv[2] ?? ""}: ${error.message}`);
    process.exit(1);
  },
);
