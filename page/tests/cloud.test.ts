// The cloud operations against a loopback server that stands in for the
// project's REST and auth endpoints: what each request asks for, and which
// failures stop a flow and which are ignored.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  ALBUM_COLUMNS,
  CloudError,
  cloudOperations,
  createCloudClient,
  inBatches,
  type CloudOperations,
  type NewPhotoRow,
  type SelectionPhoto,
} from "../src/cloud";
import { authErrorMessage } from "../src/authErrors";

interface Seen {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  body: unknown;
}

type Handler = (request: Seen, response: ServerResponse) => void;

let server: Server;
let baseUrl: string;
let seen: Seen[] = [];
let handler: Handler;

function json(response: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}) {
  response.writeHead(status, { "content-type": "application/json", ...headers });
  response.end(value === undefined ? "" : JSON.stringify(value));
}

// A read answered as the project's REST service does: at most `cap` rows of
// the range asked, and with "Prefer: count=exact" the list's total in
// Content-Range (without it, "*").
function rangeReply(response: ServerResponse, prefer: string | string[] | undefined, query: URLSearchParams, all: readonly unknown[], cap = 1000) {
  const offset = Number(query.get("offset") ?? "0");
  const limit = Math.min(Number(query.get("limit") ?? cap), cap);
  const rows = all.slice(offset, offset + limit);
  const range = rows.length > 0 ? `${offset}-${offset + rows.length - 1}` : "*";
  const total = /count=exact/.test(String(prefer ?? "")) ? String(all.length) : "*";
  json(response, 200, rows, { "content-range": `${range}/${total}` });
}

const ok: Handler = (request, response) => {
  if (request.method === "GET") json(response, 200, []);
  else {
    response.writeHead(request.method === "POST" ? 201 : 204);
    response.end();
  }
};

const refused: Handler = (_request, response) =>
  json(response, 403, { code: "42501", message: "new row violates row-level security policy" });

