// The demo data: a photographer account, one active and ready album with
// photos, their previews (and stand-in originals) in the gallery bucket and
// the client's picks, and a local folder of RAW files named like the photos,
// so that a new user can sign in and separate RAW files at once. Running it
// again keeps what exists.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import pg from "pg";
import { readSecrets, writePrivateJson, type StackPaths } from "./config.js";
import { addEmailIdentity, hashPassword } from "./gateway/auth.js";
import { projectUrl } from "./init.js";
import { adminConnection } from "./postgres.js";

const run = promisify(execFile);

export const demoEmail = "demo@studio.mirvo.test";
const demoFolderId = "demo-drive-folder";
const photoCount = 24;
// 1-based numbers of the photos the demo client picked.
const picked = [2, 3, 5, 8, 11, 13, 17, 22];

interface DemoAccount {
  email: string;
  password: string;
}

const photoName = (n: number) => `DSC_${String(n).padStart(4, "0")}`;

// The demo password is made on first use and kept in the private state folder.
function demoAccount(paths: StackPaths): DemoAccount {
  const file = join(paths.state, "demo-account.json");
  if (existsSync(file)) {
    const account = JSON.parse(readFileSync(file, "utf8")) as DemoAccount;
    if (account.email === demoEmail && account.password) return account;
  }
  const account = { email: demoEmail, password: randomBytes(9).toString("base64url") };
  writePrivateJson(file, account);
  return account;
}

async function ensureUser(client: pg.Client, account: DemoAccount): Promise<string> {
  const hash = await hashPassword(account.password);
  const { rows } = await client.query<{ id: string }>(
    `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
     values ($1, $2, now(), '{"full_name": "Demo Fotoğrafçı"}')
     on conflict (email) do update set encrypted_password = excluded.encrypted_password,
       email_confirmed_at = coalesce(auth.users.email_confirmed_at, now()), updated_at = now()
     returning id`,
    [account.email, hash],
  );
  await addEmailIdentity(client, rows[0].id, account.email);
  return rows[0].id;
}

async function preview(n: number, file: string): Promise<Buffer> {
  const hue = (n * 37) % 360;
  await run("convert", [
    "-size", "900x600", `gradient:hsl(${hue},45%,70%)-hsl(${(hue + 60) % 360},40%,35%)`,
    "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-gravity", "center", "-fill", "white", "-pointsize", "72", "-annotate", "0", photoName(n),
    "-quality", "82", file,
  ]);
  return readFileSync(file);
}

async function storeObject(client: pg.Client, paths: StackPaths, ownerId: string, name: string, bytes: Buffer): Promise<void> {
  const version = randomUUID();
  const dir = join(paths.storage, "objects");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, version), bytes);
  const metadata = {
    eTag: `"${createHash("md5").update(bytes).digest("hex")}"`,
    size: bytes.length,
    mimetype: "image/jpeg",
    cacheControl: "max-age=3600",
    lastModified: new Date().toISOString(),
    contentLength: bytes.length,
    httpStatusCode: 200,
  };
  await client.query(
    `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version)
     values ('gallery-cache', $1, $2::uuid, $2::text, $3, $4)
     on conflict (bucket_id, name) do update set metadata = excluded.metadata, version = excluded.version, updated_at = now()`,
    [name, ownerId, JSON.stringify(metadata), version],
  );
}

async function ensureAlbum(client: pg.Client, paths: StackPaths, ownerId: string): Promise<void> {
  const existing = await client.query("select id from public.albums where owner_id = $1 and drive_folder_id = $2", [ownerId, demoFolderId]);
  if (existing.rowCount) return;
  const shareTokenHash = createHash("sha256").update(randomBytes(32).toString("base64url")).digest("hex");
  const deadline = new Date(Date.now() + 30 * 24 * 3600 * 1000);
  deadline.setUTCHours(20, 59, 59, 0);
  const { rows } = await client.query<{ id: string }>(
    `insert into public.albums (owner_id, title, customer_name, selection_limit, selection_deadline, status, sync_status, drive_folder_id, share_token_hash)
     values ($1, 'Deniz & Ece Düğün', 'Ece Demir', 30, $2, 'active', 'ready', $3, $4) returning id`,
    [ownerId, deadline.toISOString(), demoFolderId, shareTokenHash],
  );
  const albumId = rows[0].id;
  const work = join(paths.state, "seed-previews");
  mkdirSync(work, { recursive: true });
  const previews: Buffer[] = [];
  try {
    for (let start = 1; start <= photoCount; start += 6) {
      const batch = Array.from({ length: Math.min(6, photoCount - start + 1) }, (_, i) => start + i);
      previews.push(...(await Promise.all(batch.map((n) => preview(n, join(work, `${n}.jpg`))))));
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  const photoIds: string[] = [];
  for (let n = 1; n <= photoCount; n++) {
    const fileId = `demo-file-${String(n).padStart(4, "0")}`;
    const previewPath = `${shareTokenHash}/previews/${fileId}.jpg`;
    await storeObject(client, paths, ownerId, previewPath, previews[n - 1]);
    // The "original" too, so that a gallery refresh finds both copies in place.
    await storeObject(client, paths, ownerId, `${shareTokenHash}/originals/${fileId}.jpg`, previews[n - 1]);
    const photo = await client.query<{ id: string }>(
      `insert into public.photos (album_id, drive_file_id, filename, base_filename, mime_type, size_bytes, drive_modified_at, sort_order, preview_path)
       values ($1, $2, $3, $4, 'image/jpeg', $5, now() - interval '3 days', $6, $7) returning id`,
      [albumId, fileId, `${photoName(n)}.jpg`, photoName(n), previews[n - 1].length, n - 1, previewPath],
    );
    photoIds.push(photo.rows[0].id);
  }
  for (const n of picked) {
    await client.query("insert into public.selections (album_id, photo_id) values ($1, $2)", [albumId, photoIds[n - 1]]);
  }
}

// A RAW file for every demo photo (the separation copies the picked ones).
function ensureSampleRaws(paths: StackPaths): void {
  mkdirSync(paths.sampleRaws, { recursive: true });
  for (let n = 1; n <= photoCount; n++) {
    const file = join(paths.sampleRaws, `${photoName(n)}.NEF`);
    if (!existsSync(file)) writeFileSync(file, randomBytes(64 * 1024));
  }
}

export async function seed(paths: StackPaths): Promise<void> {
  const account = demoAccount(paths);
  const client = new pg.Client(adminConnection(readSecrets(paths)));
  await client.connect();
  try {
    await client.query("begin");
    const ownerId = await ensureUser(client, account);
    await ensureAlbum(client, paths, ownerId);
    await client.query("commit");
  } catch (error) {
    await client.query("rollback");
    throw error;
  } finally {
    await client.end();
  }
  ensureSampleRaws(paths);
  console.log(
    [
      `stack seed: demo data ready at ${projectUrl()}`,
      `  sign in with   ${account.email}`,
      `  password       ${account.password}   (kept in ${join(paths.state, "demo-account.json")})`,
      `  sample RAWs    ${paths.sampleRaws}`,
    ].join("\n"),
  );
}
