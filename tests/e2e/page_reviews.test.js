// The board of unanswered reviews and their replies on the control page against the real
// agent: the lists the agent keeps on disk and the comments it fetches from the management
// server, the copy button, and how each platform's result and a running pass are shown.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const { startAll } = require("./lib/fixture");
const { artifact } = require("./lib/artifacts");
const h = require("./lib/page_helpers");

const PHONE = "01077778888";
const KST = 9 * 3600 * 1000;
let env, page, lastRead;

const REVIEWS = {
  baemin: [
    { platform: "baemin", platformReviewId: "bm-1", rating: 2, author: "김**", createdAt: "2026-12-12",
      content: "치킨이 식어서 왔어요 <b>굵게</b>", orderedMenu: "후라이드 치킨, 콜라 1.25L" },
    { platform: "baemin", platformReviewId: "bm-2", rating: 5, author: "이**", createdAt: "2026-12-13",
      content: "바삭하고 맛있어요 😋", partnerOnly: true },
  ],
  coupangeats: [
    { platform: "coupangeats", platformReviewId: "ce-1", rating: 4, author: "박**", createdAt: "2026-12-11", content: "" },
  ],
};
const REPLIES = [
  { platform: "baemin", platformReviewId: "bm-1", sentence: "고객님, 식은 채로 받으셔서 정말 죄송합니다.\n다음에는 더 따뜻하게 보내드리겠습니다." },
  { platform: "coupangeats", platformReviewId: "ce-1", sentence: "주문해 주셔서 감사합니다!" },
];

// The shop's reviews folder as the agent keeps it: reader/chrome-login/shops/<digest>/reviews.
function reviewsDir(dataDir) {
  const digest = crypto.createHash("sha256").update("vanto-shop:" + PHONE).digest("hex").slice(0, 16);
  return path.join(dataDir, "reader", "chrome-login", "shops", digest, "reviews");
}

const kstMinute = (ms) => new Date(ms + KST).toISOString().slice(0, 16).replace("T", " ");

async function board() {
  return page.locator("#reviewBoard .rv-group").evaluateAll((groups) => groups.map((g) => ({
    platform: g.dataset.platform,
    name: g.querySelector(".rv-name").textContent,
    result: g.querySelector(".rv-result").textContent,
    resultClass: g.querySelector(".rv-result").className,
    reviews: [...g.querySelectorAll(".rv")].map((r) => ({
      meta: r.querySelector(".rv-meta").textContent,
      text: r.querySelector(".rv-text").textContent,
      reply: r.querySelector(".rv-edit") ? r.querySelector(".rv-edit").value : null,
      send: !!r.querySelector(".rv-send") && !r.querySelector(".rv-send").disabled,
      off: (r.querySelector(".rv-off b") || {}).textContent || "",
    })),
    none: (g.querySelector(".col-none") || {}).textContent || "",
  })));
}

// The whole page from the top, so that the sticky bar stays in its place.
async function shotBoard(name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: artifact(name + ".png"), fullPage: true });
}

before(async () => {
  env = await startAll({ env: { TZ: "Asia/Seoul" } });
  env.manager.addShop({ phone: PHONE, password: "pw-7777", status: "승인", shopName: "바삭 치킨 판교점", posRead: true });
  env.manager.commentsTag = "tag-1";
  env.manager.comments = REPLIES;

  // Lists and a pace left by an earlier pass half an hour ago: no pass is due now.
  const dir = reviewsDir(env.agent.dataDir);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  for (const [platform, list] of Object.entries(REVIEWS))
    fs.writeFileSync(path.join(dir, platform + ".json"), JSON.stringify(list), { mode: 0o600 });
  lastRead = Date.now() - 30 * 60 * 1000;
  fs.writeFileSync(path.join(env.agent.dataDir, "read-pace.json"), JSON.stringify({ [PHONE]: new Date(lastRead).toISOString() }));

  page = await env.agent.newPage(env.browser, { width: 800, height: 900 });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.agent.url.replace(/\/$/, "") });
  await page.goto(env.agent.url);
  await h.shown(page, "#loginForm");
  await page.fill("#loginPhone", PHONE);
  await page.fill("#loginPw", "pw-7777");
  await page.click("#loginBtn");
  await h.shown(page, "#app");
  await h.shown(page, "#reviewBoard .rv-group");
});
after(async () => { if (env) await env.close(); });

