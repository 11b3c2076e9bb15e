// Several shops under one platform login on the control page against the real agent: the board's
// section per shop with its name, counts and result, the owner leaving a shop out and taking it
// back, a press that names the review's shop, alerts that name their shop, and a closing greeting
// per shop in the reply settings. The lists and the shops the reader keeps on disk are seeded.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const { startAll } = require("./lib/fixture");
const { artifact } = require("./lib/artifacts");
const h = require("./lib/page_helpers");

const PHONE = "01055556666";
let env, page, requests, dir;

const BM = { chicken: "14522306", snack: "14522307", night: "14522308" };
const SHOPS = {
  baemin: [
    { platformShopId: BM.chicken, platformShopName: "[음식배달] 바삭치킨 판교점 / 치킨", read: true, rows: 2, listed: 2 },
    { platformShopId: BM.snack, platformShopName: "[음식배달] 바삭떡볶이 / 분식", read: true },
    { platformShopId: BM.night, platformShopName: "[음식배달] 밤참야식 / 야식", read: false, failure: "site-changed" },
  ],
  yogiyo: [{ platformShopId: "880512", platformShopName: "바삭치킨-판교점", read: true, rows: 1, listed: 1 }],
};
const REVIEWS = {
  baemin: [
    { platform: "baemin", platformReviewId: "2026121201000001", rating: 2, author: "김**", createdAt: "2026-12-12",
      content: "치킨이 식어서 왔어요", platformShopId: BM.chicken, platformShopName: SHOPS.baemin[0].platformShopName },
    { platform: "baemin", platformReviewId: "2026121301000002", rating: 5, author: "이**", createdAt: "2026-12-13",
      content: "바삭하고 맛있어요", platformShopId: BM.chicken, platformShopName: SHOPS.baemin[0].platformShopName },
    // Kept from an earlier read of the shop whose screen now fails.
    { platform: "baemin", platformReviewId: "2026121101000003", rating: 4, author: "박**", createdAt: "2026-12-11",
      content: "야식으로 딱이에요", platformShopId: BM.night, platformShopName: SHOPS.baemin[2].platformShopName },
  ],
  // A login read before shops were known: one shop without a number.
  coupangeats: [{ platform: "coupangeats", platformReviewId: "ce-1", rating: 4, author: "최**", createdAt: "2026-12-11", content: "좋아요" }],
  yogiyo: [{ platform: "yogiyo", platformReviewId: "771001", rating: 5, author: "정**", createdAt: "2026-12-10", content: "최고예요~",
    platformShopId: "880512", platformShopName: "바삭치킨-판교점" }],
};
const REPLIES = [
  { platform: "baemin", platformReviewId: "2026121201000001", platformShopId: BM.chicken, sentence: "식은 채로 받으셔서 죄송합니다." },
  { platform: "baemin", platformReviewId: "2026121301000002", platformShopId: BM.chicken, sentence: "맛있게 드셔 주셔서 감사합니다!" },
  // From a server that does not know shops yet: found by the review number.
  { platform: "baemin", platformReviewId: "2026121101000003", sentence: "야식 드시러 또 오세요!" },
];

function reviewsDir(dataDir) {
  const digest = crypto.createHash("sha256").update("vanto-shop:" + PHONE).digest("hex").slice(0, 16);
  return path.join(dataDir, "reader", "chrome-login", "shops", digest, "reviews");
}

// The board as the owner sees it: per platform its name line, and per shop section its line and cards.
async function board() {
  return page.locator("#reviewBoard .rv-group").evaluateAll((groups) => groups.map((g) => ({
    platform: g.dataset.platform,
    name: g.querySelector(".rv-name").textContent,
    shops: [...g.querySelectorAll(".rv-shop")].map((s) => ({
      id: s.dataset.shop,
      line: s.querySelector(".rv-shop-name").textContent,
      result: s.querySelector(".rv-result").textContent,
      choose: s.querySelector(".rv-choose").textContent,
      reviews: [...s.querySelectorAll(".rv")].map((r) => r.dataset.review),
      none: (s.querySelector(".col-none") || {}).textContent || "",
    })),
    reviews: [...g.querySelectorAll(".rv")].map((r) => [r.dataset.shop || "", r.dataset.review, r.querySelector(".rv-edit") ? r.querySelector(".rv-edit").value : null]),
  })));
}

