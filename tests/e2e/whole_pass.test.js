// A whole read pass with real parts: the agent (its reader loop turning every two seconds), the
// management server on SQLite, the local owner sites and headless Chromium as the login Chrome.
// The shop signs up through the control API, is approved with the manager's command and links
// its three platform accounts; a pass reads them, the manager keeps the reviews and writes
// comments, the agent fetches those and shows the alerts. Baemin's list then stops growing
// short of its count: the read is partial and nothing beyond it is forgotten. It then drops
// from 23 to 3: the next pass keeps the saved list, the one after accepts the short one. The
// owner then approves replies on the board: one through the Yogiyo owner API, one through each
// of the Baemin and Coupang Eats pages, and each platform's post once more with the agent killed
// between the press and the site's answer. The agent's update check at its start asks a local
// release host.
//
// The agent reaches the manager through a loopback relay here that records the exchanges, so
// that the test sees what the agent sent and fetched. At the end no platform password, owner
// password or relay token may stand in clear in the data folder (the login Chrome's profiles
// included), the programs' output, the manager's database, or the command line or environment
// of any process the agent or the manager ran during the whole run.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const http = require("node:http");
const https = require("node:https");
const { execFileSync } = require("node:child_process");

const { Agent, waitFor } = require("./lib/agent");
const { launch } = require("./lib/browser");
const { table } = require("./lib/manager_table");
const { startChild } = require("./lib/children");

const MANAGER = process.env.PELORA_MANAGER_EXE;
const SITES = process.env.PELORA_SITES_EXE;
const RELEASE = process.env.PELORA_RELEASE_EXE;
const CHROMIUM = "/usr/bin/chromium";
const PHONE = "01012345678";
const APPROVER = "01099998888";
const ACCOUNTS = [
  { platform: "baemin", label: "배민", id: "bm-owner", password: "bm-pass-1" },
  { platform: "coupangeats", label: "쿠팡이츠", id: "ce-owner", password: "ce-pass-1" },
  { platform: "yogiyo", label: "요기요", id: "yg-owner", password: "yg-pass-1" },
];
// The unanswered reviews with a rating that the local sites list (a review without stars is
// left out by the reading): Baemin's shop 100 lists 23, one without stars; Coupang Eats' main
// store twelve over three pages, one answered and one without stars; the Yogiyo owner API 57.
const LISTED = { 배민: 22, 쿠팡이츠: 10, 요기요: 57 };
// A pass logs into three sites in a fresh Chrome; on a busy machine that takes a while.
const PASS_MS = 180000;

const OWNER_PASSWORD = "secret-pass-1";

let tmp, manager, sites, relay, releases, agent, browser, sampler;

// ---- the processes ------------------------------------------------------------------------------

function manage(...args) {
  return execFileSync(MANAGER, [...args, "--db", `sqlite:${path.join(tmp, "manager.db")}`], { encoding: "utf8" });
}

const reviews = () => table(manage("reviews", PHONE));
function unansweredBy(rows) {
  const n = {};
  for (const r of rows) if (r.UNANSWERED === "yes") n[r.PLATFORM] = (n[r.PLATFORM] || 0) + 1;
  return n;
}

// The management API behind a recording relay: every exchange's action, request and answer.
function startRelay(target) {
  const seen = [];
  const srv = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const up = http.request(target + req.url.replace(/^\/manager\/api\.php/, ""),
        { method: req.method, headers: Object.assign({}, req.headers, { host: new URL(target).host }) }, (answer) => {
          const back = [];
          answer.on("data", (c) => back.push(c));
          answer.on("end", () => {
            const whole = Buffer.concat(back);
            seen.push({ action: new URL(req.url, "http://x").searchParams.get("action"), status: answer.statusCode,
              request: body.toString("utf8"), answer: whole.toString("utf8") });
            res.writeHead(answer.statusCode, answer.headers);
            res.end(whole);
          });
        });
      up.on("error", () => { res.writeHead(502); res.end(); });
      up.end(body);
    });
  });
  return new Promise((ok) => srv.listen(0, "127.0.0.1", () => ok({
    url: `http://127.0.0.1:${srv.address().port}/manager/api.php`,
    seen,
    sent: (action) => seen.filter((s) => s.action === action && s.status === 200),
    close: () => new Promise((done) => { srv.closeAllConnections(); srv.close(done); }),
  })));
}

