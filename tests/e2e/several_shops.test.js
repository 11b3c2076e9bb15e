// Several shops under one login, a whole pass with real parts: the agent (its reader loop turning
// every two seconds), the management server on SQLite, the local owner sites' several-shop logins
// (Baemin three shops, Coupang Eats two stores, Yogiyo three vendors) and headless Chromium as the
// login Chrome. The shop signs up, is approved and links the three logins; a pass lists each
// login's shops and reads every one: Baemin's shop with nothing unanswered reads empty, the one
// whose list call fails is said to have failed and keeps nothing it did not read; Coupang Eats'
// stores are read on their own screens; Yogiyo's vendors through the owner API. The test opens
// the sealed envelopes with the admin key and looks at every shop in them, at the saved lists and
// the shops files, and at what the manager keeps. Then a store leaves the Coupang Eats login and
// the failing Baemin shop recovers: the next pass forgets the store and reads the shop.
//
// Printed at the end: each shop's reviews read against those its site lists, and each pass's
// time beside the waits the page scripts are built to take (a measure, never a check).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const http = require("node:http");

const { Agent, waitFor } = require("./lib/agent");
const { table } = require("./lib/manager_table");
const { startChild, startManager } = require("./lib/children");

const MANAGER = process.env.PELORA_MANAGER_EXE;
const SITES = process.env.PELORA_SITES_EXE;
const CHROMIUM = "/usr/bin/chromium";
const PHONE = "01012345678";
const APPROVER = "01099998888";
const ACCOUNTS = [
  { platform: "baemin", label: "배민", id: "multi-owner", password: "bm-multi-1" },
  { platform: "coupangeats", label: "쿠팡이츠", id: "multi-owner", password: "ce-multi-1" },
  { platform: "yogiyo", label: "요기요", id: "multi@yogiyo.test", password: "yg-multi-1" },
];
// The several-shop logins of the local sites: each shop's number, name and unanswered reviews
// (tests/support/sites/several_shops.h); `fails` the shop whose list call fails.
const SHOPS = {
  baemin: [
    { id: "14522306", name: "페로라치킨 역삼점", unanswered: 12 },
    { id: "14522307", name: "밤의떡볶이 역삼점", unanswered: 0 },
    { id: "14601288", name: "새벽김밥 역삼점", unanswered: 5, fails: true },
  ],
  coupangeats: [
    { id: "708561", name: "페로라치킨 선릉점", unanswered: 9 },
    { id: "708577", name: "페로라치킨 삼성점", unanswered: 3 },
  ],
  yogiyo: [
    { id: "550101", name: "한식당 본점", unanswered: 9 },
    { id: "550102", name: "한식당 본점", unanswered: 62 },
    { id: "550103", name: "국밥집 선릉점", unanswered: 0 },
  ],
};
// A pass logs into three sites in a fresh Chrome and reads eight shops; on a busy machine that
// takes a while.
const PASS_MS = 300000;

let tmp, manager, sites, relay, agent, adminKeyFile, adminPublic;
const figures = { completeness: [], passes: [] };

// ---- the sealed envelopes -----------------------------------------------------------------------

// Opens a sealed blob as the management server does: X25519 with the admin key, HKDF-SHA256 over
// both public keys, AES-256-GCM bound to the phone.
function openBlob(blob, phone) {
  const raw = Buffer.from(blob, "base64");
  const eph = raw.subarray(0, 32), nonce = raw.subarray(32, 44), body = raw.subarray(44, raw.length - 16);
  const tag = raw.subarray(raw.length - 16);
  const priv = Buffer.from(fs.readFileSync(adminKeyFile, "utf8").trim(), "base64");
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([Buffer.from("302e020100300506032b656e04220420", "hex"), priv]),
    format: "der", type: "pkcs8" });
  const publicKey = crypto.createPublicKey({ key: Buffer.concat([Buffer.from("302a300506032b656e032100", "hex"), eph]),
    format: "der", type: "spki" });
  const shared = crypto.diffieHellman({ privateKey, publicKey });
  const key = Buffer.from(crypto.hkdfSync("sha256", shared, Buffer.concat([eph, Buffer.from(adminPublic, "base64")]),
    "vanto-relay-v1", 32));
  const d = crypto.createDecipheriv("aes-256-gcm", key, nonce);
  d.setAAD(Buffer.from("vanto-relay-v1|" + phone, "utf8"));
  d.setAuthTag(tag);
  return JSON.parse(Buffer.concat([d.update(body), d.final()]).toString("utf8"));
}

