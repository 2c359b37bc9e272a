// The gateway's two ways into PostgreSQL: as the caller (through the
// `authenticator` login, switched to the caller's role with the caller's
// claims set, so the access rules decide), and as the database owner for the
// services' own bookkeeping (users, sessions, object lookup).
import pg from "pg";
import type { Caller } from "./http.js";

export type Client = pg.PoolClient;

export class Db {
  readonly admin: pg.Pool;
  readonly api: pg.Pool;

  constructor(admin: pg.ClientConfig, api: pg.ClientConfig) {
    this.admin = new pg.Pool({ ...admin, max: 8 });
    this.api = new pg.Pool({ ...api, max: 16 });
    for (const pool of [this.admin, this.api]) pool.on("error", (e) => console.error("database connection lost:", e.message));
  }

  // Runs `work` in one transaction as the caller. With `rollback`, the
  // transaction is undone at the end whatever happens.
  async asCaller<T>(caller: Caller, work: (client: Client) => Promise<T>, options: { rollback?: boolean } = {}): Promise<T> {
    const client = await this.api.connect();
    try {
      await client.query("begin");
      // The role's own settings (`alter role … set`, its statement time-out
      // among them) hold for the transaction, as a hosted project applies them.
      await client.query(
        `select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', $1, true),
           (select count(set_config(split_part(setting, '=', 1), substr(setting, strpos(setting, '=') + 1), true))
            from pg_roles, unnest(rolconfig) as setting where rolname = $1)`,
        [caller.role, JSON.stringify(caller.claims), caller.userId ?? ""],
      );
      const result = await work(client);
      await client.query(options.rollback ? "rollback" : "commit");
      return result;
    } catch (error) {
      await client.query("rollback").catch(() => undefined);
      throw error;
    } finally {
      client.release();
    }
  }

  async asOwner<T>(work: (client: Client) => Promise<T>): Promise<T> {
    const client = await this.admin.connect();
    try {
      await client.query("begin");
      const result = await work(client);
      await client.query("commit");
      return result;
    } catch (error) {
      await client.query("rollback").catch(() => undefined);
      throw error;
    } finally {
      client.release();
    }
  }

  async end(): Promise<void> {
    await Promise.all([this.admin.end(), this.api.end()]);
  }
}
