// The owner's board against the real agent, a management server that sends three candidates and
// what each review asks, and the local owner sites taking replies through the Yogiyo owner API:
// picking a candidate, editing it, one press for the whole filtered list and its cancel, the
// owner's rule posting quiet 4–5 star reviews once its hours have passed, and the counts
// agreeing with the cards at every step. The rule's hours are moved on by dating the times the
// agent keeps for the waiting replies back ("replies-seen.json"), as the reader's pace file is
// for its passes.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const { startAll } = require("./lib/fixture");
const { artifact } = require("./lib/artifacts");
const { startOwnerSites } = require("./lib/children");
const { waitFor } = require("./lib/agent");
const h = require("./lib/page_helpers");

const SITES = process.env.PELORA_SITES_EXE;
const PHONE = "01055556666";
const YG = { id: "yg-owner", password: "yg-pass-1" };

// Reviews of the Yogiyo stand-in (ID 880000 + i has i % 5 + 1 stars) and what the management
// server says each asks: [] nothing, a list, or null for a server too old to say.
const REVIEWS = [
  [0, "맛있어요~", ["complaint"]],
  [1, "최고예요~~ 또 시킬게요", []],
  [2, "ㅎㅎ", []],
  [3, "좋아요", []],
  [4, "배달이 늦었어요 😢", ["complaint"]],
  [6, "양이 적어요", ["complaint"]],
  [8, "사장님 친절하세요 👍", []],
  [9, "다음엔 덜 맵게 해주세요", ["request"]],
  [13, "좋아요", null],
  [18, "사장님 친절하세요 👍", []],
  [23, "좋아요", []],
].map(([i, content, concerns]) => ({ id: String(880000 + i), rating: (i % 5) + 1, content, concerns }));
const cands = (id) => [`감사합니다 ${id}`, `주문하신 메뉴 맛있게 드셨다니 기쁩니다 (${id})`,
  `소중한 리뷰 감사합니다. 말씀해 주신 점 하나하나 새기겠습니다. 다음 주문도 정성껏 준비하겠습니다. (${id})`];

let env, sites, page;

function reviewsDir(dataDir) {
  const digest = crypto.createHash("sha256").update("vanto-shop:" + PHONE).digest("hex").slice(0, 16);
  return path.join(dataDir, "reader", "chrome-login", "shops", digest, "reviews");
}

const sitesSay = (line) => sites.say(line);
const siteReply = async (id) => (await sitesSay("get yogiyo.reply:" + id)).replace(/^value ?/, "");
async function sitePosts(id) {
  return JSON.parse(await sitesSay("requests")).filter((r) => r.method === "POST" && r.path === `/vendor/1234/reviews/${id}/reply/`).length;
}
const told = () => env.manager.actions("relay-posted").map((r) => r.body);