// A release host over HTTPS with a certificate of its own, serving a signed manifest whose only
// release is older than the agent: the agent's update check at its start finds nothing to take.
async function startReleaseHost(dir) {
  const release = (...args) => execFileSync(RELEASE, args, { encoding: "utf8" }).trim();
  const publicKey = release("keygen", "--key", path.join(dir, "release.key"));
  const file = path.join(dir, "pelora-0.0.1");
  fs.copyFileSync(process.env.PELORA_EXE, file);
  const manifest = path.join(dir, "manifest.json");
  release("manifest", "--manifest", manifest, "--version", "0.0.1", "--file", file, "--url", "pelora-0.0.1");
  release("sign", "--manifest", manifest, "--key", path.join(dir, "release.key"));
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", path.join(dir, "host.key"), "-out", path.join(dir, "host.pem"), "-days", "2", "-subj", "/CN=localhost",
    "-addext", "subjectAltName=DNS:localhost"], { stdio: "ignore" });
  const served = { "/vanto/update/pos/manifest.json": fs.readFileSync(manifest),
    "/vanto/update/pos/manifest.json.sig": fs.readFileSync(manifest + ".sig") };
  const asked = [];
  const srv = https.createServer({ key: fs.readFileSync(path.join(dir, "host.key")), cert: fs.readFileSync(path.join(dir, "host.pem")) },
    (req, res) => {
      asked.push(req.url);
      const body = served[req.url];
      res.writeHead(body ? 200 : 404);
      res.end(body || "");
    });
  await new Promise((ok) => srv.listen(0, "127.0.0.1", ok));
  return {
    asked,
    env: { PELORA_UPDATE_MANIFEST_URL: `https://localhost:${srv.address().port}/vanto/update/pos/manifest.json`,
      PELORA_UPDATE_RELEASE_HOST: "localhost", PELORA_UPDATE_PUBLIC_KEY: publicKey, PELORA_UPDATE_CA_FILE: path.join(dir, "host.pem") },
    close: () => new Promise((done) => { srv.closeAllConnections(); srv.close(done); }),
  };
}

// One command to the sites on their standard input; its answer line.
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

// ---- the agent's control API ----------------------------------------------------------------

async function call(method, route, body) {
  const res = await agent.fetch(route, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, json: await res.json() };
}
const mode = async () => (await call("GET", "/api/session")).json.mode;

// Waits for `n` more successful "relay-reviews" sends than `from`: one per account of a pass.
async function passSent(from) {
  await waitFor(() => relay.sent("relay-reviews").length >= from + ACCOUNTS.length, PASS_MS, "a pass to send its reads");
  return relay.sent("relay-reviews").slice(from).map((s) => JSON.parse(s.request));
}

// Lets the reader start the next pass at once: the pace file holds the start of the last one.
function forgetPace() {
  fs.rmSync(path.join(agent.dataDir, "read-pace.json"), { force: true });
}

function findFiles(dir, name) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).filter((f) => path.basename(f) === name);
}

// ---- what the processes show ------------------------------------------------------------------

// The processes below this test's own, except the subtree of `skip` (the owner sites, which
// are given the platform passwords as the real sites know them).
function descendants(skip) {
  const parent = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch { /* gone meanwhile */ }
  }
  const out = [];
  for (const pid of parent.keys()) {
    let p = pid;
    const seen = new Set();
    while (p && p !== process.pid && p !== skip && !seen.has(p)) {
      seen.add(p);
      p = parent.get(p);
    }
    if (p === process.pid && pid !== process.pid) out.push(pid);
  }
  return out;
}

