// The page's own rules for replies the agent gives rarely or never, checked by answering some
// API requests in the browser while the real agent serves the page.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");

const { startAll } = require("./lib/fixture");
const { openPage, shot } = require("./lib/browser");
const h = require("./lib/page_helpers");

let env;
before(async () => { env = await startAll(); });
after(async () => { if (env) await env.close(); });

const json = (body) => ({ status: 200, contentType: "application/json; charset=utf-8", body: JSON.stringify(body) });

async function readyPage(accounts, alerts) {
  const page = await openPage(env.browser);
  const state = { accounts, alerts };
  await page.route("**/api/session", (r) => r.fulfill(json({ mode: "ready", version: "2.0.1" })));
  await page.route("**/api/platform-accounts", (r) => r.fulfill(json({ status: "ok", accounts: state.accounts })));
  await page.route("**/api/settings", (r) => r.fulfill(json({ config: { personaCode: "", reply: { personaCode: "ogul", goodbyeBaemin: "안녕히" } } })));
  await page.route("**/api/alerts", (r) => r.fulfill(json(typeof state.alerts === "function" ? state.alerts() : { status: "ok", alerts: state.alerts })));
  page.state = state;
  await page.clock.install();
  return page;
}

test("a session reply without a mode shows the login form", async () => {
  const page = await openPage(env.browser);
  await page.route("**/api/session", (r) => r.fulfill(json({ version: "2.0.1" })));
  await page.goto(env.agent.url);
  await h.shown(page, "#loginForm");
  assert.equal(await h.text(page, "#gateTitle"), "로그인");
  assert.equal(await h.text(page, "#gateVersion"), "Pelora 포스 v2.0.1");
  await page.close();
});

test("an unknown mode waits like pending; a first refresh that fails says why", async () => {
  const page = await openPage(env.browser);
  await page.route("**/api/session", (r) => r.fulfill(json({ mode: "something" })));
  await page.goto(env.agent.url);
  await h.shown(page, "#waitBox");
  assert.equal(await h.text(page, "#gateTitle"), "포스 가입");
  assert.equal(await h.text(page, "#gateVersion"), "");
  await page.close();

  const broken = await openPage(env.browser);
  await broken.route("**/api/session", (r) => r.fulfill({ status: 404, contentType: "text/plain", body: "404 page not found" }));
  await broken.goto(env.agent.url);
  await h.waitFor(() => broken.alerts.length > 0, 10000, "an alert box");
  assert.ok(broken.alerts[0].length > 0);
  await broken.close();
});

test("account rows: which entries show, and the words for link states", async () => {
  const page = await readyPage([
    { platform: "baemin", id: "a", passwordSet: true, link: "이상한값" },
    { platform: "coupangeats", id: "", passwordSet: false, link: "연동확인" },
    { platform: "yogiyo", id: "", passwordSet: true, link: "연동불가", row: "" },
  ], []);
  await page.goto(env.agent.url);
  await h.shown(page, "#platList .acct");
  const rows = () => page.locator("#platList .acct").evaluateAll((els) => els.map((e) => e.textContent));
  assert.deepEqual(await rows(), ["배달의민족연동대기 ›", "요기요계정재입력 ›"]);
  assert.equal(await h.text(page, "#shopName"), "가게");
  assert.equal(await h.value(page, "#replyPersona"), "ogul", "the reply's persona when the config has none");
  assert.equal(await h.value(page, "#replyGoodbyeBaemin"), "안녕히");

  page.state.accounts = [
    { platform: "baemin", id: "a", passwordSet: true, link: "연동불가", row: "연동완료" },
    { platform: "coupangeats", id: "c", passwordSet: false, link: "계정재입력" },
    { platform: "yogiyo", id: "y", passwordSet: false, link: "확인" },
  ];
  await page.clock.runFor(8000);
  await h.waitFor(async () => (await rows())[0] === "배달의민족확인 ›", 10000, "the rows to change");
  assert.deepEqual(await rows(), ["배달의민족확인 ›", "쿠팡이츠계정재입력 ›", "요기요확인 ›"]);
  await page.close();
});

test("alert previews limit the stars and a failed alert load keeps the board", async () => {
  let fail = false;
  const page = await readyPage([], () => fail ? { status: "error", message: "알림을 읽지 못했습니다." } : {
    status: "ok",
    alerts: [
      { platform: "baemin", rating: 7, author: "강**", kind: "low", createdAt: "2025-05-04" },
      { platform: "coupangeats", rating: 0, kind: "low" },
      { platform: "yogiyo", rating: -2, kind: "low", author: "윤**" },
    ],
  });
  await page.goto(env.agent.url);
  await h.shown(page, "#alertBoard .col-low");
  const previews = () => page.locator("#alertBoard .preview").evaluateAll((els) => els.map((e) => e.textContent));
  assert.deepEqual(await previews(), ["2025-05-04 ★★★★★ 강**", "", " 윤**"]);
  await shot(page, "app-alert-edges");

  fail = true;
  const alertsBefore = page.alerts.length;
  await page.clock.runFor(8000);
  await page.waitForTimeout(800);
  assert.deepEqual(await previews(), ["2025-05-04 ★★★★★ 강**", "", " 윤**"]);
  assert.equal(page.alerts.length, alertsBefore, "background failures are not shown");
  await page.close();
});

test("before approval the account dialog does not open", async () => {
  const page = await openPage(env.browser);
  await page.route("**/api/session", (r) => r.fulfill(json({ mode: "pending", message: "중간관리자 승인을 기다리고 있습니다." })));
  await page.goto(env.agent.url);
  await h.shown(page, "#waitBox");
  const msg = await h.alertAfter(page, () => page.evaluate(() => openPlatPick()));
  assert.equal(msg, "중간관리자 승인 후 입력할 수 있습니다.");
  assert.equal(await h.visible(page, "#platModal"), false);
  await page.close();
});
