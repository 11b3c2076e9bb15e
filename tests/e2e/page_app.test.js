// The app shell of the control page against the real agent, for an approved shop: the
// platform account dialog, the low-rating board and the reply card.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");

const { startAll } = require("./lib/fixture");
const { openPage, shot } = require("./lib/browser");
const h = require("./lib/page_helpers");

const PHONE = "01055556666";
let env, page, req;

before(async () => {
  env = await startAll();
  env.manager.addShop({ phone: PHONE, password: "pw-5555", status: "승인", shopName: "행복한 치킨 역삼점" });
  env.manager.links = { baemin: { link: "연동확인" }, coupangeats: { link: "연동불가", reason: "credentials" } };
  env.manager.alerts = [
    { platform: "baemin", rating: 1, author: "김**", kind: "low", createdAt: "2025-05-03" },
    { platform: "baemin", rating: 2, author: "이**", kind: "low", createdAt: "2025-05-02" },
    { platform: "baemin", rating: 4, author: "안보임", kind: "low", createdAt: "2025-05-02" },
    { platform: "baemin", rating: 3, author: "박**", kind: "low", createdAt: "2025-05-01" },
    { platform: "baemin", rating: 2, author: "최**", kind: "low" },
    { platform: "coupangeats", rating: 3, author: "안보임", kind: "partner" },
    { platform: "yogiyo", rating: 5, author: "정**", kind: "partner", createdAt: "2025-05-03" },
  ];
  page = await openPage(env.browser);
  req = h.trackRequests(page);
  await page.clock.install();
  await page.goto(env.agent.url);
  await h.shown(page, "#loginForm");
  await page.fill("#loginPhone", PHONE);
  await page.fill("#loginPw", "pw-5555");
  await page.click("#loginBtn");
  await h.shown(page, "#app");
  await h.shown(page, "#alertBoard .col-low");
});
after(async () => { if (env) await env.close(); });

const rows = () => page.locator("#platList .acct").evaluateAll((els) =>
  els.map((e) => [e.querySelector(".acct-name").textContent, e.querySelector(".acct-state").textContent]));

async function link(label, id, pw) {
  await page.click("#platAddBtn");
  await h.shown(page, "#platPick");
  await page.click(`#platPickList button:has-text("${label}")`);
  await h.shown(page, "#platLogin");
  const ids = { 배달의민족: "Baemin", 쿠팡이츠: "Coupang", 요기요: "Yogiyo" }[label];
  await page.fill(`#plat${ids}Id`, id);
  await page.fill(`#plat${ids}Pw`, pw);
  await page.click("#platLinkBtn");
}

test("the alert board counts low ratings, previews three and names the partner reviews", async () => {
  const cols = await page.locator("#alertBoard .col").evaluateAll((els) => els.map((c) => ({
    title: c.querySelector(".col-title").textContent,
    head: (c.querySelector(".col-low") || c.querySelector(".col-none")).textContent,
    previews: [...c.querySelectorAll(".preview")].map((p) => p.textContent),
    stars: [...c.querySelectorAll(".preview .stars")].map((p) => p.textContent.length),
    partner: (c.querySelector(".col-partner") || {}).textContent || "",
  })));
  assert.deepEqual(cols, [
    { title: "배민", head: "낮은 별점 4건", previews: ["2025-05-03 ★ 김**", "2025-05-02 ★★ 이**", "2025-05-01 ★★★ 박**"], stars: [1, 2, 3], partner: "" },
    { title: "쿠팡이츠", head: "없음", previews: [], stars: [], partner: "" },
    { title: "요기요", head: "없음", previews: [], stars: [], partner: "사장님에게만 보이는 리뷰 1건" },
  ]);
  await shot(page, "app-alerts");
});

