import { test } from "node:test";
import assert from "node:assert/strict";
import { album, ownerQuery, photoRows, serviceClient, signedUpUser } from "./helpers.js";

// What each API role may do with each studio table, by privilege alone: the
// access rules come on top, so a missing rule can never open a table wider.
const tables = ["albums", "photos", "selections", "google_connections"] as const;
const privileges = ["SELECT", "INSERT", "UPDATE", "DELETE", "TRUNCATE", "REFERENCES", "TRIGGER"] as const;
const allowed: Record<string, Record<(typeof tables)[number], string[]>> = {
  anon: { albums: [], photos: [], selections: [], google_connections: [] },
  authenticated: {
    albums: ["SELECT", "INSERT", "UPDATE"],
    photos: ["SELECT", "INSERT", "DELETE"],
    selections: ["SELECT"],
    google_connections: ["SELECT", "INSERT", "UPDATE"],
  },
  // The client gallery and the tests' own bookkeeping: rows, never the table.
  service_role: {
    albums: ["SELECT", "INSERT", "UPDATE", "DELETE"],
    photos: ["SELECT", "INSERT", "UPDATE", "DELETE"],
    selections: ["SELECT", "INSERT", "UPDATE", "DELETE"],
    google_connections: ["SELECT", "INSERT", "UPDATE", "DELETE"],
  },
};

test("each API role holds only the table privileges the studio uses", async () => {
  const rows = await ownerQuery<{ role: string; table: string; privilege: string; held: boolean }>(
    `select r as role, t as table, p as privilege, has_table_privilege(r, 'public.' || t, p) as held
     from unnest($1::text[]) r, unnest($2::text[]) t, unnest($3::text[]) p`,
    [Object.keys(allowed), [...tables], [...privileges]],
  );
  const held = (role: string, table: string) =>
    rows.filter((r) => r.role === role && r.table === table && r.held).map((r) => r.privilege);
  for (const role of Object.keys(allowed)) {
    for (const table of tables) assert.deepEqual(held(role, table), allowed[role][table], `${role} on ${table}`);
  }
  // The cache procedure runs with the caller's rights and writes only the preview path.
  const columns = await ownerQuery<{ column: string }>(
    `select a.attname as column from pg_attribute a
     where a.attrelid = 'public.photos'::regclass and a.attnum > 0 and not a.attisdropped
       and has_column_privilege('authenticated', 'public.photos', a.attname, 'UPDATE')`,
  );
  assert.deepEqual(columns.map((c) => c.column), ["preview_path"]);
});

test("a user's own rows are refused by privilege where the studio never writes", async () => {
  const user = await signedUpUser("grants");
  const albumId = await album(user);
  assert.equal((await user.supabase.from("photos").insert(photoRows(albumId, 2))).error, null);
  const selfConnection = { owner_id: user.id, google_account_email: "g@gmail.example", refresh_token_ciphertext: "stored-in-macos-keychain" };
  assert.equal((await user.supabase.from("google_connections").insert(selfConnection)).error, null);
  const photo = (await user.supabase.from("photos").select("id").eq("album_id", albumId).limit(1)).data![0];

  const refused = [
    ["album delete", user.supabase.from("albums").delete().eq("id", albumId)],
    ["connection delete", user.supabase.from("google_connections").delete().eq("owner_id", user.id)],
    ["photo rename", user.supabase.from("photos").update({ filename: "other.jpg" }).eq("album_id", albumId)],
    ["selection insert", user.supabase.from("selections").insert({ album_id: albumId, photo_id: photo.id })],
  ] as const;
  for (const [name, request] of refused) {
    const { error, status } = await request;
    assert.equal(error?.code, "42501", name);
    assert.equal(status, 403, name);
  }
  const left = await ownerQuery<{ albums: string; renamed: string; connections: string }>(
    `select (select count(*) from public.albums where id = $1) as albums,
            (select count(*) from public.photos where album_id = $1 and filename = 'other.jpg') as renamed,
            (select count(*) from public.google_connections where owner_id = $2) as connections`,
    [albumId, user.id],
  );
  assert.deepEqual(left[0], { albums: "1", renamed: "0", connections: "1" });
  // The client gallery's stand-in still writes picks.
  assert.equal((await serviceClient().from("selections").insert({ album_id: albumId, photo_id: photo.id })).error, null);
});
