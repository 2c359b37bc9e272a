import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { decodeJwt } from "jose";
import { signAccessToken } from "../src/gateway/tokens.js";
import { album, client, ownerQuery, paths, secrets, shareHash, signedUpUser, url, type User } from "./helpers.js";

const publicUrl = (path: string) => `${url}/storage/v1/object/public/gallery-cache/${path.split("/").map(encodeURIComponent).join("/")}`;

// An upload as the studio's gallery command sends it.
function upload(user: User, path: string, body: Buffer, contentType: string, upsert = true, bucket = "gallery-cache") {
  return fetch(`${url}/storage/v1/object/${bucket}/${path.split("/").map(encodeURIComponent).join("/")}`, {
    method: "POST",
    headers: { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}`, ...(upsert ? { "x-upsert": "true" } : {}), "content-type": contentType },
    body: new Uint8Array(body),
  });
}

// Storage renders its own refusals as HTTP 400 with the real code as a
// string in the body.
async function refusal(res: Response): Promise<{ status: number; statusCode: string; error: string; message: string }> {
  const body = (await res.json()) as { statusCode: string; error: string; message: string };
  return { status: res.status, statusCode: body.statusCode, error: body.error, message: body.message };
}

async function ownerWithFolder(): Promise<{ user: User; hash: string }> {
  const user = await signedUpUser("storage");
  const hash = shareHash();
  await album(user, { share_token_hash: hash });
  return { user, hash };
}

test("an upload below the user's album folder is public by address, with its type and bytes", async () => {
  const { user, hash } = await ownerWithFolder();
  // A Drive id with a blank and a "?" stays one path segment.
  const path = `${hash}/previews/a b?1.jpg`;
  const bytes = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]);
  const res = await upload(user, path, bytes, "image/jpeg");
  assert.equal(res.status, 200);
  assert.equal(((await res.json()) as { Key: string }).Key, `gallery-cache/${path}`);

  const got = await fetch(publicUrl(path));
  assert.equal(got.status, 200);
  assert.equal(got.headers.get("content-type"), "image/jpeg");
  assert.deepEqual(Buffer.from(await got.arrayBuffer()), bytes);
  // Existence tests carry no key and no token.
  const head = await fetch(publicUrl(path), { method: "HEAD" });
  assert.equal(head.status, 200);
  assert.equal(head.headers.get("content-length"), String(bytes.length));
  // A missing object: a HEAD is a bare 400, a read names the code.
  const absent = await fetch(publicUrl(`${hash}/originals/a b?1.jpg`), { method: "HEAD" });
  assert.equal(absent.status, 400);
  assert.equal(await absent.text(), "");
  const missing = await fetch(publicUrl(`${hash}/originals/a b?1.jpg`));
  assert.deepEqual(await refusal(missing), { status: 400, statusCode: "404", error: "not_found", message: "Object not found" });
});

test("x-upsert replaces an object; without it a second upload is refused", async () => {
  const { user, hash } = await ownerWithFolder();
  const path = `${hash}/originals/photo-1.png`;
  assert.equal((await upload(user, path, Buffer.from("first"), "image/png")).status, 200);
  const refused = await upload(user, path, Buffer.from("second"), "image/png", false);
  assert.deepEqual(await refusal(refused), { status: 400, statusCode: "409", error: "Duplicate", message: "The resource already exists" });
  assert.equal(await (await fetch(publicUrl(path))).text(), "first");
  assert.equal((await upload(user, path, Buffer.from("third"), "image/jpeg")).status, 200);
  const got = await fetch(publicUrl(path));
  assert.equal(await got.text(), "third");
  assert.equal(got.headers.get("content-type"), "image/jpeg");
});

test("uploads need a signed-in user writing below one of their own album folders", async () => {
  const { user } = await ownerWithFolder();
  const noAlbum = await upload(user, `${shareHash()}/previews/x.jpg`, Buffer.from("x"), "image/jpeg");
  assert.deepEqual(await refusal(noAlbum), {
    status: 400,
    statusCode: "403",
    error: "Unauthorized",
    message: "new row violates row-level security policy",
  });
  const anon = await fetch(`${url}/storage/v1/object/gallery-cache/${shareHash()}/previews/x.jpg`, {
    method: "POST",
    headers: { apikey: secrets.publishableKey, "x-upsert": "true", "content-type": "image/jpeg" },
    body: "x",
  });
  assert.equal(anon.status, 400);
  assert.equal((await refusal(anon)).statusCode, "403");
  const badToken = await fetch(`${url}/storage/v1/object/gallery-cache/${shareHash()}/previews/x.jpg`, {
    method: "POST",
    headers: { apikey: secrets.publishableKey, Authorization: "Bearer not-a-token", "content-type": "image/jpeg" },
    body: "x",
  });
  assert.equal(badToken.status, 400);
  assert.equal((await refusal(badToken)).statusCode, "403");
  for (const path of ["x/%2E%2E%2F%2E%2E%2Fsecrets.json", "x//y.jpg"]) {
    const res = await fetch(`${url}/storage/v1/object/gallery-cache/${path}`, {
      method: "POST",
      headers: { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}`, "content-type": "text/plain" },
      body: "x",
    });
    assert.equal(res.status, 400, path);
    assert.equal((await refusal(res)).statusCode, "400", path);
  }
});

