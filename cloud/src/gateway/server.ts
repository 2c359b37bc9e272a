// One gateway in front of every service, on plain HTTP and on HTTPS with the
// same routes: CORS for any page origin, the project's `apikey` check, then
// the first route whose method and path match.
import { createServer as createHttpServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import type { AddressInfo } from "node:net";
import { HttpError, type Call, type Gateway, type Route } from "./http.js";
import { sameSecret } from "./tokens.js";
import { headerBytesCeiling } from "../config.js";

const routesDir = join(dirname(fileURLToPath(import.meta.url)), "routes");

// Every file in routes/ that exports `routes` is a service of the gateway.
export async function loadRoutes(): Promise<Route[]> {
  const files = readdirSync(routesDir).filter((f) => /\.(ts|js)$/.test(f) && !f.endsWith(".d.ts")).sort();
  const all: Route[] = [];
  for (const file of files) {
    const module = (await import(pathToFileURL(join(routesDir, file)).href)) as { routes?: Route[] };
    if (Array.isArray(module.routes)) all.push(...module.routes);
  }
  return all;
}

const exposedHeaders = "Content-Range, Content-Length, Content-Type, ETag, Location, X-Supabase-Api-Version, Preference-Applied";

function corsHeaders(req: IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  return {
    "Access-Control-Allow-Origin": origin && origin !== "null" ? origin : "*",
    "Access-Control-Expose-Headers": exposedHeaders,
    Vary: "Origin",
  };
}

function preflight(req: IncomingMessage, res: ServerResponse): void {
  const headers: Record<string, string> = {
    ...corsHeaders(req),
    "Access-Control-Allow-Methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "authorization, apikey, content-type, x-client-info, x-upsert, prefer, range",
    "Access-Control-Max-Age": "86400",
  };
  if (req.headers["access-control-request-private-network"] === "true") headers["Access-Control-Allow-Private-Network"] = "true";
  res.writeHead(204, headers).end();
}

function makeCall(gateway: Gateway, req: IncomingMessage, res: ServerResponse, url: URL, secure: boolean): Call {
  const cors = corsHeaders(req);
  let answered = false;
  const send = (status: number, body?: Buffer | string, headers: Record<string, string> = {}) => {
    if (answered) return;
    answered = true;
    const bytes = body === undefined ? undefined : typeof body === "string" ? Buffer.from(body) : body;
    const all: Record<string, string> = { ...cors, ...headers };
    if (bytes !== undefined && all["Content-Length"] === undefined) all["Content-Length"] = String(bytes.length);
    res.writeHead(status, all);
    res.end(req.method === "HEAD" ? undefined : bytes);
  };
  return {
    gateway,
    req,
    res,
    method: req.method ?? "GET",
    url,
    params: [],
    origin: `${secure ? "https" : "http"}://${req.headers.host ?? "127.0.0.1"}`,
    header: (name) => {
      const value = req.headers[name.toLowerCase()];
      return Array.isArray(value) ? value.join(", ") : value;
    },
    body: (limit, tooLarge) =>
      new Promise<Buffer>((resolve, reject) => {
        const refuse = () => reject(tooLarge?.() ?? new HttpError(413, { message: "Payload too large" }));
        // A body somewhat over the limit is read to its end and dropped, so the
        // client gets the refusal instead of a reset connection.
        const drainLimit = limit + 64 * 1024 * 1024;
        if (Number(req.headers["content-length"] ?? "0") > drainLimit) return refuse();
        const chunks: Buffer[] = [];
        let size = 0;
        let settled = false;
        req.on("data", (chunk: Buffer) => {
          size += chunk.length;
          if (size <= limit) chunks.push(chunk);
          else if (chunks.length) chunks.length = 0;
          if (size > drainLimit && !settled) {
            settled = true;
            refuse();
          }
        });
        req.on("end", () => {
          if (settled) return;
          settled = true;
          if (size > limit) refuse();
          else resolve(Buffer.concat(chunks));
        });
        req.on("error", (error) => {
          if (!settled) reject(error);
          settled = true;
        });
      }),
    json: (status, value, headers = {}) =>
      send(status, JSON.stringify(value), { "Content-Type": "application/json; charset=utf-8", ...headers }),
    send,
  };
}

function apiKeyKind(gateway: Gateway, call: Call): "publishable" | "secret" | undefined {
  const key = call.header("apikey") ?? call.url.searchParams.get("apikey") ?? undefined;
  if (key === undefined) return undefined;
  if (sameSecret(key, gateway.secrets.publishableKey)) return "publishable";
  if (sameSecret(key, gateway.secrets.secretKey)) return "secret";
  return undefined;
}

// The bytes of the request's line and headers as they came on the wire.
function headBytes(req: IncomingMessage): { line: number; all: number } {
  const line = Buffer.byteLength(`${req.method} ${req.url} HTTP/${req.httpVersion}\r\n`);
  let all = line + 2;
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
    all += Buffer.byteLength(req.rawHeaders[i]) + Buffer.byteLength(req.rawHeaders[i + 1]) + 4;
  }
  return { line, all };
}

