// Screenshots of the tests go to tests/e2e/artifacts/ (not kept in git).
"use strict";

const fs = require("node:fs");
const path = require("node:path");

const ARTIFACTS = process.env.PELORA_E2E_ARTIFACTS || path.join(__dirname, "..", "artifacts");

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

module.exports = { ARTIFACTS, artifact };
