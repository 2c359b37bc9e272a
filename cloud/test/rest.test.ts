import { test } from "node:test";
import assert from "node:assert/strict";
import { album, client, countingFetch, ownerQuery, photoRows, serviceClient, shareHash, signedUpUser, secrets, url, withConfig } from "./helpers.js";

const albumColumns = "id,title,customer_name,selection_limit,selection_deadline,status,sync_status,drive_folder_id,share_token_hash,finalized_at,created_at";
const photoColumns = "id,filename,base_filename,preview_path,sort_order";

test("an inserted album is read back newest first with its eleven columns", async () => {
  const user = await signedUpUser("albums");
  const deadline = "2026-12-31T20:59:59.000Z";
  const first = await user.supabase.from("albums").insert({
    owner_id: user.id, title: "Düğün", customer_name: "Ece", selection_limit: 30, selection_deadline: deadline, status: "draft", sync_status: "idle",
  });
  assert.equal(first.error, null);
  assert.equal(first.status, 201);
  const second = await user.supabase.from("albums").insert({
    owner_id: user.id, title: "", customer_name: null, selection_limit: null, selection_deadline: null, status: "draft", sync_status: "idle",
  });
  assert.equal(second.error, null);
  const { data, error } = await user.supabase.from("albums").select(albumColumns).order("created_at", { ascending: false });
  assert.equal(error, null);
  assert.equal(data!.length, 2);
  const [newest, older] = data as unknown as Record<string, unknown>[];
  assert.deepEqual(Object.keys(newest), albumColumns.split(","));
  assert.equal(newest.title, "");
  assert.equal(older.title, "Düğün");
  assert.equal(older.customer_name, "Ece");
  assert.equal(older.selection_limit, 30);
  assert.equal(new Date(String(older.selection_deadline)).toISOString(), deadline);
  assert.equal(older.status, "draft");
  assert.equal(older.sync_status, "idle");
  assert.equal(older.share_token_hash, null);
  assert.ok(Date.parse(String(newest.created_at)) >= Date.parse(String(older.created_at)));
});

test("the album value sets are enforced", async () => {
  const user = await signedUpUser("values");
  for (const values of [{ status: "published" }, { sync_status: "done" }, { share_token_hash: "ABC" }]) {
    const { error } = await user.supabase.from("albums").insert({ owner_id: user.id, title: "x", status: "draft", sync_status: "idle", ...values });
    assert.equal(error?.code, "23514", JSON.stringify(values));
  }
});

test("folder sync (mark syncing, replace the photos, mark ready, count, mark failed): 1,200 photos in three requests of 500, 500 and 200", async () => {
  const counted = countingFetch();
  const user = await signedUpUser("sync", counted.fetch);
  const albumId = await album(user);
  const db = user.supabase;
  assert.equal((await db.from("albums").update({ sync_status: "syncing" }).eq("id", albumId)).error, null);
  await db.from("photos").insert(photoRows(albumId, 3));
  assert.equal((await db.from("photos").delete().eq("album_id", albumId)).error, null);

  const rows = photoRows(albumId, 1200);
  counted.requests.length = 0;
  for (let start = 0; start < rows.length; start += 500) {
    const { error, status } = await db.from("photos").insert(rows.slice(start, start + 500));
    assert.equal(error, null);
    assert.equal(status, 201);
  }
  const inserts = counted.requests.filter((r) => r.method === "POST" && new URL(r.url).pathname === "/rest/v1/photos");
  assert.equal(inserts.length, 3);

  assert.equal((await db.from("albums").update({ drive_folder_id: "folder-1", sync_status: "ready" }).eq("id", albumId)).error, null);
  const count = await db.from("photos").select("*", { count: "exact", head: true }).eq("album_id", albumId);
  assert.equal(count.error, null);
  assert.equal(count.count, 1200);
  assert.equal(count.data, null);

  // Like a hosted project, one plain select answers at most 1,000 rows; a
  // second range reads the rest.
  const list = () => db.from("photos").select(photoColumns).eq("album_id", albumId).order("sort_order", { ascending: true });
  const first = await list();
  assert.equal(first.error, null);
  assert.equal(first.data!.length, 1000);
  const rest = await list().range(1000, 1999);
  assert.equal(rest.error, null);
  const all = [...first.data!, ...rest.data!];
  assert.deepEqual(all.map((p) => p.sort_order), rows.map((r) => r.sort_order));
  assert.equal(all[500].filename, "IMG_500.jpg");
  assert.equal(all[1199].base_filename, "IMG_1199");

  assert.equal((await db.from("albums").update({ sync_status: "failed" }).eq("id", albumId)).error, null);
  const state = await db.from("albums").select("drive_folder_id,sync_status").eq("id", albumId).single();
  assert.deepEqual(state.data, { drive_folder_id: "folder-1", sync_status: "failed" });
});

