// /storage/v1/object: uploads by signed-in users (the bucket's access rules in
// PostgreSQL decide), public reads and existence tests by address, and
// downloads through the access rules. Bytes are kept on disk, one file per
// object version; the row in storage.objects names the current version.
//
// Refusals are answered as a hosted project's storage server answers them:
// HTTP 400 (500 for its code 500) with the real code as a string in the
// body's `statusCode`; a HEAD of a missing object is a bare 400; a database
// statement time-out is HTTP 544.
import { createHash, randomUUID } from "node:crypto";
import { mkdirSync } from "node:fs";
import { readFile, rename, rm, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { DatabaseError } from "pg";
import { HttpError, type Call, type Caller, type Route } from "../http.js";
import { resolveCaller, TokenError } from "../tokens.js";

// The project's upload limit (a free plan's); a bucket's own limit can only lower it.
const projectSizeLimit = 50 * 1024 * 1024;

const storageError = (statusCode: number, code: string, error: string, message: string) =>
  new HttpError(statusCode === 500 ? 500 : statusCode === 544 ? 544 : 400, { statusCode: String(statusCode), code, error, message });

// The characters an object key may hold: ASCII letters and digits and a few
// marks; "#", "%", "[", "]", "~", "^", "|", "`", control characters and
// anything beyond ASCII are refused.
const keyCharacters = /^[A-Za-z0-9_\/!\-.*'() &$@=;:+,?]+$/;

const invalidKey = (message: string) => storageError(400, "InvalidKey", "InvalidKey", message);

// The object name from the percent-encoded path segments after the bucket.
function objectName(encoded: string): string {
  let segments: string[];
  try {
    segments = encoded.split("/").map(decodeURIComponent);
  } catch {
    throw invalidKey("The object path is not valid percent-encoded text");
  }
  const name = segments.join("/");
  const parts = name.split("/");
  if (parts.some((s) => s === "" || s === "." || s === "..") || name.length > 1024 || !keyCharacters.test(name)) {
    throw invalidKey(`Invalid key: ${name}`);
  }
  return name;
}

function objectsDir(call: Call): string {
  const dir = join(call.gateway.paths.storage, "objects");
  mkdirSync(dir, { recursive: true });
  return dir;
}

interface Bucket {
  id: string;
  public: boolean;
  file_size_limit: string | null;
  allowed_mime_types: string[] | null;
}

async function bucketOf(call: Call, id: string): Promise<Bucket> {
  const { rows } = await call.gateway.db.admin.query<Bucket>(
    "select id, public, file_size_limit, allowed_mime_types from storage.buckets where id = $1",
    [id],
  );
  if (!rows[0]) throw storageError(404, "NoSuchBucket", "Bucket not found", "Bucket not found");
  return rows[0];
}

function sizeLimit(bucket: Bucket): number {
  return bucket.file_size_limit ? Math.min(Number(bucket.file_size_limit), projectSizeLimit) : projectSizeLimit;
}

// A bucket's allowed types name a type exactly or all of one kind ("image/*").
function checkMimeType(bucket: Bucket, contentType: string): void {
  const allowed = bucket.allowed_mime_types;
  if (!allowed || allowed.length === 0) return;
  const type = contentType.split(";")[0].trim().toLowerCase();
  const kind = type.split("/")[0];
  if (allowed.some((entry) => entry.toLowerCase() === type || entry.toLowerCase() === `${kind}/*`)) return;
  throw storageError(415, "InvalidMimeType", "invalid_mime_type", `mime type ${contentType} is not supported`);
}

async function callerOf(call: Call): Promise<Caller> {
  try {
    return await resolveCaller(call);
  } catch (error) {
    if (error instanceof TokenError) {
      throw storageError(403, "AccessDenied", "Unauthorized", error.expired ? '"exp" claim timestamp check failed' : error.message);
    }
    throw error;
  }
}

// The uploaded file: the raw body, or the file part of a form upload.
async function uploadedFile(call: Call, limit: number): Promise<{ bytes: Buffer; contentType: string; cacheControl: string }> {
  const tooLarge = () => storageError(413, "EntityTooLarge", "Payload too large", "The object exceeded the maximum allowed size");
  const body = await call.body(limit, tooLarge);
  const contentType = call.header("content-type") ?? "application/octet-stream";
  let cacheControl = call.header("cache-control")?.replace(/^max-age=/, "") ?? "3600";
  if (!contentType.toLowerCase().startsWith("multipart/form-data")) return { bytes: body, contentType, cacheControl };
  let form: FormData;
  try {
    form = await new Request("http://upload/", { method: "POST", headers: { "content-type": contentType }, body: new Uint8Array(body) }).formData();
  } catch {
    throw storageError(400, "InvalidRequest", "InvalidRequest", "The form upload could not be read as multipart/form-data");
  }
  const field = form.get("cacheControl");
  if (typeof field === "string" && field) cacheControl = field;
  for (const [, value] of form) {
    if (typeof value !== "string") {
      return { bytes: Buffer.from(await value.arrayBuffer()), contentType: value.type || "application/octet-stream", cacheControl };
    }
  }
  throw storageError(400, "InvalidRequest", "InvalidRequest", "The form holds no file");
}

async function upload(call: Call): Promise<void> {
  const [bucketId, encodedPath] = call.params;
  const name = objectName(encodedPath);
  const caller = await callerOf(call);
  const bucket = await bucketOf(call, bucketId);
  const upsert = call.method === "PUT" || call.header("x-upsert") === "true";
  const file = await uploadedFile(call, sizeLimit(bucket));
  checkMimeType(bucket, file.contentType);
  const version = randomUUID();
  const eTag = `"${createHash("md5").update(file.bytes).digest("hex")}"`;
  const metadata = {
    eTag,
    size: file.bytes.length,
    mimetype: file.contentType,
    cacheControl: `max-age=${file.cacheControl}`,
    lastModified: new Date().toISOString(),
    contentLength: file.bytes.length,
    httpStatusCode: 200,
  };
  const dir = objectsDir(call);
  const target = join(dir, version);
  await writeFile(`${target}.part`, file.bytes);
  let stored: { id: string; previous?: string };
  try {
    stored = await call.gateway.db.asCaller(caller, async (client) => {
      // Writers of one object take turns, so each one sees the version it
      // replaces and removes its bytes; racing upserts would otherwise both
      // miss the loser's file and leave it behind.
      await client.query("select pg_advisory_xact_lock(hashtextextended($1, 0))", [`${bucketId}/${name}`]);
      const previous = await client.query<{ version: string }>(
        "select version from storage.objects where bucket_id = $1 and name = $2",
        [bucketId, name],
      );
      const { rows } = await client.query<{ id: string }>(
        `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version)
         values ($1, $2, $3::uuid, $3::text, $4, $5)
         ${upsert ? "on conflict (bucket_id, name) do update set owner = excluded.owner, owner_id = excluded.owner_id, metadata = excluded.metadata, version = excluded.version, updated_at = now()" : ""}
         returning id`,
        [bucketId, name, caller.userId ?? null, JSON.stringify(metadata), version],
      );
      // The bytes are in place before the row that names them is committed.
      await rename(`${target}.part`, target);
      return { id: rows[0].id, previous: previous.rows[0]?.version };
    });
  } catch (error) {
    await rm(`${target}.part`, { force: true });
    await rm(target, { force: true });
    if (error instanceof DatabaseError) {
      if (error.code === "42501") throw storageError(403, "AccessDenied", "Unauthorized", "new row violates row-level security policy");
      if (error.code === "23505") throw storageError(409, "Duplicate", "Duplicate", "The resource already exists");
    }
    throw error;
  }
  if (stored.previous && stored.previous !== version) await rm(join(dir, stored.previous), { force: true });
  const id = stored.id;
  call.json(200, { Key: `${bucketId}/${name}`, Id: id });
}

const objectNotFound = () => storageError(404, "NoSuchKey", "not_found", "Object not found");

interface StoredObject {
  version: string;
  metadata: { mimetype?: string; eTag?: string; cacheControl?: string; lastModified?: string };
}

async function serve(call: Call, object: StoredObject | undefined): Promise<void> {
  if (!object) throw objectNotFound();
  const file = join(objectsDir(call), object.version);
  let size: number;
  try {
    size = (await stat(file)).size;
  } catch {
    throw objectNotFound();
  }
  const headers: Record<string, string> = {
    "Content-Type": object.metadata.mimetype ?? "application/octet-stream",
    "Content-Length": String(size),
    "Cache-Control": object.metadata.cacheControl ?? "max-age=3600",
  };
  if (object.metadata.eTag) headers.ETag = object.metadata.eTag;
  if (object.metadata.lastModified) headers["Last-Modified"] = new Date(object.metadata.lastModified).toUTCString();
  if (object.metadata.eTag && call.header("if-none-match") === object.metadata.eTag) return call.send(304, undefined, headers);
  if (call.method === "HEAD") return call.send(200, undefined, headers);
  call.send(200, await readFile(file), headers);
}

async function publicRead(call: Call): Promise<void> {
  const [bucketId, encodedPath] = call.params;
  const name = objectName(encodedPath);
  const { rows } = await call.gateway.db.admin.query<StoredObject>(
    `select o.version, o.metadata from storage.objects o join storage.buckets b on b.id = o.bucket_id
     where b.public and o.bucket_id = $1 and o.name = $2`,
    [bucketId, name],
  );
  await serve(call, rows[0]);
}

async function authenticatedRead(call: Call): Promise<void> {
  const [bucketId, encodedPath] = call.params;
  const name = objectName(encodedPath);
  const caller = await callerOf(call);
  const rows = await call.gateway.db.asCaller(
    caller,
    async (client) =>
      (await client.query<StoredObject>("select version, metadata from storage.objects where bucket_id = $1 and name = $2", [bucketId, name])).rows,
    { rollback: true },
  );
  await serve(call, rows[0]);
}

// What the storage server renders of a fault it did not name itself: a
// statement time-out as 544, anything else as its code 500.
function rendered(handle: (call: Call) => Promise<void>): (call: Call) => Promise<void> {
  return async (call) => {
    try {
      await handle(call);
    } catch (error) {
      if (error instanceof HttpError) throw error;
      if (error instanceof DatabaseError && error.code === "57014") {
        throw storageError(544, "DatabaseTimeout", "DatabaseTimeout", "The database did not answer in time");
      }
      throw storageError(500, "InternalError", "internal", "Internal Server Error");
    }
  };
}

const bucket = "([A-Za-z0-9_.-]+)";

export const routes: Route[] = [
  { methods: ["GET", "HEAD"], path: new RegExp(`^/storage/v1/object/public/${bucket}/(.+)$`), public: true, handle: rendered(publicRead) },
  { methods: ["GET", "HEAD"], path: new RegExp(`^/storage/v1/object/authenticated/${bucket}/(.+)$`), handle: rendered(authenticatedRead) },
  { methods: ["POST", "PUT"], path: new RegExp(`^/storage/v1/object/${bucket}/(.+)$`), handle: rendered(upload) },
  { methods: ["GET", "HEAD"], path: new RegExp(`^/storage/v1/object/${bucket}/(.+)$`), handle: rendered(authenticatedRead) },
];
