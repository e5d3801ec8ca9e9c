// The connect page in Debian's chromium: it shows the digits the program computes for the link
// code, and its confirmation gives the program a wrapped key that opens with the link's secret,
// which itself never reaches the server. Runs inside test_session --stand-in, which starts the
// stand-in of the site and hands over its address and keys.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes, webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const sourceDir = process.env.LUMORA_SOURCE_DIR;
const siteUrl = process.env.LUMORA_SITE_URL;
const adminToken = process.env.LUMORA_DEVSERVER_ADMIN_TOKEN;

// The constants as the program compiles them.
function linkConstants() {
  const header = readFileSync(path.join(sourceDir, "src/account/link_constants.h"), "utf8");
  const value = (name) => {
    const match = header.match(new RegExp(`${name}\\s*=\\s*"([^"]*)"`));
    assert.ok(match, `${name} in link_constants.h`);
    return match[1];
  };
  return {
    digitsPrefix: value("kLinkDigitsPrefix"),
    wrapSalt: value("kLinkWrapSalt"),
    deviceLabel: value("kDeviceLabel"),
    separator: value("kAssociatedDataSeparator"),
  };
}
const LINK = linkConstants();

function expectedDigits(code) {
  const digest = createHash("sha256").update(LINK.digitsPrefix + code).digest();
  return String(digest.readUInt32BE(0) % 10000).padStart(4, "0");
}

// The device name as the program writes it into the connect address.
function encodeName(name) {
  let out = "";
  for (const byte of Buffer.from(name, "utf8")) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~]/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

async function unwrapDataKey(wrapped, secret, code) {
  assert.match(wrapped, /^enc1:[A-Za-z0-9+/]{16}\.[A-Za-z0-9+/=]+$/);
  const [nonceText, sealedText] = wrapped.slice(5).split(".");
  const enc = new TextEncoder();
  const material = await webcrypto.subtle.importKey("raw", Buffer.from(secret, "base64url"), "HKDF", false, [
    "deriveKey",
  ]);
  const key = await webcrypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: enc.encode(LINK.wrapSalt), info: enc.encode(code) },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
  const plain = await webcrypto.subtle.decrypt(
    {
      name: "AES-GCM",
      iv: Buffer.from(nonceText, "base64"),
      additionalData: enc.encode(LINK.deviceLabel + LINK.separator + code),
    },
    key,
    Buffer.from(sealedText, "base64"),
  );
  return new TextDecoder().decode(plain);
}

let browser;

