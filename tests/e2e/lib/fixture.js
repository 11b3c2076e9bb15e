// One agent in a fresh data folder, the fake management server behind it, and Chromium.
"use strict";

const { FakeManager } = require("./fake_manager");
const { Agent } = require("./agent");
const { launch } = require("./browser");

async function startAll(opts) {
  const o = opts || {};
  const exe = process.env.PELORA_EXE;
  if (!exe) throw new Error("PELORA_EXE names the agent to test");
  const manager = await new FakeManager().start();
  const agent = new Agent(exe, {
    managementURL: o.unreachable ? "http://127.0.0.1:9/manager/api.php" : manager.url,
    adminKey: manager.adminKey,
    env: o.env,
  });
  // Files a test puts in the agent's folder before its first start.
  if (o.beforeStart) o.beforeStart(agent);
  await agent.start();
  const browser = await launch();
  return {
    manager, agent, browser,
    async close() {
      await browser.close().catch(() => {});
      await agent.stop();
      agent.cleanup();
      await manager.stop();
    },
  };
}

module.exports = { startAll };
