// The request grammar of the REST service (the subset that the studio's
// client library emits), parsed into a plan whose names are checked against
// the database catalog and whose values become bound parameters. Nothing of
// the request is ever spliced into SQL text except catalog-verified names,
// which are also quoted.
import { HttpError } from "./http.js";
import type { Client } from "./db.js";

export const pgrstError = (status: number, code: string, message: string, details: string | null = null, hint: string | null = null) =>
  new HttpError(status, { code, details, hint, message });

// PostgreSQL's wire protocol ends a text at a NUL, so a name holding one
// could never be sent as it was asked for.
function refuseNul(name: string, what: string): string {
  if (name.includes("\u0000")) throw pgrstError(400, "PGRST100", `${what} must not contain a NUL character`);
  return name;
}

export const quoteIdent = (name: string) => `"${refuseNul(name, "A name").replace(/"/g, '""')}"`;

// A table or procedure name from its percent-encoded path segment.
export function pathName(segment: string, what: string): string {
  let name: string;
  try {
    name = decodeURIComponent(segment);
  } catch {
    throw pgrstError(400, "PGRST100", `The ${what} name is not valid percent-encoded text`);
  }
  return refuseNul(name, `The ${what} name`);
}

export interface Relation {
  name: string;
  columns: Map<string, string>;
  primaryKey: string[];
}

export interface RoutineArg {
  name: string;
  type: string;
}

export interface Routine {
  name: string;
  args: RoutineArg[];
  required: number;
  returnsVoid: boolean;
  returnsRows: boolean;
}

// The catalog, read as the database owner and kept for a short while.
export class Catalog {
  private relations = new Map<string, { at: number; relation: Relation | null }>();
  private routines = new Map<string, { at: number; routines: Routine[] }>();
  constructor(private readonly query: (sql: string, values: unknown[]) => Promise<{ rows: Record<string, unknown>[] }>) {}

  async relation(name: string): Promise<Relation> {
    const cached = this.relations.get(name);
    let relation = cached && Date.now() - cached.at < 2000 ? cached.relation : undefined;
    if (relation === undefined) {
      const { rows } = await this.query(
        `select a.attname as name, format_type(a.atttypid, a.atttypmod) as type,
                coalesce(a.attnum = any(i.indkey), false) as primary
         from pg_class c
         join pg_namespace n on n.oid = c.relnamespace
         join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
         left join pg_index i on i.indrelid = c.oid and i.indisprimary
         where n.nspname = 'public' and c.relname = $1 and c.relkind in ('r', 'v', 'm', 'p', 'f')
         order by a.attnum`,
        [name],
      );
      relation = rows.length
        ? {
            name,
            columns: new Map(rows.map((r) => [String(r.name), String(r.type)])),
            primaryKey: rows.filter((r) => r.primary).map((r) => String(r.name)),
          }
        : null;
      this.relations.set(name, { at: Date.now(), relation });
    }
    if (!relation) throw pgrstError(404, "PGRST205", `Could not find the table 'public.${name}' in the schema cache`);
    return relation;
  }

  async routinesNamed(name: string): Promise<Routine[]> {
    const cached = this.routines.get(name);
    if (cached && Date.now() - cached.at < 2000) return cached.routines;
    const { rows } = await this.query(
      `select p.pronargs as nargs, p.pronargdefaults as ndefaults, p.proargnames as names,
              array(select format_type(t, null) from unnest(p.proargtypes::oid[]) with ordinality as u(t, o) order by o) as types,
              p.prorettype = 'void'::regtype as returns_void,
              p.proretset or rt.typtype = 'c' as returns_rows
       from pg_proc p
       join pg_namespace n on n.oid = p.pronamespace
       join pg_type rt on rt.oid = p.prorettype
       where n.nspname = 'public' and p.proname = $1 and p.prokind = 'f' and p.proargmodes is null`,
      [name],
    );
    const routines = rows.map((r) => {
      const names = (r.names as string[] | null) ?? [];
      const types = r.types as string[];
      return {
        name,
        args: types.map((type, i) => ({ name: names[i] ?? "", type })),
        required: Number(r.nargs) - Number(r.ndefaults),
        returnsVoid: Boolean(r.returns_void),
        returnsRows: Boolean(r.returns_rows),
      };
    });
    this.routines.set(name, { at: Date.now(), routines });
    return routines;
  }
}

export function column(relation: Relation, name: string): string {
  if (!relation.columns.has(name)) {
    throw pgrstError(400, "42703", `column ${relation.name}.${name} does not exist`);
  }
  return quoteIdent(name);
}