// Keeps the command line and environment of every such process, read every 200 ms.
function sampleProcesses(skipPid) {
  const seen = new Map();
  const take = () => {
    for (const pid of descendants(skipPid())) {
      try {
        const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`);
        const environ = fs.readFileSync(`/proc/${pid}/environ`);
        seen.set(`${pid} ${cmdline.toString("latin1")}`, Buffer.concat([cmdline, Buffer.from("\n"), environ]));
      } catch { /* gone meanwhile */ }
    }
  };
  take();
  const timer = setInterval(take, 200);
  return { seen, stop: () => { clearInterval(timer); take(); } };
}

// Where a secret stands in a buffer, as UTF-8 or UTF-16 text.
function holds(buf, secret) {
  return buf.includes(Buffer.from(secret, "utf8")) || buf.includes(Buffer.from(secret, "utf16le"));
}

function everyFile(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

// ---- set-up -----------------------------------------------------------------------------------

before(async () => {
  assert.ok(process.env.PELORA_EXE && MANAGER && SITES && RELEASE,
    "PELORA_EXE, PELORA_MANAGER_EXE, PELORA_SITES_EXE and PELORA_RELEASE_EXE name the programs");
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-pass-"));
  releases = await startReleaseHost(fs.mkdtempSync(path.join(tmp, "releases-")));
  sampler = sampleProcesses(() => sites?.proc.pid);
  const key = path.join(tmp, "admin.key");
  const adminKey = execFileSync(MANAGER, ["keygen", "--key", key], { encoding: "utf8" }).trim();
  manage("managers", "add", APPROVER, "중간관리자");
  // Approved shops' PCs ask for their status every minute, the least the agent keeps.
  manager = startChild(MANAGER, ["serve", "--listen", "127.0.0.1:0", "--db", `sqlite:${path.join(tmp, "manager.db")}`,
    "--key", key, "--next", "60"], (out) => out.match(/serving (http:\/\/\S+)/)?.[1]);
  const managerURL = await manager.started;
  relay = await startRelay(managerURL);

  const accountArgs = ACCOUNTS.flatMap((a) => ["--account", a.platform, a.id, a.password]);
  sites = startChild(SITES, accountArgs, (out) => /^}$/m.test(out) && JSON.parse(out.slice(0, out.search(/^}$/m) + 1)));
  const conf = await sites.started;
  sites.out = "";

  agent = new Agent(process.env.PELORA_EXE, {
    managementURL: relay.url,
    adminKey,
    env: { PELORA_CHROME: CHROMIUM, PELORA_READ_TICK_SECONDS: "2", XDG_DATA_HOME: path.join(tmp, "home"), ...releases.env },
  });
  // The sites' hosts and the login Chrome's arguments, in pelora.json beside the agent.
  conf.chromeArgs = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", ...conf.chromeArgs];
  fs.writeFileSync(path.join(agent.dir, "pelora.json"), JSON.stringify(conf));
  await agent.start();
});

after(async () => {
  if (sampler) sampler.stop();
  if (process.env.PASS_DEBUG) {
    const d = process.env.PASS_DEBUG;
    fs.mkdirSync(d, { recursive: true });
    fs.writeFileSync(path.join(d, "reviews.txt"), manage("reviews", PHONE));
    fs.writeFileSync(path.join(d, "comments.txt"), manage("comments", PHONE));
    fs.writeFileSync(path.join(d, "agent.err"), agent.stderr + "\n---\n" + agent.stdout);
    fs.writeFileSync(path.join(d, "relay.json"), JSON.stringify(relay.seen.map((s) => ({ action: s.action, status: s.status, answer: s.answer.slice(0, 3000) })), null, 1));
    fs.writeFileSync(path.join(d, "manager.err"), manager.err + manager.out);
    fs.cpSync(agent.dataDir, path.join(d, "data"), { recursive: true });
    for (const f of ["manager.db", "manager.db-wal", "manager.db-shm"]) if (fs.existsSync(path.join(tmp, f))) fs.copyFileSync(path.join(tmp, f), path.join(d, f));
  }
  if (browser) await browser.close();
  if (agent) {
    await agent.stop();
    agent.cleanup();
  }
  if (relay) await relay.close();
  if (releases) await releases.close();
  if (sites) await sites.stop();
  if (manager) await manager.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// ---- the pass ---------------------------------------------------------------------------------

test("sign-up, approval and the three accounts", async () => {
  let r = await call("POST", "/api/signup", { bizNo: "123-45-67890", shopName: "행복치킨", ownerName: "김사장",
    phone: "010-1234-5678", password: OWNER_PASSWORD, approvalCode: "010-9999-8888" });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  assert.equal(r.json.mode, "pending");

  manage("approve", PHONE);
  // A waiting shop's PC asks every 30 seconds.
  await waitFor(async () => (await mode()) === "ready", 90000, "the approval to reach the agent");

  for (const a of ACCOUNTS) {
    r = await call("POST", "/api/platform-accounts", { platform: a.platform, id: a.id, password: a.password });
    assert.equal(r.status, 200, JSON.stringify(r.json));
    assert.equal(r.json.sent, true, JSON.stringify(r.json));
  }
  const listed = (await call("GET", "/api/platform-accounts")).json.accounts;
  assert.deepEqual(listed.map((a) => a.platform).sort(), ACCOUNTS.map((a) => a.platform).sort());
});

test("a pass sends every platform's unanswered reviews; the manager keeps them", async () => {
  // A pass that began before the last account was saved read only the others; the next one,
  // started at once, reads all three.
  forgetPace();
  await waitFor(() => new Set(relay.sent("relay-reviews").map((x) => JSON.parse(x.request).platform)).size === ACCOUNTS.length,
    PASS_MS, "a pass to send every platform's reads");
  const sent = relay.sent("relay-reviews").map((x) => JSON.parse(x.request));
  for (const e of sent) assert.equal(e.phone, PHONE);  // sealed: nothing but the phone in clear
  assert.ok(!relay.seen.some((s) => /bm-pass-1|ce-pass-1|yg-pass-1/.test(s.request)), "a password went out in clear");

  const rows = reviews();
  assert.deepEqual(unansweredBy(rows), LISTED);
  for (const r of rows) assert.equal(r.UNANSWERED, "yes", JSON.stringify(r));

  const accounts = (await call("GET", "/api/platform-accounts")).json.accounts;
  for (const a of accounts) assert.equal(a.link, "확인", JSON.stringify(a));
});

test("the manager writes comments and the agent fetches them", async () => {
  // The agent learns of new comments from its status asks, which the open page's polling of
  // the session drives; the test polls as the page does. The manager writes a pass's comments
  // in the background, so a fetch may come while some platform's are still being written: the
  // agent fetches again once they are.
  const platforms = ACCOUNTS.map((a) => a.platform).sort();
  const fetched = await waitFor(async () => {
    await mode();
    const got = relay.sent("relay-comments").map((s) => JSON.parse(s.answer)).filter((c) => c.comments?.length);
    const last = got.length && got[got.length - 1].comments;
    return last && new Set(last.map((c) => c.platform)).size === platforms.length && last;
  }, 120000, "the agent to fetch every platform's comments");

  const written = table(manage("comments", PHONE));
  const open = new Set(reviews().filter((r) => r.UNANSWERED === "yes").map((r) => `${r.PLATFORM}/${r["REVIEW ID"]}`));
  const labels = Object.fromEntries(ACCOUNTS.map((a) => [a.platform, a.label]));
  for (const c of fetched) {
    const key = `${labels[c.platform]}/${c.platformReviewId}`;
    assert.ok(open.has(key), `a comment for ${key}, which the manager does not hold open`);
    assert.ok(written.some((w) => `${w.PLATFORM}/${w["REVIEW ID"]}` === key), `the manager lists no comment for ${key}`);
    assert.ok(c.sentence.length > 0, key);
  }
  assert.deepEqual([...new Set(fetched.map((c) => c.platform))].sort(), platforms);

  // The page's board shows the read reviews with the fetched replies.
  const board = (await call("GET", "/api/reviews")).json;
  const byId = new Map(fetched.map((c) => [`${c.platform}/${c.platformReviewId}`, c.sentence]));
  for (const p of board.platforms) {
    assert.equal(p.result, "read", JSON.stringify(p));
    assert.equal(p.reviews.length, LISTED[labels[p.platform]], p.platform);
    for (const r of p.reviews) assert.equal(r.reply, byId.get(`${p.platform}/${r.platformReviewId}`) ?? "", r.platformReviewId);
  }
  assert.equal(board.platforms.length, ACCOUNTS.length);
});

test("the pass's alerts show on /api/alerts", async () => {
  const r = await call("GET", "/api/alerts");
  assert.equal(r.status, 200, JSON.stringify(r.json));
  const { alerts } = r.json;
  assert.ok(alerts.length > 0, "no alerts");
  const labels = Object.fromEntries(ACCOUNTS.map((a) => [a.platform, a.label]));
  const rows = reviews();
  for (const a of alerts) {
    assert.ok(labels[a.platform], JSON.stringify(a));
    if (a.kind === "low") assert.ok(a.rating >= 1 && a.rating <= 3, JSON.stringify(a));
    assert.ok(rows.some((r) => r.PLATFORM === labels[a.platform] && r.STARS === String(a.rating)),
      `an alert with no such review on the manager: ${JSON.stringify(a)}`);
  }
});

test("a Baemin list that stops growing short of its tab is read in part and forgets nothing it did not reach", async () => {
  // Shop 100's list loads 8 cards at a time; now it stops after 16 of the 23 its tab counts.
  await sitesSay("set baemin.stopAt 16");
  const from = relay.sent("relay-reviews").length;
  forgetPace();
  await passSent(from);
  assert.deepEqual(unansweredBy(reviews()), LISTED, "reviews beyond what was read were taken as answered");
  const board = (await call("GET", "/api/reviews")).json;
  const baemin = board.platforms.find((p) => p.platform === "baemin");
  assert.equal(baemin.result, "partial", JSON.stringify(baemin));
  assert.equal(baemin.resultText, "일부만 읽음 (16 / 23)");
  assert.equal(baemin.reviews.length, LISTED.배민, "the saved list lost reviews");
  await sitesSay("set baemin.stopAt");
});

test("a Baemin screen that drops from 23 reviews to 3 is kept once and accepted the next time", async () => {
  await sitesSay("set baemin.unanswered 3");
  const marks = () => findFiles(path.join(agent.dataDir, "reader"), "baemin.short");

  let from = relay.sent("relay-reviews").length;
  forgetPace();
  await passSent(from);
  assert.deepEqual(unansweredBy(reviews()), LISTED, "the saved list was not kept");
  assert.equal(marks().length, 1, "no large-drop mark");

  from = relay.sent("relay-reviews").length;
  forgetPace();
  await passSent(from);
  assert.deepEqual(unansweredBy(reviews()), Object.assign({}, LISTED, { 배민: 3 }));
  assert.equal(marks().length, 0, "the large-drop mark stayed");
});

// ---- posting on the owner's press -------------------------------------------------------------

// The reply posts the sites received for one Yogiyo review.
async function replyPosts(id) {
  const requests = JSON.parse(await sitesSay("requests"));
  return requests.filter((r) => r.method === "POST" && r.path === `/vendor/1234/reviews/${id}/reply/`);
}
const labelOf = (platform) => ACCOUNTS.find((a) => a.platform === platform).label;
const commentOf = (id, platform = "yogiyo") =>
  table(manage("comments", PHONE)).find((c) => c.PLATFORM === labelOf(platform) && c["REVIEW ID"] === id);
const boardList = async (platform) => (await call("GET", "/api/reviews")).json.platforms.find((p) => p.platform === platform);
const boardReview = async (id, platform = "yogiyo") => (await boardList(platform)).reviews.find((r) => r.platformReviewId === id);
// What the page sites took for one review through their own reply controls: {count, reply}.
const pagePosts = async (platform, id) => JSON.parse(await sitesSay(`posted ${platform} ${id}`));
const postLogEntry = (platform, id) => JSON.parse(fs.readFileSync(path.join(agent.dataDir, "post-log.json"), "utf8"))
  .find((e) => e.platform === platform && e.platformReviewId === id);

test("a reply approved on the board is posted once, leaves the list and shows as posted", async () => {
  browser = await launch();
  const page = await agent.openPage(browser, { width: 900, height: 900 });
  await page.waitForSelector("#app:not([hidden]), #loginForm:not([hidden])", { state: "visible" });
  if (await page.isVisible("#loginForm")) {
    await page.fill("#loginPhone", PHONE);
    await page.fill("#loginPw", "secret-pass-1");
    await page.click("#loginBtn");
  }
  await page.waitForSelector('#reviewBoard .rv-group[data-platform="yogiyo"] .rv-send', { state: "visible", timeout: 30000 });
  assert.match(await page.textContent("#postHelp"), /"등록"을 누르면 그 답변 하나만/);

  // A Yogiyo review among the first twenty shown whose reply has come.
  const first = (await call("GET", "/api/reviews")).json.platforms.find((p) => p.platform === "yogiyo").reviews.slice(0, 20);
  const id = first.find((r) => r.reply && !r.post)?.platformReviewId;
  assert.ok(id, "no Yogiyo review with a reply on the board");
  const card = page.locator(`#reviewBoard .rv-group[data-platform="yogiyo"] .rv-list:not(.rv-done) .rv[data-review="${id}"]`);
  const box = card.locator(".rv-edit");
  const written = await box.inputValue();
  assert.ok(written.length > 0, "no generated reply to start from");
  assert.equal(await card.locator(".rv-len").textContent(), `${[...written].length}/1000자`);
  const edited = written + " 또 뵙겠습니다.";
  await box.fill(edited);
  assert.equal(await card.locator(".rv-len").textContent(), `${[...edited].length}/1000자`);
  const before = (await boardReview(id)) && (await call("GET", "/api/reviews")).json.platforms.find((p) => p.platform === "yogiyo").reviews.length;

  const pressed = Date.now();
  await card.locator(".rv-send").click();
  const done = page.locator(`#reviewBoard .rv[data-review="${id}"] .rv-post.st-posted`);
  await done.waitFor({ state: "visible", timeout: 60000 });
  const tookMs = Date.now() - pressed;
  assert.match(await done.textContent(), /^등록됨 \(\d{4}-\d{2}-\d{2} \d{2}:\d{2}\)$/);
  console.log(`press to 등록됨 (Yogiyo owner API): ${tookMs} ms`);

  // Posted once, with the owner's text; no longer among the unanswered on the board.
  assert.equal((await replyPosts(id)).length, 1);
  assert.equal(JSON.parse((await replyPosts(id))[0].body).comment, edited);
  const open = await page.locator('#reviewBoard .rv-group[data-platform="yogiyo"] .rv[data-open="1"]').evaluateAll(
    (els) => els.map((e) => e.dataset.review));
  assert.ok(!open.includes(id), "the posted review is still listed as unanswered");
  assert.match(await page.textContent('#reviewBoard .rv-group[data-platform="yogiyo"] .rv-count'), new RegExp(`미답변 ${before - 1}건`));

  // The management server has it posted, with the owner's edit, and no longer open.
  await waitFor(() => commentOf(id)?.POSTED?.startsWith("posted"), 20000, "the manager to hear of the post");
  const c = commentOf(id);
  assert.equal(c.UNANSWERED, "no");
  assert.ok(c.SENTENCE.startsWith("(edited)"), JSON.stringify(c));
  assert.ok(reviews().some((r) => r.PLATFORM === "요기요" && r["REVIEW ID"] === id && r.UNANSWERED === "no"));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("an agent killed between the press and the check finds the post on the site and never posts twice", async () => {
  const list = (await call("GET", "/api/reviews")).json.platforms.find((p) => p.platform === "yogiyo").reviews;
  const target = list.find((r) => !r.post && r.reply);
  assert.ok(target, "a review with a reply to post");
  const id = target.platformReviewId;
  // The site keeps the reply and answers only after a while: the agent dies meanwhile.
  await sitesSay("set yogiyo.replyDelayMs 8000");
  const r = await call("POST", "/api/replies", { platform: "yogiyo", platformReviewId: id, text: target.reply, edited: false });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  await waitFor(async () => (await sitesSay("get yogiyo.reply:" + id)) !== "value ", 30000, "the reply to reach the site");
  await agent.stop("SIGKILL");
  const log = JSON.parse(fs.readFileSync(path.join(agent.dataDir, "post-log.json"), "utf8"));
  assert.equal(log.find((e) => e.platformReviewId === id).state, "pressing");
  await sitesSay("set yogiyo.replyDelayMs 0");

  await agent.start();
  await waitFor(async () => (await boardReview(id))?.post?.state === "posted" ||
    JSON.parse(fs.readFileSync(path.join(agent.dataDir, "post-log.json"), "utf8")).find((e) => e.platformReviewId === id).state === "posted",
  60000, "the restarted agent to find the post on the site");
  // The site logs a request once it has answered it, which this one did after the delay.
  await waitFor(async () => (await replyPosts(id)).length >= 1, 20000, "the site to log the post");
  assert.equal((await replyPosts(id)).length, 1, "posted twice");
  await waitFor(() => commentOf(id)?.POSTED?.startsWith("posted"), 20000, "the manager to hear of the post");
});

// Baemin and Coupang Eats take a reply only through their own pages: the agent opens the review's
// card in the login Chrome and presses its controls. The site then shows the reply on the card.
for (const platform of ["baemin", "coupangeats"]) {
  test(`a reply approved on the board is posted once through the ${platform} page and shows as posted`, async () => {
    const page = await agent.openPage(browser, { width: 900, height: 900 });
    await page.waitForSelector("#app:not([hidden]), #loginForm:not([hidden])", { state: "visible" });
    if (await page.isVisible("#loginForm")) {
      await page.fill("#loginPhone", PHONE);
      await page.fill("#loginPw", OWNER_PASSWORD);
      await page.click("#loginBtn");
    }
    // The agent killed before has fetched the replies again once it asked for news.
    const target = await waitFor(async () => (await boardList(platform)).reviews.slice(0, 20).find((r) => r.reply && !r.post),
      120000, `a ${platform} review with a reply on the board`);
    assert.equal((await boardList(platform)).canPost, true);
    const id = target.platformReviewId;
    const card = page.locator(`#reviewBoard .rv-group[data-platform="${platform}"] .rv-list:not(.rv-done) .rv[data-review="${id}"]`);
    await card.locator(".rv-send").waitFor({ state: "visible", timeout: 30000 });
    // The board fills the editor with the generated reply once it has the reply.
    const text = await waitFor(async () => await card.locator(".rv-edit").inputValue(), 30000, "the generated reply in the editor");
    assert.equal(text, target.reply);
    assert.equal((await pagePosts(platform, id)).count, 0);

    const pressed = Date.now();
    await card.locator(".rv-send").click();
    const done = page.locator(`#reviewBoard .rv[data-review="${id}"] .rv-post.st-posted`);
    await done.waitFor({ state: "visible", timeout: 180000 });
    console.log(`press to 등록됨 (${platform} page): ${Date.now() - pressed} ms`);
    assert.match(await done.textContent(), /^등록됨 \(\d{4}-\d{2}-\d{2} \d{2}:\d{2}\)$/);

    // Taken once through the page, with the text the board held; no longer unanswered.
    assert.deepEqual(await pagePosts(platform, id), { count: 1, reply: text });
    const open = await page.locator(`#reviewBoard .rv-group[data-platform="${platform}"] .rv[data-open="1"]`)
      .evaluateAll((els) => els.map((e) => e.dataset.review));
    assert.ok(!open.includes(id), "the posted review is still listed as unanswered");
    await waitFor(() => commentOf(id, platform)?.POSTED?.startsWith("posted"), 20000, "the manager to hear of the post");
    assert.equal(commentOf(id, platform).UNANSWERED, "no");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test("an agent killed while the Coupang Eats page posts finds the reply on the site and never posts twice", async () => {
  const target = await waitFor(async () => (await boardList("coupangeats")).reviews.find((r) => !r.post && r.reply),
    120000, "a Coupang Eats review with a reply to post");
  const id = target.platformReviewId;
  // The site keeps the reply and answers only after a while: the agent dies meanwhile.
  await sitesSay("set coupangeats.replyDelayMs 20000");
  const r = await call("POST", "/api/replies", { platform: "coupangeats", platformReviewId: id, text: target.reply, edited: false });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  await waitFor(async () => (await pagePosts("coupangeats", id)).count === 1, 150000, "the reply to reach the site");
  await agent.stop("SIGKILL");
  assert.equal(postLogEntry("coupangeats", id).state, "pressing");
  await sitesSay("set coupangeats.replyDelayMs");

  await agent.start();
  await waitFor(async () => (await boardReview(id, "coupangeats"))?.post?.state === "posted" ||
    postLogEntry("coupangeats", id).state === "posted", 180000, "the restarted agent to find the post on the site");
  assert.deepEqual(await pagePosts("coupangeats", id), { count: 1, reply: target.reply }, "posted twice");
  await waitFor(() => commentOf(id, "coupangeats")?.POSTED?.startsWith("posted"), 20000, "the manager to hear of the post");
});

test("no request to the sites posted a reply but those the owner pressed", async () => {
  // The sites log a request once they have answered it: the one held back while the agent was
  // killed is answered a while later.
  const coupangPosts = async () => JSON.parse(await sitesSay("requests"))
    .filter((r) => r.method === "POST" && r.path === "/api/v1/merchant/reviews/reply").length;
  await waitFor(async () => (await coupangPosts()) >= 2, 30000, "the held Coupang Eats post to be answered");
  const requests = JSON.parse(await sitesSay("requests"));
  assert.ok(requests.length > 0);
  // The agent calls the Yogiyo owner API itself, under the sites' loopback address.
  const reached = { baemin: (r) => r.host.endsWith("baemin.test"), coupangeats: (r) => r.host.endsWith("coupangeats.test"),
    yogiyo: (r) => r.path.startsWith("/vendor/") };
  for (const [platform, reaches] of Object.entries(reached))
    assert.ok(requests.some(reaches), `no request reached ${platform}`);
  const writes = requests.filter((r) => !["GET", "HEAD", "OPTIONS"].includes(r.method));
  const replies = writes.filter((r) => /reply|comment/i.test(r.path));
  // Two through the Yogiyo owner API, one through the Baemin page, two through the Coupang Eats page.
  const byPath = (re) => replies.filter((r) => re.test(r.path)).map((r) => r.path);
  const yogiyo = byPath(/^\/vendor\/1234\/reviews\/\d+\/reply\/$/);
  assert.equal(yogiyo.length, 2, JSON.stringify(yogiyo));
  assert.equal(new Set(yogiyo).size, 2, "one review posted twice");
  assert.equal(byPath(/^\/v1\/review\/shops\/\d+\/reviews\/comments$/).length, 1);
  assert.equal(byPath(/^\/api\/v1\/merchant\/reviews\/reply$/).length, 2);
  assert.equal(replies.length, 5, JSON.stringify(replies.map((r) => r.path)));
});

test("no password or relay token stands in clear anywhere the run left or showed", async () => {
  // The relay tokens the manager handed out, as the recording relay saw them.
  const tokens = new Set();
  for (const s of relay.seen) {
    try {
      const t = JSON.parse(s.answer).relayToken;
      if (typeof t === "string" && t.length >= 8) tokens.add(t);
    } catch { /* not JSON */ }
  }
  assert.ok(tokens.size > 0, "the run handed out no relay token");
  const secrets = [OWNER_PASSWORD, ...ACCOUNTS.map((a) => a.password), ...tokens];

  // The agent's session ends, so that the login Chrome and everything else write their files out.
  await agent.stop();
  sampler.stop();
  const places = [];  // [what, buffer]
  for (const f of everyFile(agent.dataDir)) places.push([path.relative(agent.dir, f), fs.readFileSync(f)]);
  for (const f of fs.readdirSync(tmp).filter((n) => n.startsWith("manager.db"))) places.push([f, fs.readFileSync(path.join(tmp, f))]);
  places.push(["the agent's output", Buffer.from(agent.stdout + agent.stderr)]);
  places.push(["the manager's output", Buffer.from(manager.out + manager.err)]);
  for (const [what, buf] of sampler.seen) places.push([`the command line and environment of ${what.slice(0, 120)}`, buf]);

  const found = [];
  for (const [what, buf] of places)
    for (const s of secrets)
      if (holds(buf, s)) found.push(`${what}: ${s === OWNER_PASSWORD ? "the owner password" : tokens.has(s) ? "a relay token" : "a platform password"}`);
  assert.deepEqual(found, []);
  assert.ok(places.some(([what]) => what.includes("chrome-login")), "no login Chrome profile was scanned");
  assert.ok(sampler.seen.size >= 3, `only ${sampler.seen.size} processes were seen`);
  // The run held an update check: the manifest and its signature were fetched.
  assert.ok(releases.asked.includes("/vanto/update/pos/manifest.json") &&
    releases.asked.includes("/vanto/update/pos/manifest.json.sig"), JSON.stringify(releases.asked));
  console.log(`scanned ${places.length} files, outputs and process views for ${secrets.length} secrets: none in clear`);
});
