// Helpers shared by the review scripts that read an owner site's screen (Baemin, Coupang Eats).
// Like service_popup.js this file holds only function declarations; the agent puts it inside
// each review script's function body, after dismissChangedPopup (see README.md here).

// The text of an element as shown (its source text when nothing is rendered), no-break spaces
// as plain ones.
function rawText(el) {
  const rendered = typeof el.innerText === 'string' && el.innerText !== '' ? el.innerText : String(el.textContent || '');
  return rendered.replace(/\u00a0/g, ' ');
}
function squash(s) {
  return String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
}
function label(el) {
  return squash(rawText(el));
}
function count(text, word) {
  return text.split(word).length - 1;
}

// Whether an element is on the screen: not hidden by an attribute or its style, and laid out.
function shown(el) {
  if (!el || el.nodeType !== 1 || el.hasAttribute('hidden')) return false;
  try {
    const s = window.getComputedStyle(el);
    if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) return false;
  } catch (e) {}
  return el.getClientRects().length > 0;
}

// A star icon drawn gold (the grey ones are the missing stars): the fill of its path, or of the
// icon itself when it has none.
function goldIcon(svg) {
  const target = svg.querySelector('path') || svg;
  const m = /rgba?\(\s*(\d+)[,\s]+(\d+)[,\s]+(\d+)/.exec(window.getComputedStyle(target).fill || '');
  return !!m && Number(m[1]) > 180 && Number(m[2]) > 120 && Number(m[3]) < 120;
}

// A plain timer: the review scripts never wait for page events.
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Up to five passes of the pop-up dismisser, stopping after the first pass that closed nothing.
// The outcome ("closed", "blocked" or "absent") is kept in window.__vantoPopup and returned.
function clearPopups() {
  let closed = false;
  let blocked = false;
  for (let pass = 0; pass < 5; pass++) {
    const state = dismissChangedPopup();
    if (state === 'closed') {
      closed = true;
      continue;
    }
    if (state === 'blocked') blocked = true;
    break;
  }
  const outcome = closed ? 'closed' : blocked ? 'blocked' : 'absent';
  window.__vantoPopup = outcome;
  return outcome;
}

// The JSON text of a result, with the last pop-up outcome as "popup".
function stamp(result) {
  if (window.__vantoPopup) result.popup = window.__vantoPopup;
  return JSON.stringify(result);
}