async function shot(name) {
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(150);
    await page.screenshot({ path: artifact(name + "-" + width + ".png"), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

// Nothing on the page runs wider than its box at the narrow width.
async function overflowAt390(sel) {
  await page.setViewportSize({ width: 390, height: 900 });
  const wide = await page.locator(sel).evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.className + ": " + e.textContent));
  await page.setViewportSize({ width: 1280, height: 900 });
  return wide;
}

before(async () => {
  env = await startAll({ env: { TZ: "Asia/Seoul" } });
  env.manager.addShop({ phone: PHONE, password: "pw-5555", status: "승인", shopName: "바삭 치킨 판교점", posRead: true });
  env.manager.commentsTag = "tag-shops";
  env.manager.comments = REPLIES;
  env.manager.alerts = [
    { platform: "baemin", rating: 2, author: "김**", kind: "low", createdAt: "2026-12-12", platformShopId: BM.chicken, platformShopName: "바삭치킨 판교점" },
  ];
  dir = reviewsDir(env.agent.dataDir);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  for (const [platform, list] of Object.entries(REVIEWS))
    fs.writeFileSync(path.join(dir, platform + ".json"), JSON.stringify(list), { mode: 0o600 });
  for (const [platform, list] of Object.entries(SHOPS))
    fs.writeFileSync(path.join(dir, platform + ".shops.json"), JSON.stringify(list), { mode: 0o600 });
  // A pass half an hour ago: none is due now.
  fs.writeFileSync(path.join(env.agent.dataDir, "read-pace.json"), JSON.stringify({ [PHONE]: new Date(Date.now() - 1800000).toISOString() }));

  page = await env.agent.newPage(env.browser, { width: 1280, height: 900 });
  requests = h.trackRequests(page);
  await page.goto(env.agent.url);
  await h.shown(page, "#loginForm");
  await page.fill("#loginPhone", PHONE);
  await page.fill("#loginPw", "pw-5555");
  await page.click("#loginBtn");
  await h.shown(page, "#app");
  await h.shown(page, "#reviewBoard .rv-shop");
});
after(async () => { if (env) await env.close(); });

test("a login with several shops shows one section per shop; a login with one shop looks as before, named", async () => {
  await h.waitFor(async () => (await board()).flatMap((g) => g.reviews).filter((r) => r[2]).length === 3, 100000, "the replies");
  const shown = await board();
  assert.deepEqual(shown.map((g) => [g.platform, g.name]), [
    ["baemin", "▼배민미답변 3건"],
    ["coupangeats", "▼쿠팡이츠미답변 1건"],
    ["yogiyo", "▼요기요바삭치킨-판교점미답변 1건"],
  ]);
  // No pass in this run yet: the shops' results wait for one, as the platform's do.
  assert.deepEqual(shown[0].shops, [
    { id: BM.chicken, line: "[음식배달] 바삭치킨 판교점 / 치킨미답변 2건", result: "", choose: "읽지 않기",
      reviews: ["2026121201000001", "2026121301000002"], none: "" },
    { id: BM.snack, line: "[음식배달] 바삭떡볶이 / 분식미답변 0건", result: "", choose: "읽지 않기", reviews: [], none: "미답변 리뷰가 없습니다." },
    { id: BM.night, line: "[음식배달] 밤참야식 / 야식미답변 1건", result: "", choose: "읽지 않기", reviews: ["2026121101000003"], none: "" },
  ]);
  // Each card has its own shop's reply; the one a shop-less server wrote is found by its number.
  assert.deepEqual(shown[0].reviews.map((r) => [r[0], r[2]]), [
    [BM.chicken, REPLIES[0].sentence], [BM.chicken, REPLIES[1].sentence], [BM.night, REPLIES[2].sentence],
  ]);
  assert.deepEqual(shown[1].shops, [], "a one-shop login has no shop sections");
  assert.deepEqual(shown[1].reviews.map((r) => r[0]), [""]);
  assert.deepEqual(await overflowAt390("#reviewBoard .rv-shop-head, #reviewBoard .rv-head, #reviewBoard .rv"), []);
  await shot("shops-board");
  assert.deepEqual(page.errors, []);
});

test("each shop's result of the last read, as the agent words them", async () => {
  const api = await page.evaluate(async () => (await fetch("/api/reviews")).json());
  const bm = api.platforms.find((p) => p.platform === "baemin");
  assert.deepEqual(bm.shops.map((s) => [s.platformShopId, s.unanswered, s.reviews, s.leftOut]),
    [[BM.chicken, 2, 2, false], [BM.snack, 0, 0, false], [BM.night, 1, 1, false]]);
  assert.equal(bm.reviews.length, 3, "the platform keeps every shop's reviews");
  const ce = api.platforms.find((p) => p.platform === "coupangeats");
  assert.deepEqual(ce.shops, [{ platformShopId: "", platformShopName: "", result: "", resultText: "", unanswered: 1, leftOut: false, reviews: 1 }]);

  // How a pass's results look (the agent's words for a read, a partial read and a failure).
  await page.route(/\/api\/reviews/, (route) => {
    const shaped = JSON.parse(JSON.stringify(api));
    const pl = shaped.platforms.find((p) => p.platform === "baemin");
    Object.assign(pl, { result: "read", resultText: "3건 읽음" });
    Object.assign(pl.shops[0], { result: "partial", resultText: "일부만 읽음 (20 / 31)" });
    Object.assign(pl.shops[1], { result: "read", resultText: "0건 읽음" });
    Object.assign(pl.shops[2], { result: "kept", resultText: "읽기 실패: 리뷰 화면이 달라져 읽지 못했습니다, 이전 목록 유지" });
    shaped.tag = "shaped";
    route.fulfill({ contentType: "application/json; charset=utf-8", body: JSON.stringify(shaped) });
  });
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  const shown = await board();
  assert.deepEqual(shown[0].shops.map((s) => s.result), ["일부만 읽음 (20 / 31)", "0건 읽음", "읽기 실패: 리뷰 화면이 달라져 읽지 못했습니다, 이전 목록 유지"]);
  assert.equal(await page.locator('.rv-shop[data-shop="14522308"] .rv-result').getAttribute("class"), "rv-result st-kept");
  assert.deepEqual(await overflowAt390("#reviewBoard .rv-shop-head, #reviewBoard .rv-head"), []);
  await shot("shops-results");
  await page.unroute(/\/api\/reviews/);
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
});

test("a press names the review's shop", async () => {
  // No Baemin account here: the board is told it may post, so that the button shows.
  await page.route(/\/api\/reviews/, async (route) => {
    const real = await (await route.fetch()).json();
    for (const pl of real.platforms || []) pl.canPost = true;
    route.fulfill({ contentType: "application/json; charset=utf-8", body: JSON.stringify(real) });
  });
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  const card = page.locator(`.rv-shop[data-shop="${BM.chicken}"] .rv[data-review="2026121301000002"]`);
  await card.locator(".rv-send").click();
  await h.waitFor(async () => requests.count("/api/replies", "POST") === 1, 10000, "the press");
  await page.unroute(/\/api\/reviews/);
  const sent = JSON.parse(requests.all.find((r) => r.path === "/api/replies").body);
  assert.deepEqual(sent, { platform: "baemin", platformShopId: BM.chicken, platformReviewId: "2026121301000002", text: REPLIES[1].sentence });
  // No account to post with: the card says so, and the other cards are untouched.
  await h.waitFor(async () => (await card.locator(".rv-post").textContent()) !== "등록 대기", 20000, "the press's outcome");
  assert.equal(await card.locator(".rv-post").textContent(), "이 배달앱 계정이 등록되어 있지 않습니다.");
  assert.equal(await page.locator(`.rv[data-review="2026121201000001"] .rv-post`).textContent(), "");
});

test("the owner leaves a shop out and takes it back; the choice is kept for the reader", async () => {
  const night = page.locator(`.rv-shop[data-shop="${BM.night}"]`);
  await night.locator(".rv-choose").click();
  await h.waitFor(async () => (await night.locator(".rv-choose").textContent()) === "다시 읽기", 10000, "the shop left out");
  assert.equal(await h.text(page, "#bulkNote"), "이 가게는 이제 읽지 않습니다.");
  let shown = await board();
  assert.deepEqual(shown[0].shops[2], { id: BM.night, line: "[음식배달] 밤참야식 / 야식", result: "읽지 않는 가게", choose: "다시 읽기", reviews: [], none: "" });
  assert.equal(shown[0].name, "▼배민미답변 2건", "a left-out shop's reviews are not counted");
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(env.agent.dataDir, "shop-choice.json"), "utf8")), { [PHONE]: { baemin: [BM.night] } });
  await shot("shops-left-out");

  await night.locator(".rv-choose").click();
  await h.waitFor(async () => (await night.locator(".rv-choose").textContent()) === "읽지 않기", 10000, "the shop taken back");
  shown = await board();
  assert.deepEqual(shown[0].shops[2].reviews, ["2026121101000003"]);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(env.agent.dataDir, "shop-choice.json"), "utf8")), {});
  assert.deepEqual(page.errors, []);
});