// Bound parameters, numbered in the order they are added.
export class Params {
  readonly values: unknown[] = [];
  add(value: unknown): string {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

// select=a,b,alias:c or *.
export function selectList(relation: Relation, text: string | null, alias: string): string {
  if (text === null || text === "" || text === "*") return `${alias}.*`;
  return splitTop(text)
    .map((item) => {
      if (item === "*") return `${alias}.*`;
      if (/[()]/.test(item)) throw pgrstError(400, "PGRST100", `embedded resources are not supported by the local cloud: ${item}`);
      const parts = item.split(":");
      if (parts.length > 2 || item.includes("::") || item.includes("->")) {
        throw pgrstError(400, "PGRST100", `unsupported select item: ${item}`);
      }
      const name = unquote(parts[parts.length - 1]);
      const target = `${alias}.${column(relation, name)}`;
      return parts.length === 2 ? `${target} as ${quoteIdent(unquote(parts[0]))}` : target;
    })
    .join(", ");
}

// order=a.desc.nullslast,b
export function orderBy(relation: Relation, text: string | null, alias: string): string {
  if (!text) return "";
  const terms = splitTop(text).map((term) => {
    const [name, ...modifiers] = term.split(".");
    let sql = `${alias}.${column(relation, unquote(name))}`;
    for (const modifier of modifiers) {
      const fixed = { asc: "asc", desc: "desc", nullsfirst: "nulls first", nullslast: "nulls last" }[modifier];
      if (!fixed) throw pgrstError(400, "PGRST100", `unknown order modifier: ${modifier}`);
      sql += ` ${fixed}`;
    }
    return sql;
  });
  return ` order by ${terms.join(", ")}`;
}

const reserved = new Set(["select", "order", "limit", "offset", "columns", "on_conflict", "apikey"]);

const comparisons: Record<string, string> = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" };

// Every other query pair is a filter: column=[not.]operator.operand.
export function whereClause(relation: Relation, query: URLSearchParams, params: Params, alias: string): string {
  const conditions: string[] = [];
  for (const [key, value] of query) {
    if (reserved.has(key)) continue;
    if (key === "or" || key === "and" || key.startsWith("not.")) {
      throw pgrstError(400, "PGRST100", `logical filters are not supported by the local cloud: ${key}`);
    }
    const match = /^(not\.)?([a-z]+)\.([\s\S]*)$/.exec(value);
    if (!match) throw pgrstError(400, "PGRST100", `failed to parse filter (${value})`);
    const [, negated, operator, operand] = match;
    const target = `${alias}.${column(relation, key)}`;
    let condition: string;
    if (operator in comparisons) condition = `${target} ${comparisons[operator]} ${params.add(operand)}`;
    else if (operator === "like" || operator === "ilike") {
      condition = `${target}::text ${operator} ${params.add(operand.replace(/\*/g, "%"))}`;
    } else if (operator === "is") {
      const word = { null: "null", true: "true", false: "false", unknown: "unknown" }[operand.toLowerCase()];
      if (!word) throw pgrstError(400, "PGRST100", `failed to parse filter (${value})`);
      condition = `${target} is ${word}`;
    } else if (operator === "in") {
      const list = /^\(([\s\S]*)\)$/.exec(operand);
      if (!list) throw pgrstError(400, "PGRST100", `failed to parse filter (${value})`);
      condition = `${target} = any(${params.add(list[1] === "" ? [] : splitTop(list[1]).map(unquote))})`;
    } else throw pgrstError(400, "PGRST100", `unsupported filter operator: ${operator}`);
    conditions.push(negated ? `not (${condition})` : condition);
  }
  return conditions.length ? ` where ${conditions.join(" and ")}` : "";
}

export function nonNegativeInt(query: URLSearchParams, name: string): number | undefined {
  const text = query.get(name);
  if (text === null) return undefined;
  if (!/^\d+$/.test(text)) throw pgrstError(400, "PGRST100", `${name} must be a non-negative integer`);
  return Number(text);
}

// Splits at commas outside double quotes and parentheses.
export function splitTop(text: string): string[] {
  const items: string[] = [];
  let current = "";
  let depth = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted && c === "\\" && i + 1 < text.length) {
      current += c + text[++i];
      continue;
    }
    if (c === '"') quoted = !quoted;
    else if (!quoted && c === "(") depth++;
    else if (!quoted && c === ")") depth--;
    if (c === "," && !quoted && depth === 0) {
      items.push(current);
      current = "";
    } else current += c;
  }
  items.push(current);
  return items;
}

export function unquote(text: string): string {
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) return text.slice(1, -1).replace(/\\(.)/g, "$1");
  return text;
}

export interface Preferences {
  return: "minimal" | "representation" | "headers-only";
  count: boolean;
  resolution?: "merge-duplicates" | "ignore-duplicates";
  missingDefault: boolean;
  rollback: boolean;
}

export function preferences(header: string | undefined): Preferences {
  const prefs: Preferences = { return: "minimal", count: false, missingDefault: false, rollback: false };
  for (const raw of (header ?? "").split(",")) {
    const [key, value] = raw.trim().split("=").map((s) => s.trim());
    if (key === "return" && (value === "minimal" || value === "representation" || value === "headers-only")) prefs.return = value;
    else if (key === "count" && ["exact", "planned", "estimated"].includes(value)) prefs.count = true;
    else if (key === "resolution" && (value === "merge-duplicates" || value === "ignore-duplicates")) prefs.resolution = value;
    else if (key === "missing" && value === "default") prefs.missingDefault = true;
    else if (key === "tx" && value === "rollback") prefs.rollback = true;
  }
  return prefs;
}

export type { Client };
