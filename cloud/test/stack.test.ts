import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { cloudDir, repoDir } from "../src/config.js";
import { buildSettingsFile } from "../src/init.js";
import { client, httpUrl, ownerQuery, paths, secrets, stack, url } from "./helpers.js";

test("start is idempotent: a second start keeps the running gateway and applies nothing", () => {
  const pid = readFileSync(paths.gatewayPid, "utf8").trim();
  const output = stack("start");
  assert.doesNotMatch(output, /applied migration/);
  // Setup has said "ready" already (init); start only says that it runs.
  assert.deepEqual(output.trimEnd().split("\n").map((line) => line.replace(/ \(\d+ ms\)$/, "")), [`stack start: running at ${url} and ${httpUrl}`]);
  assert.equal(readFileSync(paths.gatewayPid, "utf8").trim(), pid);
  assert.match(stack("status"), /gateway: +running/);
});

test("every migration file is applied once and recorded", async () => {
  const files = readdirSync(join(cloudDir, "migrations")).filter((f) => f.endsWith(".sql")).sort();
  const rows = await ownerQuery<{ version: string }>("select version from supabase_migrations.schema_migrations order by version");
  assert.deepEqual(rows.map((r) => r.version), files.map((f) => f.split("_")[0]));
});

test("init says once that the stack is ready, with its address and state folder", () => {
  assert.deepEqual(stack("init").trimEnd().split("\n"), [`stack init: ready (${url}, state in ${paths.state})`]);
});

test("init wrote the build settings that point the page at this stack", () => {
  const settings = JSON.parse(readFileSync(buildSettingsFile(paths), "utf8")) as Record<string, string>;
  assert.equal(settings.cloudProjectUrl, url);
  assert.equal(settings.cloudPublishableKey, secrets.publishableKey);
  assert.match(secrets.publishableKey, /^sb_publishable_/);
});

test("the seeded demo account signs in and finds an active, ready album with photos, previews and picks", async () => {
  const account = JSON.parse(readFileSync(join(paths.state, "demo-account.json"), "utf8")) as { email: string; password: string };
  const supabase = client();
  const signIn = await supabase.auth.signInWithPassword(account);
  assert.equal(signIn.error, null);
  const albums = await supabase.from("albums").select("id,status,sync_status,drive_folder_id,share_token_hash");
  assert.equal(albums.error, null);
  assert.equal(albums.data!.length, 1);
  const [demo] = albums.data!;
  assert.equal(demo.status, "active");
  assert.equal(demo.sync_status, "ready");
  const photos = await supabase.from("photos").select("id,filename,base_filename,preview_path,sort_order").eq("album_id", demo.id).order("sort_order");
  assert.equal(photos.data!.length, 24);
  const selections = await supabase.from("selections").select("photo_id").eq("album_id", demo.id);
  assert.ok(selections.data!.length > 0);
  const picked = photos.data!.filter((p) => selections.data!.some((s) => s.photo_id === p.id));
  for (const photo of picked) {
    assert.ok(photo.preview_path.startsWith(`${demo.share_token_hash}/previews/`));
    const preview = await fetch(`${url}/storage/v1/object/public/gallery-cache/${photo.preview_path}`);
    assert.equal(preview.status, 200);
    assert.equal(preview.headers.get("content-type"), "image/jpeg");
    assert.ok(existsSync(join(paths.sampleRaws, `${photo.base_filename}.NEF`)), photo.base_filename);
  }
});

test("the demo's sample RAWs lie in a visible, git-ignored folder that seed names", () => {
  // A stack with a state folder of its own keeps them there.
  const expected = process.env.MIRVO_CLOUD_STATE_DIR ? join(paths.state, "sample-raws") : join(repoDir, "sample-raws");
  assert.equal(paths.sampleRaws, expected);
  const output = stack("seed");
  assert.ok(output.split("\n").includes(`  sample RAWs    ${paths.sampleRaws}`), output);
  assert.ok(readdirSync(paths.sampleRaws).filter((f) => f.endsWith(".NEF")).length >= 24);
  if (!process.env.MIRVO_CLOUD_STATE_DIR) {
    const ignored = spawnSync("git", ["check-ignore", "-q", join(paths.sampleRaws, "DSC_0001.NEF")], { cwd: repoDir });
    assert.equal(ignored.status, 0, "the sample RAWs are not git-ignored");
  }
});
