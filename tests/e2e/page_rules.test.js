// The page's own rules for replies the agent gives rarely or never, checked by answering some
// API requests in the browser while the real agent serves the page.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");

const { startAll } = require("./lib/fixture");
const { shot } = require("./lib/browser");
const h = require("./lib/page_helpers");

let env;
before(async () => { env = await startAll(); });
after(async () => { if (env) await env.close(); });

const json = (body) => ({ status: 200, contentType: "application/json; charset=utf-8", body: JSON.stringify(body) });

async function readyPage(accounts, alerts) {
  const page = await env.agent.newPage(env.browser);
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
  const page = await env.agent.newPage(env.browser);
  await page.route("**/api/session", (r) => r.fulfill(json({ version: "2.0.1" })));
  await page.goto(env.agent.url);
  await h.shown(page, "#loginForm");
  assert.equal(await h.text(page, "#gateTitle"), "로그인");
  assert.equal(await h.text(page, "#gateVersion"), "Pelora v2.0.1");
  await page.close();
});

test("an unknown mode waits like pending; a first refresh that fails says why", async () => {
  const page = await env.agent.newPage(env.browser);
  await page.route("**/api/session", (r) => r.fulfill(json({ mode: "something" })));
  await page.goto(env.agent.url);
  await h.shown(page, "#waitBox");
  assert.equal(await h.text(page, "#gateTitle"), "가입");
  assert.equal(await h.text(page, "#gateVersion"), "");
  await page.close();

  const broken = await env.agent.newPage(env.browser);
  await broken.route("**/api/session", (r) => r.fulfill({ status: 404, contentType: "text/plain", body: "404 page not found" }));
  await broken.goto(env.agent.url);
  await h.waitFor(async () => (await h.text(broken, "#loginErr")).startsWith("Pelora에 연결하지 못했습니다."), 10000, "the words");
  assert.deepEqual(broken.alerts, []);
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
  const page = await env.agent.newPage(env.browser);
  await page.route("**/api/session", (r) => r.fulfill(json({ mode: "pending", message: "중간관리자 승인을 기다리고 있습니다." })));
  await page.goto(env.agent.url);
  await h.shown(page, "#waitBox");
  const msg = await h.alertAfter(page, () => page.evaluate(() => openPlatPick()));
  assert.equal(msg, "중간관리자 승인 후 입력할 수 있습니다.");
  assert.equal(await h.visible(page, "#platModal"), false);
  await page.close();
});

// Holds the page's POST to the path until release() is called; counts the POSTs.
async function holdPosts(page, path, reply) {
  const held = { count: 0, bodies: [], waiting: [] };
  held.release = () => { for (const go of held.waiting.splice(0)) go(); };
  await page.route("**" + path, async (r) => {
    if (r.request().method() !== "POST") return r.fallback();
    held.count++;
    const body = JSON.parse(r.request().postData() || "{}");
    held.bodies.push(body);
    await new Promise((ok) => held.waiting.push(ok));
    await r.fulfill(json(reply(body)));
  });
  return held;
}

test("Enter in the password field while a link is being saved sends it once", async () => {
  const page = await readyPage([], []);
  const held = await holdPosts(page, "/api/platform-accounts", () => ({
    status: "ok", sent: true, message: "이 PC에 암호화해 저장했고 관리자페이지로 보냈습니다.",
    accounts: [{ platform: "baemin", id: "bm", passwordSet: true, link: "연동대기" }],
  }));
  await page.goto(env.agent.url);
  await h.shown(page, "#app");
  await page.click("#platAddBtn");
  await page.click('#platPickList button:has-text("배달의민족")');
  await page.fill("#platBaeminId", "bm");
  await page.fill("#platBaeminPw", "bm-pass");
  await page.press("#platBaeminPw", "Enter");
  await h.waitFor(() => held.count === 1, 5000, "the first save");
  await page.press("#platBaeminPw", "Enter");
  await page.waitForTimeout(500);
  assert.equal(held.count, 1, "one save while the first is on its way");
  held.release();
  await page.locator("#platModal").waitFor({ state: "hidden" });
  assert.deepEqual(held.bodies, [{ platform: "baemin", id: "bm", password: "bm-pass" }]);
  assert.deepEqual(page.alerts, []);
  await page.close();
});

test("greetings typed while a save is on its way stay unsaved edits", async () => {
  const page = await readyPage([], []);
  const req = h.trackRequests(page);
  const held = await holdPosts(page, "/api/settings", (b) => ({ status: "ok", personaCode: b.personaCode, reply: b }));
  await page.goto(env.agent.url);
  await h.shown(page, "#app");
  await h.waitFor(async () => (await h.value(page, "#replyGoodbyeBaemin")) === "안녕히", 5000, "the settings");
  await page.click("#goodbyeRow");
  await page.fill("#replyGoodbyeBaemin", "첫 인사");
  await page.click("#replySaveBtn");
  await h.waitFor(() => held.count === 1, 5000, "the save");
  await page.fill("#replyGoodbyeBaemin", "고친 인사");
  await page.evaluate(() => document.activeElement.blur());
  held.release();
  await h.waitFor(() => page.isEnabled("#replySaveBtn"), 5000, "the save to end");
  assert.equal(await h.value(page, "#replyGoodbyeBaemin"), "고친 인사", "the answer does not replace later typing");
  assert.equal(await h.visible(page, "#replySaved"), false, "not told saved: the later edit is not");

  const gets = req.count("/api/settings", "GET");
  await h.onePoll(page, req, true);
  assert.equal(req.count("/api/settings", "GET"), gets, "the card still holds unsaved edits");
  assert.equal(await h.value(page, "#replyGoodbyeBaemin"), "고친 인사");

  await page.click("#replySaveBtn");
  await h.waitFor(() => held.count === 2, 5000, "the second save");
  held.release();
  await h.shown(page, "#replySaved");
  assert.equal(held.bodies[1].goodbyeBaemin, "고친 인사");
  await h.onePoll(page, req, true);
  assert.equal(req.count("/api/settings", "GET"), gets + 1, "saved: the refresh loads the settings again");
  await page.close();
});
