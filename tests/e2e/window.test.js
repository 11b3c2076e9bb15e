// The desktop window under a private X display: the real agent's window and the stand-alone
// window probe, found by title, captured, closed like an owner would, and stopped by signals.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");

const { Xvfb } = require("./lib/xvfb");
const { Agent, freePort, waitFor, within } = require("./lib/agent");
const { artifact } = require("./lib/artifacts");

const AGENT = process.env.PELORA_EXE;
const PROBE = process.env.PELORA_GUI_PROBE;
const X_CLOSE = process.env.PELORA_X_CLOSE;

let x;
before(async () => {
  x = await new Xvfb().start("1280x800");
});
after(async () => { if (x) await x.stop(); });

// Waits for the window titled "Pelora" and for the page to be drawn in it: a blank or
// half-loaded view has few colours, the control page has many.
async function renderedWindow(name) {
  const id = await waitFor(() => x.windowsNamed("Pelora")[0], 20000, "a window titled Pelora");
  const file = artifact(name + ".png");
  await waitFor(() => x.capture(id, file) > 200, 30000, "the page to be drawn in the window");
  await new Promise((ok) => setTimeout(ok, 800));  // fonts and icon settle
  const colours = x.capture(id, file);
  return { id, file, colours };
}

// The brand panel on the left of the gate is teal; the form column is light grey.
function assertGateDrawn(file) {
  const brand = x.pixel(file, 150, 300);
  assert.ok(brand.g > brand.r + 40 && brand.b > brand.r + 30, `brand panel is teal, got ${JSON.stringify(brand)}`);
  const form = x.pixel(file, 780, 20);
  assert.ok(form.r > 230 && form.g > 230 && form.b > 230, `form column is light, got ${JSON.stringify(form)}`);
}

function startProbe(env, dataDir) {
  return freePort().then((port) => {
    const proc = spawn(PROBE, [String(port), dataDir], { env, stdio: ["ignore", "pipe", "pipe"] });
    const run = { proc, port, stderr: "", url: `http://127.0.0.1:${port}/` };
    proc.stderr.on("data", (d) => { run.stderr += d; });
    run.exited = new Promise((ok) => proc.on("exit", (code, signal) => ok({ code, signal })));
    return run;
  });
}

async function waitExit(run, ms) {
  const exit = await within(run.exited, ms);
  if (!exit) run.proc.kill("SIGKILL");
  return exit;
}

test("the agent shows its page in a window of its own and ends with 0 when it is closed", { skip: !AGENT }, async () => {
  const agent = new Agent(AGENT, { display: x.display, env: { NO_AT_BRIDGE: "1" } });
  try {
    await agent.start();
    const w = await renderedWindow("window-agent");
    assert.deepEqual(x.windowsNamed("Pelora"), [w.id], "one window, titled Pelora");
    const g = x.geometry(w.id);
    // 1280 x 800 work area: 94 % and 90 % are over the limits, so the window is 800 x 600, centred.
    assert.equal(g.width, 800);
    assert.equal(g.height, 600);
    assert.equal(g.x, 240);
    assert.equal(g.y, 100);
    assertGateDrawn(w.file);
    assert.ok(fs.existsSync(path.join(agent.dataDir, "webview2")), "the view keeps its data in data/webview2");
    assert.deepEqual(agent.opened, [], "no default browser is opened when the window works");

    execFileSync(X_CLOSE, [w.id], { env: x.env() });
    const exit = await within(agent.exited, 15000);
    assert.deepEqual(exit, { code: 0, signal: null }, "closing the window ends the agent with 0");
  } finally {
    await agent.stop("SIGKILL");
    agent.cleanup();
  }
});

test("SIGINT and SIGTERM end the agent with its window open with 0", { skip: !AGENT }, async () => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    const agent = new Agent(AGENT, { display: x.display, env: { NO_AT_BRIDGE: "1" } });
    try {
      await agent.start();
      await waitFor(() => x.windowsNamed("Pelora")[0], 20000, "a window titled Pelora");
      const exit = await agent.stop(signal);
      assert.deepEqual(exit, { code: 0, signal: null }, `${signal} ends the agent with 0`);
      await waitFor(() => x.windowsNamed("Pelora").length === 0, 5000, "the window to go");
    } finally {
      await agent.stop("SIGKILL");
      agent.cleanup();
    }
  }
});

test("the window probe: size limits, close and signals", { skip: !PROBE }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-window-"));
  const runs = [];
  try {
    const run = await startProbe(x.env(), dir);
    runs.push(run);
    const w = await renderedWindow("window-probe");
    assertGateDrawn(w.file);
    // The window cannot be made smaller than 640 x 520.
    x.run("xdotool", ["windowsize", w.id, "300", "200"]);
    await new Promise((ok) => setTimeout(ok, 500));
    const g = x.geometry(w.id);
    assert.ok(g.width >= 640 && g.height >= 520, `window kept its minimum size, got ${g.width} x ${g.height}`);
    execFileSync(X_CLOSE, [w.id], { env: x.env() });
    assert.deepEqual(await waitExit(run, 15000), { code: 0, signal: null });

    const again = await startProbe(x.env(), dir);
    runs.push(again);
    await waitFor(() => x.windowsNamed("Pelora")[0], 40000, "a window titled Pelora");
    again.proc.kill("SIGTERM");
    assert.deepEqual(await waitExit(again, 10000), { code: 0, signal: null });
  } finally {
    // A probe left running by a failed step would keep the test from ending.
    for (const r of runs) if (r.proc.exitCode === null && r.proc.signalCode === null) r.proc.kill("SIGKILL");
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("without a display the page opens in the default browser and serving goes on", { skip: !PROBE }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-window-"));
  try {
    const tools = path.join(dir, "tools");
    fs.mkdirSync(tools);
    const log = path.join(dir, "xdg-open.log");
    fs.writeFileSync(path.join(tools, "xdg-open"), `#!/bin/sh\necho "$@" >> "${log}"\n`, { mode: 0o755 });
    const env = Object.assign({}, process.env, { PATH: tools + ":" + process.env.PATH });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = await startProbe(env, path.join(dir, "data"));
    await waitFor(() => run.stderr.includes(run.url), 15000, "the message on standard error");
    assert.equal(run.stderr, `Pelora\n창을 열지 못해 기본 브라우저에서 엽니다.\n${run.url}\n`);
    await waitFor(() => fs.existsSync(log), 5000, "xdg-open to be started");
    assert.equal(fs.readFileSync(log, "utf8"), run.url + "\n");
    const page = await fetch(run.url);
    assert.equal(page.status, 200, "the page is still served");
    assert.equal(run.proc.exitCode, null, "the process keeps running");
    run.proc.kill("SIGTERM");
    assert.deepEqual(await waitExit(run, 10000), { code: 0, signal: null });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