// The management API behind a relay that keeps every "relay-reviews" request the server took.
function startRelay(target) {
  const reads = [];
  const srv = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const action = new URL(req.url, "http://x").searchParams.get("action");
      const up = http.request(target + req.url.replace(/^\/manager\/api\.php/, ""),
        { method: req.method, headers: Object.assign({}, req.headers, { host: new URL(target).host }) }, (answer) => {
          const back = [];
          answer.on("data", (c) => back.push(c));
          answer.on("end", () => {
            if (action === "relay-reviews" && answer.statusCode === 200) {
              const sent = JSON.parse(body.toString("utf8"));
              reads.push({ at: Date.now(), envelope: openBlob(sent.blob, sent.phone) });
            }
            res.writeHead(answer.statusCode, answer.headers);
            res.end(Buffer.concat(back));
          });
        });
      up.on("error", () => { res.writeHead(502); res.end(); });
      up.end(body);
    });
  });
  return new Promise((ok) => srv.listen(0, "127.0.0.1", () => ok({
    url: `http://127.0.0.1:${srv.address().port}/manager/api.php`,
    reads,
    close: () => new Promise((done) => { srv.closeAllConnections(); srv.close(done); }),
  })));
}

// ---- helpers ------------------------------------------------------------------------------------

async function call(method, route, body) {
  const res = await agent.fetch(route, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, json: await res.json() };
}

async function sitesSay(line) {
  const before = sites.out.length;
  sites.proc.stdin.write(line + "\n");
  const answer = await waitFor(() => {
    const rest = sites.out.slice(before);
    return rest.includes("\n") && rest.slice(0, rest.indexOf("\n"));
  }, 10000, `the sites to answer ${line}`);
  assert.ok(!answer.startsWith("error"), answer);
  return answer;
}

function forgetPace() {
  fs.rmSync(path.join(agent.dataDir, "read-pace.json"), { force: true });
}

// A whole pass from its start: the envelope of every account, by platform, and how long it took.
async function pass() {
  // The pass under way (one that began before the last account was saved) ends first.
  await waitFor(async () => (await call("GET", "/api/reviews")).json.running === false, PASS_MS, "the pass under way to end");
  const from = relay.reads.length;
  const start = Date.now();
  forgetPace();
  await waitFor(() => relay.reads.length >= from + ACCOUNTS.length, PASS_MS, "a pass to send every account's read");
  const reads = relay.reads.slice(from);
  const byPlatform = Object.fromEntries(reads.map((r) => [r.envelope.platform, r.envelope]));
  assert.deepEqual(Object.keys(byPlatform).sort(), ACCOUNTS.map((a) => a.platform).sort());
  return { byPlatform, seconds: (reads[reads.length - 1].at - start) / 1000 };
}

// The shop's reviews folder of the agent's data: reader/<profile>/reviews.
function reviewsDir() {
  const dirs = fs.readdirSync(path.join(agent.dataDir, "reader"), { recursive: true, withFileTypes: true })
    .filter((e) => e.isDirectory() && e.name === "reviews").map((e) => path.join(e.parentPath ?? e.path, e.name));
  assert.equal(dirs.length, 1, JSON.stringify(dirs));
  return dirs[0];
}
const savedFile = (name) => JSON.parse(fs.readFileSync(path.join(reviewsDir(), name), "utf8"));

// The manager's unanswered reviews of the shop, by platform.
function managerUnanswered() {
  const n = {};
  for (const r of table(manager.manage("reviews", PHONE))) if (r.UNANSWERED === "yes") n[r.PLATFORM] = (n[r.PLATFORM] || 0) + 1;
  return n;
}

// ---- set-up -------------------------------------------------------------------------------------

