// /rest/v1: reads, writes and procedure calls on the public schema, run as
// the caller's role with the caller's claims, so the access rules of the
// database decide which rows each caller sees and changes.
import { DatabaseError } from "pg";
import { HttpError, type Call, type Caller, type Route } from "../http.js";
import { resolveCaller, TokenError } from "../tokens.js";
import {
  Catalog,
  Params,
  column,
  nonNegativeInt,
  orderBy,
  pathName,
  pgrstError,
  preferences,
  quoteIdent,
  selectList,
  splitTop,
  unquote,
  whereClause,
  type Client,
  type Preferences,
  type Relation,
  type Routine,
} from "../postgrest.js";

const catalogOf = (call: Call) =>
  call.gateway.memo("rest.catalog", () => new Catalog((sql, values) => call.gateway.db.admin.query(sql, values)));

const json = { "Content-Type": "application/json; charset=utf-8" };

// The HTTP status the REST service gives each kind of database error.
function httpStatus(code: string, caller: Caller): number {
  if (code === "42501") return caller.role === "anon" ? 401 : 403;
  if (code === "23503" || code === "23505") return 409;
  if (code === "42883" || code === "42P01") return 404;
  if (code === "25006") return 405;
  if (code === "P0001") return 400;
  if (code === "53400") return 500;
  const cls = code.slice(0, 2);
  if (["08", "53"].includes(cls)) return 503;
  // A cancelled statement (57014, a statement time-out) among them.
  if (["09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "P0", "XX"].includes(cls)) return 500;
  if (["0L", "0P", "28"].includes(cls)) return 403;
  return 400;
}

function databaseError(error: unknown, caller: Caller): unknown {
  if (!(error instanceof DatabaseError) || !error.code) return error;
  return new HttpError(httpStatus(error.code, caller), {
    code: error.code,
    details: error.detail ?? null,
    hint: error.hint ?? null,
    message: error.message,
  });
}

async function callerOf(call: Call): Promise<Caller> {
  try {
    return await resolveCaller(call);
  } catch (error) {
    if (error instanceof TokenError) {
      throw new HttpError(
        401,
        { code: error.expired ? "PGRST303" : "PGRST301", details: null, hint: null, message: error.message },
        { "WWW-Authenticate": `Bearer error="invalid_token", error_description="${error.message}"` },
      );
    }
    throw error;
  }
}

function checkProfile(call: Call): void {
  const profile = call.header(["GET", "HEAD"].includes(call.method) ? "accept-profile" : "content-profile");
  if (profile !== undefined && profile !== "public") {
    throw pgrstError(406, "PGRST106", "The schema must be one of the following: public");
  }
}

const wantsObject = (call: Call) => (call.header("accept") ?? "").includes("application/vnd.pgrst.object+json");

async function jsonBody(call: Call): Promise<unknown> {
  const bytes = await call.body(16 * 1024 * 1024, () => pgrstError(413, "PGRST413", "Request body too large"));
  if (bytes.length === 0) return {};
  try {
    return JSON.parse(bytes.toString("utf8"));
  } catch {
    throw pgrstError(400, "PGRST102", "Empty or invalid json");
  }
}

interface Outcome {
  body: string;
  rows: number;
}

// Answers with the rows (or nothing for return=minimal) and the range header.
function reply(call: Call, status: number, outcome: Outcome | undefined, total: number | undefined, offset = 0): void {
  const headers: Record<string, string> = { ...json };
  const rows = outcome?.rows ?? 0;
  headers["Content-Range"] = `${rows > 0 ? `${offset}-${offset + rows - 1}` : "*"}/${total ?? "*"}`;
  if (outcome === undefined) return call.send(status === 200 ? 204 : status, undefined, headers);
  if (wantsObject(call)) {
    if (rows !== 1) {
      throw pgrstError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${rows} rows`);
    }
    return call.send(status, JSON.stringify((JSON.parse(outcome.body) as unknown[])[0]), headers);
  }
  call.send(status, outcome.body, headers);
}

async function rowsOf(client: Client, sql: string, values: unknown[]): Promise<Outcome> {
  const { rows } = await client.query<{ body: string; rows: string }>(
    `select coalesce(json_agg(_r), '[]')::text as body, count(*) as rows from (${sql}) _r`,
    values,
  );
  return { body: rows[0].body, rows: Number(rows[0].rows) };
}

async function countOf(client: Client, relation: Relation, call: Call): Promise<number> {
  const params = new Params();
  const where = whereClause(relation, call.url.searchParams, params, "_t");
  const { rows } = await client.query<{ n: string }>(`select count(*) as n from public.${quoteIdent(relation.name)} _t${where}`, params.values);
  return Number(rows[0].n);
}

async function read(call: Call, relation: Relation, caller: Caller, prefs: Preferences): Promise<void> {
  const query = call.url.searchParams;
  const params = new Params();
  const columns = selectList(relation, query.get("select"), "_t");
  const where = whereClause(relation, query, params, "_t");
  const order = orderBy(relation, query.get("order"), "_t");
  // The project's cap wins over a larger (or no) limit, as on a hosted project.
  const maxRows = call.gateway.config().maxRows;
  const limit = Math.min(nonNegativeInt(query, "limit") ?? maxRows, maxRows);
  const offset = nonNegativeInt(query, "offset") ?? 0;
  let sql = `select ${columns} from public.${quoteIdent(relation.name)} _t${where}${order}`;
  sql += ` limit ${params.add(limit)}`;
  if (offset) sql += ` offset ${params.add(offset)}`;
  const [outcome, total] = await call.gateway.db.asCaller(caller, async (client) => [
    call.method === "HEAD" ? undefined : await rowsOf(client, sql, params.values),
    prefs.count ? await countOf(client, relation, call) : undefined,
  ] as const, { rollback: true });
  if (call.method === "HEAD") {
    return call.send(200, undefined, { ...json, "Content-Range": `*/${total ?? "*"}` });
  }
  reply(call, 200, outcome, total, offset);
}

// The written rows: the representation when asked for, else only a count.
async function write(client: Client, relation: Relation, call: Call, prefs: Preferences, statement: string, values: unknown[]): Promise<[Outcome | undefined, number]> {
  if (prefs.return === "representation") {
    const returning = selectList(relation, call.url.searchParams.get("select"), quoteIdent(relation.name));
    const { rows } = await client.query<{ body: string; rows: string }>(
      `with _w as (${statement} returning ${returning}) select coalesce(json_agg(_w), '[]')::text as body, count(*) as rows from _w`,
      values,
    );
    return [{ body: rows[0].body, rows: Number(rows[0].rows) }, Number(rows[0].rows)];
  }
  const result = await client.query(statement, values);
  return [undefined, result.rowCount ?? 0];
}

function payloadColumns(relation: Relation, call: Call, rows: Record<string, unknown>[]): string[] {
  const listed = call.url.searchParams.get("columns");
  const names = listed !== null ? splitTop(listed).map((c) => unquote(c.trim())) : [...new Set(rows.flatMap((r) => Object.keys(r)))];
  for (const name of names) {
    if (!relation.columns.has(name)) {
      throw pgrstError(400, "PGRST204", `Could not find the '${name}' column of '${relation.name}' in the schema cache`);
    }
  }
  return names;
}

function objectRows(body: unknown): Record<string, unknown>[] {
  const rows = Array.isArray(body) ? body : [body];
  if (!rows.every((r) => r && typeof r === "object" && !Array.isArray(r))) {
    throw pgrstError(400, "PGRST102", "All object keys must match");
  }
  return rows as Record<string, unknown>[];
}

async function insert(call: Call, relation: Relation, caller: Caller, prefs: Preferences): Promise<void> {
  if (prefs.missingDefault) throw pgrstError(400, "PGRST100", "Prefer: missing=default is not supported by the local cloud");
  const rows = objectRows(await jsonBody(call));
  const names = payloadColumns(relation, call, rows);
  const table = `public.${quoteIdent(relation.name)}`;
  const params = new Params();
  let statement: string;
  if (names.length === 0) {
    if (rows.length !== 1) throw pgrstError(400, "PGRST102", "Rows without columns");
    statement = `insert into ${table} default values`;
  } else {
    const list = names.map(quoteIdent).join(", ");
    statement = `insert into ${table} (${list}) select ${list} from json_populate_recordset(null::${table}, ${params.add(JSON.stringify(rows))}::json)`;
  }
  if (prefs.resolution) {
    const conflictText = call.url.searchParams.get("on_conflict");
    const target = conflictText !== null ? conflictText.split(",").map((c) => unquote(c.trim())) : relation.primaryKey;
    if (target.length === 0) throw pgrstError(400, "PGRST100", "on_conflict names no columns");
    const conflict = target.map((c) => column(relation, c)).join(", ");
    const updates = names.filter((n) => !target.includes(n)).map((n) => `${quoteIdent(n)} = excluded.${quoteIdent(n)}`);
    statement += prefs.resolution === "ignore-duplicates" || updates.length === 0
      ? ` on conflict (${conflict}) do nothing`
      : ` on conflict (${conflict}) do update set ${updates.join(", ")}`;
  }
  const [outcome, count] = await call.gateway.db.asCaller(caller, (client) => write(client, relation, call, prefs, statement, params.values), {
    rollback: prefs.rollback,
  });
  reply(call, 201, outcome, prefs.count ? count : undefined);
}

async function update(call: Call, relation: Relation, caller: Caller, prefs: Preferences): Promise<void> {
  const body = await jsonBody(call);
  if (!body || typeof body !== "object" || Array.isArray(body)) throw pgrstError(400, "PGRST102", "A PATCH body must be one object");
  const names = payloadColumns(relation, call, [body as Record<string, unknown>]);
  if (names.length === 0) return reply(call, 200, prefs.return === "representation" ? { body: "[]", rows: 0 } : undefined, prefs.count ? 0 : undefined);
  const table = `public.${quoteIdent(relation.name)}`;
  const alias = quoteIdent(relation.name);
  const params = new Params();
  const values = params.add(JSON.stringify(body));
  const sets = names.map((n) => `${quoteIdent(n)} = _v.${quoteIdent(n)}`).join(", ");
  const where = whereClause(relation, call.url.searchParams, params, alias);
  const statement = `update ${table} as ${alias} set ${sets} from json_populate_record(null::${table}, ${values}::json) as _v${where}`;
  const [outcome, count] = await call.gateway.db.asCaller(caller, (client) => write(client, relation, call, prefs, statement, params.values), {
    rollback: prefs.rollback,
  });
  reply(call, 200, outcome, prefs.count ? count : undefined);
}

async function remove(call: Call, relation: Relation, caller: Caller, prefs: Preferences): Promise<void> {
  const alias = quoteIdent(relation.name);
  const params = new Params();
  const where = whereClause(relation, call.url.searchParams, params, alias);
  const statement = `delete from public.${quoteIdent(relation.name)} as ${alias}${where}`;
  const [outcome, count] = await call.gateway.db.asCaller(caller, (client) => write(client, relation, call, prefs, statement, params.values), {
    rollback: prefs.rollback,
  });
  reply(call, 200, outcome, prefs.count ? count : undefined);
}

async function table(call: Call): Promise<void> {
  checkProfile(call);
  const caller = await callerOf(call);
  const relation = await catalogOf(call).relation(pathName(call.params[0], "table"));
  const prefs = preferences(call.header("prefer"));
  try {
    if (call.method === "GET" || call.method === "HEAD") await read(call, relation, caller, prefs);
    else if (call.method === "POST") await insert(call, relation, caller, prefs);
    else if (call.method === "PATCH") await update(call, relation, caller, prefs);
    else await remove(call, relation, caller, prefs);
  } catch (error) {
    throw databaseError(error, caller);
  }
}

function chooseRoutine(routines: Routine[], name: string, given: string[]): Routine {
  const fits = routines.filter((r) => {
    const names = r.args.map((a) => a.name);
    return given.every((g) => names.includes(g)) && names.slice(0, r.required).every((n) => given.includes(n));
  });
  if (fits.length === 1) return fits[0];
  if (fits.length > 1) throw pgrstError(300, "PGRST203", `Could not choose the best candidate function between several public.${name} functions`);
  throw pgrstError(404, "PGRST202", `Could not find the function public.${name}(${[...given].sort().join(", ")}) in the schema cache`);
}

// A JSON argument as the text its parameter type reads.
function argumentValue(value: unknown, type: string): unknown {
  if (value === null || value === undefined) return null;
  if (type === "json" || type === "jsonb") return JSON.stringify(value);
  if (Array.isArray(value) && type.endsWith("[]")) return value;
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

async function rpc(call: Call): Promise<void> {
  checkProfile(call);
  const caller = await callerOf(call);
  const name = pathName(call.params[0], "procedure");
  let args: Record<string, unknown>;
  if (call.method === "POST") {
    const body = await jsonBody(call);
    if (!body || typeof body !== "object" || Array.isArray(body)) throw pgrstError(400, "PGRST102", "Procedure arguments must be one object");
    args = body as Record<string, unknown>;
  } else {
    args = {};
    for (const [key, value] of call.url.searchParams) if (key !== "apikey") args[key] = value;
  }
  const routine = chooseRoutine(await catalogOf(call).routinesNamed(name), name, Object.keys(args));
  const params = new Params();
  const named = routine.args
    .filter((a) => a.name in args)
    .map((a) => `${quoteIdent(a.name)} => ${params.add(argumentValue(args[a.name], a.type))}::${a.type}`)
    .join(", ");
  const invocation = `public.${quoteIdent(name)}(${named})`;
  const prefs = preferences(call.header("prefer"));
  try {
    const body = await call.gateway.db.asCaller(
      caller,
      async (client) => {
        if (routine.returnsVoid) {
          await client.query(`select ${invocation}`, params.values);
          return undefined;
        }
        const sql = routine.returnsRows
          ? `select coalesce(json_agg(_r), '[]')::text as body from ${invocation} _r`
          : `select to_json(${invocation})::text as body`;
        const { rows } = await client.query<{ body: string }>(sql, params.values);
        return rows[0].body;
      },
      { rollback: prefs.rollback || call.method !== "POST" },
    );
    if (body === undefined || call.method === "HEAD") return call.send(204, undefined, json);
    call.send(200, body, json);
  } catch (error) {
    throw databaseError(error, caller);
  }
}

export const routes: Route[] = [
  { methods: ["GET", "HEAD", "POST"], path: /^\/rest\/v1\/rpc\/([^/]+)$/, handle: rpc },
  { methods: ["GET", "HEAD", "POST", "PATCH", "DELETE"], path: /^\/rest\/v1\/([^/]+)$/, handle: table },
];
