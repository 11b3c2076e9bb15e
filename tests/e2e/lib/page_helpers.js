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

module.exports = { text, visible, value, shown, trackRequests, onePoll, alertAfter, waitFor };
