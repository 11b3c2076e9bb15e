// The management server's web console in Chromium against the real server (SQLite, or
// PostgreSQL with PELORA_CONSOLE_DB=postgres): sign-in and its throttling, approving and
// refusing from a phone, the shop list's filters, the detail page and its actions, what one
// middle manager may not do to another's shops, CSRF, the admin page and the audit log, and
// the ends of a session.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");

const { ConsoleServer, SEED } = require("./lib/console_server");
const { launch, openPage, shot } = require("./lib/browser");
const h = require("./lib/page_helpers");

const PHONE = { width: 390, height: 844 };
const PC = { width: 1280, height: 860 };
const WRONG = "전화번호 또는 비밀번호가 맞지 않습니다.";
const AGAIN = "로그인이 끝났습니다. 다시 로그인하세요.";
const NO_SHOP = "가게가 없습니다.";
const CSRF = "보안 확인이 맞지 않습니다. 페이지를 새로 고친 뒤 다시 시도하세요.";
const S = SEED.shops;
const tag = process.env.PELORA_CONSOLE_DB === "postgres" ? "-pg" : "";

let server, browser;
before(async () => {
  server = await new ConsoleServer().start();
  browser = await launch();
});
after(async () => {
  if (browser) await browser.close().catch(() => {});
  if (server) await server.stop();
});

async function signIn(page, who, expectOk = true) {
  if (!page.url().includes("/console/")) await page.goto(server.url);
  await h.shown(page, "#signInForm");
  await page.fill("#signInPhone", who.phone);
  await page.fill("#signInPassword", who.password);
  await page.click("#signInButton");
  if (expectOk) await h.shown(page, "#app");
}

async function newPage(size) {
  const page = await openPage(browser, null, size || PC);
  await page.goto(server.url);
  return page;
}

// A request from inside the page, as its script would send it; `csrf` false leaves the token out.
async function api(page, action, body, opts) {
  return page.evaluate(async ({ action, body, opts }) => {
    const q = new URLSearchParams({ action, ...(opts.params || {}) });
    const headers = {};
    if (body) {
      headers["Content-Type"] = "application/json";
      if (opts.csrf !== false) {
        const me = await (await fetch("api?action=me")).json();
        headers["X-CSRF-Token"] = opts.token || me.csrf;
      }
    }
    const r = await fetch("api?" + q, { method: body ? "POST" : "GET", headers, body: body ? JSON.stringify(body) : undefined });
    return { status: r.status, body: await r.json() };
  }, { action, body: body || null, opts: opts || {} });
}

// Waits until the page shown is the one for the address now in the bar, not the one before it
// (hashchange comes after the address changes).
const drawnForAddress = (page) => page.waitForFunction(() => document.querySelector("main").dataset.shown === location.hash);

async function shopRows(page) {
  await drawnForAddress(page);
  await h.shown(page, "#shopTable, main .empty");
  return page.locator("#shopTable tbody tr").evaluateAll((rows) => rows.map((r) => r.dataset.phone));
}

async function go(page, hash, ready) {
  await page.evaluate((hash) => {
    // The same address again is drawn again too, as a click on its link would.
    if (location.hash === hash) window.dispatchEvent(new HashChangeEvent("hashchange"));
    else location.hash = hash;
  }, hash);
  if (ready) {
    await drawnForAddress(page);
    await h.shown(page, ready);
  }
}

