// The gate of the control page against the real agent: login, sign-up, pending with the
// approval arriving, stopped and refused shops, and the agent's messages beside the fields they
// are about, with nothing the owner typed wiped.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");

const { startAll } = require("./lib/fixture");
const { shot } = require("./lib/browser");
const h = require("./lib/page_helpers");

const HINT_LOGIN = "전화번호와 비밀번호로 로그인하세요. 처음이면 가입하세요.";
const HINT_SIGNUP = "처음 실행입니다. 가입 후 중간관리자 승인을 기다립니다.";

let env;
before(async () => { env = await startAll(); });
after(async () => { if (env) await env.close(); });

test("a fresh agent shows the login gate, which does not poll", async () => {
  const page = await env.agent.newPage(env.browser);
  const req = h.trackRequests(page);
  await page.clock.install();
  await page.goto(env.agent.url);
  await h.shown(page, "#loginForm");

  assert.equal(await page.title(), "Pelora");
  assert.equal(await page.getAttribute("html", "lang"), "ko");
  assert.equal(await page.getAttribute("link[rel=icon]", "href"), "/icon.png?v=3");
  assert.equal(await h.text(page, "#gateTitle"), "로그인");
  assert.equal(await h.text(page, "#gateHint"), HINT_LOGIN);
  assert.match(await h.text(page, "#gateVersion"), /^Pelora v\S+$/);
  assert.equal(await h.visible(page, "#signupForm"), false);
  assert.equal(await h.visible(page, "#waitBox"), false);
  assert.equal(await h.visible(page, "#app"), false);
  assert.deepEqual(await page.locator("#gateTabs button.on").allInnerTexts(), ["로그인"]);
  assert.equal(await page.getAttribute("#loginPhone", "placeholder"), "가입한 전화번호");
  const brand = await page.locator(".brand").boundingBox();
  assert.equal(brand.width, 300, "brand panel is 300 px wide in the 800 x 600 window");
  assert.match(await h.text(page, ".brand"), /리뷰 답변,\s*이제 한 곳에서\./);
  await shot(page, "gate-login");

  await page.clock.runFor(30000);
  await page.waitForTimeout(500);
  assert.equal(req.count("/api/session"), 1, "no session poll in the login mode");

  // The tab switches the view only; nothing is sent.
  await page.click("#tabSignup");
  await h.shown(page, "#signupForm");
  assert.equal(await h.visible(page, "#loginForm"), false);
  assert.equal(await h.text(page, "#gateTitle"), "가입");
  assert.equal(await h.text(page, "#gateHint"), HINT_SIGNUP);
  assert.deepEqual(await page.locator("#signupForm .field > span").allInnerTexts(),
    ["사업자번호", "가게 이름", "이름", "전화번호", "비밀번호", "승인코드"]);
  assert.equal(await h.text(page, "#signupBtn"), "가입하고 승인 요청");
  await shot(page, "gate-signup");
  await page.click("#toLogin");
  await h.shown(page, "#loginForm");
  assert.equal(await h.text(page, "#gateHint"), HINT_LOGIN);
  assert.equal(req.all.length, 1, "switching views sends nothing");
  await page.close();
});

test("the gate follows the window size", async () => {
  const page = await env.agent.openPage(env.browser, { width: 1100, height: 760 });
  await h.shown(page, "#loginForm");
  await page.click("#tabSignup");
  const wide = await page.locator(".brand").boundingBox();
  assert.ok(Math.abs(wide.width - 1100 * 0.38) < 2, `brand takes 38 % of a large window, got ${wide.width}`);
  await shot(page, "gate-signup-1100x760");

  await page.setViewportSize({ width: 660, height: 600 });
  assert.equal(await h.visible(page, ".brand"), false, "no brand panel at 680 px and below");
  const two = await page.locator("#signupForm .field").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
  assert.notEqual(two[0], two[1], "two columns of sign-up fields");
  await shot(page, "gate-signup-660x600");

  await page.setViewportSize({ width: 470, height: 700 });
  const one = await page.locator("#signupForm .field").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
  assert.equal(new Set(one).size, 1, "one column at 480 px and below");
  await shot(page, "gate-signup-470x700");
  await page.close();
});

