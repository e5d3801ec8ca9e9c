// The connect page: shows the four digits of the link in the address fragment and, once the
// signed-in user confirms, wraps the account's data key for the link in this browser. The link's
// secret stays here: only the wrapped key is sent to the site.
import { LINK } from "/assets/link-constants.js";

const TEXTS = {
  en: {
    title: "Connect a computer",
    intro: "A computer asks to join your Lumora account:",
    hint: "Check that the program shows the same four digits.",
    emailLabel: "Sign in with your e-mail address",
    signIn: "Sign in",
    signedInAs: "Signed in as ",
    confirm: "Connect",
    confirmed: "Connected. You can return to the program.",
    badLink: "This link is not valid. Press Connect in the program again.",
    failed: "Could not confirm: ",
  },
  ru: {
    title: "Подключение компьютера",
    intro: "Компьютер просит доступ к вашему аккаунту Lumora:",
    hint: "Проверьте, что программа показывает те же четыре цифры.",
    emailLabel: "Войдите по адресу электронной почты",
    signIn: "Войти",
    signedInAs: "Вы вошли как ",
    confirm: "Подключить",
    confirmed: "Готово. Можно вернуться в программу.",
    badLink: "Ссылка недействительна. Нажмите «Подключить» в программе ещё раз.",
    failed: "Не удалось подтвердить: ",
  },
};

const lang = location.pathname.startsWith("/ru/") ? "ru" : "en";
const t = TEXTS[lang];
const $ = (id) => document.getElementById(id);
const utf8 = (text) => new TextEncoder().encode(text);

function readFragment(hash) {
  const values = {};
  for (const part of hash.replace(/^#/, "").split("&")) {
    const eq = part.indexOf("=");
    if (eq > 0) values[part.slice(0, eq)] = decodeURIComponent(part.slice(eq + 1));
  }
  return values;
}

function base64(bytes) {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

function base64UrlBytes(text) {
  if (!/^[A-Za-z0-9_-]+$/.test(text)) throw new Error("bad secret");
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(standard + "=".repeat((4 - (standard.length % 4)) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export async function linkDigits(code) {
  const digest = await crypto.subtle.digest("SHA-256", utf8(LINK.digitsPrefix + code));
  const number = new DataView(digest).getUint32(0, false);
  return String(number % 10000).padStart(4, "0");
}

export async function wrapDataKey(dataKeyBase64, secret, code) {
  const ikm = base64UrlBytes(secret);
  if (ikm.length !== 32) throw new Error("bad secret");
  const material = await crypto.subtle.importKey("raw", ikm, "HKDF", false, ["deriveKey"]);
  const key = await crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: utf8(LINK.wrapSalt), info: utf8(code) },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt"],
  );
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: utf8(LINK.deviceLabel + LINK.separator + code), tagLength: 128 },
    key,
    utf8(dataKeyBase64),
  );
  return "enc1:" + base64(nonce) + "." + base64(new Uint8Array(sealed));
}

async function api(method, path, body) {
  const response = await fetch(path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    credentials: "same-origin",
  });
  let json = null;
  try {
    json = await response.json();
  } catch {
    json = null;
  }
  return { status: response.status, json };
}

function showStatus(text, isError) {
  $("status").textContent = text;
  $("status").className = isError ? "error" : "";
}

async function showAccount() {
  const me = await api("GET", "/api/me");
  const signedIn = me.status === 200;
  $("sign-in").hidden = signedIn;
  $("account").hidden = !signedIn;
  $("confirm").hidden = !signedIn;
  if (signedIn) $("account").textContent = t.signedInAs + me.json.email;
}

async function main() {
  document.documentElement.lang = lang;
  $("title").textContent = t.title;
  $("intro").textContent = t.intro;
  $("hint").textContent = t.hint;
  $("email-label").textContent = t.emailLabel;
  $("sign-in-button").textContent = t.signIn;
  $("confirm").textContent = t.confirm;

  let link;
  try {
    link = readFragment(location.hash);
  } catch {
    link = {};
  }
  const { c: code, s: secret, n: name } = link;
  if (!/^[0-9a-f]{32}$/.test(code || "") || !/^[A-Za-z0-9_-]{43}$/.test(secret || "")) {
    showStatus(t.badLink, true);
    return;
  }
  // The secret must not stay in the address bar or the history once it has been read.
  history.replaceState(null, "", location.pathname);
  $("device-name").textContent = name || "";
  $("digits").textContent = await linkDigits(code);

  $("sign-in").addEventListener("submit", async (event) => {
    event.preventDefault();
    const reply = await api("POST", "/api/dev/login", { email: $("email").value });
    if (reply.status !== 200) showStatus(t.failed + (reply.json?.error ?? reply.status), true);
    await showAccount();
  });

  $("confirm").addEventListener("click", async () => {
    $("confirm").disabled = true;
    try {
      const account = await api("GET", "/api/me/key");
      if (account.status !== 200) throw new Error(account.json?.error ?? String(account.status));
      const wrappedKey = await wrapDataKey(account.json.key, secret, code);
      const reply = await api("POST", "/api/devices/confirm", { code, name: name || "", wrappedKey });
      if (reply.status !== 200) throw new Error(reply.json?.error ?? String(reply.status));
      showStatus(t.confirmed, false);
    } catch (error) {
      $("confirm").disabled = false;
      showStatus(t.failed + error.message, true);
    }
  });

  await showAccount();
}

main();
