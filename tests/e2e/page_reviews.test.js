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
const { openPage } = require("./lib/browser");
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
      reply: (r.querySelector(".rv-reply-text") || r.querySelector(".rv-wait")).textContent,
      copy: !!r.querySelector(".rv-copy"),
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

  page = await openPage(env.browser, undefined, { width: 800, height: 900 });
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
  assert.deepEqual(waiting.map((g) => [g.name, g.result, g.reviews.map((r) => r.reply)]), [
    ["배민미답변 2건", "", ["답변 준비 중", "답변 준비 중"]],
    ["쿠팡이츠미답변 1건", "", ["답변 준비 중"]],
  ]);

  // The reader's first turn comes a minute after the start and fetches the announced comments.
  await h.shown(page, "#reviewBoard .rv-copy", 100000);
  await h.waitFor(async () => (await page.locator("#reviewBoard .rv-copy").count()) === 2, 15000, "both replies");
  assert.equal(env.manager.actions("relay-comments").length > 0, true);
  assert.deepEqual(await board(), [
    {
      platform: "baemin", name: "배민미답변 2건", result: "", resultClass: "rv-result", none: "",
      reviews: [
        { meta: "★★★★★김**2026-12-12", text: "치킨이 식어서 왔어요 <b>굵게</b>", reply: REPLIES[0].sentence, copy: true },
        { meta: "★★★★★이**2026-12-13사장님에게만 보이는 리뷰", text: "바삭하고 맛있어요 😋", reply: "답변 준비 중", copy: false },
      ],
    },
    {
      platform: "coupangeats", name: "쿠팡이츠미답변 1건", result: "", resultClass: "rv-result", none: "",
      reviews: [{ meta: "★★★★★박**2026-12-11", text: "(내용 없음)", reply: REPLIES[1].sentence, copy: true }],
    },
  ]);
  // Gold stars for the rating, grey for the rest.
  assert.deepEqual(await page.locator("#reviewBoard .rv .stars").evaluateAll((els) =>
    els.map((e) => [e.childNodes[0].textContent.length, e.querySelector("i").textContent.length])), [[2, 3], [5, 0], [4, 1]]);
  assert.equal(await h.text(page, "#reviewBoard .rv-menu"), "후라이드 치킨, 콜라 1.25L");
  await shotBoard("reviews-board");
});

test("the copy button puts the reply on the clipboard", async () => {
  const button = page.locator('#reviewBoard .rv-group[data-platform="baemin"] .rv-copy');
  await button.click();
  assert.equal(await button.textContent(), "복사됨");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), REPLIES[0].sentence);
  await page.locator('#reviewBoard .rv-group[data-platform="coupangeats"] .rv-copy').click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), REPLIES[1].sentence);
  // A poll with nothing new leaves the answer on the button; it goes back by itself.
  await h.waitFor(async () => (await button.textContent()) === "답변 복사", 5000, "the button's label back");
});

test("each platform's result and a running pass's note", async () => {
  await page.route("**/api/reviews", (route) => route.fulfill({
    contentType: "application/json; charset=utf-8",
    body: JSON.stringify({
      status: "ok", readAt: "2026-12-14T13:05:09.25+09:00", running: true, note: "요기요 리뷰 읽는 중",
      platforms: [
        { platform: "baemin", result: "read", resultText: "미답변 2건 읽음", reviews: REVIEWS.baemin.map((r) => Object.assign({ reply: "" }, r)) },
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
    ["배민미답변 2건", "미답변 2건 읽음", "rv-result st-read", ""],
    ["쿠팡이츠미답변 0건", "로그인 거부: 아이디 또는 비밀번호가 맞지 않음", "rv-result st-refused", "미답변 리뷰가 없습니다."],
    ["요기요미답변 0건", "읽기 실패, 이전 목록 유지", "rv-result st-kept", "미답변 리뷰가 없습니다."],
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
