// The tables that pelora-manager's commands print ("reviews", "comments"), read back.
"use strict";

// The rows of a table the manager prints, as objects by column name. Columns are padded to the
// display width of their widest cell, Hangul counting two.
function table(text) {
  const width = (s) => [...s].reduce((w, ch) => {
    const c = ch.codePointAt(0);
    return w + ((c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
      (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1faff) || (c >= 0x20000 && c <= 0x3fffd) ? 2 : 1);
  }, 0);
  const lines = text.split("\n").filter(Boolean);
  const head = lines.shift();
  const cols = [...head.matchAll(/\S+(?: \S+)*/g)].map((m) => ({ name: m[0], at: m.index }));
  // Cuts a line at display columns.
  const cut = (line, from, to) => {
    let w = 0, out = "";
    for (const ch of line) {
      if (w >= from && (to === undefined || w < to)) out += ch;
      w += width(ch);
    }
    return out.trim();
  };
  return lines.map((line) => Object.fromEntries(cols.map((c, i) => [c.name, cut(line, c.at, cols[i + 1]?.at)])));
}

module.exports = { table };
