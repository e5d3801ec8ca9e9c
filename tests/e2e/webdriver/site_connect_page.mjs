// The user's side of connecting in the browser: opens the connect address the program handed to
// the browser, signed in on the site, and prints "digits NNNN" once the page shows them. A line
// "confirm" on the standard input presses Confirm and prints "confirmed" when the page says so;
// the end of the input closes the browser.
//
// Usage: node site_connect_page.mjs <address or page> <lumora_session cookie> <site URL>
// A page (a path) is the one the program writes to forward the browser to the address.
import { chromium } from "playwright-core";
import readline from "node:readline";
import { pathToFileURL } from "node:url";

const [given, session, site] = process.argv.slice(2);
const address = given.startsWith("/") ? pathToFileURL(given).href : given;
const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
try {
  const context = await browser.newContext();
  await context.addCookies([{ name: "lumora_session", value: session, url: new URL(site).origin }]);
  const page = await context.newPage();
  await page.goto(address);
  await page.locator("#confirm").waitFor({ state: "visible", timeout: 20000 });
  await page.locator("#digits").filter({ hasText: /^\d{4}$/ }).waitFor({ timeout: 20000 });
  console.log("digits " + (await page.locator("#digits").textContent()));
  const input = readline.createInterface({ input: process.stdin });
  for await (const line of input) {
    if (line.trim() !== "confirm") continue;
    await page.locator("#confirm").click();
    await page.locator("#status", { hasText: /Connected|Готово/ }).waitFor({ timeout: 20000 });
    console.log("confirmed");
  }
} catch (error) {
  console.log("error " + String(error).split("\n")[0]);
} finally {
  await browser.close();
}