before(async () => {
  assert.ok(process.env.PELORA_EXE && MANAGER && SITES, "PELORA_EXE, PELORA_MANAGER_EXE and PELORA_SITES_EXE name the programs");
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-shops-"));
  manager = await startManager(MANAGER, tmp, ["--next", "60"]);
  manager.manage("managers", "add", APPROVER, "중간관리자");
  adminKeyFile = path.join(tmp, "admin.key");
  adminPublic = manager.adminKey;
  relay = await startRelay(manager.url);

  const accountArgs = ACCOUNTS.flatMap((a) => ["--account", a.platform, a.id, a.password]);
  sites = startChild(SITES, accountArgs, (out) => /^}$/m.test(out) && JSON.parse(out.slice(0, out.search(/^}$/m) + 1)));
  const conf = await sites.started;
  sites.out = "";

  agent = new Agent(process.env.PELORA_EXE, {
    managementURL: relay.url,
    adminKey: manager.adminKey,
    env: { PELORA_CHROME: CHROMIUM, PELORA_READ_TICK_SECONDS: "2", XDG_DATA_HOME: path.join(tmp, "home"), TZ: "Asia/Seoul" },
  });
  conf.chromeArgs = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", ...conf.chromeArgs];
  fs.writeFileSync(path.join(agent.dir, "pelora.json"), JSON.stringify(conf));
  await agent.start();
});