// A hosted project's front refuses a long head itself: without the project's
// CORS headers, so a page sees a failed fetch, as it would there.
function refuseLongHead(gateway: Gateway, req: IncomingMessage, res: ServerResponse): boolean {
  const limit = gateway.config().maxHeaderBytes;
  if (!limit) return false;
  const size = headBytes(req);
  if (size.all <= limit) return false;
  const [status, text] = size.line > limit ? [414, "URI Too Long"] : [431, "Request Header Fields Too Large"];
  res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8", Connection: "close" });
  res.end(`${status} ${text}\n`);
  return true;
}

export function handler(gateway: Gateway, routes: Route[], secure: boolean) {
  return async (req: IncomingMessage, res: ServerResponse) => {
    const started = Date.now();
    res.on("finish", () => {
      console.log(`${new Date().toISOString()} ${req.method} ${(req.url ?? "").split("?")[0]} ${res.statusCode} ${Date.now() - started}ms`);
    });
    if (refuseLongHead(gateway, req, res)) return;
    if (req.method === "OPTIONS") return preflight(req, res);
    const url = new URL(req.url ?? "/", "http://gateway");
    const call = makeCall(gateway, req, res, url, secure);
    try {
      let pathMatched = false;
      for (const route of routes) {
        const match = route.path.exec(url.pathname);
        if (!match) continue;
        pathMatched = true;
        if (!route.methods.includes(call.method)) continue;
        if (!route.public) {
          const hasKey = call.header("apikey") !== undefined || url.searchParams.has("apikey");
          const kind = apiKeyKind(gateway, call);
          if (!kind) {
            return call.json(401, hasKey
              ? { message: "Invalid API key", hint: "Double check the project's publishable key." }
              : { message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
          }
          call.apiKeyKind = kind;
        }
        call.params = match.slice(1);
        await route.handle(call);
        if (!res.headersSent) call.send(204);
        return;
      }
      call.json(pathMatched ? 405 : 404, { message: pathMatched ? "Method not allowed" : "Not found" });
    } catch (error) {
      if (error instanceof HttpError) {
        // Node reads and drops whatever of the body is still unread.
        return call.json(error.status, error.body, error.headers);
      }
      console.error(`${req.method} ${url.pathname}:`, error);
      call.json(500, { message: "Internal error of the local cloud gateway" });
    }
  };
}

export interface Listening {
  http: Server;
  https: Server;
  close(): Promise<void>;
}

export async function listen(gateway: Gateway, routes: Route[], hostName: string, httpPort: number, httpsPort: number): Promise<Listening> {
  // The parser takes heads up to the ceiling; the stack's setting refuses
  // shorter ones per request, so changing it needs no restart.
  const options = { maxHeaderSize: headerBytesCeiling };
  const http = createHttpServer(options, handler(gateway, routes, false));
  const https = createHttpsServer(
    { ...options, key: readFileSync(gateway.paths.serverKey), cert: readFileSync(gateway.paths.serverCert) },
    handler(gateway, routes, true),
  );
  for (const server of [http, https]) {
    // Longer than clients keep idle connections, so a client never sends on
    // a connection that the gateway is just closing.
    server.keepAliveTimeout = 65_000;
    server.headersTimeout = 66_000;
  }
  const start = (server: Server, port: number) =>
    new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, hostName, () => resolve());
    });
  await start(http, httpPort);
  await start(https, httpsPort);
  const close = (server: Server) => new Promise<void>((resolve) => server.close(() => resolve()));
  return {
    http,
    https,
    close: async () => {
      http.closeAllConnections();
      https.closeAllConnections();
      await Promise.all([close(http), close(https)]);
    },
  };
}

export const portOf = (server: Server) => (server.address() as AddressInfo).port;