test("an exact count can come with the rows, and limit/offset page through them", async () => {
  const user = await signedUpUser("count");
  const albumId = await album(user);
  await user.supabase.from("photos").insert(photoRows(albumId, 7));
  const page = await user.supabase.from("photos").select("sort_order", { count: "exact" }).eq("album_id", albumId).order("sort_order").range(2, 4);
  assert.equal(page.error, null);
  assert.equal(page.count, 7);
  assert.deepEqual(page.data, [{ sort_order: 2 }, { sort_order: 3 }, { sort_order: 4 }]);
  const none = await user.supabase.from("photos").select("*", { count: "exact", head: true }).eq("album_id", crypto.randomUUID());
  assert.equal(none.count, 0);
});

test("reads are capped at the stack's maximum of rows, whatever limit is asked; writes are not", async () => {
  const user = await signedUpUser("max-rows");
  const albumId = await album(user);
  const headers = { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}` };
  await withConfig({ maxRows: 4 }, async () => {
    assert.equal((await user.supabase.from("photos").insert(photoRows(albumId, 7))).error, null);
    const cases: [string, string, number[], string][] = [
      ["no limit", "", [0, 1, 2, 3], "0-3/7"],
      ["a larger limit", "&limit=6", [0, 1, 2, 3], "0-3/7"],
      ["a smaller limit", "&limit=2", [0, 1], "0-1/7"],
      ["an offset", "&offset=4&limit=100", [4, 5, 6], "4-6/7"],
      ["past the end", "&offset=7", [], "*/7"],
    ];
    for (const [name, extra, expected, range] of cases) {
      const res = await fetch(`${url}/rest/v1/photos?select=sort_order&album_id=eq.${albumId}&order=sort_order.asc${extra}`, { headers: { ...headers, Prefer: "count=exact" } });
      assert.equal(res.status, 200, name);
      assert.deepEqual(((await res.json()) as { sort_order: number }[]).map((r) => r.sort_order), expected, name);
      assert.equal(res.headers.get("content-range"), range, name);
    }
    const removed = await user.supabase.from("photos").delete().eq("album_id", albumId).select("sort_order");
    assert.equal(removed.data!.length, 7);
  });
});

test("publish (record the share hash, list the photos to prepare, apply the cache results, mark published) and the reads of the client's picks", async () => {
  const user = await signedUpUser("publish");
  const db = user.supabase;
  const albumId = await album(user, { drive_folder_id: "folder", sync_status: "ready" });
  await db.from("photos").insert(photoRows(albumId, 5));
  const hash = shareHash();
  assert.equal((await db.from("albums").update({ share_token_hash: hash, sync_status: "syncing" }).eq("id", albumId)).error, null);

  const toPrepare = await db.from("photos").select("drive_file_id,mime_type,preview_path").eq("album_id", albumId).order("sort_order", { ascending: true });
  assert.equal(toPrepare.error, null);
  assert.deepEqual(toPrepare.data![1], { drive_file_id: "drive-1", mime_type: "image/png", preview_path: null });

  const cached = ["drive-0", "drive-3"].map((id) => ({ id, previewPath: `${hash}/previews/${id}.jpg`, originalPath: `${hash}/originals/${id}.jpg`, byteCount: 10 }));
  const applied = await db.rpc("apply_photo_cache_results", { p_album_id: albumId, p_items: cached });
  assert.equal(applied.error, null);
  assert.equal(applied.data, 2);

  const refresh = await db.from("photos").select("drive_file_id,mime_type,preview_path").eq("album_id", albumId).not("preview_path", "is", null).order("sort_order", { ascending: true });
  assert.deepEqual(refresh.data, [
    { drive_file_id: "drive-0", mime_type: "image/jpeg", preview_path: `${hash}/previews/drive-0.jpg` },
    { drive_file_id: "drive-3", mime_type: "image/png", preview_path: `${hash}/previews/drive-3.jpg` },
  ]);
  assert.equal((await db.from("albums").update({ status: "active", sync_status: "ready" }).eq("id", albumId)).error, null);

  // The client gallery writes the picks; here the project's secret key stands in for it.
  const photos = (await db.from("photos").select("id,sort_order").eq("album_id", albumId).order("sort_order")).data!;
  const picks = [photos[4].id, photos[0].id, photos[3].id];
  const written = await serviceClient().from("selections").insert(picks.map((photo_id) => ({ album_id: albumId, photo_id })));
  assert.equal(written.error, null);

  const selections = await db.from("selections").select("photo_id").eq("album_id", albumId);
  assert.equal(selections.error, null);
  assert.deepEqual(new Set(selections.data!.map((s) => s.photo_id)), new Set(picks));
  const selected = await db.from("photos").select(photoColumns).in("id", selections.data!.map((s) => s.photo_id)).order("sort_order", { ascending: true });
  assert.equal(selected.error, null);
  assert.deepEqual(selected.data!.map((p) => [p.sort_order, p.preview_path]), [
    [0, `${hash}/previews/drive-0.jpg`],
    [3, `${hash}/previews/drive-3.jpg`],
    [4, null],
  ]);
  const state = await db.from("albums").select("status,sync_status,share_token_hash").eq("id", albumId).single();
  assert.deepEqual(state.data, { status: "active", sync_status: "ready", share_token_hash: hash });
});

test("the Google connection is written once per user and account", async () => {
  const user = await signedUpUser("google");
  const row = (scopes: string[]) => ({
    owner_id: user.id, google_account_email: "studio@gmail.example", refresh_token_ciphertext: "stored-in-macos-keychain", granted_scopes: scopes, token_status: "active",
  });
  for (const scopes of [["openid", "email"], ["openid", "email", "https://www.googleapis.com/auth/drive.readonly"]]) {
    const { error } = await user.supabase.from("google_connections").upsert(row(scopes), { onConflict: "owner_id,google_account_email" });
    assert.equal(error, null);
  }
  const rows = await ownerQuery<{ granted_scopes: string[]; refresh_token_ciphertext: string }>(
    "select granted_scopes, refresh_token_ciphertext from public.google_connections where owner_id = $1",
    [user.id],
  );
  assert.equal(rows.length, 1);
  assert.deepEqual(rows[0].granted_scopes, ["openid", "email", "https://www.googleapis.com/auth/drive.readonly"]);
  assert.equal(rows[0].refresh_token_ciphertext, "stored-in-macos-keychain");
});

test("two users: neither sees nor changes the other's rows, although no request filters by owner", async () => {
  const a = await signedUpUser("owner-a");
  const b = await signedUpUser("owner-b");
  const hash = shareHash();
  const albumA = await album(a, { title: "A's album", share_token_hash: hash });
  await a.supabase.from("photos").insert(photoRows(albumA, 3));
  const photosA = (await a.supabase.from("photos").select("id").eq("album_id", albumA)).data!;
  await serviceClient().from("selections").insert({ album_id: albumA, photo_id: photosA[0].id });
  await a.supabase.from("google_connections").upsert(
    { owner_id: a.id, google_account_email: "a@gmail.example", refresh_token_ciphertext: "stored-in-macos-keychain", granted_scopes: [], token_status: "active" },
    { onConflict: "owner_id,google_account_email" },
  );
  const albumB = await album(b, { title: "B's album" });

  // Reads: each sees only their own.
  assert.deepEqual((await b.supabase.from("albums").select("id")).data, [{ id: albumB }]);
  assert.deepEqual((await a.supabase.from("albums").select("id")).data, [{ id: albumA }]);
  for (const table of ["photos", "selections", "google_connections"]) {
    const { data, error } = await b.supabase.from(table).select("*");
    assert.equal(error, null);
    assert.deepEqual(data, [], table);
  }
  assert.equal((await b.supabase.from("photos").select("*", { count: "exact", head: true }).eq("album_id", albumA)).count, 0);
  assert.deepEqual((await b.supabase.from("photos").select("id").in("id", photosA.map((p) => p.id))).data, []);

  // Writes on A's rows change nothing.
  await b.supabase.from("albums").update({ title: "taken", status: "archived" }).eq("id", albumA);
  await b.supabase.from("photos").update({ preview_path: "x" }).eq("album_id", albumA);
  await b.supabase.from("photos").delete().eq("album_id", albumA);
  await b.supabase.from("google_connections").delete().eq("owner_id", a.id);
  await b.supabase.from("albums").delete().eq("id", albumA);
  const after = await ownerQuery<{ title: string; status: string; photos: string; previews: string; connections: string }>(
    `select a.title, a.status,
            (select count(*) from public.photos p where p.album_id = a.id) as photos,
            (select count(*) from public.photos p where p.album_id = a.id and p.preview_path is not null) as previews,
            (select count(*) from public.google_connections g where g.owner_id = a.owner_id) as connections
     from public.albums a where a.id = $1`,
    [albumA],
  );
  assert.deepEqual(after[0], { title: "A's album", status: "draft", photos: "3", previews: "0", connections: "1" });

  // Inserts into A's album, as A, or with A's share folder are refused.
  const photoIntoA = await b.supabase.from("photos").insert(photoRows(albumA, 1));
  assert.equal(photoIntoA.error?.code, "42501");
  const albumAsA = await b.supabase.from("albums").insert({ owner_id: a.id, title: "fake", status: "draft", sync_status: "idle" });
  assert.equal(albumAsA.error?.code, "42501");
  const connectionAsA = await b.supabase.from("google_connections").insert({ owner_id: a.id, google_account_email: "x@gmail.example", refresh_token_ciphertext: "m" });
  assert.equal(connectionAsA.error?.code, "42501");
  const claimFolder = await b.supabase.from("albums").update({ share_token_hash: hash }).eq("id", albumB);
  assert.equal(claimFolder.error?.code, "23505");

  // The procedure refuses an album that is not the caller's.
  const foreign = await b.supabase.rpc("apply_photo_cache_results", { p_album_id: albumA, p_items: [{ id: "drive-0", previewPath: "x/previews/drive-0.jpg" }] });
  assert.equal(foreign.error?.code, "42501");
  assert.equal(foreign.status, 403);
  const previews = await ownerQuery<{ n: string }>("select count(*) as n from public.photos where album_id = $1 and preview_path is not null", [albumA]);
  assert.equal(previews[0].n, "0");

  // The bucket: B cannot write below A's album folder.
  const upload = await b.supabase.storage.from("gallery-cache").upload(`${hash}/previews/drive-0.jpg`, Buffer.from("not a preview"), { contentType: "image/jpeg", upsert: true });
  assert.match(upload.error?.message ?? "", /row-level security/);
});

test("request input never becomes SQL: names are checked, values are bound", async () => {
  const user = await signedUpUser("inject");
  const albumId = await album(user, { title: "safe" });
  const headers = { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}` };
  const hostile = encodeURIComponent("x'; drop table public.photos; --");
  const byValue = await fetch(`${url}/rest/v1/albums?select=id&title=eq.${hostile}`, { headers });
  assert.equal(byValue.status, 200);
  assert.deepEqual(await byValue.json(), []);
  const badName = await fetch(`${url}/rest/v1/albums?select=id&${encodeURIComponent('title" or 1=1 --')}=eq.x`, { headers });
  assert.equal(badName.status, 400);
  const badSelect = await fetch(`${url}/rest/v1/albums?select=${encodeURIComponent("id,(select 1)")}`, { headers });
  assert.equal(badSelect.status, 400);
  const badOrder = await fetch(`${url}/rest/v1/albums?select=id&order=${encodeURIComponent("title;drop")}`, { headers });
  assert.equal(badOrder.status, 400);
  const badTable = await fetch(`${url}/rest/v1/${encodeURIComponent("albums; drop table photos")}`, { headers });
  assert.equal(badTable.status, 404);
  const still = await user.supabase.from("albums").select("id,title");
  assert.deepEqual(still.data, [{ id: albumId, title: "safe" }]);
  assert.equal((await ownerQuery("select to_regclass('public.photos') as t"))[0].t, "photos");
});

