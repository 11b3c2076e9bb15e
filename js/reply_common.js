// Helpers shared by the scripts that post a reply the owner approved (baemin_reply.js,
// coupangeats_reply.js; yogiyo_reply.js reads its refusals with refusalOf). Function
// declarations only, taken in after review_common.js.

// Asks the agent for a trusted click at the centre of `target` (brought into view first) and waits up
// to 40 × 100 ms for it; true when it came. The agent clicks while window.__vantoPoint is raised,
// at window.__vantoPointX/Y.
async function trustedClick(target) {
  // A function finds the element anew: bringing it into view may draw the list again.
  const find = typeof target === 'function' ? target : () => target;
  let el = null;
  let r = null;
  // Brought into view until it stays in view: a list that loads more as it scrolls may move it.
  for (let round = 0; round < 5; round++) {
    el = find();
    if (!el) return false;
    try {
      el.scrollIntoView({ block: 'center', inline: 'nearest' });
    } catch (e) {}
    let last = '';
    let still = 0;
    for (let look = 0; look < 30 && still < 2; look++) {
      await sleep(100);
      el = find();
      if (!el) return false;
      r = el.getBoundingClientRect();
      const now = [r.left, r.top, r.width, r.height].map(Math.round).join(',');
      still = now === last ? still + 1 : 0;
      last = now;
    }
    if (r.top >= 0 && r.bottom <= (window.innerHeight || 800) && r.left >= 0 && r.right <= (window.innerWidth || 1200)) break;
  }
  if (r.width < 1 || r.height < 1) return false;
  window.__vantoPointX = r.left + r.width / 2;
  window.__vantoPointY = r.top + r.height / 2;
  window.__vantoPoint = 1;
  for (let look = 0; look < 40; look++) {
    await sleep(100);
    if (!window.__vantoPoint) return true;
  }
  window.__vantoPoint = 0;
  return false;
}

// Waits until `test` gives something truthy (every `step` ms, `ms` at most); that value, or null.
async function waitFor(test, ms, step) {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() >= end) return null;
    await sleep(step || 150);
  }
}

// Puts text into a controlled textarea as typing does: the native setter, then input and change.
function typeInto(box, text) {
  box.focus();
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  setter.call(box, text);
  box.dispatchEvent(new Event('input', { bubbles: true }));
  box.dispatchEvent(new Event('change', { bubbles: true }));
}

// The page's feedback box, never a reply editor.
function feedbackBox(box) {
  return String(box.getAttribute('placeholder') || '').startsWith('의견을 남겨');
}

// The shown button labelled `word` nearest above `el`: in its parent, else the parent's parent, …
// (five steps at most).
function buttonNear(el, word) {
  let p = el;
  for (let step = 0; p && step < 5; step++) {
    p = p.parentElement;
    if (!p) break;
    const found = Array.from(p.querySelectorAll('button, [role="button"]')).find((b) => shown(b) && label(b) === word);
    if (found) return found;
  }
  return null;
}

// Records what the page's own reply call answers, without touching the call: `isReply` picks the
// call by its body. The answers gather in window.__vantoReplyAnswers ({status, data}).
function watchReplyCalls(isReply) {
  window.__vantoReplyAnswers = [];
  window.__vantoReplyPick = isReply;
  if (window.__vantoReplyWatch) return;
  window.__vantoReplyWatch = 1;
  const picked = (body) => {
    try {
      return typeof body === 'string' && window.__vantoReplyPick(body);
    } catch (e) {
      return false;
    }
  };
  const keep = (status, text) => {
    let data = null;
    try {
      data = JSON.parse(text);
    } catch (e) {}
    window.__vantoReplyAnswers.push({ status, data });
  };
  const plainFetch = window.fetch;
  window.fetch = function (input, init) {
    const made = plainFetch.apply(this, arguments);
    if (init && picked(init.body)) {
      made.then((res) => res.clone().text().then((t) => keep(res.status, t), () => keep(res.status, '')),
        () => keep(0, ''));
    }
    return made;
  };
  const plainSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    if (picked(body)) this.addEventListener('loadend', () => keep(this.status, String(this.responseText || '')));
    return plainSend.apply(this, arguments);
  };
}
function replyAnswer() {
  const all = window.__vantoReplyAnswers || [];
  return all.length > 0 ? all[all.length - 1] : null;
}

// A shown pop-up (dialog, alert dialog or modal wrapper) whose text matches `pattern`.
function popupSaying(pattern) {
  const layers = document.querySelectorAll('[role="alertdialog"], [role="dialog"], [aria-modal="true"], ' +
    '[class*="modal" i], [class*="dialog" i]');
  let best = null;
  for (const el of layers) {
    if (!shown(el)) continue;
    const text = label(el);
    if (pattern.test(text) && (best === null || text.length < label(best).length)) best = el;
  }
  return best;
}

// The word a refusal names: the text between its first pair of quotes.
function quotedWord(text) {
  const m = /['‘"“]([^'’"”]+)['’"”]/.exec(String(text));
  return m ? m[1].trim() : '';
}

// The lines of an owner's reply box, without its own labels and dates.
function replyLines(el) {
  const controls = Array.from(el.querySelectorAll('button, [role="button"]')).map(label).filter((t) => t !== '');
  const onlyControls = (line) => controls.length > 0 && controls.reduce((rest, t) => rest.split(t).join(''), line).trim() === '';
  return rawText(el).split('\n').map(squash).filter((line) => line !== '' && !['사장님', '사장님 댓글'].includes(line) &&
    !onlyControls(line) && !/^\d{4}\s*[.\-년]\s*\d{1,2}\s*[.\-월]\s*\d{1,2}\s*일?$/.test(line)).join('\n');
}

// How a refusal reads: banned word, already answered, period over; null for anything else.
const refusalPattern = /입력하실 수 없|포함할 수 없|작성할 수 없|이미|기간/;
function refusalOf(text) {
  if (/입력하실 수 없|포함할 수 없|작성할 수 없/.test(text)) return { said: 'banned', word: quotedWord(text) };
  if (/이미/.test(text)) return { said: 'already' };
  if (/기간/.test(text)) return { said: 'deadline' };
  return null;
}

// What both reply scripts do once they have looked for the review's card: a look answers what
// the card shows; a press stops at a missing card, one answered already or one without a reply
// button, and otherwise goes on with `button`, a getter of that button (the card found anew by
// `findHere` each time, since the page may have drawn itself again).
function lookOrButton(action, card, replyOf, findHere) {
  if (action === 'look') return { answer: card ? Object.assign({ found: true }, replyOf(card)) : { found: false, replied: false, reply: '' } };
  if (!card) return { answer: { said: 'noCard' } };
  if (replyOf(card).replied) return { answer: { said: 'already' } };
  const button = () => {
    const c = findHere();
    return c ? replyButtons(c).find(shown) || null : null;
  };
  if (!button()) return { answer: { said: 'failed', detail: 'no-button' } };
  return { button };
}