after(async () => {
  if (figures.completeness.length) {
    console.log("\nreviews read / listed, per shop:");
    for (const c of figures.completeness) console.log(`  ${c.platform.padEnd(12)} ${c.shop.padEnd(9)} ${c.name.padEnd(12)} ${c.read} / ${c.listed}`);
  }
  for (const p of figures.passes) console.log(`pass (${p.what}): ${p.seconds.toFixed(1)} s`);
  if (agent) {
    await agent.stop();
    agent.cleanup();
  }
  if (relay) await relay.close();
  if (sites) await sites.stop();
  if (manager) await manager.child.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// ---- the passes ---------------------------------------------------------------------------------

test("sign-up, approval and the three several-shop logins", async () => {
  let r = await call("POST", "/api/signup", { bizNo: "123-45-67890", shopName: "페로라푸드", ownerName: "김사장",
    phone: "010-1234-5678", password: "secret-pass-1", approvalCode: "010-9999-8888" });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  manager.manage("approve", PHONE);
  await waitFor(async () => (await call("GET", "/api/session")).json.mode === "ready", 90000, "the approval to reach the agent");
  for (const a of ACCOUNTS) {
    r = await call("POST", "/api/platform-accounts", { platform: a.platform, id: a.id, password: a.password });
    assert.equal(r.status, 200, JSON.stringify(r.json));
  }
});

test("a pass reads every shop of every login, each on its own", async () => {
  const { byPlatform, seconds } = await pass();
  figures.passes.push({ what: "3 + 2 + 3 shops", seconds });

  // Every shop's outcome first, so that a failure shows them all.
  for (const [platform, shops] of Object.entries(SHOPS)) {
    for (const want of shops) {
      const got = (byPlatform[platform].shops || []).find((s) => s.platformShopId === want.id);
      const mine = byPlatform[platform].reviews.filter((r) => r.platformShopId === want.id);
      figures.completeness.push({ platform, shop: want.id, name: want.name,
        read: !got ? "missing" : got.read ? mine.length : `failed (${got.failure})`, listed: want.unanswered });
    }
  }
  for (const [platform, shops] of Object.entries(SHOPS)) {
    const e = byPlatform[platform];
    assert.equal(e.link, "연동확인", platform);
    assert.ok(Array.isArray(e.shops), `${platform}: no shops in the envelope`);
    assert.deepEqual(e.shops.map((s) => [s.platformShopId, s.platformShopName]), shops.map((s) => [s.id, s.name]), platform);
    for (const want of shops) {
      const got = e.shops.find((s) => s.platformShopId === want.id);
      const mine = e.reviews.filter((r) => r.platformShopId === want.id);
      if (want.fails) {
        assert.equal(got.read, false, `${want.id} was read`);
        assert.equal(got.failure, "no-screen", JSON.stringify(got));
        assert.equal(mine.length, 0, want.id);
        continue;
      }
      assert.equal(got.read, true, JSON.stringify(got));
      assert.ok(!got.partial, JSON.stringify(got));
      assert.equal(mine.length, want.unanswered, `${platform} ${want.id}`);
      for (const r of mine) assert.equal(r.platformShopName, want.name);
    }
    // Every review names its shop; for older servers the account was read, in part when a shop failed.
    assert.ok(e.reviews.every((r) => shops.some((s) => s.id === r.platformShopId)), platform);
    assert.equal(e.read, true, platform);
    assert.equal(!!e.partial, shops.some((s) => s.fails), platform);
    assert.ok(!e.readTo, platform);

    // The saved list holds every shop's reviews with their shop; the shops file is the envelope's.
    const saved = savedFile(`${platform}.json`);
    assert.deepEqual(saved.map((r) => `${r.platformShopId}/${r.platformReviewId}`).sort(),
      e.reviews.map((r) => `${r.platformShopId}/${r.platformReviewId}`).sort(), platform);
    assert.deepEqual(savedFile(`${platform}.shops.json`), e.shops, platform);
  }
  // Review numbers differ between shops: the manager keeps every one.
  assert.deepEqual(managerUnanswered(), { 배민: 12, 쿠팡이츠: 12, 요기요: 71 });
});

test("the board shows each shop of the pass with its count, replies and alerts that name their shop", async () => {
  // The manager writes the comments in the background; the board shows them once fetched.
  const board = await waitFor(async () => {
    const b = (await call("GET", "/api/reviews")).json;
    const all = b.platforms.flatMap((p) => p.reviews);
    return all.length > 0 && all.every((r) => r.reply) && b;
  }, 120000, "every review on the board to have its reply");
  for (const [platform, shops] of Object.entries(SHOPS)) {
    const p = board.platforms.find((x) => x.platform === platform);
    assert.deepEqual(p.shops.map((s) => [s.platformShopId, s.platformShopName]), shops.map((s) => [s.id, s.name]), platform);
    for (const want of shops) {
      const got = p.shops.find((s) => s.platformShopId === want.id);
      if (want.fails) {
        assert.equal(got.result, "failed", JSON.stringify(got));
        continue;
      }
      assert.equal(got.result, "read", JSON.stringify(got));
      assert.equal(got.unanswered, want.unanswered, JSON.stringify(got));
      const mine = p.reviews.filter((r) => r.platformShopId === want.id);
      assert.equal(mine.length, want.unanswered, `${platform} ${want.id}`);
      assert.ok(mine.every((r) => r.platformShopName === want.name), `${platform} ${want.id}`);
    }
  }
  // Two shops of one login never answer with the same reply.
  const replies = board.platforms.flatMap((p) => p.reviews.map((r) => r.reply));
  assert.equal(new Set(replies).size, replies.length, "a reply written twice");

  const { alerts } = (await call("GET", "/api/alerts")).json;
  assert.ok(alerts.length > 0, "no alerts");
  for (const a of alerts) {
    const shop = SHOPS[a.platform].find((s) => s.id === a.platformShopId);
    assert.ok(shop, `an alert without its shop: ${JSON.stringify(a)}`);
    assert.equal(a.platformShopName, shop.name, JSON.stringify(a));
  }
});

test("a store gone from the login is forgotten; a shop whose list recovers is read", async () => {
  await sitesSay("set coupangeats.shops 708561");
  await sitesSay("set baemin.failShop none");
  const { byPlatform, seconds } = await pass();
  figures.passes.push({ what: "3 + 1 + 3 shops", seconds });

  const ce = byPlatform.coupangeats;
  assert.deepEqual(ce.shops.map((s) => s.platformShopId), ["708561"]);
  assert.equal(ce.reviews.length, 9);
  assert.ok(ce.reviews.every((r) => r.platformShopId === "708561"));
  assert.ok(savedFile("coupangeats.json").every((r) => r.platformShopId === "708561"), "the gone store's reviews were kept");

  const bm = byPlatform.baemin;
  const recovered = bm.shops.find((s) => s.platformShopId === "14601288");
  assert.equal(recovered.read, true, JSON.stringify(recovered));
  assert.equal(bm.reviews.filter((r) => r.platformShopId === "14601288").length, 5);
  assert.equal(!!bm.partial, false);
  assert.equal(savedFile("baemin.json").length, 17);
});
