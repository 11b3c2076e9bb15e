// A new owner's first day on the control page, with real parts: the agent with its reader
// turning every minute as it does on a shop's PC, the management server on SQLite, the local
// owner sites and headless Chromium, both for the page and as the login Chrome. The owner signs
// up (errors shown beside their fields), waits (the waiting screen says who approves), is
// approved, and registers the three accounts only after the reader's first turn has come and
// gone: the reviews must be on the board within three minutes. "지금 읽기" starts a pass, and
// a password entered wrong and then corrected is read within a minute each time.
//
// The measured times are printed and kept in artifacts/first-day-times.json.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const { Agent, waitFor } = require("./lib/agent");
const { launch, shot } = require("./lib/browser");
const { startChild, startManager } = require("./lib/children");
const { artifact } = require("./lib/artifacts");
const h = require("./lib/page_helpers");

const MANAGER = process.env.PELORA_MANAGER_EXE;
const SITES = process.env.PELORA_SITES_EXE;
const CHROMIUM = "/usr/bin/chromium";
const PHONE = "01012345678";
const APPROVER = "01099998888";
const ACCOUNTS = [
  { platform: "baemin", label: "배달의민족", field: "Baemin", column: "배민", id: "bm-owner", password: "bm-pass-1" },
  { platform: "coupangeats", label: "쿠팡이츠", field: "Coupang", column: "쿠팡이츠", id: "ce-owner", password: "ce-pass-1" },
  { platform: "yogiyo", label: "요기요", field: "Yogiyo", column: "요기요", id: "yg-owner", password: "yg-pass-1" },
];
const DESKTOP = { width: 1280, height: 900 };
const PHONE_VIEW = { width: 390, height: 844 };

let tmp, manager, sites, agent, browser, page, startedAt;
const times = {};

// The board's groups: platform, the result line, and the number of review cards.
const board = () => page.locator("#reviewBoard .rv-group").evaluateAll((els) => els.map((g) => ({
  platform: g.dataset.platform,
  result: (g.querySelector(".rv-result") || {}).textContent || "",
  cards: g.querySelectorAll(".rv").length,
})));
const group = async (platform) => (await board()).find((g) => g.platform === platform) || { result: "", cards: 0 };
const rows = () => page.locator("#platList .acct").evaluateAll((els) =>
  els.map((e) => [e.querySelector(".acct-name").textContent, e.querySelector(".acct-state").textContent]));

// The reader's pace file: each account's latest visit.
function paceFile() { return path.join(agent.dataDir, "read-pace.json"); }
function visits() {
  if (!fs.existsSync(paceFile())) return {};
  const entry = JSON.parse(fs.readFileSync(paceFile(), "utf8"))[PHONE];
  return Object.fromEntries(((entry && entry.visits) || []).map((v) => [v.platform, v]));
}

// At both widths; the whole page, or the top of the board (`fullPage` false).
async function shots(name, fullPage = true) {
  for (const [tag, size] of [["1280", DESKTOP], ["390", PHONE_VIEW]]) {
    await page.setViewportSize(size);
    await page.waitForTimeout(150);
    await page.screenshot({ path: artifact(`first-day-${name}-${tag}.png`), fullPage });
  }
  await page.setViewportSize(DESKTOP);
}

async function openAccount(a) {
  await page.click("#platAddBtn");
  await h.shown(page, "#platPick");
  await page.click(`#platPickList button:has-text("${a.label}")`);
  await h.shown(page, "#platLogin");
}

async function saveAccount(a, password) {
  if (await h.visible(page, "#platModal")) await page.click("#platClose");
  await openAccount(a);
  await page.fill(`#plat${a.field}Id`, a.id);
  await page.fill(`#plat${a.field}Pw`, password);
  await page.click("#platLinkBtn");
  await page.locator("#platModal").waitFor({ state: "hidden", timeout: 20000 });
}

before(async () => {
  assert.ok(process.env.PELORA_EXE && MANAGER && SITES, "PELORA_EXE, PELORA_MANAGER_EXE and PELORA_SITES_EXE name the programs");
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-first-day-"));
  manager = await startManager(MANAGER, tmp, ["--next", "60"]);
  manager.manage("managers", "add", APPROVER, "김중간");

  const accountArgs = ACCOUNTS.flatMap((a) => ["--account", a.platform, a.id, a.password]);
  sites = startChild(SITES, accountArgs, (out) => /^}$/m.test(out) && JSON.parse(out.slice(0, out.search(/^}$/m) + 1)));
  const conf = await sites.started;

  // No read tick of the tests' own: the reader turns every 60 s, as on a shop's PC.
  agent = new Agent(process.env.PELORA_EXE, {
    managementURL: manager.url,
    adminKey: manager.adminKey,
    env: { PELORA_CHROME: CHROMIUM, XDG_DATA_HOME: path.join(tmp, "home"), TZ: "Asia/Seoul" },
  });
  conf.chromeArgs = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", ...conf.chromeArgs];
  fs.writeFileSync(path.join(agent.dir, "pelora.json"), JSON.stringify(conf));
  await agent.start();
  startedAt = Date.now();
  browser = await launch();
  page = await agent.openPage(browser, DESKTOP);
});

