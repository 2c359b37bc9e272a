import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { secrets, signedUpUser, url } from "./helpers.js";

const endpoint = `${url}/functions/v1/extract-photo-ids`;
const limit = 15 * 1024 * 1024;

function post(token: string, body: string) {
  return fetch(endpoint, {
    method: "POST",
    headers: { apikey: secrets.publishableKey, Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body,
  });
}

// An image of typed photo numbers, as a client might send a note.
function noteImage(lines: string[], format: "png" | "jpg"): Buffer {
  const dir = mkdtempSync(join(tmpdir(), "mirvo-note-"));
  try {
    const file = join(dir, `note.${format}`);
    const args = ["-size", "1000x360", "xc:white", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "52", "-fill", "black"];
    lines.forEach((line, i) => args.push("-annotate", `+50+${110 + i * 120}`, line));
    execFileSync("convert", [...args, file]);
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("the function reads the typed photo numbers of an image", async () => {
  const user = await signedUpUser("ocr");
  const image = noteImage(["0847  1203  56", "Seçtiklerim: 2210, 3305"], "png");
  const res = await post(user.accessToken, JSON.stringify({ imageBase64: image.toString("base64"), mimeType: "image/png" }));
  assert.equal(res.status, 200);
  const reply = (await res.json()) as { ids: string[]; model: string };
  assert.deepEqual(reply.ids, ["0847", "1203", "56", "2210", "3305"]);
  assert.match(reply.model, /^tesseract-\d/);
});

test("the function also answers the client library's invoke, for a JPEG", async () => {
  const user = await signedUpUser("ocr-invoke");
  const image = noteImage(["4412 4413"], "jpg");
  const { data, error } = await user.supabase.functions.invoke("extract-photo-ids", { body: { imageBase64: image.toString("base64"), mimeType: "image/jpeg" } });
  assert.equal(error, null);
  assert.deepEqual((data as { ids: string[] }).ids, ["4412", "4413"]);
});

test("without a signed-in user's token the function answers 401", async () => {
  const body = JSON.stringify({ imageBase64: "AAAA", mimeType: "image/png" });
  for (const token of [secrets.publishableKey, "not-a-token"]) {
    const res = await post(token, body);
    assert.equal(res.status, 401);
  }
  const none = await fetch(endpoint, { method: "POST", headers: { apikey: secrets.publishableKey, "Content-Type": "application/json" }, body });
  assert.equal(none.status, 401);
});

test("an image over 15 MiB is refused with 413 image_too_large; one of exactly 15 MiB is not", async () => {
  const user = await signedUpUser("ocr-size");
  const over = Buffer.alloc(limit + 1, 7).toString("base64");
  const refused = await post(user.accessToken, JSON.stringify({ imageBase64: over, mimeType: "image/png" }));
  assert.equal(refused.status, 413);
  assert.equal(((await refused.json()) as { error: string }).error, "image_too_large");
  // Exactly at the limit the size passes; these bytes are no image at all.
  const atLimit = await post(user.accessToken, JSON.stringify({ imageBase64: Buffer.alloc(limit, 7).toString("base64"), mimeType: "image/png" }));
  assert.equal(atLimit.status, 422);
  assert.equal(((await atLimit.json()) as { error: string }).error, "unreadable_image");
  // A body far beyond the limit is refused the same way.
  const huge = await post(user.accessToken, JSON.stringify({ imageBase64: "A".repeat(30 * 1024 * 1024), mimeType: "image/png" }));
  assert.equal(huge.status, 413);
});

test("a malformed request is refused with a code", async () => {
  const user = await signedUpUser("ocr-bad");
  const cases: [string, number, string][] = [
    ["not json", 400, "invalid_request"],
    [JSON.stringify({ imageBase64: "AAAA" }), 400, "invalid_request"],
    [JSON.stringify({ imageBase64: "AAAA", mimeType: "image/gif" }), 415, "unsupported_media_type"],
    [JSON.stringify({ imageBase64: "A$A=", mimeType: "image/png" }), 400, "invalid_request"],
  ];
  for (const [body, status, code] of cases) {
    const res = await post(user.accessToken, body);
    assert.equal(res.status, status, body);
    assert.equal(((await res.json()) as { error: string }).error, code);
  }
});

test("only the five image types are taken, not the names an object inherits", async () => {
  const user = await signedUpUser("ocr-types");
  const image = noteImage(["12"], "png").toString("base64");
  for (const mimeType of ["toString", "__proto__", "constructor", "hasOwnProperty", "image/gif"]) {
    const res = await post(user.accessToken, JSON.stringify({ imageBase64: image, mimeType }));
    assert.equal(res.status, 415, mimeType);
    assert.equal(((await res.json()) as { error: string }).error, "unsupported_media_type", mimeType);
  }
});