test("alerts name their shop", async () => {
  await h.waitFor(async () => (await page.locator('#alertBoard .col[data-platform="baemin"] .preview').count()) === 1, 30000, "the alert");
  assert.equal(await h.text(page, '#alertBoard .col[data-platform="baemin"] .preview-shop'), "바삭치킨 판교점");
  assert.equal(await h.text(page, '#alertBoard .col[data-platform="baemin"] .preview .who'), "김**");
});

test("a closing greeting per shop beside the platform's, kept on this PC and sent to the management server", async () => {
  await page.click("#goodbyeRow");
  await h.shown(page, ".shop-goodbye");
  const fields = await page.locator(".shop-goodbye").evaluateAll((els) => els.map((e) => [e.dataset.key, e.querySelector("span").textContent]));
  assert.deepEqual(fields, [
    ["baemin/" + BM.chicken, "배민 · [음식배달] 바삭치킨 판교점 / 치킨"],
    ["baemin/" + BM.snack, "배민 · [음식배달] 바삭떡볶이 / 분식"],
    ["baemin/" + BM.night, "배민 · [음식배달] 밤참야식 / 야식"],
  ]);
  await page.fill("#replyGoodbyeBaemin", "바삭치킨이었습니다!");
  await page.locator(`.shop-goodbye[data-key="baemin/${BM.snack}"] textarea`).fill("  떡볶이는 바삭떡볶이!  ");
  const puts = env.manager.actions("relay-put").length;
  await page.click("#replySaveBtn");
  await h.shown(page, "#replySaved");
  const saved = JSON.parse(fs.readFileSync(path.join(env.agent.dataDir, "reply.json"), "utf8"));
  assert.equal(saved.goodbyeBaemin, "바삭치킨이었습니다!");
  assert.deepEqual(saved.shopGoodbyes, { ["baemin/" + BM.snack]: "떡볶이는 바삭떡볶이!" });
  assert.ok(env.manager.actions("relay-put").length > puts, "the preferences went to the management server");
  const last = env.manager.actions("relay-put").at(-1);
  assert.deepEqual(env.manager.open(last.body.blob, PHONE).reply.shopGoodbyes, { ["baemin/" + BM.snack]: "떡볶이는 바삭떡볶이!" });
  assert.equal(await page.locator(`.shop-goodbye[data-key="baemin/${BM.snack}"] textarea`).inputValue(), "떡볶이는 바삭떡볶이!");
  await page.locator("#goodbyePanel").scrollIntoViewIfNeeded();
  assert.deepEqual(await overflowAt390("#goodbyePanel .field"), []);
  await shot("shops-greetings");
  assert.deepEqual(page.errors, []);
});
