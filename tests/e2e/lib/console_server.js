// The real management server for the console's browser tests: a database filled by
// console_seed (SQLite in a fresh folder, or with PELORA_CONSOLE_DB=postgres a new database in
// a throw-away PostgreSQL cluster that console_seed keeps while it runs), a key pair, and
// `pelora-manager serve` on a free loopback port.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");
const { freePort, waitFor } = require("./agent");

class ConsoleServer {
  constructor(opts) {
    this.exe = process.env.PELORA_MANAGER_EXE;
    this.seeder = process.env.PELORA_CONSOLE_SEED;
    if (!this.exe || !this.seeder) throw new Error("PELORA_MANAGER_EXE and PELORA_CONSOLE_SEED name the programs to test");
    this.opts = opts || {};
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "pelora-console-"));
    this.log = "";
  }

  get postgres() { return process.env.PELORA_CONSOLE_DB === "postgres"; }
  get url() { return `http://127.0.0.1:${this.port}/console/`; }
  get origin() { return `http://127.0.0.1:${this.port}`; }

  async start() {
    if (this.postgres) {
      this.cluster = spawn(this.seeder, ["--postgres"], { stdio: ["pipe", "pipe", "inherit"] });
      let out = "";
      this.cluster.stdout.on("data", (d) => { out += d; });
      this.db = await waitFor(() => (out.match(/^url=(.*)$/m) || [])[1], 120000, "the PostgreSQL cluster");
    } else {
      this.db = "sqlite:" + path.join(this.dir, "manager.db");
      execFileSync(this.seeder, ["--db", this.db], { stdio: "inherit" });
    }
    const key = path.join(this.dir, "admin.key");
    execFileSync(this.exe, ["keygen", "--key", key], { stdio: "ignore" });
    this.port = await freePort();
    const args = ["serve", "--key", key, "--db", this.db, "--listen", `127.0.0.1:${this.port}`, "--threads", "4"];
    if (this.opts.idle) args.push("--session-idle", String(this.opts.idle));
    if (this.opts.max) args.push("--session-max", String(this.opts.max));
    if (this.opts.trustedProxy) args.push("--trusted-proxy", this.opts.trustedProxy);
    this.proc = spawn(this.exe, args, { stdio: ["ignore", "pipe", "pipe"] });
    this.proc.stdout.on("data", (d) => { this.log += d; });
    this.proc.stderr.on("data", (d) => { this.log += d; });
    await waitFor(() => this.log.includes("web console at"), 30000, "the management server");
    return this;
  }

  // Runs an admin command on the same database.
  command(args, input) {
    return execFileSync(this.exe, [...args, "--db", this.db], { input: input || "", encoding: "utf8" });
  }

  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill("SIGTERM");
      await new Promise((ok) => this.proc.once("exit", ok));
    }
    if (this.cluster && this.cluster.exitCode === null) {
      this.cluster.stdin.end();
      await new Promise((ok) => this.cluster.once("exit", ok));
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The phones and passwords console_seed writes.
const SEED = {
  admin: { phone: "01090000001", password: "admin-pass-1", name: "운영자" },
  a: { phone: "01055556666", password: "manager-a-pass", name: "김중간" },
  b: { phone: "01077778888", password: "manager-b-pass", name: "이중간" },
  c: { phone: "01033334444", password: "manager-c-pass", name: "박중간" },
  noPassword: { phone: "01022223333", name: "최중간" },
  shops: {
    happy: "01012340010", late: "01012340011", never: "01012340014", stopped: "01012340012", refused: "01012340013",
    wait1: "01012340001", wait2: "01012340002", wait3: "01012340003", otherWait: "01098760001", other: "01098760002",
  },
};

module.exports = { ConsoleServer, SEED };