test("sign-in refuses wrong passwords and lets a middle manager in, on a phone", async () => {
  const page = await newPage(PHONE);
  await h.shown(page, "#signInForm");
  assert.equal(await page.title(), "Pelora 관리자페이지");
  assert.equal(await page.getAttribute("html", "lang"), "ko");
  await shot(page, "console-signin" + tag);

  await signIn(page, { phone: SEED.a.phone, password: "not-the-password" }, false);
  await page.waitForFunction(() => document.getElementById("signInMessage").textContent !== "");
  assert.equal(await h.text(page, "#signInMessage"), WRONG);
  // A middle manager without a password cannot sign in at all.
  await signIn(page, { phone: SEED.noPassword.phone, password: "anything-at-all" }, false);
  await page.waitForFunction(() => document.getElementById("signInMessage").textContent !== "");
  assert.equal(await h.text(page, "#signInMessage"), WRONG);

  await signIn(page, { phone: "010-5555-6666", password: SEED.a.password });
  assert.match(page.url(), /#\/wait$/);
  await h.shown(page, "#waitList");
  assert.equal(await h.text(page, "#waitBadge"), "3");
  assert.match(await h.text(page, "#whoName"), /김중간 \(중간관리자\)/);
  assert.equal(await h.visible(page, "#adminLink"), false);
  // Newest first, another manager's sign-up nowhere.
  assert.deepEqual(await page.locator("#waitList article").evaluateAll((a) => a.map((x) => x.dataset.phone)),
    [S.wait3, S.wait2, S.wait1]);
  const first = await h.text(page, "#waitList article >> nth=0");
  for (const part of ["바다횟집", "사업자번호", "대표자", "010-1234-0003", "신청"]) assert.ok(first.includes(part), part);
  await shot(page, "console-wait-phone" + tag);

  // Weight and first paint of a fresh load on the phone viewport.
  const fresh = await openPage(browser, null, PHONE);
  await fresh.goto(server.url, { waitUntil: "load" });
  await h.shown(fresh, "#signInForm");
  const m = await fresh.evaluate(async () => {
    const fcp = await new Promise((ok) => new PerformanceObserver((list) => {
      const p = list.getEntries().find((e) => e.name === "first-contentful-paint");
      if (p) ok(p.startTime);
    }).observe({ type: "paint", buffered: true }));
    const res = performance.getEntriesByType("resource").filter((r) => /console\.(js|css)$/.test(r.name));
    const nav = performance.getEntriesByType("navigation")[0];
    return { fcp, bytes: res.reduce((n, r) => n + r.decodedBodySize, nav.decodedBodySize) };
  });
  console.log(`console page weight (HTML+JS+CSS): ${m.bytes} bytes; first contentful paint on ${PHONE.width}x${PHONE.height}: ${m.fcp && m.fcp.toFixed(0)} ms`);
  assert.ok(m.fcp > 0);
  await fresh.context().close();
  await page.context().close();
});

test("a middle manager approves and refuses sign-ups from a phone", async () => {
  const page = await newPage(PHONE);
  await signIn(page, SEED.a);
  await h.shown(page, "#waitList");
  await page.click(`#waitList article[data-phone="${S.wait3}"] button.approve`);
  await page.waitForFunction(() => document.querySelectorAll("#waitList article").length === 2);
  assert.equal(await h.text(page, "#notice"), "바다횟집: 승인했습니다.");
  assert.equal(await h.text(page, "#waitBadge"), "2");

  const card = `#waitList article[data-phone="${S.wait2}"]`;
  await page.click(`${card} button.refuse`);
  await page.click(`${card} .inline-form button`);  // no reason yet
  await page.waitForFunction(() => document.getElementById("notice").classList.contains("error"));
  assert.equal(await h.text(page, "#notice"), "거절 사유를 입력하세요.");
  await page.fill(`${card} input.reason`, "사업자번호가 가게와 맞지 않음");
  await shot(page, "console-refuse-phone" + tag);
  await page.click(`${card} .inline-form button`);
  await page.waitForFunction(() => document.querySelectorAll("#waitList article").length === 1);
  assert.equal(await h.text(page, "#waitBadge"), "1");

  // Both are on record, with the reason.
  await go(page, "#/shop/" + S.wait2, "#shopHead");
  assert.match(await h.text(page, "#shopHead"), /거절/);
  assert.match(await h.text(page, "main"), /대기 → 거절: 사업자번호가 가게와 맞지 않음/);
  await go(page, "#/shop/" + S.wait3);
  await page.waitForFunction(() => document.title.startsWith("바다횟집"));
  assert.match(await h.text(page, "main"), /대기 → 승인/);
  await page.context().close();
});

test("the shop list is paged and filters by name, phone, status and 읽기 멈춤", async () => {
  const page = await newPage(PC);
  await signIn(page, SEED.a);
  await go(page, "#/shops");
  let rows = await shopRows(page);
  assert.equal(rows.length, 50);
  assert.deepEqual(rows.slice(0, 3), [S.wait3, S.wait2, S.wait1], "newest sign-up first");
  assert.ok(!rows.includes(S.other) && !rows.includes(S.otherWait));
  await shot(page, "console-shops-pc" + tag);
  await page.click("#nextPage");
  await page.waitForFunction(() => location.hash.includes("after="));
  const rest = await shopRows(page);
  assert.equal(rest.length, 10, "60 shops of this manager in all");
  assert.ok(rest.every((p) => !rows.includes(p)));

  await go(page, "#/shops");
  await shopRows(page);
  await page.fill("#shopSearch", "행복");
  await page.press("#shopSearch", "Enter");
  await page.waitForFunction(() => document.querySelectorAll("#shopTable tbody tr").length === 1);
  const happy = await h.text(page, "#shopTable tbody tr");
  for (const part of ["행복분식", "승인", "켜짐", "배민 확인", "요기요 계정재입력 (아이디·비밀번호)", "읽음 1시간 전"])
    assert.ok(happy.includes(part), `${part} in ${happy}`);
  assert.deepEqual(await page.locator("#shopTable tbody tr td").evaluateAll((t) => t.slice(4, 6).map((x) => x.textContent)), ["4", "1"]);

  const cases = [
    { q: "2340001", want: [S.wait1] },
    { q: "남의가게", want: [] },
    { status: "중지", want: [S.stopped] },
    { unread: true, want: [S.never, S.late] },
    { q: "늦잠", unread: true, want: [S.late] },
  ];
  for (const c of cases) {
    const p = new URLSearchParams();
    if (c.q) p.set("q", c.q);
    if (c.status) p.set("status", c.status);
    if (c.unread) p.set("unread", "1");
    await go(page, "#/shops?" + p);
    await page.waitForFunction((n) => n === 0 ? !!document.querySelector("main .empty") : document.querySelectorAll("#shopTable tbody tr").length === n, c.want.length);
    assert.deepEqual(c.want.length ? await shopRows(page) : [], c.want, JSON.stringify(c));
  }
  // The filters drive the address, and the address the filters.
  await go(page, "#/shops");
  await shopRows(page);
  await page.check("#shopUnread");
  await page.waitForFunction(() => location.hash === "#/shops?unread=1");
  await page.waitForFunction(() => document.querySelectorAll("#shopTable .flag").length === 2);
  assert.equal(await page.isChecked("#shopUnread"), true);
  await shot(page, "console-shops-unread-pc" + tag);

  const phone = await newPage(PHONE);
  await signIn(phone, SEED.a);
  await go(phone, "#/shops?q=%ED%96%89%EB%B3%B5");
  await phone.waitForFunction(() => document.querySelectorAll("#shopTable tbody tr").length === 1);
  await shot(phone, "console-shops-phone" + tag);
  await phone.context().close();
  await page.context().close();
});

test("a slow answer for a page already left does not cover the page after it", async () => {
  const page = await newPage(PC);
  await signIn(page, SEED.a);
  await go(page, "#/shops", "#shopTable");
  // The waiting list answers late; the shop list asked for after it answers first.
  let released;
  const slow = new Promise((r) => { released = r; });
  await page.route((u) => u.search.includes("action=shops") && u.search.includes("status="), async (route) => {
    await slow;
    await route.continue();
  });
  await go(page, "#/wait");
  await go(page, "#/shops", "#shopTable");
  const late = page.waitForResponse((r) => r.url().includes("status="));
  released();
  await late;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.ok(await h.visible(page, "#shopTable"), "the shop list is still shown");
  assert.equal(await page.title(), "가게 · Pelora");
  await page.context().close();
});

test("the detail page shows reviews, replies, alerts and reads, and its actions work", async () => {
  const page = await newPage(PC);
  await signIn(page, SEED.a);
  await go(page, "#/shop/" + S.happy, "#shopHead");
  assert.equal(await page.locator("#reviews .review").count(), 4);
  // Three replies came with the shop; the server wrote the fourth when it started.
  assert.equal(await page.locator("#reviews .reply").count(), 4);
  const reviews = await h.text(page, "#reviews");
  for (const part of ["떡볶이가 다 식어서 왔어요", "낮은 별점 알림", "사장님만 보기 알림", "음식이 식어서 도착해 정말 죄송합니다", "순대가 쫄깃해요"])
    assert.ok(reviews.includes(part), part);
  const main = await h.text(page, "main");
  assert.match(main, /읽기 기록[\s\S]*배민\s+확인[\s\S]*/);
  assert.match(main, /요기요\s+계정재입력 \(아이디·비밀번호\)\s+사장님이 계정을 다시 입력하면/);
  assert.equal(await page.locator("#refuseBtn").count(), 0, "an approved shop is stopped, not refused");
  // Saved times in local time, as every other time on the page.
  assert.doesNotMatch(await h.text(page, "#readHistory"), /\dT\d|Z\b/);
  await shot(page, "console-detail-pc" + tag);

  // A platform that was not read says why and when the PC tries again.
  await go(page, "#/shop/" + S.late, "#shopHead");
  assert.match(await h.text(page, "#readHistory"),
    /요기요\s+확인 · 읽기 실패: 리뷰 화면을 찾지 못했습니다\s+다시 시도 \d{4}-\d\d-\d\d \d\d:\d\d/);
  await shot(page, "console-detail-failed-read" + tag);
  // Each platform shop under the login, with its counts and how its latest read went; a shop
  // the login no longer holds is said so.
  const shops = await h.text(page, "#platformShops");
  for (const want of [/배민\s+늦잠치킨 본점 · 번호 14522306\s+1건 \(낮은 별점 1건\)\s+\d{4}-\d\d-\d\d \d\d:\d\d \(\d+시간 전\)\s+모두 읽음 1\/1건/,
    /새벽떡볶이 · 번호 14522308\s+0건 \(낮은 별점 0건\)\s+-\s+읽기 실패: 배달앱 사이트가 응답하지 않았습니다/,
    /야식분식 · 번호 14522309\s+0건 \(낮은 별점 0건\)\s+-\s+사장님이 읽기에서 뺀 가게입니다/,
    /늦잠족발 · 번호 14522307\s+0건 \(낮은 별점 0건\)\s+\d{4}-[^]*계정에서 빠진 가게/])
    assert.match(shops, want);
  assert.match(await h.text(page, "#reviews"), /배민 · 늦잠치킨 본점 · 야식왕/);
  const small = await newPage(PHONE);
  await signIn(small, SEED.a);
  await go(small, "#/shop/" + S.late, "#platformShops");
  await small.locator("#platformShops").scrollIntoViewIfNeeded();
  await shot(small, "console-detail-platform-shops-phone" + tag);
  await small.context().close();
  await go(page, "#/shop/" + S.happy, "#shopHead");

  await page.click("#readingBtn");
  await page.waitForFunction(() => document.getElementById("readingBtn").textContent === "읽기 켜기");
  assert.match(await h.text(page, "#shopHead"), /PC 읽기\s*꺼짐/);
  await page.click("#readingBtn");
  await page.waitForFunction(() => document.getElementById("readingBtn").textContent === "읽기 끄기");
  await page.click("#stopBtn");
  await page.waitForFunction(() => !document.getElementById("stopBtn") && !!document.getElementById("approveBtn"));
  assert.match(await h.text(page, "#shopHead"), /중지/);
  await page.click("#approveBtn");
  await page.waitForFunction(() => !document.getElementById("approveBtn"));

  // 삭제 wants the shop's phone typed again.
  await go(page, "#/shop/" + S.refused, "#shopHead");
  await page.click("#deleteBtn");
  await page.fill("#deleteConfirm", "010-1234-9999");
  await page.click("#deleteConfirmButton");
  await page.waitForFunction(() => document.getElementById("notice").classList.contains("error"));
  assert.equal(await h.text(page, "#notice"), "확인을 위해 가게 전화번호를 똑같이 입력하세요.");
  assert.equal((await api(page, "shop", null, { params: { phone: S.refused } })).status, 200);
  await page.fill("#deleteConfirm", "010-1234-0013");
  await page.click("#deleteConfirmButton");
  await page.waitForFunction(() => location.hash === "#/shops");
  assert.equal((await api(page, "shop", null, { params: { phone: S.refused } })).status, 404);

  const phone = await newPage(PHONE);
  await signIn(phone, SEED.a);
  await go(phone, "#/shop/" + S.happy, "#shopHead");
  await shot(phone, "console-detail-phone" + tag);
  await phone.context().close();
  await page.context().close();
});

test("the shop page draws itself again every 30 s, not while a form on it is open", async () => {
  const page = await openPage(browser, null, PC);
  await page.clock.install();
  await page.goto(server.url);
  await signIn(page, SEED.a);
  await go(page, "#/shop/" + S.happy, "#shopHead");
  let asked = 0;
  page.on("request", (r) => { if (new URL(r.url()).searchParams.get("action") === "shop") asked++; });
  await page.clock.runFor(31000);
  await h.waitFor(() => asked === 1, 5000, "the page to ask again");
  await drawnForAddress(page);
  await page.click("#deleteBtn");
  await page.clock.runFor(31000);
  await page.waitForTimeout(300);
  assert.equal(asked, 1, "no refresh while the delete form is open");
  await page.context().close();
});

test("a middle manager can neither see nor act on another manager's shops", async () => {
  const page = await newPage(PC);
  await signIn(page, SEED.a);
  for (const shop of [S.other, S.otherWait]) {
    const seen = await api(page, "shop", null, { params: { phone: shop } });
    assert.deepEqual([seen.status, seen.body.message], [404, NO_SHOP], "shop " + shop);
    const actions = [
      ["approve", {}], ["refuse", { reason: "남의 가게" }], ["stop", {}], ["reading", { on: "0" }], ["delete", { confirm: shop }],
    ];
    for (const [action, extra] of actions) {
      const r = await api(page, action, { phone: shop, ...extra });
      assert.deepEqual([r.status, r.body.message], [404, NO_SHOP], `${action} ${shop}`);
    }
  }
  // Lists never reach them, not even when asked for the other manager.
  for (const params of [{ q: "남의" }, { manager: SEED.b.phone }, { status: "대기", manager: SEED.b.phone }]) {
    const r = await api(page, "shops", null, { params });
    assert.equal(r.status, 200);
    assert.ok(r.body.shops.every((s) => s.phone.startsWith("0101234")), JSON.stringify(params));
    assert.ok(r.body.shops.every((s) => !("managerPhone" in s)));
  }
  // The admin's requests are refused.
  for (const action of ["managers", "admins", "audit"]) assert.equal((await api(page, action)).status, 403, action);
  for (const [action, body] of [["manager-add", { phone: "01012121212", name: "몰래" }], ["manager-disable", { phone: SEED.b.phone, disabled: "1" }],
    ["manager-password", { phone: SEED.b.phone, password: "taken-over-1" }]])
    assert.equal((await api(page, action, body)).status, 403, action);
  await go(page, "#/admin");
  await page.waitForFunction(() => location.hash === "#/wait");

  // Untouched, as the admin sees them.
  const admin = await newPage(PC);
  await signIn(admin, SEED.admin);
  const other = (await api(admin, "shop", null, { params: { phone: S.other } })).body.shop;
  const otherWait = (await api(admin, "shop", null, { params: { phone: S.otherWait } })).body.shop;
  assert.deepEqual([other.status, other.reading, otherWait.status], ["승인", true, "대기"]);
  const b = await newPage(PC);
  await signIn(b, SEED.b);  // B's password still works
  await b.context().close();
  await admin.context().close();
  await page.context().close();
});

test("changes without the CSRF token are refused", async () => {
  const page = await newPage(PC);
  await signIn(page, SEED.a);
  for (const opts of [{ csrf: false }, { token: "0".repeat(64) }]) {
    const r = await api(page, "approve", { phone: S.wait1 }, opts);
    assert.deepEqual([r.status, r.body.message], [403, CSRF], JSON.stringify(opts));
    const so = await api(page, "sign-out-all", {}, opts);
    assert.equal(so.status, 403);
  }
  // Reading a change's name is not a change.
  assert.equal((await api(page, "approve", null, { params: { phone: S.wait1 } })).status, 400);
  assert.equal((await api(page, "shop", null, { params: { phone: S.wait1 } })).body.shop.status, "대기");
  assert.equal((await api(page, "me")).body.signedIn, true, "still signed in");

  // A sign-in needs the token of the page it came from.
  const fresh = await openPage(browser, server.url, PC);
  const r = await fresh.evaluate(async (who) => {
    const res = await fetch("api?action=sign-in", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(who) });
    return { status: res.status, body: await res.json() };
  }, { phone: SEED.a.phone, password: SEED.a.password });
  assert.deepEqual([r.status, r.body.message], [403, CSRF]);
  await fresh.context().close();
  await page.context().close();
});

