import { afterEach, describe, expect, it } from "vitest";
import {
  driveFolderKey,
  publicPreviewUrlFrom,
  readGoogleConnection,
  shareLinkKey,
  shareTokenKey,
  writeGoogleConnection,
} from "../src/cloud";

class MemoryStorage {
  readonly values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

function withStorage(storage: unknown) {
  Object.defineProperty(globalThis, "window", { value: { localStorage: storage }, configurable: true });
}

afterEach(() => {
  Reflect.deleteProperty(globalThis, "window");
});

describe("public preview address", () => {
  it.each([
    ["https://p.example.co", "abc/previews/f1.jpg", "https://p.example.co/storage/v1/object/public/gallery-cache/abc/previews/f1.jpg"],
    ["https://p.example.co/", "abc/previews/f1.jpg", "https://p.example.co/storage/v1/object/public/gallery-cache/abc/previews/f1.jpg"],
    // Only one trailing "/" is removed.
    ["https://p.example.co//", "a.jpg", "https://p.example.co//storage/v1/object/public/gallery-cache/a.jpg"],
    ["http://127.0.0.1:54321", "h/previews/my photo#1.jpg", "http://127.0.0.1:54321/storage/v1/object/public/gallery-cache/h/previews/my%20photo%231.jpg"],
    ["http://x", "h/ö?&=+/a'(!)*~.jpg", "http://x/storage/v1/object/public/gallery-cache/h/%C3%B6%3F%26%3D%2B/a'(!)*~.jpg"],
  ])("%s + %s", (base, path, address) => {
    expect(publicPreviewUrlFrom(base, path)).toBe(address);
  });

  it("is none without a preview path or a project address", () => {
    expect(publicPreviewUrlFrom("https://p.example.co", null)).toBeNull();
    expect(publicPreviewUrlFrom("https://p.example.co", "")).toBeNull();
    expect(publicPreviewUrlFrom("", "a.jpg")).toBeNull();
    expect(publicPreviewUrlFrom("/", "a.jpg")).toBeNull();
  });

  // The browser would resolve such segments against the address and leave
  // the bucket; the native side refuses such object names too.
  it.each([
    ["../../../rest/v1/albums?select=id"],
    ["abc/previews/../../x.jpg"],
    ["abc/./previews/f1.jpg"],
    ["abc/previews/.."],
    ["."],
  ])("is none for a path with a dot segment: %s", (path) => {
    expect(publicPreviewUrlFrom("https://p.example.co", path)).toBeNull();
  });

  it("keeps names that only contain dots", () => {
    expect(publicPreviewUrlFrom("http://x", "h/...jpg/..a/b..")).toBe(
      "http://x/storage/v1/object/public/gallery-cache/h/...jpg/..a/b..",
    );
  });
});

describe("local storage", () => {
  it("names the per-album keys by the album id", () => {
    expect(driveFolderKey("a1")).toBe("mirvo:drive-folder:a1");
    expect(shareTokenKey("a1")).toBe("mirvo:share-token:a1");
    expect(shareLinkKey("a1")).toBe("mirvo:share-link:a1");
  });

  it("reads back the stored Google connection", () => {
    const storage = new MemoryStorage();
    withStorage(storage);
    expect(readGoogleConnection()).toBeNull();
    const connection = { email: "ayse@gmail.com", displayName: null, scopes: ["a", "b"] };
    writeGoogleConnection(connection);
    expect(storage.values.get("mirvo:google-connection")).toBe(JSON.stringify(connection));
    expect(readGoogleConnection()).toEqual(connection);
  });

  it.each([[""], ["{not json"], ["undefined"]])("reads %j as no connection", (text) => {
    const storage = new MemoryStorage();
    storage.setItem("mirvo:google-connection", text);
    withStorage(storage);
    expect(readGoogleConnection()).toBeNull();
  });

  it("reads unreadable storage as no connection", () => {
    withStorage({
      getItem() {
        throw new Error("SecurityError");
      },
    });
    expect(readGoogleConnection()).toBeNull();
  });
});