test("single-object reads and representations", async () => {
  const user = await signedUpUser("single");
  const albumId = await album(user, { title: "one" });
  const one = await user.supabase.from("albums").select("title").eq("id", albumId).single();
  assert.deepEqual(one.data, { title: "one" });
  const missing = await user.supabase.from("albums").select("title").eq("id", crypto.randomUUID()).single();
  assert.equal(missing.error?.code, "PGRST116");
  const maybe = await user.supabase.from("albums").select("title").eq("id", crypto.randomUUID()).maybeSingle();
  assert.equal(maybe.error, null);
  assert.equal(maybe.data, null);
  const updated = await user.supabase.from("albums").update({ sync_status: "ready" }).eq("id", albumId).select("id,sync_status");
  assert.deepEqual(updated.data, [{ id: albumId, sync_status: "ready" }]);
  await user.supabase.from("photos").insert(photoRows(albumId, 2));
  const removed = await user.supabase.from("photos").delete().eq("album_id", albumId).select("filename");
  assert.deepEqual(removed.data!.map((r) => r.filename).sort(), ["IMG_0.jpg", "IMG_1.jpg"]);
  assert.deepEqual((await user.supabase.from("photos").select("id")).data, []);
});

test("the filter and order grammar beyond the studio's own requests", async () => {
  const user = await signedUpUser("grammar");
  const albumId = await album(user);
  const rows = photoRows(albumId, 6).map((r, i) => ({ ...r, filename: ["a,b.jpg", "A.JPG", "c.jpg", "(d).png", "e.jpg", "f.jpg"][i], preview_path: i % 3 ? null : `p/${i}` }));
  assert.equal((await user.supabase.from("photos").insert(rows)).error, null);
  const db = () => user.supabase.from("photos").select("sort_order").eq("album_id", albumId);
  const orders = async (query: PromiseLike<{ data: { sort_order: number }[] | null; error: unknown }>) => {
    const { data, error } = await query;
    assert.equal(error, null);
    return data!.map((r) => r.sort_order);
  };
  const cases: [string, PromiseLike<{ data: { sort_order: number }[] | null; error: unknown }>, number[]][] = [
    ["neq", db().neq("sort_order", 2).order("sort_order"), [0, 1, 3, 4, 5]],
    ["gt/lte", db().gt("sort_order", 1).lte("sort_order", 3).order("sort_order"), [2, 3]],
    ["in with reserved characters", db().in("filename", ["a,b.jpg", "(d).png"]).order("sort_order"), [0, 3]],
    ["not in", db().not("sort_order", "in", "(0,1,2)").order("sort_order"), [3, 4, 5]],
    ["empty in", db().in("sort_order", []), []],
    ["is null", db().is("preview_path", null).order("sort_order"), [1, 2, 4, 5]],
    ["like", db().like("filename", "%.jpg").order("sort_order"), [0, 2, 4, 5]],
    ["ilike", db().ilike("filename", "a%").order("sort_order"), [0, 1]],
    ["order desc nulls first", db().order("preview_path", { ascending: false, nullsFirst: true }).order("sort_order"), [1, 2, 4, 5, 3, 0]],
    ["limit", db().order("sort_order", { ascending: false }).limit(2), [5, 4]],
  ];
  for (const [name, query, expected] of cases) assert.deepEqual(await orders(query), expected, name);
});

