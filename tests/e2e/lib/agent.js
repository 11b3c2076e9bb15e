// Starts the real agent for a test: a copy of the executable in a fresh folder (its data folder
// is "data" beside it), listening on a free loopback port, talking to the given management
// server. Without a display the agent opens the page with xdg-open and keeps serving; the
// xdg-open found first on PATH here only records its arguments.
//
// The agent lets in only a browser that opened its one-time address (the window's, or the one
// it hands xdg-open). Every test goes in through this class: `openPage(browser, size)` (or
// `newPage` to navigate later) gives a Chromium page let in, `fetch(route, init)` a request let
// in; both carry the cookie that the recorded one-time address set.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const net = require("node:net");
const { spawn } = require("node:child_process");
const { openPage } = require("./browser");

async function freePort() {
  const srv = net.createServer();
  await new Promise((ok) => srv.listen(0, "127.0.0.1", ok));
  const port = srv.address().port;
  await new Promise((ok) => srv.close(ok));
  return port;
}

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? ": " + last.message : ""}`);
}

// Resolves with the promise's value, or with null once ms have passed (the timer does not keep
// the process alive).
function within(promise, ms) {
  let timer;
  const late = new Promise((ok) => { timer = setTimeout(() => ok(null), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

class Agent {
  constructor(exe, opts) {
    this.exe = exe;
    this.opts = opts || {};
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-e2e-"));
    this.stdout = "";
    this.stderr = "";
    this.exit = null;
    this.cookie = null;  // { name, value } once the one-time address was opened
  }

  get dataDir() { return path.join(this.dir, "data"); }
  get url() { return `http://127.0.0.1:${this.port}/`; }
  get opened() {
    const f = path.join(this.dir, "xdg-open.log");
    return fs.existsSync(f) ? fs.readFileSync(f, "utf8").split("\n").filter(Boolean) : [];
  }

  // The one-time address this start opened with xdg-open, not yet spent unless `cookie` is set.
  get entry() { return this.entryURL; }

  // Opens the one-time address as the default browser would and keeps the cookie it sets.
  async enter() {
    if (this.cookie) return this.cookie;
    if (!this.entryURL) throw new Error("the agent opened no one-time address (it has a window)");
    const res = await fetch(this.entryURL, { redirect: "manual" });
    const set = res.headers.get("set-cookie") || "";
    const m = /^([^=;\s]+)=([^;]*)/.exec(set);
    if (res.status !== 303 || !m) throw new Error(`the one-time address let nothing in: ${res.status} ${set}`);
    this.cookie = { name: m[1], value: m[2] };
    return this.cookie;
  }

  // A request to the agent let in: `route` like "/api/session", `init` as for fetch.
  async fetch(route, init) {
    const { name, value } = await this.enter();
    const o = Object.assign({}, init || {});
    o.headers = Object.assign({}, o.headers || {}, { Cookie: `${name}=${value}` });
    return fetch(this.url + route.replace(/^\//, ""), o);
  }

  // A Chromium page (in a context of its own) that the agent lets in, not navigated yet.
  async newPage(browser, size) {
    const { name, value } = await this.enter();
    const page = await openPage(browser, null, size);
    await page.context().addCookies([{ name, value, url: this.url, httpOnly: true, sameSite: "Strict" }]);
    return page;
  }

  // The same, showing the control page.
  async openPage(browser, size) {
    const page = await this.newPage(browser, size);
    await page.goto(this.url);
    return page;
  }

  async start() {
    // A fresh copy put in place by a rename: a process of the last run that is still on its way
    // out (or a child it was starting) may still hold the old file open for running.
    const bin = path.join(this.dir, "pelora");
    fs.copyFileSync(this.exe, bin + ".new");
    fs.chmodSync(bin + ".new", 0o755);
    fs.renameSync(bin + ".new", bin);
    const tools = path.join(this.dir, "tools");
    fs.mkdirSync(tools, { recursive: true });  // started again after a stop: the folder stays
    fs.writeFileSync(path.join(tools, "xdg-open"), `#!/bin/sh\necho "$@" >> "${path.join(this.dir, "xdg-open.log")}"\n`, { mode: 0o755 });
    this.port = this.opts.port || (await freePort());
    this.cookie = null;
    this.entryURL = null;
    const before = this.opened.length;
    const env = Object.assign({}, process.env, {
      PATH: tools + ":" + process.env.PATH,
      PELORA_LISTEN: `127.0.0.1:${this.port}`,
      PELORA_MANAGEMENT_URL: this.opts.managementURL || "http://127.0.0.1:9/manager/api.php",
      PELORA_ADMIN_KEY: this.opts.adminKey || "",
      PELORA_UPDATE_MANIFEST_URL: "",
      PELORA_CHROME: "/bin/false",
      BROWSER: "true",
    }, this.opts.env || {});
    if (!this.opts.display) delete env.DISPLAY;
    else env.DISPLAY = this.opts.display;
    delete env.WAYLAND_DISPLAY;
    this.exit = null;
    this.proc = spawn(bin, [], { cwd: this.dir, env, stdio: ["ignore", "pipe", "pipe"] });
    this.proc.stdout.on("data", (d) => { this.stdout += d; });
    this.proc.stderr.on("data", (d) => { this.stderr += d; });
    this.exited = new Promise((ok) => this.proc.on("exit", (code, signal) => { this.exit = { code, signal }; ok(this.exit); }));
    await waitFor(async () => {
      if (this.exit) throw new Error(`agent ended: ${JSON.stringify(this.exit)} ${this.stderr}`);
      const res = await fetch(this.url + "icon.png");
      return res.ok;
    }, 20000, "the agent to listen");
    if (!this.opts.display) {
      this.entryURL = await waitFor(() => this.opened.length > before && this.opened[this.opened.length - 1],
        10000, "the agent to open its one-time address");
    }
    return this;
  }

  // Sends a signal and waits for the exit; returns {code, signal}.
  async stop(signal) {
    if (!this.proc) return null;
    if (!this.exit) this.proc.kill(signal || "SIGTERM");
    const exit = await within(this.exited, 10000);
    if (!exit) {
      this.proc.kill("SIGKILL");
      await this.exited;
    }
    return exit;
  }

  cleanup() {
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { Agent, freePort, waitFor, within };
