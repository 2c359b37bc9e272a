// The stack's own PostgreSQL server (Debian's package) on its own data
// folder, and the schemas applied to it: the stand-ins for what a hosted
// project provides, then the studio's migrations, unchanged.
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chownSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import pg from "pg";
import { cloudDir, host, stackPorts, type Secrets, type StackPaths } from "./config.js";
import { asPostgresUser, isRoot } from "./system.js";

function pgBinDir(): string {
  const base = "/usr/lib/postgresql";
  const versions = existsSync(base) ? readdirSync(base).filter((v) => /^\d+$/.test(v)).sort((a, b) => Number(b) - Number(a)) : [];
  if (versions.length === 0) throw new Error("PostgreSQL is not installed (apt-get install postgresql)");
  return join(base, versions[0], "bin");
}

function run(command: string, args: string[], options: { allowFailure?: boolean } = {}) {
  const prefix = asPostgresUser();
  const full = [...prefix, command, ...args];
  const result = spawnSync(full[0], full.slice(1), { encoding: "utf8" });
  if (result.error) throw result.error;
  if (result.status !== 0 && !options.allowFailure) {
    throw new Error(`${command} failed (${result.status}): ${result.stderr || result.stdout}`);
  }
  return result;
}

function postgresOwnedFolder(dir: string): void {
  // Its parents must stay searchable for the database user.
  mkdirSync(dirname(dir), { recursive: true, mode: 0o755 });
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  if (isRoot()) {
    const uid = Number(execFileSync("id", ["-u", "postgres"], { encoding: "utf8" }).trim());
    const gid = Number(execFileSync("id", ["-g", "postgres"], { encoding: "utf8" }).trim());
    chownSync(dir, uid, gid);
  }
}

// The database's folders: in the state folder, unless the unprivileged
// database user cannot reach it (a checkout below a private home folder);
// then in a folder of the system named after the state folder.
export function databaseDirs(paths: StackPaths): { data: string; run: string } {
  if (isRoot() && spawnSync("runuser", ["-u", "postgres", "--", "test", "-x", paths.state]).status !== 0) {
    const base = join("/var/lib/mirvo-cloud", createHash("sha256").update(paths.state).digest("hex").slice(0, 12));
    return { data: join(base, "pgdata"), run: join(base, "pgrun") };
  }
  return { data: paths.pgData, run: paths.pgRun };
}

const pgLogFile = (run: string) => join(run, "postgres.log");

function ensureCluster(paths: StackPaths, secrets: Secrets): void {
  const dirs = databaseDirs(paths);
  if (existsSync(join(dirs.data, "PG_VERSION"))) return;
  rmSync(dirs.data, { recursive: true, force: true });
  postgresOwnedFolder(dirs.data);
  postgresOwnedFolder(dirs.run);
  const pwfile = join(dirs.run, "initdb.pw");
  writeFileSync(pwfile, secrets.postgresPassword + "\n", { mode: 0o600 });
  if (isRoot()) chownFile(pwfile);
  try {
    run(join(pgBinDir(), "initdb"), [
      "-D", dirs.data, "-U", "postgres", "-A", "scram-sha-256", `--pwfile=${pwfile}`,
      "-E", "UTF8", "--locale=C.UTF-8", "--no-sync",
    ]);
  } finally {
    rmSync(pwfile, { force: true });
  }
  // Only loopback TCP and the stack's own socket folder.
  const conf = join(dirs.data, "postgresql.conf");
  writeFileSync(conf, readFileSync(conf, "utf8") + [
    "",
    "# Local cloud stack",
    `listen_addresses = '${host}'`,
    "synchronous_commit = off",
    "max_connections = 60",
    "log_min_messages = warning",
    "",
  ].join("\n"));
}

function chownFile(file: string): void {
  const uid = Number(execFileSync("id", ["-u", "postgres"], { encoding: "utf8" }).trim());
  const gid = Number(execFileSync("id", ["-g", "postgres"], { encoding: "utf8" }).trim());
  chownSync(file, uid, gid);
}

export function postgresRunning(paths: StackPaths): boolean {
  const { data } = databaseDirs(paths);
  if (!existsSync(join(data, "PG_VERSION"))) return false;
  return run(join(pgBinDir(), "pg_ctl"), ["status", "-D", data], { allowFailure: true }).status === 0;
}

export function startPostgres(paths: StackPaths, secrets: Secrets): void {
  ensureCluster(paths, secrets);
  if (postgresRunning(paths)) return;
  const dirs = databaseDirs(paths);
  postgresOwnedFolder(dirs.run);
  const { postgres: port } = stackPorts();
  try {
    run(join(pgBinDir(), "pg_ctl"), [
      "start", "-D", dirs.data, "-l", pgLogFile(dirs.run), "-w", "-t", "30",
      "-o", `-p ${port} -k ${dirs.run}`,
    ]);
  } catch (error) {
    const log = existsSync(pgLogFile(dirs.run)) ? readFileSync(pgLogFile(dirs.run), "utf8").trim().split("\n").slice(-4).join("\n") : "";
    throw new Error(`${(error as Error).message.trim()}\n${log}`);
  }
}

export function stopPostgres(paths: StackPaths): void {
  if (!postgresRunning(paths)) return;
  run(join(pgBinDir(), "pg_ctl"), ["stop", "-D", databaseDirs(paths).data, "-m", "fast", "-w", "-t", "30"]);
}

export function adminConnection(secrets: Secrets, database = "postgres"): pg.ClientConfig {
  return { host, port: stackPorts().postgres, user: "postgres", password: secrets.postgresPassword, database };
}

export function authenticatorConnection(secrets: Secrets): pg.ClientConfig {
  return { host, port: stackPorts().postgres, user: "authenticator", password: secrets.authenticatorPassword, database: "postgres" };
}

const sqlFiles = (dir: string) => readdirSync(dir).filter((f) => f.endsWith(".sql")).sort();

// Applies the stand-in schemas (idempotent) and every migration not yet
// recorded, each migration in its own transaction.
export async function applySchemas(secrets: Secrets): Promise<string[]> {
  const client = new pg.Client(adminConnection(secrets));
  await client.connect();
  const applied: string[] = [];
  try {
    const standIn = join(cloudDir, "stand-in");
    for (const file of sqlFiles(standIn)) await client.query(readFileSync(join(standIn, file), "utf8"));
    const { rows } = await client.query<{ sql: string }>(
      "select format('alter role authenticator with login password %L', $1::text) as sql",
      [secrets.authenticatorPassword],
    );
    await client.query(rows[0].sql);

    const migrations = join(cloudDir, "migrations");
    const done = new Set(
      (await client.query<{ version: string }>("select version from supabase_migrations.schema_migrations")).rows.map((r) => r.version),
    );
    for (const file of sqlFiles(migrations)) {
      const match = /^(\d+)_(.+)\.sql$/.exec(file);
      if (!match) throw new Error(`migration file name is not {timestamp}_{name}.sql: ${file}`);
      const [, version, name] = match;
      if (done.has(version)) continue;
      await client.query("begin");
      try {
        await client.query(readFileSync(join(migrations, file), "utf8"));
        await client.query("insert into supabase_migrations.schema_migrations (version, name) values ($1, $2)", [version, name]);
        await client.query("commit");
      } catch (error) {
        await client.query("rollback");
        throw new Error(`migration ${file} failed: ${(error as Error).message}`);
      }
      applied.push(file);
    }
  } finally {
    await client.end();
  }
  return applied;
}