test("sign-ins are throttled like the owners' logins", async () => {
  const page = await newPage(PHONE);
  const messages = [];
  for (let i = 0; i < 6; i++) {
    await page.fill("#signInPhone", SEED.c.phone);
    await page.fill("#signInPassword", "guess-" + i);
    const answered = page.waitForResponse((r) => r.url().includes("action=sign-in"));
    await page.click("#signInButton");
    messages.push({ status: (await answered).status() });
    await page.waitForFunction(() => !document.getElementById("signInButton").disabled);
    messages[i].text = await h.text(page, "#signInMessage");
  }
  assert.deepEqual(messages.slice(0, 5).map((m) => [m.status, m.text]), Array(5).fill([401, WRONG]));
  assert.deepEqual([messages[5].status, messages[5].text], [429, "로그인 시도가 너무 많습니다. 잠시 뒤 다시 시도하세요."]);
  // Now the right password waits too, from this address.
  await signIn(page, SEED.c, false);
  await page.waitForFunction(() => !document.getElementById("signInButton").disabled);
  assert.equal(await h.text(page, "#signInMessage"), "로그인 시도가 너무 많습니다. 잠시 뒤 다시 시도하세요.");
  await shot(page, "console-throttled-phone" + tag);
  await page.context().close();
});

test("signing out everywhere and changing the password end the other sessions", async () => {
  const one = await newPage(PC), two = await newPage(PHONE);
  await signIn(one, SEED.b);
  await signIn(two, SEED.b);
  await one.click("#whoName");
  await one.click("#signOutAll");
  await h.shown(one, "#signInForm");
  assert.equal(await h.text(one, "#signInMessage"), "모든 기기에서 로그아웃했습니다.");
  await go(two, "#/shops");
  await h.shown(two, "#signInForm");
  assert.equal(await h.text(two, "#signInMessage"), AGAIN);

  await signIn(one, SEED.b);
  await signIn(two, SEED.b);
  await go(one, "#/password", "#pwCurrent");
  await one.fill("#pwCurrent", "wrong-current");
  await one.fill("#pwNew", "manager-b-new");
  await one.fill("#pwAgain", "manager-b-new");
  await one.click("main button[type=submit]");
  await one.waitForFunction(() => document.querySelector("main .message").textContent !== "");
  assert.equal(await h.text(one, "main .message"), "지금 비밀번호가 맞지 않습니다.");
  await one.fill("#pwCurrent", SEED.b.password);
  await one.click("main button[type=submit]");
  await one.waitForFunction(() => location.hash === "#/wait");
  assert.match(await h.text(one, "#notice"), /비밀번호를 바꿨습니다/);
  assert.equal((await api(one, "me")).body.signedIn, true, "this session stays");
  await go(two, "#/shops");
  await h.shown(two, "#signInForm");
  assert.equal(await h.text(two, "#signInMessage"), AGAIN);
  await signIn(two, SEED.b, false);
  await two.waitForFunction(() => document.getElementById("signInMessage").textContent !== "");
  assert.equal(await h.text(two, "#signInMessage"), WRONG, "the old password no longer works");
  await signIn(two, { phone: SEED.b.phone, password: "manager-b-new" });
  await one.context().close();
  await two.context().close();
});