const card = (id) => page.locator(`#reviewBoard .rv[data-review="${id}"]`);
async function board() {
  return page.evaluate(() => ({
    total: document.getElementById("rvTotal").textContent,
    groups: [...document.querySelectorAll("#reviewBoard .rv-group")].map((g) => ({
      platform: g.dataset.platform,
      count: g.querySelector(".rv-count").textContent,
      cards: [...g.querySelectorAll(".rv")].map((r) => ({ id: r.dataset.review, open: r.dataset.open === "1",
        post: (r.querySelector(".rv-post") || {}).textContent || "" })),
    })),
  }));
}
// The counts on the board agree with the cards shown and with the agent's own count.
async function countsAgree() {
  const b = await board();
  const agent = await page.evaluate(() => reviewsLast.platforms.map((p) => [p.platform, p.unanswered]));
  let sum = 0;
  for (const g of b.groups) {
    const open = g.cards.filter((c) => c.open).length;
    assert.equal(g.count, `미답변 ${open}건`, `${g.platform}: the count beside the name and the cards disagree`);
    assert.deepEqual(agent.find(([p]) => p === g.platform), [g.platform, open], `${g.platform}: the agent counts otherwise`);
    sum += open;
  }
  assert.equal(b.total, `미답변 ${sum}건`, "the board's header and its sections disagree");
  return sum;
}
async function shotBoard(name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  for (const [width, tag] of [[1280, "desktop"], [390, "phone"]]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(150);
    // Every reply is shown whole: no box scrolls its text.
    const cut = await page.locator("#reviewBoard .rv-edit").evaluateAll((els) =>
      els.filter((e) => e.scrollHeight > e.clientHeight + 1).map((e) => e.value));
    assert.deepEqual(cut, [], `replies cut at ${width} px`);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width, `the board overflows ${width} px`);
    await page.screenshot({ path: artifact(`${name}-${tag}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

before(async () => {
  assert.ok(SITES, "PELORA_SITES_EXE names the local owner sites");
  sites = await startOwnerSites(SITES, ["--account", "yogiyo", YG.id, YG.password]);
  const conf = sites.conf;
  env = await startAll({ env: { TZ: "Asia/Seoul", PELORA_READ_TICK_SECONDS: "2" }, beforeStart: (agent) => {
    fs.writeFileSync(path.join(agent.dir, "pelora.json"), JSON.stringify({ hosts: conf.hosts }));
  } });
  env.manager.addShop({ phone: PHONE, password: "pw-5555", status: "승인", shopName: "요기 국밥", posRead: true });
  env.manager.commentsTag = "tag-1";
  env.manager.comments = REVIEWS.map((r) => Object.assign({ platform: "yogiyo", platformReviewId: r.id, sentence: cands(r.id)[0],
    candidates: cands(r.id) }, r.concerns ? { concerns: r.concerns } : {}));

  page = await env.agent.openPage(env.browser, { width: 1280, height: 900 });
  await h.shown(page, "#loginForm");
  await page.fill("#loginPhone", PHONE);
  await page.fill("#loginPw", "pw-5555");
  await page.click("#loginBtn");
  await h.shown(page, "#app");
  // The Yogiyo account, entered through the page's own dialog and read at once. Once that pass is
  // over, the list it kept is put back to these reviews alone, as if the site had had only them.
  await h.enterYogiyoAndRead(env, page, YG);
  fs.writeFileSync(path.join(reviewsDir(env.agent.dataDir), "yogiyo.json"), JSON.stringify(REVIEWS.map((r) => ({
    platform: "yogiyo", platformReviewId: r.id, rating: r.rating, author: "요기" + r.id.slice(-2) + "**",
    content: r.content, createdAt: "2027-01-02" }))), { mode: 0o600 });
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  await waitFor(async () => (await card("880000").locator(".rv-cand").count()) === 3, 60000, "the candidates on the board");
});
after(async () => {
  if (env) await env.close();
  if (sites) await sites.stop();
});

test("three candidates to pick from, an edit of one, each posted as pressed; the card stays in place", async () => {
  assert.equal(await countsAgree(), REVIEWS.length);
  const first = card("880000");
  // The first candidate is in the box at the start; a press on another puts its whole text there.
  assert.equal(await first.locator(".rv-edit").inputValue(), cands("880000")[0]);
  assert.deepEqual(await first.locator(".rv-cand").evaluateAll((els) => els.map((e) => e.classList.contains("on"))), [true, false, false]);
  assert.deepEqual(await first.locator(".rv-concern").allTextContents(), ["불만"]);
  await first.locator('.rv-cand[data-n="3"]').click();
  assert.equal(await first.locator(".rv-edit").inputValue(), cands("880000")[2]);
  assert.deepEqual(await first.locator(".rv-cand").evaluateAll((els) => els.map((e) => e.classList.contains("on"))), [false, false, true]);
  // The primary button reads as one.
  const look = await first.locator(".rv-send").evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).opacity, b.disabled]);
  assert.deepEqual(look, ["rgb(15, 118, 110)", "1", false]);
  await shotBoard("board-before-post");

  const order = async () => (await board()).groups[0].cards.map((c) => c.id);
  const before = await order();
  const edited = cands("880000")[2] + " 다음엔 꼭 만족하시게 하겠습니다.";
  await first.locator(".rv-edit").fill(edited);
  assert.deepEqual(await first.locator(".rv-cand.on").count(), 0, "an edited text is none of the candidates");
  await first.locator(".rv-send").click();
  await first.locator(".rv-post.st-posted").waitFor({ timeout: 60000 });
  assert.match(await first.locator(".rv-post").textContent(), /^등록됨 \(\d{4}-\d{2}-\d{2} \d{2}:\d{2}\)$/);
  assert.equal(await first.locator(".rv-done-line").textContent(), "배달앱에 올린 뒤 사장님 댓글로 달린 것을 확인했습니다.");
  assert.deepEqual(await order(), before, "the posted card moved");
  assert.equal(await siteReply("880000"), edited);

  // The second candidate of another review, unchanged.
  const second = card("880001");
  await second.locator('.rv-cand[data-n="2"]').click();
  await second.locator(".rv-send").click();
  await second.locator(".rv-post.st-posted").waitFor({ timeout: 60000 });
  assert.equal(await siteReply("880001"), cands("880001")[1]);
  await waitFor(() => told().length === 2, 20000, "the management server to hear of both");
  assert.deepEqual(told().map((b) => [b.platformReviewId, b.outcome, b.candidate, b.sentence]), [
    ["880000", "posted", "", edited],
    ["880001", "posted", "2", cands("880001")[1]],
  ]);
  assert.equal(await countsAgree(), REVIEWS.length - 2);
  await shotBoard("board-after-post");
  assert.deepEqual(page.errors, []);
});

test("one press posts the list as filtered, and a cancel takes back what still waits", async () => {
  await page.check("#rvLowOnly");
  const low = REVIEWS.filter((r) => r.rating <= 3 && !["880000", "880001"].includes(r.id)).map((r) => r.id);
  assert.equal(await h.text(page, "#bulkBtn"), `보이는 답변 모두 등록 (${low.length}건)`);
  // Each post waits on the site a while: the rest of the list is still queued when the owner cancels.
  await sitesSay("set yogiyo.replyDelayMs 2500");
  await page.click("#bulkBtn");
  await h.shown(page, "#bulkNote");
  assert.equal(await h.text(page, "#bulkNote"), `답변 ${low.length}건을 등록 대기열에 넣었습니다.`);
  await h.shown(page, "#postCancel");
  await page.click("#postCancel");
  await waitFor(async () => /^등록 대기 \d+건을 취소했습니다\.$/.test(await h.text(page, "#bulkNote")), 10000, "the cancel's words");
  const cancelled = Number((await h.text(page, "#bulkNote")).match(/\d+/)[0]);
  assert.ok(cancelled >= 1 && cancelled < low.length, `cancelled ${cancelled} of ${low.length}`);
  await waitFor(async () => (await h.visible(page, "#postQueue")) === false, 60000, "the queue to empty");
  await sitesSay("set yogiyo.replyDelayMs 0");
  const posted = [];
  for (const id of low) if (await siteReply(id)) posted.push(id);
  assert.equal(posted.length, low.length - cancelled, "what was taken back went up anyway");

  // Pressed again: the rest goes up, each review once.
  assert.equal(await h.text(page, "#bulkBtn"), `보이는 답변 모두 등록 (${cancelled}건)`);
  await page.click("#bulkBtn");
  await waitFor(async () => (await Promise.all(low.map(siteReply))).every(Boolean), 90000, "the rest to be posted");
  for (const id of low) assert.equal(await sitePosts(id), 1, `${id} posted ${await sitePosts(id)} times`);
  await waitFor(async () => (await h.visible(page, "#bulkBtn")) === false, 20000, "nothing left to press in the filtered list");
  await waitFor(async () => (await h.visible(page, "#postQueue")) === false, 60000, "the queue to empty");
  await page.uncheck("#rvLowOnly");
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  assert.equal(await countsAgree(), REVIEWS.length - 2 - low.length);
  assert.deepEqual(page.errors, []);
});

test("the owner's rule posts quiet 4–5 star reviews once its hours have passed, within its cap, and nothing else", async () => {
  assert.equal(await h.text(page, "#ruleState"), "자동 등록 규칙: 꺼짐 · 누른 답변만 올립니다.");
  await page.fill("#ruleHours", "2");
  await page.fill("#ruleCap", "2");
  await page.check("#ruleAuto");
  await waitFor(async () => (await h.text(page, "#ruleState")).startsWith("자동 등록 규칙: 켜짐"), 10000, "the rule on");
  assert.equal(await h.text(page, "#ruleState"),
    "자동 등록 규칙: 켜짐 · 별점 4–5점, 불만·요청·질문이 없는 리뷰의 첫 번째 답변을 2시간 뒤 자동 등록 · 하루 최대 2건 (오늘 0건)");
  const quiet = REVIEWS.filter((r) => r.rating >= 4 && Array.isArray(r.concerns) && r.concerns.length === 0).map((r) => r.id);
  assert.deepEqual(quiet, ["880003", "880008", "880018", "880023"]);
  const seenFile = path.join(env.agent.dataDir, "replies-seen.json");
  await waitFor(() => fs.existsSync(seenFile) && Object.keys(JSON.parse(fs.readFileSync(seenFile, "utf8"))).length === quiet.length,
    20000, "the agent to note the replies that wait");
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  await waitFor(async () => /^자동 등록 예정 \d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test((await card("880003").locator(".rv-auto").textContent().catch(() => "")) || ""),
    10000, "the card to say when it goes up");
  // Nothing before the hours.
  await page.waitForTimeout(5000);
  assert.deepEqual(told().filter((b) => quiet.includes(b.platformReviewId)), []);

  // The hours pass: the times kept for the waiting replies are dated three hours back.
  const seen = JSON.parse(fs.readFileSync(seenFile, "utf8"));
  for (const k of Object.keys(seen)) seen[k] = new Date(Date.now() - 3 * 3600 * 1000).toISOString();
  fs.writeFileSync(seenFile + ".tmp", JSON.stringify(seen));
  fs.renameSync(seenFile + ".tmp", seenFile);
  await waitFor(() => told().filter((b) => quiet.includes(b.platformReviewId)).length === 2, 60000, "two replies posted by the rule");
  await page.waitForTimeout(6000);
  const byRule = told().filter((b) => quiet.includes(b.platformReviewId));
  assert.equal(byRule.length, 2, "the day's cap of two was passed");
  for (const b of byRule) {
    assert.equal(b.candidate, "1");
    assert.equal(b.sentence, cands(b.platformReviewId)[0]);
    assert.equal(await siteReply(b.platformReviewId), cands(b.platformReviewId)[0]);
  }
  // Never a complaint, a request, or a review the server did not read (880013).
  for (const id of ["880004", "880009", "880013"]) assert.equal(await siteReply(id), "", `${id} was posted by the rule`);

  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  const autoCard = card(byRule[0].platformReviewId);
  await waitFor(async () => /^자동 등록됨 \(/.test(await autoCard.locator(".rv-post").textContent()), 10000, "the card marked");
  assert.equal(await autoCard.locator(".rv-done-line").textContent(), "자동 등록 규칙으로 올렸고, 배달앱에 올린 뒤 사장님 댓글로 달린 것을 확인했습니다.");
  const waiting = quiet.find((id) => !byRule.some((b) => b.platformReviewId === id));
  assert.equal(await card(waiting).locator(".rv-auto").textContent(), "오늘 자동 등록 건수를 다 채워 내일 자동 등록합니다.");
  assert.match(await h.text(page, "#ruleState"), /\(오늘 2건\)$/);
  await countsAgree();
  await shotBoard("board-rule");

  // Off again: what waited stays unposted.
  await page.uncheck("#ruleAuto");
  await waitFor(async () => (await h.text(page, "#ruleState")).startsWith("자동 등록 규칙: 꺼짐"), 10000, "the rule off");
  await page.waitForTimeout(5000);
  assert.equal(told().filter((b) => quiet.includes(b.platformReviewId)).length, 2);
  assert.deepEqual(page.errors, []);
});
