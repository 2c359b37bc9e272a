// /functions/v1/extract-photo-ids: reads the photo numbers written or typed
// on an image (a paper note, a screenshot) with Tesseract OCR and answers
// {"ids": [...], "model": "..."}; failures carry an `error` code.
import { execFile } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { HttpError, type Call, type Route } from "../http.js";
import { resolveCaller, TokenError } from "../tokens.js";

const run = promisify(execFile);

export const maxImageBytes = 15 * 1024 * 1024;
// The JSON body carries the image as Base64 (4 characters per 3 bytes).
const maxBodyBytes = Math.ceil(maxImageBytes / 3) * 4 + 64 * 1024;

// A map, not a plain object: a type such as "toString" must not be found
// among the names every object inherits.
const extensions = new Map<string, string>([
  ["image/jpeg", "jpg"],
  ["image/png", "png"],
  ["image/webp", "webp"],
  ["image/heic", "heic"],
  ["image/heif", "heif"],
]);

const failure = (status: number, error: string, message: string) => new HttpError(status, { error, message });

const base64Pattern = /^[A-Za-z0-9+/]*={0,2}$/;

// The decoded size of padded Base64 text, or -1 when it is not such text.
function decodedLength(text: string): number {
  if (text.length % 4 !== 0) return -1;
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

async function requireUser(call: Call): Promise<void> {
  try {
    const caller = await resolveCaller(call);
    if (caller.role === "authenticated" && caller.userId) return;
  } catch (error) {
    if (!(error instanceof TokenError)) throw error;
  }
  throw failure(401, "unauthorized", "A signed-in user's access token is required");
}

// The engine's name and version; asked once, again after a failure.
async function model(call: Call): Promise<string> {
  const cell = call.gateway.memo("functions.engine", () => ({ version: undefined as Promise<string> | undefined }));
  cell.version ??= run("tesseract", ["--version"]).then(({ stdout, stderr }) => /tesseract\s+(\S+)/i.exec(stdout + stderr)?.[1] ?? "unknown");
  try {
    return `tesseract-${await cell.version}`;
  } catch (error) {
    cell.version = undefined;
    throw error;
  }
}

// The photo numbers: every run of digits in the recognised text, in reading order.
export function photoNumbers(text: string): string[] {
  return text.match(/\d+/g) ?? [];
}

async function recognise(image: Buffer, mimeType: string): Promise<string> {
  const dir = await mkdtemp(join(tmpdir(), "mirvo-ocr-"));
  try {
    let file = join(dir, `image.${extensions.get(mimeType) ?? "img"}`);
    await writeFile(file, image);
    if (mimeType === "image/heic" || mimeType === "image/heif") {
      // Tesseract's image library reads no HEIF; ImageMagick may.
      const png = join(dir, "image.png");
      await run("convert", [file, png], { timeout: 60_000 });
      file = png;
    }
    const { stdout } = await run("tesseract", [file, "stdout"], {
      timeout: 60_000,
      maxBuffer: 16 * 1024 * 1024,
      env: { ...process.env, OMP_THREAD_LIMIT: "1" },
    });
    return stdout;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

async function extractPhotoIds(call: Call): Promise<void> {
  await requireUser(call);
  const body = await call.body(maxBodyBytes, () => failure(413, "image_too_large", "The image is larger than 15 MiB"));
  let request: { imageBase64?: unknown; mimeType?: unknown };
  try {
    request = JSON.parse(body.toString("utf8")) as typeof request;
  } catch {
    throw failure(400, "invalid_request", "The body is not JSON");
  }
  if (!request || typeof request.imageBase64 !== "string" || typeof request.mimeType !== "string") {
    throw failure(400, "invalid_request", "imageBase64 and mimeType are required");
  }
  if (!extensions.has(request.mimeType)) throw failure(415, "unsupported_media_type", "JPEG, PNG, WebP, HEIC or HEIF images only");
  const size = decodedLength(request.imageBase64);
  if (size > maxImageBytes) throw failure(413, "image_too_large", "The image is larger than 15 MiB");
  if (size < 0 || !base64Pattern.test(request.imageBase64)) throw failure(400, "invalid_request", "imageBase64 is not Base64");
  const image = Buffer.from(request.imageBase64, "base64");
  if (image.length === 0) throw failure(400, "invalid_request", "The image is empty");
  let name: string;
  try {
    name = await model(call);
  } catch {
    throw failure(503, "service_not_configured", "The OCR engine (tesseract) is not installed");
  }
  let text: string;
  try {
    text = await recognise(image, request.mimeType);
  } catch {
    throw failure(422, "unreadable_image", "The image could not be read");
  }
  call.json(200, { ids: photoNumbers(text), model: name });
}

export const routes: Route[] = [{ methods: ["POST"], path: /^\/functions\/v1\/extract-photo-ids$/, handle: extractPhotoIds }];
