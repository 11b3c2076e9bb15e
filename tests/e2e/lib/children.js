// Programs a test starts beside the agent: the management server, the local owner sites.
"use strict";

const path = require("node:path");
const { spawn } = require("node:child_process");
const { waitFor, within } = require("./agent");

// A child whose standard output is kept; `started` resolves once `ready` matches it.
function startChild(exe, args, ready) {
  const child = { out: "", err: "" };
  child.proc = spawn(exe, args, { stdio: ["pipe", "pipe", "pipe"] });
  child.exited = new Promise((ok) => child.proc.on("exit", (code, signal) => ok({ code, signal })));
  child.proc.stdout.on("data", (d) => { child.out += d; });
  child.proc.stderr.on("data", (d) => { child.err += d; });
  child.started = waitFor(() => {
    if (child.proc.exitCode !== null) throw new Error(`${exe} ended: ${child.err}`);
    return ready(child.out);
  }, 20000, `${path.basename(exe)} to start`);
  child.stop = async () => {
    if (child.proc.exitCode === null && child.proc.signalCode === null) child.proc.kill("SIGTERM");
    if (!(await within(child.exited, 10000))) child.proc.kill("SIGKILL");
  };
  return child;
}

// The local owner sites (pelora-owner-sites) with `args` ("--account", platform, id, password, …);
// resolves once they serve, with `conf` the settings they printed and `say(line)` a command on
// their standard input answered by its one line.
async function startOwnerSites(exe, args) {
  const sites = startChild(exe, args, (out) => /^}$/m.test(out) && JSON.parse(out.slice(0, out.search(/^}$/m) + 1)));
  sites.conf = await sites.started;
  sites.out = "";
  sites.say = (line) => {
    const from = sites.out.length;
    sites.proc.stdin.write(line + "\n");
    return waitFor(() => {
      const rest = sites.out.slice(from);
      return rest.includes("\n") && rest.slice(0, rest.indexOf("\n"));
    }, 10000, `the sites to answer ${line}`);
  };
  return sites;
}

// The management server on SQLite in `dir`, with a fresh admin key; resolves to
// { child, url, adminKey, manage(...args) } once it serves.
async function startManager(exe, dir, extraArgs = []) {
  const { execFileSync } = require("node:child_process");
  const db = `sqlite:${path.join(dir, "manager.db")}`;
  const key = path.join(dir, "admin.key");
  const adminKey = execFileSync(exe, ["keygen", "--key", key], { encoding: "utf8" }).trim();
  const manage = (...args) => execFileSync(exe, [...args, "--db", db], { encoding: "utf8" });
  const child = startChild(exe, ["serve", "--listen", "127.0.0.1:0", "--db", db, "--key", key, ...extraArgs],
    (out) => out.match(/serving (http:\/\/\S+)/)?.[1]);
  const url = await child.started;
  return { child, url, adminKey, manage, db: path.join(dir, "manager.db") };
}

module.exports = { startChild, startOwnerSites, startManager };