async function call(method, route, body, headers = {}) {
  const response = await fetch(siteUrl + route, {
    method,
    headers: { ...(body === undefined ? {} : { "Content-Type": "application/json" }), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {}
  return { status: response.status, json, text };
}
const admin = (method, route, body) => call(method, route, body, { "X-Admin-Token": adminToken });

async function signedInPage(user) {
  const context = await browser.newContext();
  await context.addCookies([{ name: "lumora_session", value: user.siteSession, url: siteUrl }]);
  return context.newPage();
}

function newLink() {
  return { code: randomBytes(16).toString("hex"), secret: randomBytes(32).toString("base64url") };
}

before(async () => {
  assert.ok(siteUrl && adminToken, "run inside test_session --stand-in");
  const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
});

after(async () => {
  await browser?.close();
});

test("confirming on the page lets the program claim a key that opens with its secret", async () => {
  await admin("POST", "/admin/reset");
  const dataKey = randomBytes(32).toString("base64");
  const user = (await admin("POST", "/admin/users", { email: "ann@example.com", key: dataKey })).json;
  const { code, secret } = newLink();
  const name = "Ann's PC ж";
  const page = await signedInPage(user);
  await page.goto(`${siteUrl}/en/connect#c=${code}&s=${secret}&n=${encodeName(name)}`);

  await page.locator("#confirm").waitFor({ state: "visible" });
  // The program's window tells the user to press the button by this name.
  assert.equal(await page.locator("#confirm").textContent(), "Connect");
  assert.equal(await page.locator("#digits").textContent(), expectedDigits(code));
  assert.equal(await page.locator("#device-name").textContent(), name);
  assert.equal(await page.locator("#account").textContent(), "Signed in as ann@example.com");
  assert.ok(!page.url().includes("#"), "the fragment with the secret is gone from the address");

  const claim = () => call("POST", "/api/devices/claim", { code, deviceId: "0a1b2c3d", platform: "linux" });
  assert.equal((await claim()).status, 202);
  await page.locator("#confirm").click();
  await page.locator("#status", { hasText: "Connected" }).waitFor();

  const claimed = await claim();
  assert.equal(claimed.status, 200);
  assert.equal(claimed.json.status, "ok");
  assert.equal(typeof claimed.json.tokenHash, "string");
  assert.equal(await unwrapDataKey(claimed.json.wrappedKey, secret, code), dataKey);

  // The digits the site's own code computes for the link agree as well.
  const links = (await admin("GET", "/admin/links")).json;
  assert.equal(links.find((link) => link.code === code).digits, expectedDigits(code));
  const log = (await admin("GET", "/admin/log")).text;
  assert.ok(!log.includes(secret), "the secret never reached the server");
  await page.context().close();
});

test("digits agree with the program's computation for a table of codes", async () => {
  await admin("POST", "/admin/reset");
  const user = (await admin("POST", "/admin/users", { email: "ann@example.com" })).json;
  const { code, secret } = newLink();
  const page = await signedInPage(user);
  await page.goto(`${siteUrl}/en/connect#c=${code}&s=${secret}&n=PC`);
  await page.locator("#digits").filter({ hasText: /^\d{4}$/ }).waitFor();
  const codes = ["00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff"];
  for (let i = 0; i < 30; i++) codes.push(randomBytes(16).toString("hex"));
  const shown = await page.evaluate(async (all) => {
    const module = await import("/assets/connect.js");
    return Promise.all(all.map((one) => module.linkDigits(one)));
  }, codes);
  assert.deepEqual(shown, codes.map(expectedDigits));
  await page.context().close();
});

test("a visitor signs in on the Russian page before confirming", async () => {
  await admin("POST", "/admin/reset");
  const { code, secret } = newLink();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${siteUrl}/ru/connect#c=${code}&s=${secret}&n=PC`);
  await page.locator("#sign-in").waitFor({ state: "visible" });
  assert.equal(await page.locator("#title").textContent(), "Подключение компьютера");
  assert.equal(await page.locator("#confirm").isVisible(), false);
  await page.locator("#email").fill("new@example.com");
  await page.locator("#sign-in-button").click();
  await page.locator("#confirm").waitFor({ state: "visible" });
  assert.equal(await page.locator("#confirm").textContent(), "Подключить");
  await page.locator("#confirm").click();
  await page.locator("#status", { hasText: "Готово" }).waitFor();
  const link = (await admin("GET", "/admin/links")).json.find((one) => one.code === code);
  assert.ok(link.confirmed_at);
  await context.close();
});

test("a malformed link shows an error and offers nothing to confirm", async () => {
  const user = (await admin("POST", "/admin/users", { email: "bad-link@example.com" })).json;
  const page = await signedInPage(user);
  await page.goto(`${siteUrl}/en/connect#c=xyz&s=short&n=PC`);
  await page.locator("#status", { hasText: "not valid" }).waitFor();
  assert.equal(await page.locator("#confirm").isVisible(), false);
  assert.equal(await page.locator("#digits").textContent(), "");
  await page.context().close();
});

test("a key wrapped by the admin confirmation opens with the secret too", async () => {
  await admin("POST", "/admin/reset");
  const dataKey = randomBytes(32).toString("base64");
  const user = (await admin("POST", "/admin/users", { email: "ann@example.com", key: dataKey })).json;
  const { code, secret } = newLink();
  const confirmed = await admin("POST", "/admin/links/confirm", { userId: user.id, code, secret });
  assert.equal(confirmed.status, 200);
  const claimed = await call("POST", "/api/devices/claim", { code, deviceId: "0a1b2c3d", platform: "linux" });
  assert.equal(claimed.status, 200);
  assert.equal(await unwrapDataKey(claimed.json.wrappedKey, secret, code), dataKey);
});