test("failed logins show the agent's message under the form and keep what was typed", async () => {
  env.manager.addShop({ phone: "01022223333", password: "right-pw", status: "승인", shopName: "가게" });
  const page = await env.agent.openPage(env.browser);
  await h.shown(page, "#loginForm");
  await page.fill("#loginPhone", "010-2222-3333");
  await page.fill("#loginPw", "wrong-pw");
  await page.press("#loginPw", "Enter");
  await h.shown(page, "#loginErr");
  assert.equal(await h.text(page, "#loginErr"), "전화번호 또는 비밀번호가 맞지 않습니다.");
  assert.equal(await h.value(page, "#loginPw"), "wrong-pw");
  assert.deepEqual(page.alerts, []);
  assert.equal(await page.isEnabled("#loginBtn"), true);
  assert.equal(await h.visible(page, "#loginForm"), true);
  const sent = env.manager.actions("pos-login").at(-1).body;
  assert.equal(sent.phone, "010-2222-3333", "the phone goes out as typed");
  assert.equal(sent.password, "wrong-pw");
  await page.close();
});

test("sign-up waits for approval and turns into the app within one poll of it", async () => {
  const page = await env.agent.openPage(env.browser);
  const req = h.trackRequests(page);
  await h.shown(page, "#loginForm");
  await page.click("#toSignup");
  await page.fill("#suBizNo", "123-45-67890");
  await page.fill("#suShop", "행복한 치킨 역삼점");
  await page.fill("#suName", "김사장");
  await page.fill("#suPhone", "010-1234-5678");
  await page.fill("#suPw", "secret-pw");
  await page.fill("#suCode", "010-9999-0000");
  await page.click("#signupBtn");
  await h.shown(page, "#waitBox");

  assert.deepEqual(env.manager.actions("pos-signup")[0].body, {
    bizNo: "123-45-67890", shopName: "행복한 치킨 역삼점", ownerName: "김사장", phone: "010-1234-5678",
    password: "secret-pw", approvalCode: "010-9999-0000",
  });
  assert.equal(await h.value(page, "#suPw"), "");
  assert.equal(await h.text(page, "#gateTitle"), "승인 대기");
  assert.equal(await h.text(page, "#gateHint"), "중간관리자 승인을 기다리고 있습니다.");
  assert.equal(await h.text(page, "#waitText"), "승인되면 이 화면이 저절로 바뀝니다.");
  // Who approves, how to reach them, and that the page checks by itself.
  assert.equal(await h.text(page, "#waitWho"),
    "승인은 중간관리자 010-9999-0000(가입할 때 넣은 승인코드의 번호)가 합니다. 승인이 늦어지면 이 번호로 연락하세요.");
  assert.match(await h.text(page, "#waitChecked"), /^8초마다 저절로 확인합니다 · 마지막 확인 \d\d:\d\d:\d\d$/);
  assert.equal(await h.visible(page, "#waitCheckBtn"), true);
  assert.equal(await h.visible(page, "#gateTabs"), false);
  assert.equal(await h.visible(page, "#signupForm"), false);
  const dot = await page.locator("#waitDot").evaluate((e) => { const s = getComputedStyle(e); return [s.animationName, s.backgroundColor]; });
  assert.deepEqual(dot, ["pulse", "rgb(245, 158, 11)"], "amber pulsing dot");
  await shot(page, "gate-pending");

  // The manager approves; the agent learns it on a status ask, which a page poll starts.
  env.manager.setStatus("01012345678", "승인");
  env.manager.shop("01012345678").shopName = "행복한 치킨 역삼점";
  await h.shown(page, "#app", 60000);
  const shownAt = Date.now();
  const learned = env.manager.actions("pos-status").find((r) => r.reply.posStatus === "승인");
  assert.ok(learned, "the agent asked the manager");
  assert.ok(shownAt - learned.at < 8000, `app shell within one poll of the approval reaching the agent (${shownAt - learned.at} ms)`);

  // Polls came every 8 s while waiting.
  const polls = req.all.filter((r) => r.path === "/api/session").map((r) => r.at);
  assert.ok(polls.length >= 3, "the pending page polled");
  for (let i = 2; i < polls.length; i++) {
    const gap = polls[i] - polls[i - 1];
    assert.ok(gap > 7000 && gap < 10000, `poll gap ${gap} ms`);
  }

  await h.shown(page, "#alertBoard .col-none");
  assert.equal(await h.text(page, "#shopName"), "행복한 치킨 역삼점");
  assert.equal(await h.text(page, "#badge"), "승인됨");
  assert.match(await page.getAttribute("#badge", "class"), /\bok\b/);
  assert.equal(await h.text(page, "#appVersion"), await h.text(page, "#gateVersion"));
  assert.equal(await h.text(page, "#platList"), "등록된 플랫폼이 없습니다.");
  assert.equal(await h.visible(page, "#gate"), false);
  assert.equal(await h.text(page, ".foot"), "배달앱 아이디·비밀번호는 이 PC에 암호화해 둡니다. 관리자페이지에서 이 PC의 읽기를 끈 때만 암호화해 보냅니다.");
  await shot(page, "app-new-shop");
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a stopped shop sees the red dot and keeps polling", async () => {
  const other = await startAll();
  try {
    other.manager.addShop({ phone: "01077778888", password: "pw-7777", status: "중지", shopName: "중지된 가게" });
    const page = await other.agent.newPage(other.browser);
    const req = h.trackRequests(page);
    await page.clock.install();
    await page.goto(other.agent.url);
    await h.shown(page, "#loginForm");
    await page.fill("#loginPhone", "01077778888");
    await page.fill("#loginPw", "pw-7777");
    await page.click("#loginBtn");
    await h.shown(page, "#waitBox");
    assert.equal(await h.text(page, "#gateTitle"), "사용 중지");
    assert.equal(await h.text(page, "#gateHint"), "사용이 중지되었습니다.");
    assert.equal(await h.text(page, "#waitText"), "중간관리자에게 문의하세요.");
    const dot = await page.locator("#waitDot").evaluate((e) => { const s = getComputedStyle(e); return [s.animationName, s.backgroundColor]; });
    assert.deepEqual(dot, ["none", "rgb(220, 38, 38)"], "red, still dot");
    assert.equal(await h.value(page, "#loginPw"), "");
    await shot(page, "gate-stopped");
    await h.onePoll(page, req, false);
    await h.onePoll(page, req, false);
    assert.equal(req.count("/api/session"), 4, "load, after login, two polls");
    await page.close();
  } finally {
    await other.close();
  }
});