test("platform accounts: link, states, row click, unlink", async () => {
  assert.equal(await h.text(page, "#platList"), "등록된 플랫폼이 없습니다.");

  await page.click("#platAddBtn");
  await h.shown(page, "#platPick");
  assert.equal(await h.text(page, "#platPick h3"), "플랫폼 선택");
  assert.equal(await h.text(page, "#platPick .sub"), "등록할 플랫폼을 선택해주세요.");
  assert.deepEqual(await page.locator("#platPickList button span:first-child").allInnerTexts(), ["배달의민족", "쿠팡이츠", "요기요"]);
  await shot(page, "dialog-pick");
  await page.click('#platPickList button:has-text("배달의민족")');
  await h.shown(page, "#platLogin");
  assert.equal(await h.text(page, "#platTitle"), "배달의민족");
  assert.equal(await h.text(page, "#platLogin .note"), "입력은 이 PC에만 암호화해 저장합니다. 확인 전에는 연동대기입니다.");
  assert.equal(await h.text(page, "#platLinkBtn"), "배달의민족 연동");
  assert.equal(await h.text(page, "#platUnlinkBtn"), "배달의민족 연동해제");
  assert.equal(await page.getAttribute("#platBaeminId", "placeholder"), "아이디를 입력해주세요");
  assert.equal(await page.getAttribute("#platBaeminPw", "placeholder"), "비밀번호를 입력해주세요");
  await page.fill("#platBaeminId", "bm_owner");
  await page.fill("#platBaeminPw", "bm-pass");
  await shot(page, "dialog-login");
  await page.click("#platLinkBtn");
  await page.locator("#platModal").waitFor({ state: "hidden" });

  await link("쿠팡이츠", "ce_owner", "ce-pass");
  await page.locator("#platModal").waitFor({ state: "hidden" });
  await link("요기요", "yg_owner", "yg-pass");
  await page.locator("#platModal").waitFor({ state: "hidden" });
  assert.deepEqual(await rows(), [["배달의민족", "확인 ›"], ["쿠팡이츠", "계정재입력 ›"], ["요기요", "연동대기 ›"]]);
  assert.deepEqual(page.alerts, [], "every account reached the manager");
  const sent = env.manager.shop(PHONE).envelope.accounts.map((a) => [a.platform, a.id, a.password]);
  assert.deepEqual(sent, [["baemin", "bm_owner", "bm-pass"], ["coupangeats", "ce_owner", "ce-pass"], ["yogiyo", "yg_owner", "yg-pass"]]);
  await shot(page, "app-accounts");

  // A row opens its platform directly; the password is never shown.
  await page.click('#platList .acct:has-text("쿠팡이츠")');
  await h.shown(page, "#platLogin");
  assert.equal(await h.visible(page, "#platPick"), false);
  assert.equal(await h.text(page, "#platTitle"), "쿠팡이츠");
  assert.equal(await h.value(page, "#platCoupangId"), "ce_owner");
  assert.equal(await h.value(page, "#platCoupangPw"), "");
  assert.equal(await page.getAttribute("#platCoupangPw", "placeholder"), "비밀번호를 다시 입력해주세요");
  assert.equal(await h.visible(page, "#platBaeminId"), false);
  await page.click("#platClose");
  assert.equal(await h.visible(page, "#platModal"), false);
  // The "+" button always starts at the choice; a click on the dimmed background closes.
  await page.click("#platAddBtn");
  await h.shown(page, "#platPick");
  assert.equal(await h.visible(page, "#platLogin"), false);
  await page.mouse.click(10, 590);
  assert.equal(await h.visible(page, "#platModal"), false);

  await page.click('#platList .acct:has-text("요기요")');
  await h.shown(page, "#platLogin");
  await page.click("#platUnlinkBtn");
  await h.waitFor(async () => (await rows()).length === 2, 10000, "the row to go");
  assert.deepEqual(await rows(), [["배달의민족", "확인 ›"], ["쿠팡이츠", "계정재입력 ›"]]);
  assert.equal(await h.value(page, "#platYogiyoId"), "");
  assert.equal(await page.getAttribute("#platYogiyoPw", "placeholder"), "비밀번호를 입력해주세요");
  assert.deepEqual(page.alerts, []);
  await page.click("#platClose");
});

test("account errors and failed sends are told in the agent's words", async () => {
  await page.click('#platList .acct:has-text("배달의민족")');
  await h.shown(page, "#platLogin");
  await page.fill("#platBaeminId", "");
  const msg = await h.alertAfter(page, () => page.click("#platLinkBtn"));
  assert.equal(msg, "아이디와 비밀번호를 입력하세요.");
  assert.equal(await h.visible(page, "#platLogin"), true, "the dialog stays open");
  await h.waitFor(async () => (await h.text(page, "#platLinkBtn")) === "배달의민족 연동", 5000, "the button back");
  assert.equal(await page.isEnabled("#platLinkBtn"), true);
  await page.click("#platClose");

  env.manager.refusePut = "관리자 점검 중입니다.";
  try {
    const before = page.alerts.length;
    await link("요기요", "yg_new", "yg-pass2");
    await h.waitFor(() => page.alerts.length > before, 15000, "an alert box");
    assert.equal(page.alerts.at(-1), "이 PC에는 저장했지만 관리자페이지로 보내지 못했습니다. 관리자 점검 중입니다. 연결되면 다시 보냅니다.");
    await page.locator("#platModal").waitFor({ state: "hidden" });
    assert.deepEqual((await rows()).at(-1), ["요기요", "연동대기 ›"]);
  } finally {
    env.manager.refusePut = "";
  }
});

