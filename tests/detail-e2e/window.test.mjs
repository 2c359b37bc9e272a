// The album screens end to end in the real studio window (the detail test
// build, whose Google addresses point at the local cloud's stand-in Google):
// connecting Google from the settings, choosing a nested Drive folder and
// syncing it, publishing a 12-photo test, following the client's picks and
// refreshing the gallery files. One photographer walks through in order.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { freshHome, pageMounted, root, startDriver } from "../window/driver.mjs";
import {
  adminSql,
  googleBehaviour,
  googleState,
  holdAdvisoryLock,
  insertAs,
  insertSelections,
  newUser,
  objectStatus,
  refreshAccepted,
  select,
  stack,
  stackConfig,
} from "./cloud.mjs";
import { CLIENT_ID, CLIENT_SECRET, GALLERY_BASE_URL } from "./settings.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(root, "tests/artifacts");
const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const DRIVE_SCOPE = "https://www.googleapis.com/auth/drive.readonly";

// A home whose default browser is the stand-in browser of browser.sh.
function homeWithBrowser() {
  const home = freshHome();
  const apps = path.join(home.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, "mirvo-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${path.join(here, "browser.sh")} %u\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
  );
  writeFileSync(
    path.join(home.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=mirvo-test-browser.desktop\n" +
      "x-scheme-handler/https=mirvo-test-browser.desktop\n",
  );
  return home;
}

let driver;
let user;
let albumId;

// Page helpers, run inside the window.
const js = (value) => JSON.stringify(value);
// Text as written in the page, before the style sheet's upper-casing.
const text = (selector) => driver.eval(`return document.querySelector(${js(selector)})?.textContent ?? null`);
const texts = (selector) =>
  driver.eval(`return Array.from(document.querySelectorAll(${js(selector)}), (e) => e.textContent)`);
const waitFor = (script, what, timeout = 20000) => driver.waitFor(script, { what, timeout });
const waitText = (selector, wanted, timeout) =>
  waitFor(
    `return document.querySelector(${js(selector)})?.textContent === ${js(wanted)}`,
    `${selector} to read ${wanted}`,
    timeout,
  );

async function clickButton(label, within = "body") {
  const found = await driver.eval(`
    const button = Array.from(document.querySelectorAll(${js(within)} + " button"))
      .find((b) => b.textContent.trim() === ${js(label)});
    if (!button) return "missing";
    if (button.disabled) return "disabled";
    button.click();
    return "clicked";`);
  assert.equal(found, "clicked", `button ${label}`);
}

async function buttonState(label) {
  return driver.eval(`
    const button = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === ${js(label)});
    return button ? (button.disabled ? "disabled" : "enabled") : "missing";`);
}

// Types into a React-controlled field the way a keyboard would.
async function fill(selector, value) {
  await driver.eval(`
    const input = document.querySelector(${js(selector)});
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setter.call(input, ${js(value)});
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return true;`);
}

async function navigate(label) {
  await driver.eval(`
    Array.from(document.querySelectorAll("nav button")).find((b) => b.textContent.includes(${js(label)})).click();
    return true;`);
}

async function openAlbum(title) {
  await waitFor(
    `return Array.from(document.querySelectorAll(".album-row-button")).some((b) => b.textContent.includes(${js(title)}))`,
    `the album ${title} in the list`,
  );
  await driver.eval(`
    Array.from(document.querySelectorAll(".album-row-button")).find((b) => b.textContent.includes(${js(title)})).click();
    return true;`);
  await waitText(".topbar h1", title);
}

// The visible part of the window; `show` is scrolled into view first.
async function snapshot(name, show) {
  mkdirSync(artifacts, { recursive: true });
  if (show) await driver.eval(`document.querySelector(${js(show)}).scrollIntoView({ block: "center" }); return true`);
  // Give the last frame time to be painted.
  await driver.eval(`await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 150))); return true`);
  const file = path.join(artifacts, name);
  assert.deepEqual(await driver.send({ op: "snapshot", path: file }), { ok: null });
}

async function signIn() {
  await waitFor(`return !!document.querySelector(".auth-form input[type=email]")`, "the sign-in form");
  const heading = await text(".auth-form h2");
  if (heading !== "Tekrar hoş geldiniz") await clickButton(await text(".auth-form .text-button"));
  await fill(".auth-form input[type=email]", user.email);
  await fill(".auth-form input[type=password]", user.password);
  await driver.eval(`document.querySelector(".auth-submit").click(); return true`);
  await waitFor(`return !!document.querySelector(".app-shell")`, "the studio shell");
}

// Waits until the album's row says its run ended well.
async function syncReady(id, ms, failure) {
  for (let until = Date.now() + ms; ; ) {
    const [row] = await select(user, "albums", `id=eq.${id}&select=sync_status`);
    if (row.sync_status === "ready") return;
    assert.ok(Date.now() < until, failure);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const album = async () => (await select(user, "albums", `id=eq.${albumId}&select=*`))[0];
const photos = () =>
  select(user, "photos", `album_id=eq.${albumId}&select=id,drive_file_id,filename,base_filename,mime_type,size_bytes,sort_order,preview_path&order=sort_order.asc`);

describe("the album screens in the window", () => {
  before(async () => {
    await googleBehaviour({ reset: true });
    user = await newUser("detail");
    [{ id: albumId }] = await insertAs(user, "albums", [
      {
        owner_id: user.id,
        title: "Elif & Kerem Düğün",
        customer_name: "Elif Yıldız",
        selection_limit: 20,
        selection_deadline: null,
        status: "draft",
        sync_status: "idle",
      },
    ]);
    driver = await startDriver({ home: homeWithBrowser() });
    await pageMounted(driver);
    await signIn();
  });
  after(async () => {
    driver?.kill();
    await googleBehaviour({ reset: true });
  });

  test("an album without a Drive connection offers to connect first", async () => {
    await openAlbum("Elif & Kerem Düğün");
    await waitText(".album-source-card h2", "Drive klasörü seçilmedi");
    assert.equal(await buttonState("Önce Drive'ı bağla"), "enabled");
    assert.deepEqual(await texts(".album-info-grid strong"), ["Elif Yıldız", "20 fotoğraf", "Henüz eşitlenmedi"]);
    assert.equal(await text(".selection-results-card"), null);
    await clickButton("Önce Drive'ı bağla");
    await waitText(".topbar h1", "Bağlantılar");
  });

  test("a refused consent shows Google's error and connects nothing", async () => {
    await googleBehaviour({ consentError: "access_denied" });
    await clickButton("Google Drive’a bağlan");
    await waitText(".error-banner", "Google Drive izni verilmedi: access_denied");
    assert.equal(await buttonState("Google Drive’a bağlan"), "enabled");
    assert.equal(await text(".status-pill"), null);
    assert.equal(await driver.eval(`return localStorage.getItem("mirvo:google-connection")`), null);
    await googleBehaviour({ reset: true });
  });

  test("a consent without the Drive box connects nothing and keeps no refresh token", async () => {
    await googleBehaviour({ declinedScopes: [DRIVE_SCOPE] });
    await clickButton("Google Drive’a bağlan");
    await waitText(".error-banner", `Google Drive izni verilmedi: ${DRIVE_SCOPE}`, 30000);
    assert.equal(await buttonState("Google Drive’a bağlan"), "enabled");
    assert.equal(await text(".status-pill"), null);
    assert.equal(await driver.eval(`return localStorage.getItem("mirvo:google-connection")`), null);
    assert.deepEqual(await select(user, "google_connections", "select=google_account_email"), []);
    const lookup = spawnSync("secret-tool", ["lookup", "service", "com.mirvo.studio.google", "account", "mirvo.fotograf@example.com"]);
    assert.notEqual(lookup.status, 0, "no refresh token in the keyring");
    await googleBehaviour({ reset: true });
  });

  test("connecting from the settings stores the account, its row and the refresh token", async () => {
    await clickButton("Google Drive’a bağlan");
    await waitText(".status-pill.connected", "Bağlı");
    assert.equal(await text(".error-banner"), null);
    // Google's user info names no one for the studio's scopes: the address
    // stands in bold.
    assert.equal(await text(".connected-account strong"), "mirvo.fotograf@example.com");
    assert.equal(await text(".connected-account small"), "mirvo.fotograf@example.com");
    assert.equal(await buttonState("Yeniden bağla"), "enabled");
    const stored = JSON.parse(await driver.eval(`return localStorage.getItem("mirvo:google-connection")`));
    assert.deepEqual(stored, {
      email: "mirvo.fotograf@example.com",
      displayName: null,
      scopes: ["openid", "https://www.googleapis.com/auth/userinfo.email", "https://www.googleapis.com/auth/drive.readonly"],
    });
    const rows = await select(user, "google_connections", "select=owner_id,google_account_email,refresh_token_ciphertext,granted_scopes,token_status");
    assert.deepEqual(rows, [
      {
        owner_id: user.id,
        google_account_email: "mirvo.fotograf@example.com",
        refresh_token_ciphertext: "stored-in-macos-keychain",
        granted_scopes: stored.scopes,
        token_status: "active",
      },
    ]);
    const secret = execFileSync(
      "secret-tool",
      ["lookup", "service", "com.mirvo.studio.google", "account", "mirvo.fotograf@example.com"],
      { encoding: "utf8" },
    );
    assert.match(secret, /^1\/\/0/);
    assert.ok(await refreshAccepted(secret, CLIENT_ID, CLIENT_SECRET), "the stored refresh token is the stand-in's");
    await snapshot("detail-settings.png");
  });

  test("the folder picker walks Drive, searches by Turkish rules and syncs a nested folder", async () => {
    await navigate("Albümler");
    await openAlbum("Elif & Kerem Düğün");
    await waitText(".album-source-card .primary-button", "Drive klasörü seç");
    await clickButton("Drive klasörü seç");
    await waitText("#drive-folder-title", "Fotoğraf klasörünü seç");
    await waitFor(`return document.querySelectorAll(".folder-list button").length > 0`, "the root folders");
    assert.deepEqual(await texts(".folder-list button strong"), ["Boş Klasör", "IŞIK Stüdyo", "Müşteriler", "Toplu Arşiv"]);
    assert.equal(await buttonState("← Geri"), "disabled");
    assert.equal(await buttonState("Bu klasörü kullan"), "missing");
    assert.equal(await driver.eval(`return document.activeElement?.className`), "folder-search");

    await fill(".folder-search", "ı");
    assert.deepEqual(await texts(".folder-list button strong"), ["IŞIK Stüdyo"]);
    await fill(".folder-search", "i");
    assert.deepEqual(await texts(".folder-list button strong"), ["Müşteriler", "Toplu Arşiv"]);
    await fill(".folder-search", "yok böyle");
    assert.equal(await text(".folder-empty"), "Eşleşen klasör bulunamadı.");
    await fill(".folder-search", "müş");

    const open = async (name) => {
      await driver.eval(`
        Array.from(document.querySelectorAll(".folder-list button")).find((b) => b.querySelector("strong").textContent === ${js(name)}).click();
        return true;`);
      await waitText("#drive-folder-title", name);
      await waitFor(`return !document.querySelector(".folder-loading")`, `the folders of ${name}`);
    };
    await open("Müşteriler");
    assert.equal(await driver.eval(`return document.querySelector(".folder-search").value`), "");
    assert.deepEqual(await texts(".folder-list button strong"), ["Elif & Kerem Düğün", "İzmir Çekimi"]);
    await open("Elif & Kerem Düğün");
    assert.deepEqual(await texts(".folder-list button strong"), ["Ham", "Seçki"]);
    assert.equal(await buttonState("← Geri"), "enabled");
    await snapshot("detail-picker.png");
    await open("Seçki");
    assert.equal(await text(".folder-empty"), "Eşleşen klasör bulunamadı.");

    await clickButton("Bu klasörü kullan");
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the picker to close", 60000);
    await waitText(".album-source-card h2", "Seçki");
    await waitText(".album-source-card p:not(.kicker)", "17 fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.");
    assert.equal(await driver.eval(`return localStorage.getItem("mirvo:drive-folder:" + ${js(albumId)})`), "Seçki");
    assert.equal(await text(".album-info-grid div:last-child strong"), "Hazır");
    assert.equal(await text(".album-source-card .primary-button"), "Klasörü yeniden eşitle");

    const rows = await photos();
    assert.equal(rows.length, 17);
    assert.deepEqual(rows.map((r) => r.sort_order), [...Array(17).keys()]);
    const byName = Object.fromEntries(rows.map((r) => [r.filename, r]));
    assert.equal(rows[0].filename, "detay.png");
    assert.equal(byName["detay.png"].mime_type, "image/png");
    assert.equal(byName["DSC_0001.JPG"].base_filename, "DSC_0001");
    assert.equal(byName["portre.final.jpg"].base_filename, "portre.final");
    assert.equal(byName["IMG_0100"].base_filename, "IMG_0100");
    assert.equal(byName["IMG_0100"].mime_type, "image/jpeg");
    assert.ok(rows.every((r) => r.preview_path === null && r.size_bytes > 0));
    assert.equal(rows.some((r) => r.filename === "notlar.txt"), false);
    const saved = await album();
    assert.equal(saved.sync_status, "ready");
    assert.equal(saved.status, "draft");
    assert.ok(saved.drive_folder_id);
    await snapshot("detail-before-publish.png");
  });

  test("the 12-photo test publishes the gallery and shows the link", async (t) => {
    assert.equal(
      await text(".gallery-publish-card p:not(.kicker)"),
      "Test için ilk 12 fotoğrafı hazırlayabilir veya 17 fotoğrafın tamamını işleyebilirsiniz.",
    );
    const started = Date.now();
    await clickButton("12 fotoğrafla test et");
    assert.equal(await text(".oauth-notice strong"), "Fotoğraflar optimize ediliyor");
    assert.deepEqual(await texts(".gallery-publish-actions button"), ["Hazırlanıyor…", "Hazırlanıyor…"]);
    await waitFor(`return !!document.querySelector(".share-link-card")`, "the share link", 120000);
    t.diagnostic(`12-photo test published in ${Date.now() - started} ms`);
    const token = await driver.eval(`return localStorage.getItem("mirvo:share-token:" + ${js(albumId)})`);
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    const link = `${GALLERY_BASE_URL.replace(/\/$/, "")}/g/${token}`;
    assert.equal(await text(".share-link-card p:not(.kicker)"), link);
    assert.equal(await driver.eval(`return localStorage.getItem("mirvo:share-link:" + ${js(albumId)})`), link);
    assert.equal(await text(".error-banner"), null);

    const hash = sha256(token);
    const saved = await album();
    assert.equal(saved.share_token_hash, hash);
    assert.equal(saved.status, "active");
    assert.equal(saved.sync_status, "ready");
    const rows = await photos();
    for (const [index, row] of rows.entries()) {
      if (index < 12) {
        assert.equal(row.preview_path, `${hash}/previews/${row.drive_file_id}.jpg`, row.filename);
        const ext = row.mime_type === "image/png" ? "png" : "jpg";
        assert.equal(await objectStatus(row.preview_path), 200, row.preview_path);
        assert.equal(await objectStatus(`${hash}/originals/${row.drive_file_id}.${ext}`), 200, row.filename);
      } else {
        assert.equal(row.preview_path, null, row.filename);
        assert.notEqual(await objectStatus(`${hash}/previews/${row.drive_file_id}.jpg`), 200, row.filename);
      }
    }
    // The reloaded album is active: the refresh card, the picks and the lock.
    await waitFor(`return document.querySelector(".topbar .album-status")?.className === "album-status active"`, "the active badge");
    assert.equal(await text(".topbar .album-status"), "Seçim bekliyor");
    assert.equal(await buttonState("Galeriyi yenile"), "enabled");
    assert.equal(await buttonState("12 fotoğrafla test et"), "missing");
    assert.equal(await buttonState("Klasörü yeniden eşitle"), "disabled");
    await waitText(".selection-empty", "Müşteri henüz fotoğraf seçmedi.");
    assert.equal(await text(".selection-results-card h2"), "0 fotoğraf seçildi");
    assert.equal(await text(".selection-results-card header p:not(.kicker)"), "0 / 20 seçim · Değişiklikler otomatik yenilenir");
    assert.deepEqual(await texts(".oauth-notice strong"), ["Aktif albümün fotoğraf kaynağı kilitli"]);
    await snapshot("detail-after-publish.png");
  });

  test("the client's picks appear within one poll, with their previews", async (t) => {
    const rows = await photos();
    // Three with a preview and one beyond the first 12, without.
    const picked = [rows[5], rows[1], rows[13], rows[3]];
    const started = Date.now();
    await insertSelections(albumId, picked.map((r) => r.id));
    await waitText(".selection-results-card h2", "4 fotoğraf seçildi", 4000 + 2500);
    const elapsed = Date.now() - started;
    assert.ok(elapsed <= 4000 + 2500, `shown after ${elapsed} ms`);
    t.diagnostic(`picks shown ${elapsed} ms after they were written`);
    assert.equal(await text(".selection-results-card header p:not(.kicker)"), "4 / 20 seçim · Değişiklikler otomatik yenilenir");
    assert.deepEqual(await texts(".selection-photo-grid strong"), [rows[1], rows[3], rows[5], rows[13]].map((r) => r.filename));
    const tiles = await driver.waitFor(
      `const tiles = Array.from(document.querySelectorAll(".selection-photo-grid article"), (a) => {
         const img = a.querySelector("img");
         return img ? { src: img.src, alt: img.alt, lazy: img.loading, loaded: img.complete && img.naturalWidth > 0 }
                    : { placeholder: a.querySelector(".selection-photo-placeholder")?.innerText };
       });
       return tiles.filter((t) => "src" in t).every((t) => t.loaded) && tiles;`,
      { what: "the previews to load", timeout: 15000 },
    );
    const base = `${stack.projectUrl}/storage/v1/object/public/gallery-cache/`;
    assert.deepEqual(tiles, [
      ...[rows[1], rows[3], rows[5]].map((r) => ({ src: base + r.preview_path, alt: r.filename, lazy: "lazy", loaded: true })),
      { placeholder: "04" },
    ]);
    await snapshot("detail-selections.png", ".selection-photo-grid");
  });

  test("refreshing the gallery files keeps the token, the link and the status", async () => {
    const before = await album();
    const link = await text(".share-link-card p:not(.kicker)");
    await clickButton("Galeriyi yenile");
    await waitFor(`return document.querySelector(".gallery-publish-card button")?.textContent === "Galeriyi yenile"`, "the refresh to end", 120000);
    assert.equal(await text(".error-banner"), null);
    assert.equal(await text(".share-link-card p:not(.kicker)"), link);
    const after = await album();
    assert.equal(after.share_token_hash, before.share_token_hash);
    assert.equal(after.status, "active");
    assert.equal(after.sync_status, "ready");
    assert.equal((await photos()).filter((r) => r.preview_path !== null).length, 12);
  });

  test("a folder of more than 1,000 photos is synced in full, in Drive's order", async (t) => {
    await clickButton("← Albümlere dön");
    // A new album through the studio's own dialog, without a limit.
    await driver.eval(`document.querySelector(".top-action").click(); return true`);
    await waitFor(`return !!document.querySelector(".create-album-card")`, "the new-album dialog");
    await fill("input[name=title]", "Arşiv");
    await fill("input[name=selectionLimit]", "");
    await driver.eval(`document.querySelector(".dialog-actions .primary-button").click(); return true`);
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the dialog to close");
    await openAlbum("Arşiv");
    const [{ id }] = await select(user, "albums", "title=eq.Arşiv&select=id");
    await waitText(".album-info-grid div:nth-child(2) strong", "Limitsiz");
    await walkTo("Drive klasörü seç", ["Toplu Arşiv"]);
    const started = Date.now();
    await clickButton("Bu klasörü kullan");
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the sync", 120000);
    t.diagnostic(`1,050 photos listed and synced in ${Date.now() - started} ms`);
    await waitText(".album-source-card p:not(.kicker)", "1050 fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.");
    const rows = await select(user, "photos", `album_id=eq.${id}&select=filename,sort_order&order=sort_order.asc`);
    assert.equal(rows.length, 1050);
    assert.deepEqual(rows.map((r) => r.sort_order), [...Array(1050).keys()]);
    assert.equal(rows[0].filename, "ARS_0001.png");
    assert.equal(rows[999].filename, "ARS_1000.jpg");
    assert.equal(rows[1049].filename, "ARS_1050.jpg");
  });

  test("a full publish with one missing Drive file succeeds in part; with none left it fails", async () => {
    await clickButton("← Albümlere dön");
    await driver.eval(`document.querySelector(".top-action").click(); return true`);
    await waitFor(`return !!document.querySelector(".create-album-card")`, "the new-album dialog");
    await fill("input[name=title]", "İzmir");
    await driver.eval(`document.querySelector(".dialog-actions .primary-button").click(); return true`);
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the dialog to close");
    await openAlbum("İzmir");
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent("İzmir")}&select=id`);
    await useIzmir("Drive klasörü seç");
    await waitText(".album-source-card p:not(.kicker)", "3 fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.", 60000);
    // A row whose Drive file is gone.
    await insertAs(user, "photos", [
      { album_id: id, drive_file_id: "gone-from-drive", filename: "KAYIP.jpg", base_filename: "KAYIP", mime_type: "image/jpeg", size_bytes: 1, drive_modified_at: null, sort_order: 3 },
    ]);
    await clickButton("Tümünü hazırla");
    await waitText(".error-banner", "3 önizleme hazırlandı; 1 fotoğraf işlenemedi.", 120000);
    assert.ok(await text(".share-link-card"), "the link is shown");
    const saved = (await select(user, "albums", `id=eq.${id}&select=status,sync_status`))[0];
    assert.deepEqual(saved, { status: "active", sync_status: "ready" });
    const rows = await select(user, "photos", `album_id=eq.${id}&select=drive_file_id,preview_path&order=sort_order.asc`);
    assert.deepEqual(rows.map((r) => r.preview_path !== null), [true, true, true, false]);

    // Take the previews off the prepared rows (a published album's photos
    // themselves cannot be deleted): a refresh then has nothing to send.
    const cleared = await fetch(`${stack.projectUrl}/rest/v1/photos?album_id=eq.${id}&preview_path=not.is.null`, {
      method: "PATCH",
      headers: { apikey: stack.secrets.publishableKey, authorization: `Bearer ${user.token}`, "content-type": "application/json" },
      body: JSON.stringify({ preview_path: null }),
    });
    assert.ok(cleared.ok);
    await clickButton("Galeriyi yenile");
    await waitText(".error-banner", "Cache hazırlanacak fotoğraf bulunamadı.", 60000);
    const failed = (await select(user, "albums", `id=eq.${id}&select=status,sync_status`))[0];
    assert.deepEqual(failed, { status: "active", sync_status: "failed" });
    // A failed run does not reload the album: the screen still shows "Hazır".
    assert.equal(await text(".album-info-grid div:last-child strong"), "Hazır");
  });

  test("connecting a second account replaces the stored connection and adds its row and entry", async () => {
    await googleBehaviour({ email: "ikinci.hesap@example.com", name: null });
    await navigate("Ayarlar");
    await waitText(".connected-account small", "mirvo.fotograf@example.com");
    await clickButton("Yeniden bağla");
    await waitText(".connected-account small", "ikinci.hesap@example.com", 30000);
    // No name: the address in bold as well.
    assert.equal(await text(".connected-account strong"), "ikinci.hesap@example.com");
    const stored = JSON.parse(await driver.eval(`return localStorage.getItem("mirvo:google-connection")`));
    assert.equal(stored.email, "ikinci.hesap@example.com");
    assert.equal(stored.displayName, null);
    const rows = await select(user, "google_connections", "select=google_account_email&order=google_account_email.asc");
    assert.deepEqual(rows.map((r) => r.google_account_email), ["ikinci.hesap@example.com", "mirvo.fotograf@example.com"]);
    for (const account of ["mirvo.fotograf@example.com", "ikinci.hesap@example.com"]) {
      const secret = execFileSync("secret-tool", ["lookup", "service", "com.mirvo.studio.google", "account", account], { encoding: "utf8" });
      assert.ok(await refreshAccepted(secret, CLIENT_ID, CLIENT_SECRET), account);
    }
  });

  test("a second sync or publish of an album while its first still runs is refused", async () => {
    await googleBehaviour({ reset: true });
    // The shell keeps the album that was open when the settings were chosen.
    await navigate("Albümler");
    await driver.eval(`document.querySelector(".back-button")?.click(); return true`);
    await waitFor(`return !!document.querySelector(".top-action")`, "the album list");
    await driver.eval(`document.querySelector(".top-action").click(); return true`);
    await waitFor(`return !!document.querySelector(".create-album-card")`, "the new-album dialog");
    await fill("input[name=title]", "Yarış");
    await driver.eval(`document.querySelector(".dialog-actions .primary-button").click(); return true`);
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the dialog to close");
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent("Yarış")}&select=id`);

    const pickIzmir = async () => {
      await openAlbum("Yarış");
      await useIzmir("Drive klasörü seç");
    };

    // The first sync waits on a slow photo listing; its screen is closed and opened again.
    await googleBehaviour({ photoListingDelayMs: 4000 });
    await pickIzmir();
    await waitText(".folder-toolbar .primary-button", "Eşitleniyor…");
    await clickButton("×");
    await clickButton("← Albümlere dön");
    await pickIzmir();
    await waitText(".form-message.error", "Bu albümün klasör eşitlemesi zaten sürüyor. Bitmesini bekleyin.");
    assert.equal(await text(".folder-toolbar .primary-button"), "Bu klasörü kullan");
    await clickButton("×");
    // The first one still ends as it should, once.
    await syncReady(id, 30000, "the first sync did not end");
    assert.equal((await select(user, "photos", `album_id=eq.${id}&select=id`)).length, 3);

    // The same for a publish waiting on slow downloads.
    await googleBehaviour({ photoListingDelayMs: 0, mediaDelayMs: 3000 });
    await clickButton("← Albümlere dön");
    await openAlbum("Yarış");
    await waitFor(`return !!document.querySelector(".gallery-publish-card")`, "the preparation card");
    await clickButton("12 fotoğrafla test et");
    await waitText(".oauth-notice strong", "Fotoğraflar optimize ediliyor");
    await clickButton("← Albümlere dön");
    await openAlbum("Yarış");
    // The screen opened again knows of the run: its buttons wait for it.
    assert.equal(await buttonState("Tümünü hazırla"), "disabled");
    assert.equal(await buttonState("12 fotoğrafla test et"), "disabled");
    assert.equal(await text(".oauth-notice"), null);
    await googleBehaviour({ mediaDelayMs: 0 });
    // The first run ends on its own: the reloaded album turns this screen active.
    await waitFor(`return document.querySelector(".topbar .album-status")?.className === "album-status active"`, "the first publish to end", 60000);
    const [saved] = await select(user, "albums", `id=eq.${id}&select=status,sync_status`);
    assert.deepEqual(saved, { status: "active", sync_status: "ready" });
    // This screen opened before the link was stored, so it shows none.
    assert.equal(await text(".share-link-card"), null);
  });

  test("Drive's lasting refusal fails each photo at its first answer; its rate limit is waited out", async () => {
    const kota = await draftWithFolder("Kota");
    await googleBehaviour({ driveRefusal: "downloadQuotaExceeded" });
    await clickButton("Tümünü hazırla");
    await waitFor(`return !!document.querySelector(".error-banner")`, "the publish to fail", 60000);
    assert.match(
      await text(".error-banner"),
      /^Drive fotoğrafı indirilemedi: HTTP status client error \(403 Forbidden\) for url \(https:\/\/.+\/google\/drive\/drive\/v3\/files\/[^/?]+\?alt=media\)$/,
    );
    assert.deepEqual(await kota.saved(), { status: "draft", sync_status: "failed" });
    assert.ok((await kota.rows()).every((r) => r.preview_path === null));
    assert.equal((await googleState()).driveRefused, 3, "one download per photo");

    // Two downloads refused for the rate: the preparation waits and asks again.
    await googleBehaviour({ reset: true });
    await googleBehaviour({ driveRefusal: "rateLimitExceeded", driveRefusalsLeft: 2 });
    await clickButton("Tümünü hazırla");
    await waitFor(`return !!document.querySelector(".share-link-card") || !!document.querySelector(".error-banner")`, "the publish to end", 60000);
    assert.equal(await text(".error-banner"), null);
    assert.deepEqual(await kota.saved(), { status: "active", sync_status: "ready" });
    assert.ok((await kota.rows()).every((r) => r.preview_path !== null));
    const state = await googleState();
    assert.deepEqual([state.driveRefused, state.driveRefusalsLeft], [2, 0]);
  });

  test("a revoked refresh token shows Google's text until the account is connected again", async () => {
    await googleBehaviour({ reset: true });
    await googleBehaviour({ revokeRefreshTokens: true });
    await clickButton("Galeriyi yenile");
    await waitText(".error-banner", "Token has been expired or revoked.", 60000);
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent("Kota")}&select=id`);
    assert.deepEqual((await select(user, "albums", `id=eq.${id}&select=status,sync_status`))[0], { status: "active", sync_status: "failed" });

    await navigate("Ayarlar");
    await clickButton("Yeniden bağla");
    await waitText(".connected-account small", "mirvo.fotograf@example.com", 30000);
    await waitFor(`return !document.querySelector(".oauth-notice")`, "the connection to end");
    await navigate("Albümler");
    await driver.eval(`document.querySelector(".back-button")?.click(); return true`);
    await openAlbum("Kota");
    await clickButton("Galeriyi yenile");
    await syncReady(id, 60000, "the refresh did not end");
    await waitFor(`return Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Galeriyi yenile" && !b.disabled)`, "the refresh button again");
    assert.equal(await text(".error-banner"), null);
  });

  // A new draft album synced to the three-photo folder, its screen open.
  async function draftWithFolder(title) {
    await googleBehaviour({ reset: true });
    await driver.eval(`document.querySelector(".back-button")?.click(); return true`);
    await waitFor(`return !!document.querySelector(".top-action")`, "the album list");
    await driver.eval(`document.querySelector(".top-action").click(); return true`);
    await waitFor(`return !!document.querySelector(".create-album-card")`, "the new-album dialog");
    await fill("input[name=title]", title);
    await driver.eval(`document.querySelector(".dialog-actions .primary-button").click(); return true`);
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the dialog to close");
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent(title)}&select=id`);
    await openAlbum(title);
    await useIzmir("Drive klasörü seç");
    await waitText(".album-source-card p:not(.kicker)", "3 fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.", 60000);
    return {
      saved: async () => (await select(user, "albums", `id=eq.${id}&select=status,sync_status`))[0],
      rows: () => select(user, "photos", `album_id=eq.${id}&select=drive_file_id,preview_path&order=sort_order.asc`),
    };
  }

  // Walks the picker to the İzmir folder from `label`'s button and uses it.
  async function useIzmir(label) {
    await walkToIzmir(label);
    await clickButton("Bu klasörü kullan");
  }

  const walkToIzmir = (label) => walkTo(label, ["Müşteriler", "İzmir Çekimi"]);

  // Opens the picker from `label`'s button and walks down the folders named.
  async function walkTo(label, names) {
    await clickButton(label);
    await waitFor(`return document.querySelectorAll(".folder-list button").length === 4`, "the root folders");
    for (const name of names) {
      await driver.eval(`
        Array.from(document.querySelectorAll(".folder-list button")).find((b) => b.querySelector("strong").textContent === ${js(name)}).click();
        return true;`);
      await waitText("#drive-folder-title", name);
      await waitFor(`return !document.querySelector(".folder-loading")`, `the folders of ${name}`);
    }
  }

  test("the gallery buttons wait for the album's folder sync, and the first click once enabled publishes", async () => {
    const { saved } = await draftWithFolder("Önce eşitleme");
    await googleBehaviour({ photoListingDelayMs: 4000 });
    await useIzmir("Klasörü yeniden eşitle");
    await waitText(".folder-toolbar .primary-button", "Eşitleniyor…");
    assert.equal(await buttonState("Tümünü hazırla"), "disabled");
    // "Tümünü hazırla" is clicked the first moment it is enabled: while the
    // sync's run still held the album, that click would be refused.
    await driver.eval(`
      const tryClick = () => {
        const button = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Tümünü hazırla");
        if (!button || button.disabled || window.__clicked) return;
        window.__clicked = true;
        button.click();
      };
      new MutationObserver(tryClick).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      tryClick();
      return true;`);
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the picker to close on the sync's success", 30000);
    await waitFor(`return window.__clicked === true`, "the click once the buttons are enabled", 30000);
    await waitFor(`return !!document.querySelector(".share-link-card") || !!document.querySelector(".error-banner")`, "the publish to end", 60000);
    assert.equal(await text(".error-banner"), null);
    assert.deepEqual(await saved(), { status: "active", sync_status: "ready" });
  });

  test("with the picker closed, the gallery buttons stay disabled until the sync has ended; nothing is prepared meanwhile", async () => {
    const { saved, rows } = await draftWithFolder("Eşitleme sürerken");
    // The picker is closed while the sync waits on a slow listing.
    await googleBehaviour({ photoListingDelayMs: 4000 });
    await useIzmir("Klasörü yeniden eşitle");
    await waitText(".folder-toolbar .primary-button", "Eşitleniyor…");
    await clickButton("×");
    assert.equal(await buttonState("Tümünü hazırla"), "disabled");
    assert.equal(await buttonState("12 fotoğrafla test et"), "disabled");
    assert.equal(await text(".oauth-notice"), null);
    for (let until = Date.now() + 30000; (await saved()).sync_status !== "ready"; ) {
      assert.ok(Date.now() < until, "the sync did not end");
      await new Promise((r) => setTimeout(r, 200));
    }
    await waitFor(`return Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === "Tümünü hazırla" && !b.disabled)`, "the buttons once the sync has ended");
    // Nothing was prepared and the album is still a draft.
    assert.deepEqual(await saved(), { status: "draft", sync_status: "ready" });
    assert.ok((await rows()).every((r) => r.preview_path === null));
  });

  test("a folder sync started while the album's publish runs is refused with the publish's text", async () => {
    const { saved, rows } = await draftWithFolder("Önce yayın");
    // The album is still a draft while the publish waits on slow downloads,
    // so the folder can be chosen again meanwhile.
    await googleBehaviour({ mediaDelayMs: 3000 });
    await clickButton("Tümünü hazırla");
    await waitText(".oauth-notice strong", "Fotoğraflar optimize ediliyor");
    const before = (await rows()).map((r) => r.drive_file_id);
    await useIzmir("Klasörü yeniden eşitle");
    await waitText(".form-message.error", "Bu albümün galeri hazırlığı zaten sürüyor. Bitmesini bekleyin.");
    assert.equal(await text(".folder-toolbar .primary-button"), "Bu klasörü kullan");
    await clickButton("×");
    await googleBehaviour({ mediaDelayMs: 0 });
    await waitFor(`return !!document.querySelector(".share-link-card")`, "the publish to end", 60000);
    assert.equal(await text(".error-banner"), null);
    assert.deepEqual(await saved(), { status: "active", sync_status: "ready" });
    // The rows the publish prepared are the album's rows, each with its preview.
    const after = await rows();
    assert.deepEqual(after.map((r) => r.drive_file_id), before);
    assert.ok(after.every((r) => r.preview_path !== null), "every photo has its preview");
  });

  test("a picker left open while the album is published replaces none of its photos afterwards", async () => {
    const { saved } = await draftWithFolder("Açık kalan seçici");
    // The picker is opened while the publish runs (the album is still a
    // draft then) and stays open until the album is active.
    await googleBehaviour({ mediaDelayMs: 2000 });
    await clickButton("Tümünü hazırla");
    await waitText(".oauth-notice strong", "Fotoğraflar optimize ediliyor");
    await walkToIzmir("Klasörü yeniden eşitle");
    await googleBehaviour({ mediaDelayMs: 0 });
    await waitFor(`return document.querySelector(".topbar .album-status")?.className === "album-status active"`, "the publish to end", 60000);
    assert.ok(await text(".desktop-modal"), "the picker is still open");
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent("Açık kalan seçici")}&select=id`);
    const photoRows = () => select(user, "photos", `album_id=eq.${id}&select=id,drive_file_id,preview_path&order=sort_order.asc`);
    const before = await photoRows();
    assert.equal(before.length, 3);
    assert.ok(before.every((r) => r.preview_path !== null));

    await clickButton("Bu klasörü kullan");
    await waitText(
      ".form-message.error",
      "Aktif albümün fotoğraf kaynağı kilitli. Müşteri seçimi başladıktan sonra fotoğraf listesi değiştirilmez.",
    );
    assert.equal(await text(".folder-toolbar .primary-button"), "Bu klasörü kullan");
    await clickButton("×");
    // The photos the gallery shows, with their previews, and the album as it was.
    assert.deepEqual(await photoRows(), before);
    assert.deepEqual(await saved(), { status: "active", sync_status: "ready" });
    assert.ok(await text(".share-link-card"));
  });

  test("a failed listing and an empty folder are reported in the picker", async () => {
    await googleBehaviour({ reset: true });
    await driver.eval(`document.querySelector(".back-button")?.click(); return true`);
    await waitFor(`return !!document.querySelector(".top-action")`, "the album list");
    await driver.eval(`document.querySelector(".top-action").click(); return true`);
    await waitFor(`return !!document.querySelector(".create-album-card")`, "the new-album dialog");
    await fill("input[name=title]", "Boş");
    await driver.eval(`document.querySelector(".dialog-actions .primary-button").click(); return true`);
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the dialog to close");
    await openAlbum("Boş");
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent("Boş")}&select=id`);
    await clickButton("Drive klasörü seç");
    await waitFor(`return document.querySelectorAll(".folder-list button").length === 4`, "the root folders");

    // Drive refuses the next listing: its text, the new heading, the old list.
    await googleBehaviour({ failFolderListings: true });
    await driver.eval(`
      Array.from(document.querySelectorAll(".folder-list button")).find((b) => b.querySelector("strong").textContent === "Müşteriler").click();
      return true;`);
    await waitFor(`return !!document.querySelector(".form-message.error")`, "the listing's failure");
    assert.match(await text(".form-message.error"), /^Google Drive listesi alınamadı: .*500/);
    assert.equal(await text("#drive-folder-title"), "Müşteriler");
    assert.deepEqual(await texts(".folder-list button strong"), ["Boş Klasör", "IŞIK Stüdyo", "Müşteriler", "Toplu Arşiv"]);
    assert.equal(await text(".folder-empty"), null);
    await googleBehaviour({ reset: true });
    await clickButton("← Geri");
    await waitText("#drive-folder-title", "Fotoğraf klasörünü seç");
    await waitFor(`return !document.querySelector(".folder-loading") && !document.querySelector(".form-message")`, "the root again");

    // A folder without JPEG or PNG photos.
    await driver.eval(`
      Array.from(document.querySelectorAll(".folder-list button")).find((b) => b.querySelector("strong").textContent === "Boş Klasör").click();
      return true;`);
    await waitText("#drive-folder-title", "Boş Klasör");
    await waitFor(`return !document.querySelector(".folder-loading")`, "the empty folder");
    await clickButton("Bu klasörü kullan");
    await waitText(".form-message.error", "Bu klasörde JPG veya PNG fotoğraf bulunamadı.");
    assert.equal(await text("#drive-folder-title"), "Boş Klasör");
    const [saved] = await select(user, "albums", `id=eq.${id}&select=sync_status,drive_folder_id`);
    assert.deepEqual(saved, { sync_status: "failed", drive_folder_id: null });
    assert.equal((await select(user, "photos", `album_id=eq.${id}&select=id`)).length, 0);
    await clickButton("×");
  });

  test("a publish that outlasts the session's token still prepares every photo", async (t) => {
    // 28 photos of the large folder synced earlier, in a new draft album.
    const [archive] = await select(user, "albums", `title=eq.${encodeURIComponent("Arşiv")}&select=id,drive_folder_id`);
    const source = await select(
      user,
      "photos",
      `album_id=eq.${archive.id}&select=drive_file_id,filename,base_filename,mime_type,size_bytes,drive_modified_at,sort_order&order=sort_order.asc&sort_order=lt.28`,
    );
    assert.equal(source.length, 28);
    const [{ id }] = await insertAs(user, "albums", [
      { owner_id: user.id, title: "Uzun Yayın", customer_name: null, selection_limit: null, selection_deadline: null, status: "draft", sync_status: "ready", drive_folder_id: archive.drive_folder_id },
    ]);
    await insertAs(user, "photos", source.map((row) => ({ ...row, album_id: id })));

    // Tokens that live 10 s from the next sign-in on, and downloads slow
    // enough that the four parallel jobs need about 15 s for the 28.
    stackConfig("jwt-expiry", 10);
    try {
      await googleBehaviour({ reset: true });
      await googleBehaviour({ mediaDelayMs: 1500 });
      await driver.eval(`document.querySelector(".back-button")?.click(); return true`);
      await waitFor(`return !!document.querySelector(".signout-button")`, "the sign-out button");
      await clickButton("Çıkış yap");
      await signIn();
      await openAlbum("Uzun Yayın");
      const started = Date.now();
      await clickButton("Tümünü hazırla");
      assert.equal(await text(".oauth-notice strong"), "Fotoğraflar optimize ediliyor");
      // Half-way the link slows down for a while: a part sized from the
      // faster pace outlives its token, storage refuses its late uploads as
      // the hosted server does (400, the code 403 in the body), and those
      // photos are sent again with a fresh token.
      for (let recorded = 0; recorded < 8; ) {
        await new Promise((resolve) => setTimeout(resolve, 200));
        recorded = (await select(user, "photos", `album_id=eq.${id}&preview_path=not.is.null&select=id`)).length;
        assert.ok(Date.now() - started < 60000, "the first parts to be recorded");
      }
      await googleBehaviour({ mediaDelayMs: 6000 });
      await new Promise((resolve) => setTimeout(resolve, 12000));
      await googleBehaviour({ mediaDelayMs: 1500 });
      await waitFor(`return !!document.querySelector(".share-link-card") || !!document.querySelector(".error-banner")`, "the publish to end", 180000);
      t.diagnostic(`28 photos with 10 s tokens published in ${Date.now() - started} ms`);
      assert.equal(await text(".error-banner"), null);
      assert.equal(await text(".share-link-card h2"), "Galeri hazır");
      const [saved] = await select(user, "albums", `id=eq.${id}&select=status,sync_status,share_token_hash`);
      assert.deepEqual({ status: saved.status, sync_status: saved.sync_status }, { status: "active", sync_status: "ready" });
      const rows = await select(user, "photos", `album_id=eq.${id}&select=drive_file_id,preview_path&order=sort_order.asc`);
      assert.deepEqual(
        rows.filter((r) => r.preview_path !== `${saved.share_token_hash}/previews/${r.drive_file_id}.jpg`).map((r) => r.drive_file_id),
        [],
        "photos left without their preview",
      );
      for (const row of rows) assert.equal(await objectStatus(row.preview_path), 200, row.preview_path);
    } finally {
      stackConfig("jwt-expiry", 3600);
      await googleBehaviour({ reset: true });
    }
  });
  // Last: the window is killed and started again on the same web data.
  test("a sync cut off by a killed window is not shown running after a restart, and is synced again before publishing", async () => {
    const title = "Yarıda kalan";
    await draftWithFolder(title);
    const [{ id }] = await select(user, "albums", `title=eq.${encodeURIComponent(title)}&select=id`);
    const state = async () => (await select(user, "albums", `id=eq.${id}&select=status,sync_status,drive_folder_id`))[0];
    const count = async () => (await select(user, "photos", `album_id=eq.${id}&select=id`)).length;
    const useArchive = async (label) => {
      await walkTo(label, ["Toplu Arşiv"]);
      await clickButton("Bu klasörü kullan");
    };

    // The second batch of the 1,050 photos waits on a lock this test holds,
    // so the window is killed with the first 500 written.
    const LOCK = 31108;
    adminSql(`
      create function public.e2e_hold_second_batch() returns trigger language plpgsql as $$
      begin
        if new.sort_order = 500 then
          perform pg_advisory_lock_shared(${LOCK});
          perform pg_advisory_unlock_shared(${LOCK});
        end if;
        return new;
      end $$;
      create trigger e2e_hold_second_batch before insert on public.photos
        for each row execute function public.e2e_hold_second_batch();`);
    const lock = await holdAdvisoryLock(LOCK);
    const home = driver.home;
    try {
      await useArchive("Klasörü yeniden eşitle");
      const waiting = `select count(*) from pg_locks where locktype = 'advisory' and not granted`;
      for (let until = Date.now() + 60000; adminSql(waiting) !== "1"; ) {
        assert.ok(Date.now() < until, "the second batch never came");
        await new Promise((r) => setTimeout(r, 100));
      }
      driver.kill();
      assert.equal((await driver.exited).signal, "SIGKILL");
      adminSql(`select pg_cancel_backend(pid) from pg_locks where locktype = 'advisory' and not granted`);
    } finally {
      await lock.release();
      adminSql(`drop trigger e2e_hold_second_batch on public.photos; drop function public.e2e_hold_second_batch();`);
    }
    assert.equal(await count(), 500);
    assert.deepEqual(await state(), { status: "draft", sync_status: "syncing", drive_folder_id: null });

    driver = await startDriver({ home });
    await pageMounted(driver);
    await waitFor(`return !!document.querySelector(".app-shell") || !!document.querySelector(".auth-form")`, "the studio or the sign-in");
    if (!(await driver.eval(`return !!document.querySelector(".app-shell")`))) await signIn();
    await openAlbum(title);
    // Nothing runs any more: not "Eşitleniyor", and the half list is not offered for publishing.
    assert.equal(await text(".album-info-grid div:last-child strong"), "Hata");
    assert.equal(await text(".gallery-publish-card"), null);
    assert.equal(await buttonState("Drive klasörü seç"), "enabled");
    await snapshot("detail-cut-off-sync.png");

    // Synced again, in full: the preparation is offered once more.
    await useArchive("Drive klasörü seç");
    await waitFor(`return !document.querySelector(".desktop-modal")`, "the sync", 120000);
    await waitText(".album-source-card p:not(.kicker)", "1050 fotoğraf albüm kaydına alındı. Dosyaların kendisi Drive'da kalır.");
    assert.equal(await text(".album-info-grid div:last-child strong"), "Hazır");
    assert.ok(await text(".gallery-publish-card"));
    assert.equal(await count(), 1050);
  });
});