test("an admin sees every shop, manages the middle managers and reads the audit log", async () => {
  server.command(["approve", S.wait1]);
  server.command(["reading", S.late, "off"]);
  const page = await newPage(PC);
  await signIn(page, SEED.admin);
  assert.equal(await h.text(page, "#waitBadge"), "1", "B's waiting shop alone is left");
  assert.equal(await h.visible(page, "#adminLink"), true);
  await go(page, "#/shops?q=%EB%82%A8%EC%9D%98");
  await page.waitForFunction(() => document.querySelectorAll("#shopTable tbody tr").length === 1);
  assert.match(await h.text(page, "#shopTable tbody tr"), /이중간/);

  await go(page, "#/admin", "#managerTable");
  assert.equal(await page.locator("#managerTable tbody tr").count(), 4);
  await page.fill("#newManagerPhone", "010-4444-5555");
  await page.fill("#newManagerName", "정중간");
  await page.click("main form.inline-form button[type=submit]");
  await page.waitForFunction(() => document.querySelectorAll("#managerTable tbody tr").length === 5);
  const row = '#managerTable tr[data-phone="01044445555"]';
  assert.match(await h.text(page, row), /정중간[\s\S]*비밀번호 없음/);
  await page.click(`${row} button:has-text("비밀번호 설정")`);
  await page.fill(`${row} input[type=password]`, "new-manager-pw");
  await page.click(`${row} .inline-form button`);
  await page.waitForFunction((sel) => /가능/.test(document.querySelector(sel).textContent), row);

  // The new manager signs in; disabling them ends that session and their sign-ins.
  const them = await newPage(PHONE);
  await signIn(them, { phone: "01044445555", password: "new-manager-pw" });
  await page.click(`${row} button:has-text("사용 중지")`);
  await page.waitForFunction((sel) => /사용 중지/.test(document.querySelector(sel + " td:nth-child(4)").textContent), row);
  await go(them, "#/shops");
  await h.shown(them, "#signInForm");
  await signIn(them, { phone: "01044445555", password: "new-manager-pw" }, false);
  await them.waitForFunction(() => document.getElementById("signInMessage").textContent !== "");
  assert.equal(await h.text(them, "#signInMessage"), WRONG);
  await them.context().close();

  await go(page, "#/admin", "#auditTable");
  const audit = await h.text(page, "#auditTable");
  for (const part of ["서버 명령", "읽기 설정", "010-1234-0011", "중간관리자 등록", "중간관리자 사용 설정", "중간관리자 비밀번호 설정", "127.0.0.1"])
    assert.ok(audit.includes(part), part);
  await shot(page, "console-admin-pc" + tag);
  const phone = await newPage(PHONE);
  await signIn(phone, SEED.admin);
  await go(phone, "#/admin", "#auditTable");
  await shot(phone, "console-admin-phone" + tag);
  await phone.context().close();

  // Every entry has who, what, when and from where.
  let entries = [], before;
  do {
    const r = await api(page, "audit", null, { params: before ? { before } : {} });
    entries = entries.concat(r.body.entries);
    before = r.body.next;
  } while (before);
  assert.ok(entries.every((e) => e.at > 0 && e.action && e.source && (e.actor || e.action === "sign-in-failed")));
  const kinds = new Set(entries.map((e) => e.action));
  for (const k of ["sign-in", "sign-in-failed", "sign-out-all", "password", "approve", "refuse", "stop", "reading", "delete", "manager-add", "manager-password", "manager-disable"])
    assert.ok(kinds.has(k), k);
  const refused = entries.find((e) => e.action === "refuse");
  assert.deepEqual([refused.role, refused.actor, refused.shop, refused.source], ["manager", SEED.a.phone, S.wait2, "127.0.0.1"]);
  const deleted = entries.find((e) => e.action === "delete");
  assert.deepEqual([deleted.role, deleted.shop, deleted.detail], ["manager", S.refused, "거절된집 (거절)"]);
  const command = entries.find((e) => e.role === "command" && e.action === "approve");
  assert.deepEqual([command.shop, command.detail], [S.wait1, "대기 → 승인"]);
  console.log(`audit log rows after the tests: ${entries.length}`);
  await page.context().close();
});

