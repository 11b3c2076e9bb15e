// The agent killed with SIGKILL at random moments while it writes: a Baemin account saved and
// deleted in turn through the control API, the reply preferences changed, and the reader's
// passes (every second, Yogiyo read through the local owner API) writing the read-pace file
// and the review lists. After each kill every JSON file of the data folder decodes, none is
// empty, the agent starts again and shows the account and the preferences as they were before
// the write that the kill cut, or after it, never anything else.
// PELORA_KILLS sets the number of kills (a handful by default; 1000 for the long run, with
// `node --test tests/e2e/kill_loop.test.js` and the three PELORA_*_EXE variables).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const { Agent, waitFor, within } = require("./lib/agent");
const { startChild, startManager } = require("./lib/children");

const MANAGER = process.env.PELORA_MANAGER_EXE;
const SITES = process.env.PELORA_SITES_EXE;
const KILLS = Number(process.env.PELORA_KILLS) || 10;
const PHONE = "01012345678";
const YOGIYO = { platform: "yogiyo", id: "yg-owner", password: "yg-pass-1" };

let tmp, manager, sites, agent;

async function call(method, route, body) {
  const res = await agent.fetch(route, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, json: await res.json() };
}

// Every file of the data folder below `dir`, with its path relative to the folder.
function filesIn(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)));
}

// The shown state the writes change: the Baemin account's ID (null without one) and Baemin's
// closing greeting.
async function shown() {
  const accounts = await call("GET", "/api/platform-accounts");
  assert.equal(accounts.status, 200, JSON.stringify(accounts.json));
  const bm = accounts.json.accounts.find((a) => a.platform === "baemin");
  const settings = await call("GET", "/api/settings");
  assert.equal(settings.status, 200, JSON.stringify(settings.json));
  return { account: bm ? bm.id : null, goodbye: settings.json.config.reply.goodbyeBaemin };
}

before(async () => {
  assert.ok(process.env.PELORA_EXE && MANAGER && SITES, "PELORA_EXE, PELORA_MANAGER_EXE and PELORA_SITES_EXE name the programs");
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-kill-"));
  manager = await startManager(MANAGER, tmp, ["--next", "60"]);
  manager.manage("managers", "add", "01099998888", "중간관리자");
  sites = startChild(SITES, ["--account", YOGIYO.platform, YOGIYO.id, YOGIYO.password],
    (out) => /^}$/m.test(out) && JSON.parse(out.slice(0, out.search(/^}$/m) + 1)));
  const conf = await sites.started;
  agent = new Agent(process.env.PELORA_EXE, {
    managementURL: manager.url,
    adminKey: manager.adminKey,
    env: { PELORA_READ_TICK_SECONDS: "1", XDG_DATA_HOME: path.join(tmp, "home") },
  });
  fs.writeFileSync(path.join(agent.dir, "pelora.json"), JSON.stringify(conf));
  await agent.start();

  const r = await call("POST", "/api/signup", { bizNo: "123-45-67890", shopName: "행복치킨", ownerName: "김사장",
    phone: PHONE, password: "secret-pass-1", approvalCode: "01099998888" });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  manager.manage("reading", PHONE, "on");
  manager.manage("approve", PHONE);
  await waitFor(async () => (await call("GET", "/api/session")).json.mode === "ready", 90000, "the approval");
  const saved = await call("POST", "/api/platform-accounts", YOGIYO);
  assert.equal(saved.status, 200, JSON.stringify(saved.json));
});

after(async () => {
  if (agent) {
    await agent.stop();
    agent.cleanup();
  }
  if (sites) await sites.stop();
  if (manager) await manager.child.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test(`${KILLS} kills while the agent writes leave whole files with the old or the new content`, async () => {
  let acked = await shown();
  const counts = { writes: 0, cut: 0, passes: 0, tmpLeft: 0 };
  let cut = null;  // the state the write in flight at the last kill would have made
  for (let round = 0; round < KILLS; round++) {
    if (round > 0) {
      // The reader's pace lets a pass start at once; the file is removed while nothing runs.
      fs.rmSync(path.join(agent.dataDir, "read-pace.json"), { force: true });
      await agent.start();  // fails the test when the agent does not come up
      // The owner logs in again, as after any start: the reader reads only then.
      const login = await call("POST", "/api/pos-login", { phone: PHONE, password: "secret-pass-1" });
      assert.equal(login.status, 200, JSON.stringify(login.json));
      await call("GET", "/api/session");
      const now = await shown();
      const allowed = [acked, cut].filter(Boolean).map((s) => JSON.stringify(s));
      assert.ok(allowed.includes(JSON.stringify(now)),
        `round ${round}: shown ${JSON.stringify(now)}, expected one of ${allowed.join(" or ")}`);
      acked = now;
    }
    cut = null;
    let stopped = false;
    const writes = (async () => {
      for (let n = 0; !stopped; n++) {
        let next, req;
        switch (n % 3) {
          case 0: next = { ...acked, account: `bm-${round}-${n}` };
            req = ["POST", "/api/platform-accounts", { platform: "baemin", id: next.account, password: `pw-${round}-${n}` }]; break;
          case 1: next = { ...acked, account: null };
            req = ["DELETE", "/api/platform-accounts", { platform: "baemin" }]; break;
          default: next = { ...acked, goodbye: `감사합니다 ${round}-${n}` };
            req = ["POST", "/api/settings", { goodbyeBaemin: next.goodbye, goodbyeCoupangeats: "또 오세요", goodbyeYogiyo: "또 오세요" }];
        }
        cut = next;
        let r;
        try {
          r = await call(...req);
        } catch {
          return;  // the agent is gone
        }
        if (r.status === 200) {
          acked = next;
          counts.writes++;
        }
        cut = null;
      }
    })();
    // Every other round the kill waits for the reader's pass to begin (its pace file is written
    // first), then comes while the pass reads and writes its review lists.
    if (round % 2 === 1) {
      const pace = path.join(agent.dataDir, "read-pace.json");
      await waitFor(() => fs.existsSync(pace), 30000, `round ${round}: a pass to begin`).catch(() => {});
    }
    await new Promise((ok) => setTimeout(ok, Math.floor(Math.random() * 4000)));
    agent.proc.kill("SIGKILL");
    await agent.exited;
    stopped = true;
    await within(writes, 5000);
    if (cut) counts.cut++;

    for (const f of filesIn(agent.dataDir)) {
      const body = fs.readFileSync(path.join(agent.dataDir, f));
      if (f.endsWith(".tmp")) { counts.tmpLeft++; continue; }
      if (!f.endsWith(".json")) continue;
      assert.ok(body.length > 0, `round ${round}: ${f} is empty`);
      assert.doesNotThrow(() => JSON.parse(body.toString("utf8")), `round ${round}: ${f} does not decode`);
    }
    if (fs.existsSync(path.join(agent.dataDir, "read-pace.json"))) counts.passes++;
  }
  await agent.start();
  const last = await shown();
  assert.ok([acked, cut].filter(Boolean).some((s) => JSON.stringify(s) === JSON.stringify(last)));
  const reviews = await call("GET", "/api/reviews");
  assert.equal(reviews.status, 200, JSON.stringify(reviews.json));
  // The reader's writes were among those cut.
  assert.ok(counts.passes >= Math.floor(KILLS / 2), `only ${counts.passes} of ${KILLS} rounds had a pass begun`);
  console.log(`${KILLS} kills: ${counts.writes} answered writes, ${counts.cut} writes cut by a kill, ` +
    `${counts.passes} rounds with a pass started, ${counts.tmpLeft} temporary files left behind`);
});