test("the kept lists show at once, and the replies once the reader has fetched them", async () => {
  assert.equal(await h.text(page, "#readAt"), "마지막 읽기 " + kstMinute(lastRead));
  assert.equal(await h.visible(page, "#readNote"), false);
  const waiting = await board();
  assert.deepEqual(waiting.map((g) => [g.name, g.result, g.reviews.length]), [
    ["▼배민미답변 2건", "", 2],
    ["▼쿠팡이츠미답변 1건", "", 1],
  ]);

  // The reading flag coming on wakes the reader, whose turn fetches the announced comments.
  await h.waitFor(async () => (await board()).flatMap((g) => g.reviews).filter((r) => r.reply).length === 2, 100000, "both replies");
  assert.equal(env.manager.actions("relay-comments").length > 0, true);
  assert.deepEqual(await board(), [
    {
      platform: "baemin", name: "▼배민미답변 2건", result: "", resultClass: "rv-result", none: "",
      reviews: [
        { meta: "★★★★★김**2026-12-12", text: "치킨이 식어서 왔어요 <b>굵게</b>", reply: REPLIES[0].sentence, send: true, off: "" },
        // "비공개 리뷰 답변" is off: the card says so, with the switch, instead of waiting for a reply.
        { meta: "★★★★★이**2026-12-13사장님에게만 보이는 리뷰", text: "바삭하고 맛있어요 😋", reply: null, send: false,
          off: "비공개 리뷰 답변 꺼짐" },
      ],
    },
    {
      platform: "coupangeats", name: "▼쿠팡이츠미답변 1건", result: "", resultClass: "rv-result", none: "",
      reviews: [{ meta: "★★★★★박**2026-12-11", text: "(내용 없음)", reply: REPLIES[1].sentence, send: true, off: "" }],
    },
  ]);
  // Gold stars for the rating, grey for the rest.
  assert.deepEqual(await page.locator("#reviewBoard .rv .stars").evaluateAll((els) =>
    els.map((e) => [e.childNodes[0].textContent.length, e.querySelector("i").textContent.length])), [[2, 3], [5, 0], [4, 1]]);
  assert.equal(await h.text(page, "#reviewBoard .rv-menu"), "후라이드 치킨, 콜라 1.25L");
  await shotBoard("reviews-board");
});

test("the copy button puts the reply on the clipboard", async () => {
  const button = page.locator('#reviewBoard .rv-group[data-platform="baemin"] .rv-copy').first();
  await button.click();
  // The label changes once the clipboard has taken the text, which it does in its own time.
  await h.waitFor(async () => (await button.textContent()) === "복사됨", 5000, "the button to say 복사됨");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), REPLIES[0].sentence);
  await page.locator('#reviewBoard .rv-group[data-platform="coupangeats"] .rv-copy').click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), REPLIES[1].sentence);
  // A poll with nothing new leaves the answer on the button; it goes back by itself.
  await h.waitFor(async () => (await button.textContent()) === "답변 복사", 5000, "the button's label back");
});

test("a partner-only review's switch turns \"비공개 리뷰 답변\" on, and its card then waits for its reply", async () => {
  const partner = page.locator('#reviewBoard .rv[data-review="bm-2"]');
  assert.equal(await partner.locator(".rv-off b").textContent(), "비공개 리뷰 답변 꺼짐");
  assert.equal(await page.isChecked("#replyCeoOnly"), false);
  await partner.locator(".rv-partner-on").check({ force: true });
  await h.waitFor(async () => (await partner.locator(".rv-edit").count()) === 1, 15000, "the card to offer a reply box");
  assert.equal(await partner.locator(".rv-off").count(), 0);
  assert.equal(await partner.locator(".rv-edit").getAttribute("placeholder"), "답변 준비 중입니다. 직접 써서 등록할 수도 있습니다.");
  assert.equal(await page.isChecked("#replyCeoOnly"), true, "the reply settings show the switch on");
  const saved = JSON.parse(fs.readFileSync(path.join(env.agent.dataDir, "reply.json"), "utf8"));
  assert.equal(saved.ceoOnlyAllowed, true);
  assert.equal(saved.personaCode, "yukwae", "the rest of the settings kept as they were");
  assert.deepEqual(page.errors, []);
});

test("an edit is counted against the limit and kept across a repaint", async () => {
  const box = page.locator('#reviewBoard .rv-group[data-platform="coupangeats"] .rv-edit');
  await box.fill("가".repeat(301));
  const len = page.locator('#reviewBoard .rv-group[data-platform="coupangeats"] .rv-len');
  assert.equal(await len.textContent(), "301/300자");
  assert.equal(await page.locator('#reviewBoard .rv-group[data-platform="coupangeats"] .rv-send').isDisabled(), true);
  await box.fill("주문해 주셔서 고맙습니다!");
  await page.locator("#readAt").click();  // the box is left; the board may repaint
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  assert.equal(await box.inputValue(), "주문해 주셔서 고맙습니다!");
  assert.equal(await len.textContent(), "14/300자");
});