test("an upload whose token has expired is refused with the code 403 in the body", async () => {
  const { user, hash } = await ownerWithFolder();
  const claims = decodeJwt(user.accessToken);
  const { token } = await signAccessToken(secrets.jwtSecret, { ...claims, exp: undefined, iat: undefined }, -10);
  const res = await upload({ ...user, accessToken: token }, `${hash}/previews/late.jpg`, Buffer.from("x"), "image/jpeg");
  const body = (await res.json()) as Record<string, string>;
  assert.equal(res.status, 400);
  assert.deepEqual(body, { statusCode: "403", code: "AccessDenied", error: "Unauthorized", message: '"exp" claim timestamp check failed' });
  assert.equal((await fetch(publicUrl(`${hash}/previews/late.jpg`), { method: "HEAD" })).status, 400);
});

test("keys outside the allowed characters are refused as InvalidKey", async () => {
  const { user, hash } = await ownerWithFolder();
  for (const name of ["a#1.jpg", "a%1.jpg", "a[1].jpg", "a~1.jpg", "a|1.jpg", "a^1.jpg", "ışık.jpg", "a`1.jpg"]) {
    const res = await upload(user, `${hash}/previews/${name}`, Buffer.from("x"), "image/jpeg");
    const body = await refusal(res);
    assert.deepEqual({ status: body.status, statusCode: body.statusCode, error: body.error }, { status: 400, statusCode: "400", error: "InvalidKey" }, name);
    assert.equal(body.message, `Invalid key: ${hash}/previews/${name}`, name);
  }
  const allowed = "a b!-_.*'()&$@=;:+,?.jpg";
  assert.equal((await upload(user, `${hash}/previews/${allowed}`, Buffer.from("x"), "image/jpeg")).status, 200);
  assert.equal((await fetch(publicUrl(`${hash}/previews/${allowed}`))).status, 200);
});

