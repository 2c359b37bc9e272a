import { test } from "node:test";
import assert from "node:assert/strict";
import { changedConfig, defaultConfig, readConfig, writePrivateJson } from "../src/config.js";
import { album, httpUrl, photoRows, secrets, paths, signedUpUser, stack, url, withConfig } from "./helpers.js";

// What the head of a GET to `address` weighs on the wire, with its headers.
function headBytes(address: string, headers: Record<string, string>): number {
  const target = new URL(address);
  let size = Buffer.byteLength(`GET ${target.pathname}${target.search} HTTP/1.1\r\n\r\n`);
  const all = { host: target.host, connection: "keep-alive", accept: "*/*", "accept-language": "*", "sec-fetch-mode": "cors", "user-agent": "node", "accept-encoding": "gzip, deflate", ...headers };
  for (const [name, value] of Object.entries(all)) size += Buffer.byteLength(`${name}: ${value}\r\n`);
  return size;
}

test("a request line or headers past 8 KiB are refused as a hosted front refuses them", async () => {
  const user = await signedUpUser("long-request");
  const albumId = await album(user);
  assert.equal((await user.supabase.from("photos").insert(photoRows(albumId, 3))).error, null);
  const headers = { apikey: secrets.publishableKey, Authorization: `Bearer ${user.accessToken}` };
  // Ids that match nothing, so only the length of the filter differs.
  const idsFilter = (count: number) =>
    `id=in.(${Array.from({ length: count }, () => crypto.randomUUID()).join(",")})`;
  const photos = (base: string, filter: string) => `${base}/rest/v1/photos?select=sort_order&album_id=eq.${albumId}&${filter}`;
  const cases: [string, string, Record<string, string>, number][] = [
    ["150 ids over HTTPS", photos(url, idsFilter(150)), {}, 200],
    ["250 ids over HTTPS", photos(url, idsFilter(250)), {}, 414],
    ["250 ids over HTTP", photos(httpUrl, idsFilter(250)), {}, 414],
    ["a short line with a 9 KB header", photos(url, "order=sort_order"), { "x-client-info": "x".repeat(9000) }, 431],
    ["a 5 KB line with a 4 KB header", photos(url, idsFilter(125)), { "x-client-info": "x".repeat(4000) }, 431],
  ];
  for (const [name, address, extra, status] of cases) {
    const size = headBytes(address, { ...headers, ...extra });
    assert.ok(status === 200 ? size < 8000 : size > 8400, `${name}: ${size} bytes`);
    const res = await fetch(address, { headers: { ...headers, ...extra } });
    assert.equal(res.status, status, name);
    if (status === 200) assert.deepEqual(await res.json(), []);
    else await res.arrayBuffer();
  }
  // Until the limit is set higher or taken off.
  const long = photos(url, idsFilter(250));
  await withConfig({ maxHeaderBytes: 16 * 1024 }, async () => {
    assert.equal((await fetch(long, { headers })).status, 200);
    assert.equal((await fetch(photos(url, idsFilter(500)), { headers })).status, 414);
  });
  await withConfig({ maxHeaderBytes: 0 }, async () => {
    const res = await fetch(photos(url, idsFilter(2000)), { headers });
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), []);
  });
  assert.equal((await fetch(long, { headers })).status, 414);
});

test("stack config sets the request head limit; off takes it away; 8 KiB by default", () => {
  assert.equal(defaultConfig.maxHeaderBytes, 8192);
  const cases: [string, number | undefined][] = [
    ["16384", 16384],
    ["1024", 1024],
    ["1048576", 1048576],
    ["off", 0],
    ["1023", undefined],
    ["1048577", undefined],
    ["-1", undefined],
    ["8k", undefined],
    ["", undefined],
  ];
  for (const [value, expected] of cases) {
    assert.equal(changedConfig(defaultConfig, "max-header-bytes", value)?.maxHeaderBytes, expected, value);
  }
  assert.equal(changedConfig({ ...defaultConfig, maxHeaderBytes: 0 }, "reset", undefined)?.maxHeaderBytes, 8192);
  const before = readConfig(paths);
  try {
    assert.equal(JSON.parse(stack("config", "max-header-bytes", "off")).maxHeaderBytes, 0);
    assert.equal(readConfig(paths).maxHeaderBytes, 0);
  } finally {
    writePrivateJson(paths.config, before, 0o644);
  }
});