test("each platform's result and a running pass's note", async () => {
  await page.route(/\/api\/reviews/, (route) => route.fulfill({
    contentType: "application/json; charset=utf-8",
    body: JSON.stringify({
      status: "ok", readAt: "2026-12-14T13:05:09.25+09:00", running: true, note: "요기요 리뷰 읽는 중",
      platforms: [
        { platform: "baemin", result: "read", resultText: "2건 읽음", reviews: REVIEWS.baemin.map((r) => Object.assign({ reply: "" }, r)) },
        { platform: "coupangeats", result: "refused", resultText: "로그인 거부: 아이디 또는 비밀번호가 맞지 않음", reviews: [] },
        { platform: "yogiyo", result: "kept", resultText: "읽기 실패, 이전 목록 유지", reviews: [] },
      ],
    }),
  }));
  await h.shown(page, "#readNote", 15000);
  assert.equal(await h.text(page, "#readNoteText"), "요기요 리뷰 읽는 중");
  assert.equal(await h.text(page, "#readAt"), "마지막 읽기 2026-12-14 13:05");
  const shown = await board();
  assert.deepEqual(shown.map((g) => [g.name, g.result, g.resultClass, g.none]), [
    ["▼배민미답변 2건", "2건 읽음", "rv-result st-read", ""],
    ["▼쿠팡이츠미답변 0건", "로그인 거부: 아이디 또는 비밀번호가 맞지 않음", "rv-result st-refused", "미답변 리뷰가 없습니다."],
    ["▼요기요미답변 0건", "읽기 실패, 이전 목록 유지", "rv-result st-kept", "미답변 리뷰가 없습니다."],
  ]);
  await shotBoard("reviews-results");
  // A narrow window keeps every line inside the card.
  await page.setViewportSize({ width: 420, height: 900 });
  const overflow = await page.locator("#reviewBoard .rv-head, #reviewBoard .rv").evaluateAll((els) =>
    els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
  assert.deepEqual(overflow, []);
  await shotBoard("reviews-narrow");
  assert.deepEqual(page.errors, []);
});

test("hundreds of reviews: sections fold, twenty at a time, filters, and each press's state in words", async () => {
  const many = [];
  for (let i = 0; i < 230; i++)
    many.push({ platformReviewId: "bm-" + i, rating: (i % 5) + 1, author: "손님" + i, createdAt: "2026-12-12", content: "리뷰 " + i,
      reply: "답변 " + i, post: null });
  const states = [
    { state: "queued", place: 1 }, { state: "posting" }, { state: "posted", at: "2026-12-14T13:05:09+09:00" },
    { state: "refused", words: "금지어가 있어 등록되지 않았습니다: '배민'. 고친 뒤 다시 눌러 주세요." },
    { state: "failed", words: "배민 로그인이 거부되었습니다: 아이디 또는 비밀번호가 맞지 않음." },
  ];
  states.forEach((p, i) => { many[i].post = Object.assign({ words: "", text: "답변 " + i, at: "", place: 0 }, p); });
  await page.unroute(/\/api\/reviews/);
  await page.route(/\/api\/reviews/, (route) => route.fulfill({
    contentType: "application/json; charset=utf-8",
    body: JSON.stringify({ status: "ok", tag: "t-many", readAt: "", running: false, note: "",
      posting: { running: true, waiting: false, queued: 2, note: "배민 답변 등록 중" },
      platforms: [{ platform: "baemin", result: "read", resultText: "", limit: 1000, reviews: many }, { platform: "yogiyo", reviews: [] }] }),
  }));
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  const group = page.locator('#reviewBoard .rv-group[data-platform="baemin"]');
  await h.waitFor(async () => (await group.locator(".rv-count").textContent()) === "미답변 229건", 10000, "the big list");
  assert.equal(await h.text(page, "#postQueueText"), "답변 2건 등록 중 · 배민 답변 등록 중");
  assert.equal(await h.text(page, "#rvTotal"), "미답변 229건");
  assert.equal(await group.locator(".rv").count(), 20);
  // The posted card stays in its place, marked and confirmed.
  assert.deepEqual(await group.locator(".rv .rv-post").evaluateAll((els) => els.slice(0, 5).map((e) => e.textContent)),
    ["등록 대기 (1번째)", "등록 중…", "등록됨 (2026-12-14 13:05)", states[3].words, states[4].words]);
  assert.deepEqual(await group.locator(".rv .rv-send").evaluateAll((els) => els.slice(0, 5).map((e) => e.hidden ? "" : e.textContent)),
    ["", "", "", "다시 시도", "다시 시도"]);
  assert.equal(await group.locator(".rv.rv-done").getAttribute("data-review"), "bm-2");
  assert.equal(await group.locator(".rv.rv-done .rv-done-line").textContent(), "배달앱에 올린 뒤 사장님 댓글로 달린 것을 확인했습니다.");
  await group.locator(".rv-more").click();
  assert.equal(await group.locator(".rv").count(), 40);
  await page.check("#rvLowOnly");
  assert.ok((await group.locator(".rv .stars").evaluateAll((els) =>
    els.every((e) => e.childNodes[0].textContent.length <= 3))));
  await page.uncheck("#rvLowOnly");
  await page.check("#rvOpenOnly");
  assert.deepEqual(await group.locator(".rv").evaluateAll((els) => els.slice(0, 2).map((e) => e.dataset.review)),
    ["bm-3", "bm-4"]);
  await page.uncheck("#rvOpenOnly");
  await group.locator(".rv-head").click();
  assert.equal(await group.locator(".rv").count(), 0, "a folded section shows no reviews");
  assert.equal(await group.locator(".rv-fold").textContent(), "▶");
  await group.locator(".rv-head").click();
  assert.equal(await group.locator(".rv").count(), 40);
  // Nothing changed: the page is answered "same" and keeps what it shows.
  await page.unroute(/\/api\/reviews/);
  assert.deepEqual(page.errors, []);
});