after(async () => {
  if (Object.keys(times).length) {
    fs.writeFileSync(artifact("first-day-times.json"), JSON.stringify(times, null, 2));
    console.log("first-day times (s):", JSON.stringify(times));
  }
  if (browser) await browser.close();
  if (agent) {
    await agent.stop();
    agent.cleanup();
  }
  if (sites) await sites.stop();
  if (manager) await manager.child.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test("sign-up: errors beside their fields, nothing typed lost", async () => {
  await h.shown(page, "#loginForm");
  await page.click("#toSignup");
  await h.shown(page, "#signupForm");
  await page.fill("#suShop", "행복치킨");
  await page.fill("#suPw", "owner-pass-1");
  await page.click("#signupBtn");
  await h.shown(page, "#suBizNoErr");
  assert.equal(await h.text(page, "#suBizNoErr"), "사업자번호를 입력하세요.");
  assert.equal(await h.text(page, "#suCodeErr"), "승인코드(중간관리자 전화번호)를 입력하세요.");

  // The management server's own check comes back beside its field; the password stays.
  await page.fill("#suBizNo", "123-45");
  await page.fill("#suName", "김사장");
  await page.fill("#suPhone", "010-1234-5678");
  await page.fill("#suCode", "010-9999-8888");
  await page.click("#signupBtn");
  await h.waitFor(async () => (await h.text(page, "#suBizNoErr")) === "사업자등록번호 10자리를 확인하세요.", 15000, "the server's word");
  assert.deepEqual(await page.locator("#signupForm .field-err").allInnerTexts(), ["사업자등록번호 10자리를 확인하세요.", "", "", "", "", ""]);
  assert.equal(await h.value(page, "#suPw"), "owner-pass-1");
  assert.equal(await h.value(page, "#suShop"), "행복치킨");
  assert.equal(await h.text(page, "#signupErr"), "");
  assert.deepEqual(page.alerts, []);
  await shots("signup-errors");
});

test("the waiting screen says who approves; approval comes by itself", async () => {
  await page.fill("#suBizNo", "123-45-67890");
  await page.click("#signupBtn");
  await h.shown(page, "#waitBox", 20000);
  assert.equal(await h.text(page, "#gateTitle"), "승인 대기");
  assert.equal(await h.text(page, "#waitWho"),
    "승인은 중간관리자 010-9999-8888(가입할 때 넣은 승인코드의 번호)가 합니다. 승인이 늦어지면 이 번호로 연락하세요.");
  assert.match(await h.text(page, "#waitChecked"), /^8초마다 저절로 확인합니다 · 마지막 확인 /);
  await shots("waiting");

  const approved = Date.now();
  manager.manage("approve", PHONE);
  await h.shown(page, "#app", 90000);
  times.approvalShown = Math.round((Date.now() - approved) / 100) / 10;
});

test("accounts registered after the reader's first turn are on the board within three minutes", async () => {
  // The reader's first turn comes a minute after the start; it finds nothing to read and
  // counts nothing.
  const firstTurn = startedAt + 62000;
  if (Date.now() < firstTurn) await new Promise((ok) => setTimeout(ok, firstTurn - Date.now()));
  assert.equal(fs.existsSync(paceFile()), false, "a turn that visited no account is not counted");
  await h.waitFor(async () => (await h.text(page, "#readAt")) === "아직 읽지 않았습니다", 10000, "no read shown");

  // What stays on this PC and what is sent, before a password is typed.
  await openAccount(ACCOUNTS[0]);
  assert.deepEqual(await page.locator("#platLogin .note p").allInnerTexts(), [
    "아이디와 비밀번호는 이 PC에 암호화해 저장합니다 (이 Windows 사용자만 열 수 있습니다).",
    "이 PC가 리뷰를 읽는 동안 관리자페이지에는 어떤 배달앱을 등록했는지만 알리고, 아이디와 비밀번호는 보내지 않습니다. 관리자페이지에서 이 PC의 읽기를 끄면 그때 아이디와 비밀번호를 관리자페이지만 열 수 있게 암호화해 보내고, 이 화면에 알립니다.",
    "로그인을 확인하기 전에는 연동대기입니다.",
  ]);
  await shots("privacy-dialog");
  await page.click("#platClose");
  assert.match(await h.text(page, "#privacyLine"), /^이 PC에 두는 것:/);

  const registered = Date.now();
  for (const a of ACCOUNTS) await saveAccount(a, a.password);
  await h.waitFor(async () => {
    const b = await board();
    return ACCOUNTS.every((a) => (b.find((g) => g.platform === a.platform) || {}).cards > 0);
  }, 180000, "every platform's reviews on the board");
  times.reviewsOnBoard = Math.round((Date.now() - registered) / 100) / 10;
  assert.ok(times.reviewsOnBoard < 180, `reviews on the board ${times.reviewsOnBoard} s after the accounts`);
  for (const a of ACCOUNTS) assert.match((await group(a.platform)).result, /^\d+건 읽음|^일부만 읽음/, a.platform);
  assert.deepEqual(await rows(), ACCOUNTS.map((a) => [a.label, "확인 ›"]));
  // This PC reads: the credentials stayed on it, the manager's database holds none.
  for (const f of [manager.db, manager.db + "-wal"].filter((f) => fs.existsSync(f))) {
    const bytes = fs.readFileSync(f);
    for (const a of ACCOUNTS) assert.ok(!bytes.includes(Buffer.from(a.password)), `${a.platform} password in ${path.basename(f)}`);
  }
  await h.waitFor(async () => (await h.text(page, "#readNext")).startsWith("다음 읽기 "), 20000, "the next read's time");
  await shots("board-after-first-read", false);
});

test("지금 읽기 is refused in words within the platforms' pace, and starts a pass past it", async () => {
  await page.click("#readNowBtn");
  await h.waitFor(async () => (await h.text(page, "#readNowMsg")).startsWith("방금 읽었습니다."), 10000, "the refusal");
  assert.match(await h.text(page, "#readNowMsg"), /^방금 읽었습니다\. 배달앱에 너무 자주 로그인하면 막힐 수 있어 \d\d:\d\d부터 다시 읽을 수 있습니다\.$/);

  // A quarter of an hour later (the pace file says so): the press reads every account, which
  // the two-hour pace would not yet.
  const file = JSON.parse(fs.readFileSync(paceFile(), "utf8"));
  const earlier = (t) => new Date(Date.parse(t) - 15 * 60000).toISOString();
  file[PHONE].at = earlier(file[PHONE].at);
  for (const v of file[PHONE].visits) v.at = earlier(v.at);
  fs.writeFileSync(paceFile(), JSON.stringify(file));
  const pressed = Date.now();
  await page.click("#readNowBtn");
  await h.waitFor(async () => (await h.text(page, "#readNowMsg")) === "지금 읽기 시작합니다.", 10000, "the start");
  // The pass counts its visits from its start, and reads every account.
  await h.waitFor(() => ACCOUNTS.every((a) => Date.parse((visits()[a.platform] || {}).at || 0) >= pressed - 1000),
    30000, "a pass to begin over every account");
  times.readNowStarted = Math.round((Date.now() - pressed) / 100) / 10;
  await h.waitFor(async () => !(await (await agent.fetch("/api/reading")).json()).running, 180000, "the pass to end");
  times.readNowPass = Math.round((Date.now() - pressed) / 100) / 10;
  for (const a of ACCOUNTS) assert.equal(visits()[a.platform].failed, undefined, `${a.platform} read`);
});

test("a wrong password, then the corrected one, are each read within a minute", async () => {
  // Visits of the accounts now; the other platforms wait for their pace.
  const bm = ACCOUNTS[0];
  await h.waitFor(async () => !(await page.isDisabled("#readNowBtn")), 120000, "the pass to end");
  let saved = Date.now();
  await saveAccount(bm, "bm-wrong");
  await h.waitFor(async () => (await group("baemin")).result === "로그인 거부: 아이디 또는 비밀번호가 맞지 않음 · 계정을 다시 입력하세요",
    90000, "the refusal on the board");
  times.wrongPasswordShown = Math.round((Date.now() - saved) / 100) / 10;
  assert.ok(times.wrongPasswordShown < 60 + 8, `refusal shown after ${times.wrongPasswordShown} s`);
  await h.waitFor(async () => (await rows())[0][1] === "계정재입력 ›", 20000, "the row to ask for the account again");
  await page.evaluate(() => window.scrollTo(0, 0));
  await shots("board-wrong-password", false);

  saved = Date.now();
  await saveAccount(bm, bm.password);
  await h.waitFor(async () => /^\d+건 읽음|^일부만 읽음/.test((await group("baemin")).result) &&
    Date.parse((visits().baemin || {}).at || 0) >= saved - 1000, 90000, "the corrected account read");
  times.correctedPasswordRead = Math.round((Date.now() - saved) / 100) / 10;
  assert.ok(times.correctedPasswordRead < 60 + 8, `corrected password read after ${times.correctedPasswordRead} s`);
  assert.equal((await rows())[0][1], "확인 ›");
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.alerts, []);
});
