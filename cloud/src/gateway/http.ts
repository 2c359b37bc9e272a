// What every service of the gateway shares: the request being answered, the
// caller it speaks for, and small reply helpers. A service is one file in
// routes/ that exports `routes`; the gateway loads every such file.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { StackConfig, StackPaths, Secrets } from "../config.js";
import type { Db } from "./db.js";

export interface Gateway {
  paths: StackPaths;
  secrets: Secrets;
  // Read on every use, so `stack config` takes effect without a restart.
  config(): StackConfig;
  db: Db;
  // One value per key for the gateway's life (caches of the services), made
  // on first use.
  memo<T>(key: string, make: () => T): T;
}

export function memoTable(): Gateway["memo"] {
  const values = new Map<string, unknown>();
  return <T>(key: string, make: () => T): T => {
    if (!values.has(key)) values.set(key, make());
    return values.get(key) as T;
  };
}

export type Role = "anon" | "authenticated" | "service_role";

export interface Caller {
  role: Role;
  claims: Record<string, unknown>;
  // Set for a signed-in user's access token.
  userId?: string;
  sessionId?: string;
}

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    readonly headers: Record<string, string> = {},
  ) {
    super(typeof body === "object" && body && "message" in body ? String((body as { message: unknown }).message) : `HTTP ${status}`);
  }
}

export interface Call {
  gateway: Gateway;
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  url: URL;
  // Capture groups of the route's path pattern.
  params: string[];
  // The base address the caller used (scheme, host and port).
  origin: string;
  // The key the `apikey` header carried ("publishable" or "secret"), or none
  // on routes that need no key.
  apiKeyKind?: "publishable" | "secret";
  header(name: string): string | undefined;
  // The whole body, refused with 413 beyond `limit` bytes.
  body(limit: number, tooLarge?: () => HttpError): Promise<Buffer>;
  json(status: number, value: unknown, headers?: Record<string, string>): void;
  send(status: number, body?: Buffer | string, headers?: Record<string, string>): void;
}

export interface Route {
  methods: string[];
  // Matched against the path name, which is not percent-decoded.
  path: RegExp;
  // Whether the route is served without the project's `apikey`.
  public?: boolean;
  handle(call: Call): Promise<void>;
}