test("a refused shop gets the sign-up form back, filled from its profile", async () => {
  const other = await startAll();
  try {
    other.manager.addShop({ phone: "01033334444", password: "pw-3333", status: "거절", shopName: "거절된 가게" });
    const page = await other.agent.newPage(other.browser);
    const req = h.trackRequests(page);
    await page.clock.install();
    await page.goto(other.agent.url);
    await h.shown(page, "#loginForm");
    await page.fill("#loginPhone", "010-3333-4444");
    await page.fill("#loginPw", "pw-3333");
    await page.click("#loginBtn");
    await h.waitFor(async () => (await h.text(page, "#gateHint")) === "가입이 거절되었습니다. 내용을 고쳐 다시 가입하세요.", 10000, "the refusal");
    assert.equal(await h.visible(page, "#signupForm"), true);
    assert.equal(await h.text(page, "#gateTitle"), "가입");
    assert.equal(await h.value(page, "#suShop"), "거절된 가게");
    assert.equal(await h.value(page, "#suPhone"), "01033334444");
    assert.equal(await h.value(page, "#suBizNo"), "");
    await shot(page, "gate-refused");
    const sessions = req.count("/api/session");
    await page.clock.runFor(30000);
    await page.waitForTimeout(500);
    assert.equal(req.count("/api/session"), sessions, "no poll in the sign-up mode");
    await page.close();
  } finally {
    await other.close();
  }
});

test("without the management server the agent's words stand on the page, nothing typed is lost", async () => {
  const other = await startAll({ unreachable: true });
  try {
    const page = await other.agent.openPage(other.browser);
    await h.shown(page, "#loginForm");
    await page.fill("#loginPhone", "01011112222");
    await page.fill("#loginPw", "pw");
    await page.click("#loginBtn");
    await h.shown(page, "#loginErr");
    assert.equal(await h.text(page, "#loginErr"), "관리자페이지에 연결하지 못했습니다.");
    await page.click("#tabSignup");
    await page.fill("#suPhone", "01011112222");
    await page.fill("#suPw", "pw");
    // Empty fields are named beside each, before anything is sent.
    await page.click("#signupBtn");
    await h.shown(page, "#suBizNoErr");
    assert.deepEqual(await page.locator("#signupForm .field-err").allInnerTexts(),
      ["사업자번호를 입력하세요.", "가게 이름을 입력하세요.", "이름을 입력하세요.", "", "", "승인코드(중간관리자 전화번호)를 입력하세요."]);
    assert.equal(other.manager.actions("pos-signup").length, 0);
    await page.fill("#suBizNo", "1234567890");
    await page.fill("#suShop", "가게");
    await page.fill("#suName", "김사장");
    await page.fill("#suCode", "01099990000");
    await page.click("#signupBtn");
    await h.waitFor(async () => (await h.text(page, "#signupErr")) === "관리자페이지에 연결하지 못했습니다.", 15000, "the error");
    assert.deepEqual(await page.locator("#signupForm .field-err").allInnerTexts(), ["", "", "", "", "", ""]);
    assert.equal(await h.value(page, "#suPw"), "pw", "the password stays after a server error");
    assert.equal(await h.value(page, "#suPhone"), "01011112222", "other fields keep their text");
    assert.equal(await page.isEnabled("#signupBtn"), true);
    assert.deepEqual(page.alerts, []);
    await page.close();
  } finally {
    await other.close();
  }
});
