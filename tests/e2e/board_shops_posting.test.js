// Posting from the board to the right shop of a login that holds several, against the real agent
// and the local owner sites: a Yogiyo login with three vendors (the several-shop login of the
// stand-ins), the board's section per vendor, a press on each vendor's card posted to that
// vendor's reply call, the post log and the management server told the shop.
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
const PHONE = "01044443333";
// A login of the stand-ins that holds three vendors (tests/support/sites/several_shops.h); the
// newest review of the first two is unanswered (911000, 912000).
const YG = { id: "multi-board@yogiyo.test", password: "yg-pass-2" };
const VENDORS = [
  { platformShopId: "550101", platformShopName: "한식당 본점", read: true, rows: 9, listed: 9 },
  { platformShopId: "550102", platformShopName: "한식당 본점", read: true, rows: 50, listed: 62, partial: true },
  { platformShopId: "550103", platformShopName: "국밥집 선릉점", read: true },
];
const REVIEWS = [
  { platform: "yogiyo", platformReviewId: "911000", rating: 5, author: "역삼직장인", content: "국물이 진해요", createdAt: "2027-01-03",
    platformShopId: "550101", platformShopName: "한식당 본점" },
  { platform: "yogiyo", platformReviewId: "912000", rating: 4, author: "내가주문한", content: "포장이 꼼꼼해요", createdAt: "2027-01-03",
    platformShopId: "550102", platformShopName: "한식당 본점" },
];
const SENTENCES = { "911000": "진한 국물 좋아해 주셔서 감사합니다!", "912000": "꼼꼼한 포장 알아봐 주셔서 감사합니다!" };

let env, sites, page;

function reviewsDir(dataDir) {
  const digest = crypto.createHash("sha256").update("vanto-shop:" + PHONE).digest("hex").slice(0, 16);
  return path.join(dataDir, "reader", "chrome-login", "shops", digest, "reviews");
}

const sitesSay = (line) => sites.say(line);
const replyPosts = async () => JSON.parse(await sitesSay("requests"))
  .filter((r) => r.method === "POST" && /\/reviews\/\d+\/reply\/$/.test(r.path)).map((r) => r.path);

const card = (shop, id) => page.locator(`#reviewBoard .rv-shop[data-shop="${shop}"] .rv[data-review="${id}"]`);

before(async () => {
  assert.ok(SITES, "PELORA_SITES_EXE names the local owner sites");
  sites = await startOwnerSites(SITES, ["--account", "yogiyo", YG.id, YG.password]);
  const conf = sites.conf;
  env = await startAll({ env: { TZ: "Asia/Seoul", PELORA_READ_TICK_SECONDS: "2" }, beforeStart: (agent) => {
    fs.writeFileSync(path.join(agent.dir, "pelora.json"), JSON.stringify({ hosts: conf.hosts }));
  } });
  env.manager.addShop({ phone: PHONE, password: "pw-4444", status: "승인", shopName: "한식당", posRead: true });
  env.manager.commentsTag = "tag-shops";
  env.manager.comments = REVIEWS.map((r) => ({ platform: "yogiyo", platformReviewId: r.platformReviewId,
    platformShopId: r.platformShopId, sentence: SENTENCES[r.platformReviewId], concerns: [] }));

  page = await env.agent.openPage(env.browser, { width: 1280, height: 900 });
  await h.shown(page, "#loginForm");
  await page.fill("#loginPhone", PHONE);
  await page.fill("#loginPw", "pw-4444");
  await page.click("#loginBtn");
  await h.shown(page, "#app");
  // The account is read at once. Once that pass is over, the list and the shops it kept are put
  // back to these, as a read of every vendor leaves them.
  await h.enterYogiyoAndRead(env, page, YG);
  const dir = reviewsDir(env.agent.dataDir);
  fs.writeFileSync(path.join(dir, "yogiyo.json"), JSON.stringify(REVIEWS), { mode: 0o600 });
  fs.writeFileSync(path.join(dir, "yogiyo.shops.json"), JSON.stringify(VENDORS), { mode: 0o600 });
  await page.evaluate(() => { reviewsTag = ""; return loadReviews(); });
  await waitFor(async () => (await card("550102", "912000").locator(".rv-edit").inputValue()) === SENTENCES["912000"],
    60000, "the replies on the board");
});
after(async () => {
  if (env) await env.close();
  if (sites) await sites.stop();
});

test("each vendor's card is posted to that vendor, and the shop is kept and told", async () => {
  const sections = await page.locator('#reviewBoard .rv-group[data-platform="yogiyo"] .rv-shop').evaluateAll((els) =>
    els.map((s) => [s.dataset.shop, s.querySelector(".rv-shop-name").textContent, s.querySelectorAll(".rv").length]));
  // Two vendors of one name are told apart by their numbers.
  assert.deepEqual(sections, [["550101", "한식당 본점 · 550101미답변 1건", 1], ["550102", "한식당 본점 · 550102미답변 1건", 1],
    ["550103", "국밥집 선릉점미답변 0건", 0]]);

  await card("550102", "912000").locator(".rv-send").click();
  await card("550102", "912000").locator(".rv-post.st-posted").waitFor({ timeout: 60000 });
  assert.deepEqual(await replyPosts(), ["/vendor/550102/reviews/912000/reply/"]);
  await card("550101", "911000").locator(".rv-send").click();
  await card("550101", "911000").locator(".rv-post.st-posted").waitFor({ timeout: 60000 });
  assert.deepEqual(await replyPosts(), ["/vendor/550102/reviews/912000/reply/", "/vendor/550101/reviews/911000/reply/"]);
  assert.equal(JSON.parse(await sitesSay("posted yogiyo 912000")).reply, SENTENCES["912000"]);

  await waitFor(() => env.manager.actions("relay-posted").length === 2, 20000, "the management server to hear of both");
  assert.deepEqual(env.manager.actions("relay-posted").map((r) => [r.body.platformShopId, r.body.platformReviewId, r.body.outcome]),
    [["550102", "912000", "posted"], ["550101", "911000", "posted"]]);
  const log = JSON.parse(fs.readFileSync(path.join(env.agent.dataDir, "post-log.json"), "utf8"));
  assert.deepEqual(log.map((e) => [e.platformShopId, e.platformReviewId, e.state]),
    [["550102", "912000", "posted"], ["550101", "911000", "posted"]]);

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(150);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width, `the board overflows ${width} px`);
    await page.screenshot({ path: artifact(`board-shops-posted-${width}.png`), fullPage: true });
  }
  assert.deepEqual(page.errors, []);
});