test("a malformed name in the path or the select list is a bad request, never a server failure", async () => {
  const user = await signedUpUser("malformed");
  const headers = { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}` };
  const cases: [string, string, string][] = [
    ["broken percent-encoding in a table name", "GET", "/rest/v1/%E0%A4%A"],
    ["a NUL in a table name", "GET", "/rest/v1/albums%00"],
    ["broken percent-encoding in a procedure name", "POST", "/rest/v1/rpc/%E0%A4%A"],
    ["a NUL in a procedure name", "POST", "/rest/v1/rpc/apply_photo_cache_results%00"],
    ["a NUL in a select alias", "GET", `/rest/v1/albums?select=${encodeURIComponent("a\u0000b:id")}`],
    ["a NUL in a returned alias", "PATCH", `/rest/v1/albums?id=eq.${crypto.randomUUID()}&select=${encodeURIComponent("x\u0000:id")}`],
  ];
  for (const [name, method, path] of cases) {
    const res = await fetch(`${url}${path}`, {
      method,
      headers: { ...headers, "Content-Type": "application/json", Prefer: "return=representation" },
      body: method === "GET" ? undefined : JSON.stringify(method === "PATCH" ? { sync_status: "ready" } : {}),
    });
    assert.equal(res.status, 400, name);
    const body = (await res.json()) as { message?: string };
    assert.ok(body.message && !/internal/i.test(body.message), `${name}: ${body.message}`);
  }
});

// Past draft, the photos carry the client's picks (which go with a deleted
// photo) and the gallery's previews: no request of the owner removes them,
// whatever screen or road it comes from. A draft's list is still replaced.
test("the owner deletes the photos of a draft album only; the project's own side still can", async () => {
  const user = await signedUpUser("locked");
  const db = user.supabase;
  for (const status of ["active", "selection_completed", "archived"]) {
    const albumId = await album(user, { drive_folder_id: "folder", sync_status: "ready" });
    assert.equal((await db.from("photos").insert(photoRows(albumId, 3))).error, null);
    const photos = (await db.from("photos").select("id").eq("album_id", albumId).order("sort_order")).data!;
    assert.equal((await db.from("albums").update({ status }).eq("id", albumId)).error, null);
    assert.equal((await serviceClient().from("selections").insert({ album_id: albumId, photo_id: photos[1].id })).error, null);

    const deleted = await db.from("photos").delete().eq("album_id", albumId).select("id");
    assert.equal(deleted.error, null, status);
    assert.deepEqual(deleted.data, [], status);
    assert.equal((await db.from("photos").select("id").eq("album_id", albumId)).data!.length, 3, status);
    assert.equal((await db.from("selections").select("photo_id").eq("album_id", albumId)).data!.length, 1, status);
    // The cache procedure still records previews on it.
    const applied = await db.rpc("apply_photo_cache_results", {
      p_album_id: albumId,
      p_items: [{ id: "drive-0", previewPath: "h/previews/drive-0.jpg", originalPath: "h/originals/drive-0.jpg", byteCount: 1 }],
    });
    assert.deepEqual({ error: applied.error, data: applied.data }, { error: null, data: 1 }, status);
    const byService = await serviceClient().from("photos").delete().eq("album_id", albumId).eq("id", photos[2].id).select("id");
    assert.equal(byService.data?.length, 1, status);
  }
  const draftId = await album(user);
  await db.from("photos").insert(photoRows(draftId, 2));
  const deleted = await db.from("photos").delete().eq("album_id", draftId).select("id");
  assert.equal(deleted.data?.length, 2);
});

test("the API roles run under the hosted statement time-outs: anon 3 s, authenticated 8 s", async () => {
  const user = await signedUpUser("timeouts");
  await ownerQuery(`create or replace function public.test_statement_timeout() returns text language sql stable as $$ select current_setting('statement_timeout') $$`);
  await ownerQuery(`create or replace function public.test_sleep(seconds double precision) returns void language sql as $$ select pg_sleep(seconds) $$`);
  try {
    const anon = client();
    for (const [caller, timeout] of [[anon, "3s"], [user.supabase, "8s"]] as const) {
      const { data, error } = await caller.rpc("test_statement_timeout");
      assert.equal(error, null);
      assert.equal(data, timeout);
    }
    // A statement past its time-out is cancelled and answered as the REST service does.
    const slow = await anon.rpc("test_sleep", { seconds: 3.5 });
    assert.equal(slow.status, 500);
    assert.deepEqual(slow.error, { code: "57014", details: null, hint: null, message: "canceling statement due to statement timeout" });
  } finally {
    await ownerQuery("drop function if exists public.test_statement_timeout(), public.test_sleep(double precision)");
  }
});
