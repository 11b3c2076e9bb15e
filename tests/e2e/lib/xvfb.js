// A private X display (Xvfb picks a free display number) and the X tools the window tests use.
"use strict";

const { spawn, execFileSync } = require("node:child_process");

class Xvfb {
  async start(size) {
    this.proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", (size || "1280x800") + "x24", "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] });
    this.stderr = "";
    this.proc.stderr.on("data", (d) => { this.stderr += d; });
    const number = await new Promise((ok, bad) => {
      let out = "";
      this.proc.stdio[3].on("data", (d) => {
        out += d;
        if (out.includes("\n")) ok(out.trim());
      });
      this.proc.on("exit", (code) => bad(new Error(`Xvfb ended (${code}): ${this.stderr}`)));
    });
    this.display = ":" + number;
    return this;
  }

  env(extra) {
    return Object.assign({}, process.env, { DISPLAY: this.display, NO_AT_BRIDGE: "1" }, extra || {});
  }

  run(cmd, args) {
    return execFileSync(cmd, args, { env: this.env(), encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  }

  // Ids of the shown windows whose title is exactly the given one (xdotool matches names
  // without regard to case, so the title is compared again here).
  windowsNamed(title) {
    try {
      const ids = this.run("xdotool", ["search", "--onlyvisible", "--name", "^" + title + "$"]).split("\n").filter(Boolean);
      return ids.filter((id) => this.run("xdotool", ["getwindowname", id]).replace(/\n$/, "") === title);
    } catch (e) {
      return [];  // xdotool exits with 1 when nothing matches
    }
  }

  geometry(id) {
    const out = this.run("xdotool", ["getwindowgeometry", "--shell", id]);
    const v = Object.fromEntries(out.split("\n").filter(Boolean).map((l) => l.split("=")));
    return { x: +v.X, y: +v.Y, width: +v.WIDTH, height: +v.HEIGHT };
  }

  // Saves a screenshot of one window; answers its number of distinct colours.
  capture(id, file) {
    this.run("import", ["-window", id, file]);
    return +this.run("identify", ["-format", "%k", file]);
  }

  pixel(file, x, y) {
    const out = this.run("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"]);
    const [r, g, b] = out.trim().split(",").map(Number);
    return { r, g, b };
  }

  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      const gone = new Promise((ok) => this.proc.on("exit", ok));
      this.proc.kill("SIGTERM");
      await gone;
    }
  }
}

module.exports = { Xvfb };
