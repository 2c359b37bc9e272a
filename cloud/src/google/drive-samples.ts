// The stand-in Drive's content: a folder tree of sample JPEG and PNG photos
// below the stack's state folder, made at init time (never committed). Every
// folder and file gets a stable Drive-like id derived from its path.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, readSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, sep } from "node:path";
import { promisify } from "node:util";
import type { StackPaths } from "../config.js";
import { encodePng } from "./png.js";

const run = promisify(execFile);

export const FOLDER_MIME = "application/vnd.google-apps.folder";
// Bumped whenever the sample tree changes, so init makes it again.
const SAMPLES_VERSION = "1";
export const BIG_FOLDER_COUNT = 1050;

export const driveRoot = (paths: StackPaths) => join(paths.state, "google-drive");

// The nested album folder holds names with and without extensions, two dots,
// a PNG and a file that is neither JPEG nor PNG.
const weddingPicks = [
  ...Array.from({ length: 14 }, (_, i) => `DSC_${String(i + 1).padStart(4, "0")}.JPG`),
  "IMG_0100",
  "portre.final.jpg",
  "detay.png",
  "notlar.txt",
];

async function jpeg(file: string, label: string, hue: number, size = "1200x800"): Promise<void> {
  await run("convert", [
    "-size", size, `gradient:hsl(${hue},50%,72%)-hsl(${(hue + 70) % 360},45%,30%)`,
    "-font", "DejaVu-Sans", "-gravity", "center", "-fill", "white", "-pointsize", "64", "-annotate", "0", label,
    "-quality", "85", `jpeg:${file}`,
  ]);
}

function png(file: string, width: number, height: number, seed: number): void {
  const r = (seed * 53) % 256;
  const g = (seed * 97) % 256;
  writeFileSync(file, encodePng(width, height, (x, y) => [r, (g + x) % 256, (y * 4 + seed) % 256]));
}

// Makes the tree once per samples version; safe to run again.
export async function ensureDriveSamples(paths: StackPaths): Promise<void> {
  const root = driveRoot(paths);
  const marker = join(root, ".samples-version");
  if (existsSync(marker) && readFileSync(marker, "utf8") === SAMPLES_VERSION) return;
  const building = `${root}.building`;
  rmSync(building, { recursive: true, force: true });
  const dir = (...parts: string[]) => {
    const path = join(building, ...parts);
    mkdirSync(path, { recursive: true });
    return path;
  };

  const picks = dir("Müşteriler", "Elif & Kerem Düğün", "Seçki");
  for (const [i, name] of weddingPicks.entries()) {
    const file = join(picks, name);
    if (name.endsWith(".txt")) writeFileSync(file, "Müşteri notları\n");
    else if (name.endsWith(".png")) png(file, 640, 800, i);
    else await jpeg(file, name.replace(/\.[^.]*$/, ""), (i * 29) % 360);
  }
  const izmir = dir("Müşteriler", "İzmir Çekimi");
  for (let i = 1; i <= 3; i++) await jpeg(join(izmir, `IZM_${i}.jpg`), `IZM_${i}`, 200 + i * 20);
  dir("Müşteriler", "Elif & Kerem Düğün", "Ham");
  const light = dir("IŞIK Stüdyo");
  png(join(light, "isik-01.png"), 320, 240, 3);
  dir("Boş Klasör");
  writeFileSync(join(dir("Boş Klasör"), "okuma.txt"), "Bu klasörde fotoğraf yok.\n");

  // More photos than one Drive page holds.
  const big = dir("Toplu Arşiv");
  const sampleJpeg = join(building, "sample.jpg");
  await jpeg(sampleJpeg, "ARŞİV", 30, "320x240");
  const jpegBytes = readFileSync(sampleJpeg);
  rmSync(sampleJpeg);
  for (let i = 1; i <= BIG_FOLDER_COUNT; i++) {
    const name = `ARS_${String(i).padStart(4, "0")}`;
    if (i % 10 === 0) writeFileSync(join(big, `${name}.jpg`), jpegBytes);
    else png(join(big, `${name}.png`), 24, 30, i);
  }

  writeFileSync(join(building, ".samples-version"), SAMPLES_VERSION);
  rmSync(root, { recursive: true, force: true });
  renameSync(building, root);
}

// ---- reading the tree ---------------------------------------------------------

export interface DriveEntry {
  id: string;
  name: string;
  mimeType: string;
  // Drive writes sizes as decimal text.
  size?: string;
  modifiedTime: string;
  parents: string[];
  path: string;
}

export function driveId(relativePath: string): string {
  if (relativePath === "") return "root";
  return createHash("sha256").update(relativePath).digest("base64url").slice(0, 28);
}

// By content, as Drive records it on upload; names need no extension.
export function sniffMime(file: string): string {
  const head = Buffer.alloc(8);
  const fd = openSync(file, "r");
  try {
    readSync(fd, head, 0, head.length, 0);
  } finally {
    closeSync(fd);
  }
  return mimeOfBytes(head);
}

export function mimeOfBytes(head: Buffer): string {
  if (head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return "image/jpeg";
  if (head.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "image/png";
  return "text/plain";
}

// The entries directly below one folder id, or none when the id is unknown.
export function childrenOf(root: string, folderId: string): DriveEntry[] | undefined {
  const folder = findFolder(root, folderId);
  if (folder === undefined) return undefined;
  return readdirSync(join(root, folder), { withFileTypes: true })
    .filter((entry) => !entry.name.startsWith("."))
    .map((entry) => {
      const rel = folder === "" ? entry.name : `${folder}${sep}${entry.name}`;
      const path = join(root, rel);
      const stat = statSync(path);
      const isFolder = entry.isDirectory();
      return {
        id: driveId(rel),
        name: entry.name,
        mimeType: isFolder ? FOLDER_MIME : sniffMime(path),
        size: isFolder ? undefined : String(stat.size),
        modifiedTime: stat.mtime.toISOString(),
        parents: [folderId],
        path,
      };
    });
}

function walk(root: string, visit: (rel: string, isFolder: boolean) => boolean | void, rel = ""): boolean {
  for (const entry of readdirSync(join(root, rel), { withFileTypes: true })) {
    if (entry.name.startsWith(".")) continue;
    const child = rel === "" ? entry.name : `${rel}${sep}${entry.name}`;
    if (visit(child, entry.isDirectory()) === true) return true;
    if (entry.isDirectory() && walk(root, visit, child)) return true;
  }
  return false;
}

function findFolder(root: string, folderId: string): string | undefined {
  if (folderId === "root") return "";
  let found: string | undefined;
  walk(root, (rel, isFolder) => {
    if (isFolder && driveId(rel) === folderId) {
      found = rel;
      return true;
    }
  });
  return found;
}

export function findFile(root: string, fileId: string): string | undefined {
  let found: string | undefined;
  walk(root, (rel, isFolder) => {
    if (!isFolder && driveId(rel) === fileId) {
      found = join(root, rel);
      return true;
    }
  });
  return found;
}

