// Helpers shared by the scripts that work on an owner site's review screen (Baemin, Coupang
// Eats): reading the reviews, and finding a review's card again to answer it. Like
// service_popup.js this file holds only function declarations; the agent puts it inside each
// script's function body, after dismissChangedPopup (see README.md here).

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
// A pop-up that no control closes is sent Escape once, which closes most of the sites' layers.
// The outcome ("closed", "blocked" or "absent") is kept in window.__vantoPopup and returned.
function clearPopups() {
  let closed = false;
  let blocked = false;
  let escaped = false;
  for (let pass = 0; pass < 6; pass++) {
    const state = dismissChangedPopup();
    if (state === 'closed') {
      closed = true;
      blocked = false;
      continue;
    }
    if (state === 'blocked' && !escaped) {
      escaped = true;
      pressEscape();
      blocked = true;
      continue;
    }
    if (state === 'blocked') blocked = true;
    else if (escaped && blocked) {
      closed = true;
      blocked = false;
    }
    break;
  }
  const outcome = closed && !blocked ? 'closed' : blocked ? 'blocked' : 'absent';
  window.__vantoPopup = outcome;
  return outcome;
}

// Whether anything on the page may be a pop-up: a cheap look that spares polling loops the
// dismisser's full pass over the page while nothing is there.
function popupLikely() {
  return document.querySelector('[role="dialog"], [role="alertdialog"], [aria-modal="true"], ' +
    '[data-testid="backdrop"], iframe, [class*="modal" i], [class*="popup" i], [class*="layer" i], ' +
    '[class*="dialog" i], [class*="overlay" i], [class*="dimmed" i], [id*="modal" i], [id*="popup" i], ' +
    '[id*="layer" i], [id*="dialog" i], [id*="overlay" i]') !== null;
}

// Escape pressed where the page listens for it.
function pressEscape() {
  const target = document.activeElement && document.activeElement !== document.body ? document.activeElement : document;
  for (const type of ['keydown', 'keyup']) {
    target.dispatchEvent(new KeyboardEvent(type, { key: 'Escape', code: 'Escape', keyCode: 27, which: 27,
      bubbles: true, cancelable: true }));
  }
}

// Opens one collapsed menu of the page's navigation (a shown control marked
// aria-expanded="false" in a nav, header, aside or menu) that was not opened before (`opened`
// keeps their labels): the one whose group already holds a hidden entry that `isEntry` knows
// first. True when one was pressed. Some dashboards keep the way to a screen inside such a
// group, drawn only once the group is open.
function openMenu(opened, isEntry) {
  const navigation = 'nav, header, aside, [role="navigation"], [role="menubar"], [role="menu"]';
  const toggles = Array.from(document.querySelectorAll('[aria-expanded="false"]'))
    .filter((el) => shown(el) && !opened.has(label(el)) && el.closest(navigation));
  const holdsEntry = (el) => {
    const group = el.parentElement;
    return !!group && Array.from(group.querySelectorAll('a, button')).some((e) => e !== el && isEntry(e));
  };
  const toggle = toggles.find(holdsEntry) || toggles[0];
  if (!toggle) return false;
  opened.add(label(toggle));
  toggle.click();
  return true;
}

// ---- review cards ----------------------------------------------------------------------------

// Page furniture that no review card holds.
const furniture = 'nav, header, aside, h1, h2, thead, [role="tablist"], [role="navigation"], [role="banner"]';

// The review card that holds `el`, found from the list's own structure: the nearest table row,
// item of a virtualised list (the element wrapped in <div data-index="N">), list item or
// article that names `marker` ("리뷰번호", "주문번호") exactly once. Without one, the highest
// ancestor within 14 steps that still names it once and holds no page furniture, so that a
// list of a single card never takes the page around it for the card. Null when there is none.
function cardAround(el, marker) {
  const names = (node) => count(String(node.textContent || ''), marker);
  const start = el && el.nodeType === 1 ? el : el && el.parentElement;
  if (!start) return null;
  for (const selector of ['tr', '[data-index]', 'li, article']) {
    const found = start.closest(selector);
    if (found && names(found) === 1 && !found.querySelector(furniture)) return found;
  }
  let card = null;
  let p = start;
  for (let step = 0; p && p !== document.body && step < 14; step++, p = p.parentElement) {
    const n = names(p);
    if (n > 1 || (n === 1 && (p.matches(furniture) || p.querySelector(furniture)))) break;
    if (n === 1) card = p;
  }
  return card;
}

// The review cards shown in the page now, top to bottom, each once: the cards around the texts
// that name `marker` (answered cards too).
function cardsNaming(marker) {
  const cards = [];
  const hits = document.evaluate('//text()[contains(., "' + marker + '")]', document.body, null,
    XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  for (let i = 0; i < hits.snapshotLength; i++) {
    const el = hits.snapshotItem(i).parentElement;
    if (!shown(el)) continue;
    const card = cardAround(el, marker);
    if (card && !cards.includes(card)) cards.push(card);
  }
  return cards;
}

// The buttons in `root` (the document when none) that offer an owner's comment on a card.
const replyLabels = ['사장님 댓글 등록하기', '사장님 댓글 추가하기'];
function replyButtons(root) {
  return Array.from((root || document).querySelectorAll('button, [role="button"], a'))
    .filter((el) => String(el.textContent).includes('사장님 댓글') && replyLabels.includes(label(el)));
}

// The card on the page of the review with this number (a Baemin 리뷰번호, a Coupang Eats order
// number), or null when it is not in the page (a virtualised list keeps only the cards in view).
// `numberOf` reads a card's number.
function cardByNumber(number, marker, numberOf) {
  const wanted = String(number);
  if (!/^[0-9A-Za-z]+$/.test(wanted)) return null;
  const hits = document.evaluate('//text()[contains(., "' + wanted + '")]', document.body, null,
    XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  for (let i = 0; i < hits.snapshotLength; i++) {
    const card = cardAround(hits.snapshotItem(i).parentElement, marker);
    if (card && numberOf(card) === wanted) return card;
  }
  return null;
}

// The review number of a Baemin card (its text given): the digits after 리뷰번호, at least
// eight, read from the rendered text (the source text runs the next line's digits on).
function baeminReviewNumber(text) {
  const m = /리뷰번호\s*(\d{8,})/.exec(text);
  return m ? m[1] : '';
}

// The element that scrolls `el`: the nearest ancestor whose content is more than 24 px taller
// than its box and that may scroll, else the document's scrolling element when it is so, else
// the window.
function scrollerOf(el) {
  for (let p = el ? el.parentElement : null; p; p = p.parentElement) {
    if (p.scrollHeight - p.clientHeight <= 24) continue;
    const overflow = window.getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return p;
  }
  const doc = document.scrollingElement;
  if (doc && doc.scrollHeight - doc.clientHeight > 24) return doc;
  return window;
}

// The JSON text of a result, with the last pop-up outcome as "popup".
function stamp(result) {
  if (window.__vantoPopup) result.popup = window.__vantoPopup;
  return JSON.stringify(result);
}