test("every console answer carries the content policy, and the cookies are strict", async () => {
  const targets = [["GET", ""], ["GET", "console.js"], ["GET", "console.css"], ["GET", "api?action=me"], ["GET", "nothing-here"],
    ["POST", "api?action=approve"], ["PUT", "api"]];
  for (const [method, p] of targets) {
    const r = await fetch(server.url + p, { method, redirect: "manual" });
    const csp = r.headers.get("content-security-policy") || "";
    assert.match(csp, /default-src 'none'/, `${method} ${p}`);
    assert.match(csp, /frame-ancestors 'none'/, `${method} ${p}`);
    assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/);
    assert.equal(r.headers.get("x-frame-options"), "DENY");
  }
  const me = await fetch(server.url + "api?action=me", { headers: { "X-Forwarded-Proto": "https" } });
  const cookie = me.headers.get("set-cookie");
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  assert.doesNotMatch(cookie, /Secure/, "an untrusted peer's say does not count");
  // The agent's API is as it was.
  const status = await fetch(server.origin + "/manager/api.php?action=pos-status", { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"phone":"01000000000"}' });
  assert.deepEqual([status.status, await status.json()], [404, { status: "error", message: "가입이 없습니다." }]);
});

test("a page on another site can neither log a shop in nor lock its PC out", async () => {
  // localhost and 127.0.0.1 are different sites to the browser: a page of the one (any page
  // without the console's content policy) posts wrong logins to the other's API, as a page may
  // without asking (text/plain, a form's body).
  const page = await openPage(browser, null, PC);
  await page.goto(server.origin.replace("127.0.0.1", "localhost") + "/manager/api.php");
  const api = server.origin + "/manager/api.php?action=pos-login";
  const wrong = { phone: S.other, password: "wrong-password" };
  const sent = await page.evaluate(async ({ api, wrong }) => {
    const out = [];
    for (let i = 0; i < 7; i++)
      for (const body of [JSON.stringify(wrong), new URLSearchParams(wrong)]) {
        const r = await fetch(api, { method: "POST", mode: "no-cors", body }).catch((e) => ({ type: "failed: " + e.message }));
        out.push(r.type);
      }
    return out;
  }, { api, wrong });
  assert.ok(sent.every((t) => t === "opaque"), sent.join());
  // None of them counted: the shop's PC, from the same address, logs in at once.
  const login = await fetch(api, { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ phone: S.other, password: "owner-password" }) });
  const body = await login.json();
  assert.deepEqual([login.status, body.status], [200, "ok"], JSON.stringify(body));
  await page.close();
});

test("a session ends after its idle time and after its whole life", async () => {
  const short = await new ConsoleServer({ idle: 4, max: 12, trustedProxy: "127.0.0.1" }).start();
  try {
    const page = await openPage(browser, short.url, PC);
    await signIn(page, SEED.a);
    await page.waitForTimeout(5500);
    await go(page, "#/shops");
    await h.shown(page, "#signInForm");
    assert.equal(await h.text(page, "#signInMessage"), AGAIN);

    await signIn(page, SEED.a);
    const start = Date.now();
    let kept = 0;
    while (Date.now() - start < 16000) {
      await page.waitForTimeout(1200);
      const r = await api(page, "me");
      if (!r.body.signedIn) break;
      kept = Date.now() - start;
    }
    assert.ok(kept >= 8000 && kept < 13000, `kept alive by use for ${kept} ms, then ended by the whole limit`);

    // Over https through the trusted proxy the cookies are Secure.
    const me = await fetch(short.url + "api?action=me", { headers: { "X-Forwarded-Proto": "https" } });
    assert.match(me.headers.get("set-cookie"), /; Secure/);
    await page.context().close();
  } finally {
    await short.stop();
  }
});
