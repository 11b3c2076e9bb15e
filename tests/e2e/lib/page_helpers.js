// Small readers of the control page's state for the browser tests.
"use strict";

const { waitFor } = require("./agent");

const text = (page, sel) => page.locator(sel).innerText();
const visible = (page, sel) => page.locator(sel).isVisible();
const value = (page, sel) => page.locator(sel).inputValue();

// Waits until the element is shown.
const shown = (page, sel, timeout) => page.locator(sel).first().waitFor({ state: "visible", timeout: timeout || 10000 });

// Requests the page sent to the agent, by path ("/api/session" …), counted from the start.
function trackRequests(page) {
  const seen = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith("/api/")) seen.push({ method: r.method(), path: u.pathname, at: Date.now(), body: r.postData() });
  });
  return {
    all: seen,
    count: (path, method) => seen.filter((s) => s.path === path && (!method || s.method === method)).length,
  };
}

// Runs the page's fake clock past one 8-second poll and waits for the refresh it starts
// (the session request and, in "ready", the alerts request that ends it).
async function onePoll(page, requests, ready) {
  const before = requests.count(ready ? "/api/alerts" : "/api/session");
  await page.clock.runFor(8000);
  await waitFor(() => requests.count(ready ? "/api/alerts" : "/api/session") > before, 15000, "a polled refresh");
  await page.waitForTimeout(300);
}

async function alertAfter(page, action) {
  const before = page.alerts.length;
  await action();
  await waitFor(() => page.alerts.length > before, 15000, "an alert box");
  return page.alerts[page.alerts.length - 1];
}

// Enters a Yogiyo account ({id, password}) through the page's own dialog and waits until the
// agent's first read of it, which comes at once, is over (the next is two hours away).
async function enterYogiyoAndRead(env, page, account) {
  await page.click("#platAddBtn");
  await page.click('#platPickList button[data-platform="yogiyo"]');
  await page.fill("#platYogiyoId", account.id);
  await page.fill("#platYogiyoPw", account.password);
  await page.click("#platLinkBtn");
  await shown(page, '#platList .acct[data-platform="yogiyo"]');
  await waitFor(async () => {
    const r = await (await env.agent.fetch("/api/reviews")).json();
    const yg = (r.platforms || []).find((p) => p.platform === "yogiyo");
    return yg && yg.result === "read" && !(await (await env.agent.fetch("/api/reading")).json()).running;
  }, 120000, "the new account's first read");
}

module.exports = { text, visible, value, shown, trackRequests, onePoll, alertAfter, waitFor, enterYogiyoAndRead };