test("a bucket's size limit and allowed types are enforced, the project's upload limit too", async () => {
  const { user, hash } = await ownerWithFolder();
  await ownerQuery(
    `insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
     values ('limits-test', 'limits-test', true, 1000, array['image/jpeg', 'image/*', 'application/json'])
     on conflict (id) do update set file_size_limit = excluded.file_size_limit, allowed_mime_types = excluded.allowed_mime_types`,
  );
  for (const [name, rule] of [
    ["uploads", "for insert to authenticated with check (bucket_id = 'limits-test')"],
    ["reads", "for select to authenticated using (bucket_id = 'limits-test')"],
  ]) {
    await ownerQuery(`drop policy if exists "limits-test: ${name}" on storage.objects`);
    await ownerQuery(`create policy "limits-test: ${name}" on storage.objects ${rule}`);
  }
  const to = (name: string, bytes: Buffer, type: string) => upload(user, `${hash}/${name}`, bytes, type, false, "limits-test");
  assert.equal((await to("fits.jpg", Buffer.alloc(1000), "image/jpeg")).status, 200);
  assert.equal((await to("kind.png", Buffer.alloc(10), "image/png")).status, 200);
  assert.deepEqual(await refusal(await to("large.jpg", Buffer.alloc(1001), "image/jpeg")), {
    status: 400,
    statusCode: "413",
    error: "Payload too large",
    message: "The object exceeded the maximum allowed size",
  });
  assert.deepEqual(await refusal(await to("notes.txt", Buffer.from("x"), "text/plain")), {
    status: 400,
    statusCode: "415",
    error: "invalid_mime_type",
    message: "mime type text/plain is not supported",
  });
  // A bucket limit above the project's is bounded by it (50 MB).
  await ownerQuery(`update storage.buckets set file_size_limit = 100 * 1024 * 1024 where id = 'limits-test'`);
  const over = await to("huge.jpg", Buffer.alloc(50 * 1024 * 1024 + 1), "image/jpeg");
  assert.equal((await refusal(over)).statusCode, "413");
});

test("the client library's own upload and public address work against the bucket", async () => {
  const { user, hash } = await ownerWithFolder();
  const bucket = user.supabase.storage.from("gallery-cache");
  const path = `${hash}/previews/lib.jpg`;
  const first = await bucket.upload(path, new Blob(["blob-bytes"], { type: "image/jpeg" }));
  assert.equal(first.error, null);
  const second = await bucket.upload(path, Buffer.from("buffer-bytes"), { contentType: "image/jpeg", upsert: true });
  assert.equal(second.error, null);
  const address = client().storage.from("gallery-cache").getPublicUrl(path).data.publicUrl;
  assert.equal(address, publicUrl(path));
  assert.equal(await (await fetch(address)).text(), "buffer-bytes");
  const download = await bucket.download(path);
  assert.equal(download.error, null);
  assert.equal(await download.data!.text(), "buffer-bytes");
});

test("a broken form upload is a bad request and stores nothing", async () => {
  const { user, hash } = await ownerWithFolder();
  const path = `${hash}/previews/broken.jpg`;
  const cases: [string, string, string][] = [
    ["no closing boundary", "multipart/form-data; boundary=xyz", "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n\r\nabc"],
    ["no boundary at all", "multipart/form-data", "whatever"],
  ];
  for (const [name, contentType, body] of cases) {
    const res = await upload(user, path, Buffer.from(body), contentType);
    assert.equal(res.status, 400, name);
    assert.match(((await res.json()) as { message: string }).message, /form/i, name);
  }
  assert.equal((await fetch(publicUrl(path), { method: "HEAD" })).status, 400);
});

test("uploads racing for one object leave exactly the winner's bytes on disk", async () => {
  const { user, hash } = await ownerWithFolder();
  const objects = join(paths.storage, "objects");
  const before = new Set(readdirSync(objects));
  for (const round of [1, 2]) {
    const path = `${hash}/originals/raced.jpg`;
    const results = await Promise.all(Array.from({ length: 6 }, (_, i) => upload(user, path, Buffer.from(`round ${round} upload ${i}`), "image/jpeg")));
    assert.deepEqual(results.map((r) => r.status), Array(6).fill(200));
    const [row] = await ownerQuery<{ version: string }>("select version from storage.objects where bucket_id = 'gallery-cache' and name = $1", [path]);
    const added = readdirSync(objects).filter((f) => !before.has(f));
    assert.deepEqual(added, [row.version], `round ${round}`);
    assert.match(await (await fetch(publicUrl(path))).text(), new RegExp(`^round ${round} upload \\d$`));
  }
});