beforeAll(async () => {
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const url = new URL(request.url ?? "/", "http://x");
      const text = Buffer.concat(chunks).toString("utf8");
      const entry: Seen = {
        method: request.method ?? "",
        path: url.pathname,
        query: url.searchParams,
        headers: request.headers,
        body: text ? JSON.parse(text) : undefined,
      };
      seen.push(entry);
      handler(entry, response);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let cloud: CloudOperations;
beforeEach(() => {
  seen = [];
  handler = ok;
  cloud = cloudOperations(createCloudClient(baseUrl, "sb_publishable_test"));
});

// A project address where nothing listens.
function unreachable(): CloudOperations {
  return cloudOperations(createCloudClient("http://127.0.0.1:9", "sb_publishable_test"));
}

function photoRows(count: number): NewPhotoRow[] {
  return Array.from({ length: count }, (_, index) => ({
    album_id: "a1",
    drive_file_id: `f${index}`,
    filename: `DSC_${index}.JPG`,
    base_filename: `DSC_${index}`,
    mime_type: "image/jpeg",
    size_bytes: null,
    drive_modified_at: null,
    sort_order: index,
  }));
}

describe("album list and new albums", () => {
  it("selects the eleven columns newest first, without any owner filter", async () => {
    const row = { id: "a1", title: "Düğün", created_at: "2026-12-16T08:00:00Z" };
    handler = (request, response) => rangeReply(response, request.headers.prefer, request.query, [row]);
    expect(await cloud.selectAlbums()).toEqual([row]);
    expect(seen).toHaveLength(1);
    const [request] = seen;
    expect(request.method).toBe("GET");
    expect(request.path).toBe("/rest/v1/albums");
    expect(request.query.get("select")).toBe(ALBUM_COLUMNS);
    expect(ALBUM_COLUMNS.split(",")).toHaveLength(11);
    expect(ALBUM_COLUMNS).not.toContain("owner_id");
    expect(request.query.get("order")).toBe("created_at.desc,id.asc");
    expect([...request.query.keys()].sort()).toEqual(["limit", "offset", "order", "select"]);
    expect(request.headers.apikey).toBe("sb_publishable_test");
  });

  it("stops with the project's message when the list cannot be read", async () => {
    handler = (_request, response) => json(response, 500, { message: "relation \"albums\" does not exist" });
    await expect(cloud.selectAlbums()).rejects.toEqual(new CloudError('relation "albums" does not exist'));
  });

  it("stops with a message when the project cannot be reached", async () => {
    const failure = await unreachable().selectAlbums().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CloudError);
    expect((failure as CloudError).message).not.toBe("");
  }, 20_000); // the client retries reads three times on network errors

  it("inserts the row as given and stops on a refusal", async () => {
    const row = {
      owner_id: "u1",
      title: "Elif & Kerem",
      customer_name: null,
      selection_limit: 30,
      selection_deadline: "2026-12-31T20:59:59.000Z",
      status: "draft" as const,
      sync_status: "idle" as const,
    };
    await cloud.insertAlbum(row);
    expect(seen[0].method).toBe("POST");
    expect(seen[0].path).toBe("/rest/v1/albums");
    expect(seen[0].body).toEqual(row);
    handler = refused;
    await expect(cloud.insertAlbum(row)).rejects.toThrow("new row violates row-level security policy");
  });
});

describe("photos and selections", () => {
  it("counts an album's photos exactly without rows; any failure counts 0", async () => {
    handler = (_request, response) => {
      response.writeHead(200, { "content-range": "*/42" });
      response.end();
    };
    expect(await cloud.countAlbumPhotos("a1")).toBe(42);
    expect(seen[0].method).toBe("HEAD");
    expect(seen[0].query.get("album_id")).toBe("eq.a1");
    expect(seen[0].headers.prefer).toContain("count=exact");
    handler = refused;
    expect(await cloud.countAlbumPhotos("a1")).toBe(0);
    expect(await unreachable().countAlbumPhotos("a1")).toBe(0);
  }, 20_000);

  it("reads the selected photo ids in photo id order", async () => {
    handler = (request, response) => rangeReply(response, request.headers.prefer, request.query, [{ photo_id: "p1" }, { photo_id: "p2" }]);
    expect(await cloud.selectSelectedPhotoIds("a1")).toEqual(["p1", "p2"]);
    expect(seen[0].path).toBe("/rest/v1/selections");
    expect(seen[0].query.get("select")).toBe("photo_id");
    expect(seen[0].query.get("album_id")).toBe("eq.a1");
    expect(seen[0].query.get("order")).toBe("photo_id.asc");
  });

  it("reads the selected photos by id in sort order, and asks nothing for no ids", async () => {
    expect(await cloud.selectPhotosByIds([])).toEqual([]);
    expect(seen).toHaveLength(0);
    await cloud.selectPhotosByIds(["p1", "p2"]);
    expect(seen[0].path).toBe("/rest/v1/photos");
    expect(seen[0].query.get("select")).toBe("id,filename,base_filename,preview_path,sort_order");
    expect(seen[0].query.get("id")).toBe("in.(p1,p2)");
    expect(seen[0].query.get("order")).toBe("sort_order.asc,id.asc");
  });

  it("turns an album's photo rows into photo records", async () => {
    handler = (request, response) =>
      rangeReply(response, request.headers.prefer, request.query, [
        { id: "p1", filename: "DSC_1.JPG", base_filename: "DSC_1", preview_path: "h/previews/f1.jpg", sort_order: 0 },
        { id: "p2", filename: "b.png", base_filename: "b", preview_path: null, sort_order: 1 },
      ]);
    expect(await cloud.selectAlbumPhotos("a1")).toEqual([
      { id: "p1", filename: "DSC_1.JPG", baseFilename: "DSC_1", previewPath: "h/previews/f1.jpg" },
      { id: "p2", filename: "b.png", baseFilename: "b", previewPath: null },
    ]);
    expect(seen[0].query.get("album_id")).toBe("eq.a1");
    expect(seen[0].query.get("order")).toBe("sort_order.asc,id.asc");
  });

  it("inserts 1,200 photo rows in requests of 500, 500 and 200, in order", async () => {
    await cloud.insertPhotoRows(photoRows(1200));
    expect(seen.map((request) => (request.body as NewPhotoRow[]).length)).toEqual([500, 500, 200]);
    const orders = seen.flatMap((request) => (request.body as NewPhotoRow[]).map((row) => row.sort_order));
    expect(orders).toEqual(Array.from({ length: 1200 }, (_, index) => index));
  });

  it("stops the inserts at the first refused batch", async () => {
    handler = (request, response) => (seen.length === 2 ? refused(request, response) : ok(request, response));
    await expect(cloud.insertPhotoRows(photoRows(1001))).rejects.toThrow(CloudError);
    expect(seen).toHaveLength(2);
  });

  it("deletes an album's photos and stops on a refusal", async () => {
    await cloud.deleteAlbumPhotos("a1");
    expect(seen[0].method).toBe("DELETE");
    expect(seen[0].query.get("album_id")).toBe("eq.a1");
    handler = refused;
    await expect(cloud.deleteAlbumPhotos("a1")).rejects.toThrow(CloudError);
  });

  it("splits rows into batches", () => {
    expect(inBatches([], 500)).toEqual([]);
    expect(inBatches([1, 2, 3], 2)).toEqual([[1, 2], [3]]);
    expect(inBatches([1, 2], 2)).toEqual([[1, 2]]);
  });
});

describe("lists longer than one answer of the project", () => {
  // A project that answers at most `cap` rows a read, from a list of `total`.
  const capped = (total: number, { failAt, cap = 1000, counts = true }: { failAt?: number; cap?: number; counts?: boolean } = {}): Handler =>
    (request, response) => {
      if (Number(request.query.get("offset") ?? "0") === failAt) {
        return json(response, 500, { message: "canceling statement due to statement timeout" });
      }
      const rows = Array.from({ length: total }, (_, i) => ({ photo_id: `p${i}` }));
      rangeReply(response, counts ? request.headers.prefer : undefined, request.query, rows, cap);
    };
  const offsets = () => seen.map((request) => Number(request.query.get("offset")));

  it.each([
    [0, 1000, [0]],
    [999, 1000, [0]],
    [1000, 1000, [0]],
    [2345, 1000, [0, 1000, 2000]],
    // A project whose owner set fewer rows a read answers shorter ranges.
    [399, 400, [0]],
    [1000, 400, [0, 400, 800]],
    [1001, 1, Array.from({ length: 1001 }, (_, i) => i)],
  ])("reads a list of %i rows, at most %i a read, in ranges up to its exact count", async (total, cap, expected) => {
    handler = capped(total, { cap });
    const ids = await cloud.selectSelectedPhotoIds("a1");
    expect(ids).toEqual(Array.from({ length: total }, (_, i) => `p${i}`));
    expect(offsets()).toEqual(expected);
    expect(seen.every((request) => request.headers.prefer === "count=exact" && request.query.get("limit") === "1000")).toBe(true);
  });

  it("reads on until an empty range when the project gives no count", async () => {
    handler = capped(1000, { cap: 400, counts: false });
    expect(await cloud.selectSelectedPhotoIds("a1")).toHaveLength(1000);
    expect(offsets()).toEqual([0, 400, 800, 1000]);
  });

  it("stops with the project's message when a later range fails", async () => {
    handler = capped(2345, { failAt: 1000 });
    await expect(cloud.selectSelectedPhotoIds("a1")).rejects.toEqual(new CloudError("canceling statement due to statement timeout"));
    expect(seen).toHaveLength(2);
  });
});

describe("selected photos by id against a hosted front", () => {
  // A front that refuses a request line plus headers past 8 KiB (Node answers
  // 431 past its maxHeaderSize) before a project that caps reads at `cap` rows.
  let front: Server;
  let frontUrl: string;
  let photos: SelectionPhoto[] = [];
  let failWhenNamed: string | null = null;
  // Per request: the bytes of its line and headers, and the ids it names.
  const heads: number[] = [];
  const namedPerRequest: string[][] = [];

  beforeAll(async () => {
    front = createServer({ maxHeaderSize: 8192 }, (request, response) => {
      let head = Buffer.byteLength(`${request.method} ${request.url} HTTP/1.1\r\n\r\n`);
      for (let i = 0; i < request.rawHeaders.length; i += 2) {
        head += Buffer.byteLength(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}\r\n`);
      }
      heads.push(head);
      const url = new URL(request.url ?? "/", "http://x");
      const named = new Set((url.searchParams.get("id") ?? "").replace(/^in\.\(|\)$/g, "").split(","));
      namedPerRequest.push([...named]);
      if (failWhenNamed !== null && named.has(failWhenNamed)) {
        return json(response, 500, { message: "canceling statement due to statement timeout" });
      }
      const rows = photos
        .filter((photo) => named.has(photo.id))
        .sort((a, b) => a.sort_order - b.sort_order || (a.id < b.id ? -1 : 1));
      rangeReply(response, request.headers.prefer, url.searchParams, rows);
    });
    await new Promise<void>((resolve) => front.listen(0, "127.0.0.1", resolve));
    frontUrl = `http://127.0.0.1:${(front.address() as AddressInfo).port}`;
  });

  afterAll(() => new Promise<void>((resolve) => front.close(() => resolve())));

  beforeEach(() => {
    heads.length = 0;
    namedPerRequest.length = 0;
    failWhenNamed = null;
    photos = [];
  });

  const id = (i: number) => `${String(i).padStart(8, "0")}-0000-4000-8000-${String(i * 7919).padStart(12, "0")}`;
  const frontCloud = () => cloudOperations(createCloudClient(frontUrl, "sb_publishable_test"));

  it("reads 1,000 picks in requests that stay well under 8 KiB, as one list in sort order then id", async () => {
    // Photo i sorts at i / 2 (two photos per place, across the requests);
    // every tenth pick's photo is gone.
    photos = Array.from({ length: 1000 }, (_, i) => ({
      id: id(i),
      filename: `DSC_${i}.JPG`,
      base_filename: `DSC_${i}`,
      preview_path: null,
      sort_order: Math.floor((999 - i) / 2),
    })).filter((_, i) => i % 10 !== 3);
    const picks = Array.from({ length: 1000 }, (_, i) => id((i * 389) % 1000));
    const rows = await frontCloud().selectPhotosByIds(picks);
    const expected = [...photos].sort((a, b) => a.sort_order - b.sort_order || (a.id < b.id ? -1 : 1));
    expect(rows).toEqual(expected);
    expect(rows).toHaveLength(900);
    expect(heads.length).toBeGreaterThan(1);
    expect(Math.max(...heads)).toBeLessThan(6 * 1024);
    const named = namedPerRequest.flat();
    expect(named).toHaveLength(1000);
    expect(new Set(named)).toEqual(new Set(picks));
  });

  it("names an id picked twice once, and gives its photo once", async () => {
    photos = Array.from({ length: 30 }, (_, i) => ({ id: id(i), filename: `${i}.jpg`, base_filename: `${i}`, preview_path: null, sort_order: i }));
    const picks = [...photos.map((photo) => photo.id), ...photos.map((photo) => photo.id)];
    expect((await frontCloud().selectPhotosByIds(picks)).map((row) => row.sort_order)).toEqual(photos.map((_, i) => i));
    expect(namedPerRequest.flat().sort()).toEqual(photos.map((photo) => photo.id));
  });

  it("fails the whole load when one of its requests fails", async () => {
    photos = Array.from({ length: 600 }, (_, i) => ({ id: id(i), filename: `${i}.jpg`, base_filename: `${i}`, preview_path: null, sort_order: i }));
    failWhenNamed = id(555);
    await expect(frontCloud().selectPhotosByIds(photos.map((photo) => photo.id))).rejects.toEqual(
      new CloudError("canceling statement due to statement timeout"),
    );
  });
});

describe("album marks and publishing", () => {
  it("reads the album's status and folder as the project holds them, and stops on a failure", async () => {
    handler = (_request, response) => json(response, 200, { status: "active", drive_folder_id: "f9" });
    expect(await cloud.selectAlbumState("a1")).toEqual({ status: "active", drive_folder_id: "f9" });
    expect(seen[0].method).toBe("GET");
    expect(seen[0].path).toBe("/rest/v1/albums");
    expect(seen[0].query.get("select")).toBe("status,drive_folder_id");
    expect(seen[0].query.get("id")).toBe("eq.a1");
    handler = refused;
    await expect(cloud.selectAlbumState("a1")).rejects.toThrow(CloudError);
  });

  it.each([
    ["markAlbumFolderReady", (c: CloudOperations) => c.markAlbumFolderReady("a1", "folder9"), { drive_folder_id: "folder9", sync_status: "ready" }],
    ["markAlbumPublishing", (c: CloudOperations) => c.markAlbumPublishing("a1", "ab".repeat(32), false), { share_token_hash: "ab".repeat(32), sync_status: "syncing" }],
    ["markAlbumPublishing refresh", (c: CloudOperations) => c.markAlbumPublishing("a1", "ab".repeat(32), true), { share_token_hash: "ab".repeat(32) }],
    ["clearAlbumFolder", (c: CloudOperations) => c.clearAlbumFolder("a1"), { drive_folder_id: null }],
    ["markAlbumPublished refresh", (c: CloudOperations) => c.markAlbumPublished("a1", true), { sync_status: "ready" }],
    ["markAlbumPublished", (c: CloudOperations) => c.markAlbumPublished("a1", false), { status: "active", sync_status: "ready" }],
  ])("%s updates the album and stops on a refusal", async (_name, run, values) => {
    await run(cloud);
    expect(seen[0].method).toBe("PATCH");
    expect(seen[0].path).toBe("/rest/v1/albums");
    expect(seen[0].query.get("id")).toBe("eq.a1");
    expect(seen[0].body).toEqual(values);
    handler = refused;
    await expect(run(cloud)).rejects.toThrow(CloudError);
  });

  it.each([
    ["markAlbumSyncing", (c: CloudOperations) => c.markAlbumSyncing("a1"), { sync_status: "syncing" }],
    ["markAlbumSyncFailed", (c: CloudOperations) => c.markAlbumSyncFailed("a1"), { sync_status: "failed" }],
  ])("%s updates the album and ignores any failure", async (_name, run, values) => {
    handler = refused;
    await expect(run(cloud)).resolves.toBeUndefined();
    expect(seen[0].method).toBe("PATCH");
    expect(seen[0].query.get("id")).toBe("eq.a1");
    expect(seen[0].body).toEqual(values);
    await expect(run(unreachable())).resolves.toBeUndefined();
  });

  it("reads the photos to prepare, only those with a preview for a refresh", async () => {
    await cloud.selectPhotosToPrepare("a1", false);
    await cloud.selectPhotosToPrepare("a1", true);
    for (const request of seen) {
      expect(request.query.get("select")).toBe("drive_file_id,mime_type,preview_path");
      expect(request.query.get("album_id")).toBe("eq.a1");
      expect(request.query.get("order")).toBe("sort_order.asc,id.asc");
    }
    expect(seen[0].query.has("preview_path")).toBe(false);
    expect(seen[1].query.get("preview_path")).toBe("not.is.null");
  });

  it("hands the cached items to the procedure unchanged", async () => {
    handler = (_request, response) => json(response, 200, null);
    const items = [{ id: "f1", previewPath: "h/previews/f1.jpg", originalPath: "h/originals/f1.jpg", byteCount: 12 }];
    await cloud.applyPhotoCacheResults("a1", items);
    expect(seen[0].method).toBe("POST");
    expect(seen[0].path).toBe("/rest/v1/rpc/apply_photo_cache_results");
    expect(seen[0].body).toEqual({ p_album_id: "a1", p_items: items });
    handler = refused;
    await expect(cloud.applyPhotoCacheResults("a1", items)).rejects.toThrow(CloudError);
  });

  it("records the Google connection with the marker on its key and ignores a refusal", async () => {
    handler = refused;
    await cloud.upsertGoogleConnection("u1", { email: "ayse@gmail.com", displayName: "Ayşe", scopes: ["s1", "s2"] });
    expect(seen[0].method).toBe("POST");
    expect(seen[0].path).toBe("/rest/v1/google_connections");
    expect(seen[0].query.get("on_conflict")).toBe("owner_id,google_account_email");
    expect(seen[0].headers.prefer).toContain("resolution=merge-duplicates");
    expect(seen[0].body).toEqual({
      owner_id: "u1",
      google_account_email: "ayse@gmail.com",
      refresh_token_ciphertext: "stored-in-macos-keychain",
      granted_scopes: ["s1", "s2"],
      token_status: "active",
    });
  });
});

describe("sign-in", () => {
  it("passes the service's refusal text on", async () => {
    handler = (_request, response) =>
      json(response, 400, { code: 400, error_code: "invalid_credentials", msg: "Invalid login credentials" });
    await expect(cloud.signIn("a@b.co", "secret1")).rejects.toThrow("Invalid login credentials");
    expect(seen[0].path).toBe("/auth/v1/token");
    expect(seen[0].query.get("grant_type")).toBe("password");
    expect(seen[0].body).toMatchObject({ email: "a@b.co", password: "secret1" });
  });

  // A project that confirms addresses answers a sign-up with the user alone:
  // a new address's user has its e-mail identity; a registered, confirmed
  // address gets a made-up user without any.
  const waitingUser = (identities: unknown[]) => ({
    id: "u1",
    aud: "authenticated",
    role: "authenticated",
    email: "new@b.co",
    phone: "",
    confirmation_sent_at: "2026-12-16T08:00:00Z",
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: {},
    identities,
    created_at: "2026-12-16T08:00:00Z",
    updated_at: "2026-12-16T08:00:00Z",
    is_anonymous: false,
  });

  it("reports no session for a sign-up that waits for address confirmation", async () => {
    const identity = {
      identity_id: "i1",
      id: "u1",
      user_id: "u1",
      identity_data: { sub: "u1", email: "new@b.co", email_verified: false, phone_verified: false },
      provider: "email",
      last_sign_in_at: "2026-12-16T08:00:00Z",
      created_at: "2026-12-16T08:00:00Z",
      updated_at: "2026-12-16T08:00:00Z",
      email: "new@b.co",
    };
    handler = (_request, response) => json(response, 200, waitingUser([identity]));
    expect(await cloud.signUp("new@b.co", "secret1")).toBeNull();
    expect(seen[0].path).toBe("/auth/v1/signup");
  });

  it("reads a sign-up answer whose user has no identities as a known address", async () => {
    handler = (_request, response) => json(response, 200, { ...waitingUser([]), role: "" });
    const failure = await cloud.signUp("known@b.co", "secret1").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CloudError);
    expect(authErrorMessage((failure as CloudError).message)).toBe("Bu e-posta adresi zaten kayıtlı.");
  });

  it("ignores a failed sign-out and reads no stored session", async () => {
    await expect(unreachable().signOut()).resolves.toBeUndefined();
    expect(await cloud.readStoredSession()).toBeNull();
  });
});

describe("sign-out", () => {
  const session = () => ({
    access_token: "header.payload.signature",
    token_type: "bearer",
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    refresh_token: "refresh-1",
    user: { id: "u1", aud: "authenticated", role: "authenticated", email: "a@b.co", app_metadata: {}, user_metadata: {}, created_at: "2026-12-16T08:00:00Z" },
  });

  it.each([
    ["the project answers the revoke", (_request: Seen, response: ServerResponse) => { response.writeHead(204); response.end(); }],
    ["the project cannot be reached", (_request: Seen, response: ServerResponse) => response.socket?.destroy()],
    ["the project fails the revoke", (_request: Seen, response: ServerResponse) => json(response, 500, { msg: "down" })],
  ])("takes the session off this machine when %s", async (_case, logout) => {
    handler = (request, response) => (request.path === "/auth/v1/logout" ? logout(request, response) : json(response, 200, session()));
    expect(await cloud.signIn("a@b.co", "secret1")).not.toBeNull();
    const changes: (string | null)[] = [];
    const stop = cloud.onSessionChange((changed) => changes.push(changed?.user.id ?? null));
    await cloud.signOut();
    stop();
    expect(seen.map((request) => request.path)).toEqual(["/auth/v1/token", "/auth/v1/logout"]);
    expect(await cloud.readStoredSession()).toBeNull();
    expect(changes.at(-1)).toBeNull();
  });
});

describe("the session's access token for a call", () => {
  const user = { id: "u1", aud: "authenticated", role: "authenticated", email: "a@b.co", app_metadata: {}, user_metadata: {}, created_at: "2026-12-16T08:00:00Z" };
  const session = (token: string, lifeSeconds: number) => ({
    access_token: token,
    token_type: "bearer",
    expires_in: lifeSeconds,
    expires_at: Math.floor(Date.now() / 1000) + lifeSeconds,
    refresh_token: `refresh-of-${token}`,
    user,
  });
  // Sign-in gives a token with `left` seconds; each refresh one of an hour.
  const signedIn = async (left: number) => {
    let refreshes = 0;
    handler = (request, response) =>
      request.query.get("grant_type") === "refresh_token"
        ? json(response, 200, session(`refreshed-${++refreshes}`, 3600))
        : json(response, 200, session("signed-in", left));
    await cloud.signIn("a@b.co", "secret1");
    seen = [];
  };

  it("is the current token when it outlives the call", async () => {
    await signedIn(3600);
    const token = await cloud.sessionAccessToken(600);
    expect(token.accessToken).toBe("signed-in");
    expect(token.expiresAt).toBeGreaterThan(Date.now() + 3500 * 1000);
    expect(seen).toEqual([]);
  });

  it("is refreshed first when the current one would expire before the call ends", async () => {
    await signedIn(1800);
    const changes: (string | null)[] = [];
    const stop = cloud.onSessionChange((changed) => changes.push(changed?.access_token ?? null));
    const token = await cloud.sessionAccessToken(2400);
    stop();
    expect(token.accessToken).toBe("refreshed-1");
    expect(token.expiresAt).toBeGreaterThan(Date.now() + 3500 * 1000);
    expect(seen.map((r) => [r.path, r.query.get("grant_type"), (r.body as { refresh_token?: string }).refresh_token])).toEqual([
      ["/auth/v1/token", "refresh_token", "refresh-of-signed-in"],
    ]);
    // The rest of the page follows the refreshed session.
    expect(changes.at(-1)).toBe("refreshed-1");
    expect((await cloud.sessionAccessToken(600)).accessToken).toBe("refreshed-1");
  });

  it("stops with the service's text when the refresh is refused", async () => {
    await signedIn(1800);
    handler = (_request, response) =>
      json(response, 400, { code: 400, error_code: "refresh_token_not_found", msg: "Invalid Refresh Token: Refresh Token Not Found" });
    await expect(cloud.sessionAccessToken(2400)).rejects.toThrow(
      new CloudError("Invalid Refresh Token: Refresh Token Not Found"),
    );
  });

  it("is empty without a session, which the command refuses", async () => {
    expect((await cloud.sessionAccessToken(600)).accessToken).toBe("");
  });
});
