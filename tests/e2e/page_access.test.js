// Who can use the control page of the real agent: a browser let in through the one-time address
// the agent opened, and nobody else; and no other page, from another loopback port either, can
// show it in a frame and lay a decoy over its buttons.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");

const { startAll } = require("./lib/fixture");
const { freePort } = require("./lib/agent");
const { openPage, shot } = require("./lib/browser");
const h = require("./lib/page_helpers");

const NOT_LET_IN = "Pelora 창에서 연 화면에서만 쓸 수 있습니다. Pelora 창에서 다시 열어 주세요.";
const FRAMED = "Pelora 화면은 다른 화면 안에서 열 수 없습니다.";

const API = [
  ["GET", "/api/session"], ["POST", "/api/signup"], ["POST", "/api/pos-login"], ["GET", "/api/settings"],
  ["POST", "/api/settings"], ["GET", "/api/platform-accounts"], ["POST", "/api/platform-accounts"],
  ["DELETE", "/api/platform-accounts"], ["GET", "/api/alerts"], ["GET", "/api/reviews"], ["POST", "/api/replies"],
];

let env;
before(async () => { env = await startAll(); });
after(async () => { if (env) await env.close(); });

// A page of another site on this computer (another loopback port: the same site for cookies)
// that frames the control page, nearly transparent, over a decoy button.
async function framingSite(target) {
  const port = await freePort();
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><meta charset="utf-8"><title>이벤트</title>
<button id="decoy" style="position:absolute;left:0;top:0;width:800px;height:600px;font-size:40px">쿠폰 받기</button>
<iframe id="victim" src="${target}" style="position:absolute;left:0;top:0;width:800px;height:600px;border:0;opacity:.01;z-index:2"></iframe>`);
  });
  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

// The frame of the page `page` that was meant to show the control page.
const victim = (page) => page.frames().find((f) => f !== page.mainFrame());

// Clicks over the decoy where the gate's buttons are, as an owner fooled by it would.
async function clickAround(page) {
  for (const [x, y] of [[400, 300], [560, 330], [560, 400], [600, 450], [150, 300]]) await page.mouse.click(x, y);
}

test("a page on another loopback port cannot frame the control page, and nothing is sent", async () => {
  const site = await framingSite(env.agent.url);
  try {
    const page = await env.agent.newPage(env.browser);
    const req = h.trackRequests(page);
    const answers = [];
    page.on("response", (r) => { if (r.url() === env.agent.url) answers.push(r.headers()); });
    await page.goto(site.url);
    await page.waitForTimeout(1500);
    await clickAround(page);
    await page.waitForTimeout(1000);
    await shot(page, "access-framed");

    const frame = victim(page);
    assert.ok(frame, "the frame is there");
    const shown = await frame.evaluate(() => document.getElementById("gate") !== null).catch(() => false);
    assert.deepEqual(req.all.map((r) => `${r.method} ${r.path}`), [], "the framed page sent nothing to the API");
    assert.equal(shown, false, "the control page is not shown inside the frame");
    assert.equal(answers.length, 1, "the browser asked for the page once");
    assert.equal(answers[0]["x-frame-options"], "DENY");
    assert.match(answers[0]["content-security-policy"], /frame-ancestors 'none'/);
    await page.close();
  } finally {
    await site.close();
  }
});

// Should a browser ignore the headers, the page itself does nothing inside a frame.
test("inside a frame the page shows one sentence and does nothing", async () => {
  const site = await framingSite(env.agent.url);
  try {
    const page = await env.agent.newPage(env.browser);
    const req = h.trackRequests(page);
    // The control page as served, less the headers that keep it out of frames.
    await page.route(env.agent.url, async (route) => {
      const res = await route.fetch();
      const headers = Object.fromEntries(Object.entries(res.headers())
        .filter(([k]) => k !== "x-frame-options" && k !== "content-security-policy"));
      await route.fulfill({ response: res, headers });
    });
    await page.goto(site.url);
    await h.waitFor(async () => victim(page) && (await victim(page).evaluate(() => document.body.innerText)) === FRAMED,
      10000, "the sentence in the frame");
    await clickAround(page);
    await page.waitForTimeout(1000);
    assert.equal(await victim(page).evaluate(() => document.querySelectorAll("button, input").length), 0);
    assert.deepEqual(req.all, [], "nothing was sent to the API");
    await page.close();
  } finally {
    await site.close();
  }
});

// Another program or user of this PC reaches the port but not the API.
test("a local client without the secret is refused on every API route", async () => {
  env.manager.requests.length = 0;
  for (const [method, route] of API) {
    const res = await fetch(env.agent.url + route.slice(1), {
      method,
      headers: method === "GET" ? {} : { "Content-Type": "application/json" },
      body: method === "GET" ? undefined : JSON.stringify({ phone: "01012345678", password: "pw", platform: "baemin", id: "x" }),
    });
    assert.equal(res.status, 403, `${method} ${route}`);
    assert.deepEqual(await res.json(), { status: "error", message: NOT_LET_IN }, `${method} ${route}`);
  }
  assert.deepEqual(env.manager.requests, [], "nothing reached the management server");
  const page = await fetch(env.agent.url);
  assert.equal(page.status, 403);
  assert.match(await page.text(), /Pelora 창에서 열어 주세요/);
  // Let in, the same requests are answered.
  assert.equal((await env.agent.fetch("/api/session")).status, 200);
});

test("the one-time address lets one browser in, with a strict HttpOnly session cookie", async () => {
  const own = await startAll();
  try {
    const entry = own.agent.entry;
    assert.match(entry, new RegExp(`^${own.agent.url}open\\?once=[0-9a-f]{64}$`));
    // Without a window the default browser gets the one-time address; the owner is told the page's own.
    const told = `Pelora\n창을 열지 못해 기본 브라우저에서 엽니다.\n${own.agent.url}\n`;
    await h.waitFor(() => own.agent.stderr === told, 5000, "the message on standard error");
    const first = await openPage(own.browser, entry);
    assert.equal(first.url(), own.agent.url, "the address leads on to the page");
    await h.shown(first, "#loginForm");
    const cookies = await first.context().cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].name, "pelora_access");
    assert.match(cookies[0].value, /^[0-9a-f]{64}$/);
    assert.deepEqual([cookies[0].path, cookies[0].httpOnly, cookies[0].sameSite, cookies[0].expires, cookies[0].secure],
      ["/", true, "Strict", -1, false]);
    assert.equal(await first.evaluate(() => document.cookie), "", "the page's script cannot read it");

    // Opened a second time, in another browser: refused, with the page that says where to open Pelora.
    const second = await openPage(own.browser, null, { width: 1280, height: 720 });
    await second.goto(entry);
    assert.equal(second.url(), entry);
    assert.equal(await h.text(second, "h1"), "Pelora 창에서 열어 주세요");
    assert.deepEqual(await second.context().cookies(), []);
    const api = await second.evaluate(async () => (await fetch("/api/session")).status);
    assert.equal(api, 403);
    await shot(second, "access-not-let-in-1280");

    // Its button has the running agent open a fresh one-time address in the default browser.
    const before = own.agent.opened.length;
    await second.click("#again");
    await h.waitFor(async () => (await h.text(second, "#note")).length > 0, 5000, "the note");
    assert.equal(await h.text(second, "#note"), "Pelora가 기본 브라우저에 화면을 새로 열었습니다.");
    assert.equal(own.agent.opened.length, before + 1);
    const fresh = own.agent.opened[before];
    assert.match(fresh, /open\?once=[0-9a-f]{64}$/);
    assert.notEqual(fresh, entry);
    await second.goto(fresh);
    await h.shown(second, "#loginForm");
    await first.close();
    await second.close();

    const narrow = await openPage(own.browser, own.agent.url, { width: 390, height: 780 });
    await shot(narrow, "access-not-let-in-390");
    await narrow.close();
  } finally {
    await own.close();
  }
});
