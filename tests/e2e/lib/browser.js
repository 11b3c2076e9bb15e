// Debian's Chromium driven through playwright-core; nothing is downloaded.
"use strict";

const { chromium } = require("playwright-core");
const { ARTIFACTS, artifact } = require("./artifacts");

async function launch() {
  return chromium.launch({
    executablePath: process.env.PELORA_TEST_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--headless=new", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run", "--password-store=basic"],
  });
}

// A page of the given size whose alert boxes are accepted and remembered in page.alerts.
async function openPage(browser, url, size) {
  const context = await browser.newContext({ viewport: size || { width: 800, height: 600 }, locale: "ko-KR" });
  const page = await context.newPage();
  page.alerts = [];
  page.errors = [];
  page.on("dialog", (d) => { page.alerts.push(d.message()); d.accept().catch(() => {}); });
  page.on("pageerror", (e) => page.errors.push(e.message));
  if (url) await page.goto(url);
  return page;
}

async function shot(page, name) {
  const file = artifact(name + ".png");
  await page.screenshot({ path: file });
  return file;
}

module.exports = { launch, openPage, shot, ARTIFACTS };