test("an ID being typed in the dialog survives the refreshes", async () => {
  await page.click('#platList .acct:has-text("쿠팡이츠")');
  await h.shown(page, "#platLogin");
  await page.fill("#platCoupangId", "typed_id");
  await page.focus("#platCoupangPw");
  await h.onePoll(page, req, true);
  assert.equal(await h.value(page, "#platCoupangId"), "typed_id");
  await page.click("#platClose");
  await page.click('#platList .acct:has-text("쿠팡이츠")');
  assert.equal(await h.value(page, "#platCoupangId"), "ce_owner", "reopening shows the stored ID again");
  await page.click("#platClose");
});

test("the reply card keeps typed greetings through refreshes and a failed save", async () => {
  assert.equal(await h.value(page, "#replyPersona"), "yukwae");
  assert.deepEqual(await page.locator("#replyPersona option").allInnerTexts(), ["유쾌정중 사장님", "오글오글 사장님"]);
  assert.deepEqual(await page.locator(".rows .row-label").allInnerTexts(), ["답변 스타일", "별점 제한", "비공개 리뷰 답변", "끝인사말"]);
  assert.equal(await h.text(page, ".row-info"), "미답변 리뷰를 읽고, 별점 1개부터 3개까지는 알림만 보냅니다.");
  assert.equal(await h.visible(page, "#goodbyePanel"), false);
  await page.click("#goodbyeRow");
  await h.shown(page, "#goodbyePanel");

  await page.fill("#replyGoodbyeBaemin", "감사합니다 또 오세요");
  await page.selectOption("#replyPersona", "ogul");
  await page.focus("#replySaveBtn");
  const settingsGets = req.count("/api/settings", "GET");
  await h.onePoll(page, req, true);
  assert.equal(req.count("/api/settings", "GET"), settingsGets, "unsaved edits are not reloaded");
  assert.equal(await h.value(page, "#replyGoodbyeBaemin"), "감사합니다 또 오세요");
  assert.equal(await h.value(page, "#replyPersona"), "ogul");

  await page.fill("#replyGoodbyeYogiyo", "가".repeat(201));
  assert.equal(await h.alertAfter(page, () => page.click("#replySaveBtn")), "입력이 너무 깁니다.");
  await h.onePoll(page, req, true);
  assert.equal(await h.value(page, "#replyGoodbyeBaemin"), "감사합니다 또 오세요", "a failed save keeps the edits");
  assert.equal(await h.value(page, "#replyGoodbyeYogiyo"), "가".repeat(201));

  await page.fill("#replyGoodbyeYogiyo", "요기요 고객님 감사합니다");
  await page.click(".row:has-text('비공개 리뷰 답변')");
  assert.equal(await page.isChecked("#replyCeoOnly"), true, "a click on the row toggles the box");
  const alerts = page.alerts.length;
  await page.click("#replySaveBtn");
  await h.shown(page, "#replySaved");
  assert.equal(page.alerts.length, alerts, "no alert on success");
  assert.deepEqual(env.manager.shop(PHONE).envelope.reply, {
    personaCode: "ogul", goodbyeBaemin: "감사합니다 또 오세요", goodbyeCoupangeats: "", goodbyeYogiyo: "요기요 고객님 감사합니다", ceoOnlyAllowed: true,
  });
  await shot(page, "app-reply");

  // Saved: the refresh loads the settings again and shows the stored values.
  await page.focus("#replySaveBtn");
  const gets = req.count("/api/settings", "GET");
  await h.onePoll(page, req, true);
  assert.equal(req.count("/api/settings", "GET"), gets + 1);
  assert.equal(await h.value(page, "#replyPersona"), "ogul");
  assert.equal(await h.value(page, "#replyGoodbyeYogiyo"), "요기요 고객님 감사합니다");
  assert.equal(await page.isChecked("#replyCeoOnly"), true);
  assert.deepEqual(page.errors, []);
});
