// The steps on the Coupang Eats store-owner site that reading and replying share, so that a
// reply reaches whatever the reading reaches: the way to the review screen, six months chosen
// and queried, the pager let settle, every page turned (the numbers shown, then "다음" until it
// hides), and a review's row found by its order number. The period list, the query button and
// the page buttons take only trusted clicks, which the agent makes while
// window.__vantoCoupangQuery is raised (what to click in __vantoCoupangQueryLabel, a point in
// __vantoCoupangQueryX/Y). Function declarations only, taken in after review_common.js.

const coupangControls = 'a, button, [role="button"], span, div, li';
const sixMinDays = 150;  // a shown period shorter than this is not six months
const maxPage = 1000;

// The shown controls labelled exactly `want`.
function labelled(want) {
  return Array.from(document.querySelectorAll(coupangControls)).filter((el) => shown(el) && label(el) === want);
}
function commentButtons() {
  return replyButtons().filter(shown);
}
function centre(el) {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// ---- trusted clicks ---------------------------------------------------------------------------

// Asks the agent for a trusted click and waits up to 40 × 200 ms for it; true when it came.
async function ask(what) {
  window.__vantoCoupangQueryLabel = what;
  window.__vantoCoupangQuery = 1;
  for (let look = 0; look < 40; look++) {
    await sleep(200);
    if (!window.__vantoCoupangQuery) return true;
  }
  window.__vantoCoupangQuery = 0;
  return false;
}
// Pop-ups cleared before a trusted click: a modal over the control would take the click. One
// that no control closes gets a real Escape.
async function clearForClick() {
  if (clearPopups() === 'blocked') {
    await ask('escape');
    clearPopups();
  }
}
async function arm(what) {
  await clearForClick();
  return ask(what);
}
// A click at a point: `where` (a function) finds the element anew after the pop-ups are gone.
async function armPoint(where) {
  await clearForClick();
  const el = typeof where === 'function' ? where() : null;
  const point = el ? centre(el) : where;
  if (!point || typeof point.x !== 'number') return false;
  window.__vantoCoupangQueryX = point.x;
  window.__vantoCoupangQueryY = point.y;
  return ask('point');
}
// A wait in a polling loop; a pop-up that arrived meanwhile is cleared.
async function tick(ms) {
  await sleep(ms);
  if (popupLikely()) clearPopups();
}

// ---- the review screen ------------------------------------------------------------------------

function coupangOnScreen() {
  return location.pathname.includes('review');
}

// Opens the review screen from another page of the site: the menu's "리뷰" (the one whose
// address names the review screen first; of the store `store` first when one is given), else a
// menu link to the review screen's address, a collapsed menu opened first when neither shows.
// True when the screen is up.
async function coupangOpenScreen(store) {
  if (coupangOnScreen()) return true;
  const isEntry = (el) => ['리뷰', '리뷰관리', '리뷰 관리'].includes(label(el));
  const opened = new Set();
  let clicked = false;
  for (let i = 0; i < 40 && !coupangOnScreen(); i++) {
    clearPopups();
    const links = Array.from(document.querySelectorAll('a, button, [role="button"]')).filter((el) => shown(el) && isEntry(el));
    const href = (el) => String(el.getAttribute('href') || '');
    // Without an entry so labelled, a menu link whose address is the review screen's.
    const addressed = () => Array.from(document.querySelectorAll('nav a, aside a, header a, [role="navigation"] a'))
      .find((el) => shown(el) && /\/management\/reviews(\/|$)/.test(href(el)));
    const link = (store && links.find((el) => href(el).includes('/reviews/' + store))) ||
      links.find((el) => href(el).includes('review')) || links[0] || addressed();
    if (link) {
      link.click();
      clicked = true;
    } else if (openMenu(opened, isEntry)) {
      await sleep(300);
      continue;
    }
    await sleep(300);
  }
  return clicked && coupangOnScreen();
}

// ---- stores -----------------------------------------------------------------------------------

// The store whose review screen is up (the number in /merchant/management/reviews/{storeId}), or ''.
function coupangShownStore() {
  const m = /\/reviews\/(\d+)(\/|$)/.exec(location.pathname);
  return m ? m[1] : '';
}

// The entries of a store drop-down, which read 매장명(708561): [{id, name, el}], the innermost
// element of each text, in the page's order. The control that opens the list shows the chosen
// store the same way.
const storeEntry = /^(.+?)\s*\((\d{4,})\)$/;
function coupangStoreItems() {
  const items = [];
  for (const el of document.querySelectorAll('li, option, [role="option"], [role="button"], a, button, span, div')) {
    const m = storeEntry.exec(squash(el.textContent));
    if (!m || Array.from(el.children).some((c) => storeEntry.test(squash(c.textContent)))) continue;
    if (!items.some((i) => i.id === m[2] && i.el.contains(el))) items.push({ id: m[2], name: m[1].trim(), el });
  }
  return items;
}

// The review screen of `store`, from the screen of another: a link to that store's screen
// clicked, else its entry of the store drop-down (the drop-down opened first), else the site's
// own route to its address (the single-page app takes it as a move back or forth). True when
// that store's screen is up.
async function coupangChooseStore(store) {
  if (coupangShownStore() === store) return true;
  const wait = async () => {
    for (let look = 0; look < 50 && coupangShownStore() !== store; look++) await sleep(200);
    clearPopups();
    return coupangShownStore() === store;
  };
  const link = Array.from(document.querySelectorAll('a')).find((el) =>
    new RegExp('/reviews/' + store + '([/?#]|$)').test(String(el.getAttribute('href') || '')));
  if (link) {
    link.click();
    return wait();
  }
  const entry = () => coupangStoreItems().find((i) => i.id === store && shown(i.el) && !i.el.hasAttribute('aria-expanded'));
  if (!entry()) {
    clearPopups();
    const opener = Array.from(document.querySelectorAll('[aria-expanded], [aria-haspopup], select, [role="button"], button'))
      .find((el) => shown(el) && (storeEntry.test(label(el)) || label(el) === '매장 선택'));
    if (opener && opener.tagName !== 'SELECT') {
      opener.click();
      for (let look = 0; look < 10 && !entry(); look++) await sleep(150);
    }
  }
  const item = entry();
  if (item && item.el.tagName === 'OPTION') {
    const select = item.el.closest('select');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, item.el.value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  } else if (item) {
    item.el.click();
  } else {
    history.pushState(history.state, '', '/merchant/management/reviews/' + store);
    window.dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
  }
  return wait();
}

// ---- period -----------------------------------------------------------------------------------

const periodPattern =
  /(\d{4})\s*[.\-\/]\s*(\d{1,2})\s*[.\-\/]\s*(\d{1,2})\s*[~\-–]\s*(\d{4})\s*[.\-\/]\s*(\d{1,2})\s*[.\-\/]\s*(\d{1,2})/;
// The length in days of the shortest period shown, or -1 when none is shown.
function periodDays() {
  let best = null;
  for (const el of document.querySelectorAll(coupangControls)) {
    if (!shown(el)) continue;
    const text = label(el);
    if (text.length > 40) continue;
    const m = periodPattern.exec(text);
    if (!m) continue;
    const compact = m[0].replace(/\s+/g, '');
    if (best === null || compact.length < best[0].length) best = [compact, m];
  }
  if (best === null) return -1;
  const m = best[1];
  const from = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const to = Date.UTC(Number(m[4]), Number(m[5]) - 1, Number(m[6]));
  return Math.round((to - from) / 86400000);
}
function periodSettled() {
  const days = periodDays();
  return days < 0 || days >= sixMinDays;
}

// Opens the period list until "6개월" shows: up to three trusted clicks on "오늘".
async function openPeriods() {
  for (let i = 0; i < 3 && labelled('6개월').length === 0; i++) {
    await arm('오늘');
    for (let look = 0; look < 15 && labelled('6개월').length === 0; look++) await tick(200);
  }
  return labelled('6개월').length > 0;
}

// The six-month option: the smallest "6개월" of at least 2 × 2 px (the first when none is).
function sixOption() {
  const options = labelled('6개월');
  let chosen = null;
  let area = Infinity;
  for (const el of options) {
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) continue;
    if (r.width * r.height < area) {
      area = r.width * r.height;
      chosen = el;
    }
  }
  return chosen || options[0] || null;
}
async function clickSix() {
  if (labelled('6개월').length === 0 && !(await openPeriods())) return false;
  await armPoint(sixOption);
  return true;
}

// The order rows shown: elements that name "주문번호" once while their parent does not.
function orderRows() {
  let n = 0;
  for (const el of document.querySelectorAll('div, li, article, section, main, ul, ol, tr, p, span, a')) {
    if (!shown(el) || count(rawText(el), '주문번호') !== 1) continue;
    const parent = el.parentElement;
    if (parent && count(rawText(parent), '주문번호') === 1) continue;
    n++;
  }
  return n;
}

// Six months chosen and queried, the period checked and the pager let settle. '' when the list
// of six months is up, else why not: "no-period" (no period controls), "no-six" (no six-month
// option), "no-list" (nothing listed after three queries), "short-range" (the period stays
// shorter than six months: a six-month click that did not take leaves it at today).
async function coupangQuerySixMonths() {
  let controlsShown = false;
  for (let i = 0; i < 60; i++) {
    clearPopups();
    if (labelled('조회').length > 0 && (labelled('6개월').length > 0 || labelled('오늘').length > 0)) {
      controlsShown = true;
      break;
    }
    await sleep(250);
  }
  if (!controlsShown) return 'no-period';

  if (!(await openPeriods())) return 'no-six';
  await clickSix();
  for (let i = 0; i < 15 && periodDays() < 0; i++) await tick(200);

  let found = 0;
  for (let i = 0; i < 3 && found === 0; i++) {
    await arm('조회');
    for (let look = 0; look < 40; look++) {
      found = orderRows() + commentButtons().length;
      if (found > 0) break;
      await tick(200);
    }
  }
  if (found === 0) return 'no-list';

  for (let i = 0; i < 2 && !periodSettled(); i++) {
    if (!(await clickSix())) break;
    await arm('조회');
    for (let look = 0; look < 40 && !periodSettled(); look++) await tick(200);
  }
  if (!periodSettled()) return 'short-range';

  if (!(await watchPager())) {
    await arm('조회');
    await watchPager();
  }
  return '';
}

// ---- the pager --------------------------------------------------------------------------------

function isCurrent(el) {
  return el.getAttribute('aria-current') === 'true' || el.getAttribute('aria-current') === 'page' ||
    el.getAttribute('aria-selected') === 'true' ||
    /(^|[\s_-])(active|current|selected|on)($|[\s_-])/i.test(String(el.className || ''));
}
function pageNumbers() {
  const toAscii = (s) => s.replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xff10 + 48));
  const found = [];
  for (const el of document.querySelectorAll('button, [role="button"], a, li, span, div')) {
    if (!shown(el)) continue;
    const text = toAscii(label(el)).replace(/\s+/g, '');
    if (!/^[1-9]\d{0,3}$/.test(text) || Number(text) > maxPage) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 4 || r.width > 180 || r.height < 4 || r.height > 96) continue;
    found.push({ el, n: Number(text), top: r.top, current: isCurrent(el) });
  }
  return found;
}
function distinctPages() {
  return new Set(pageNumbers().map((p) => p.n)).size;
}

// Watches the pager for up to 40 × 200 ms; true when it grew (and then stopped growing).
async function watchPager() {
  let most = distinctPages();
  let grew = false;
  let still = 0;
  for (let look = 0; look < 40; look++) {
    await tick(200);
    const now = distinctPages();
    if (now > most) {
      most = now;
      grew = true;
      still = 0;
    } else if (grew && ++still >= 10) {
      break;
    }
  }
  return grew;
}

// The page shown now, from the pager's marked number; 0 when none is marked.
function currentPage() {
  const marked = pageNumbers().filter((p) => p.current);
  return marked.length > 0 ? marked[marked.length - 1].n : 0;
}
// The pager's next button while it leads on: shown, enabled, not hidden by its class.
function nextButton() {
  const known = Array.from(document.querySelectorAll('button.next-btn, [data-at="next-btn"]'));
  const candidates = known.length > 0 ? known : labelled('다음').filter((el) => /^(BUTTON|A)$/.test(el.tagName) ||
    el.getAttribute('role') === 'button');
  for (const el of candidates) {
    if (!shown(el) || el.disabled || el.getAttribute('aria-disabled') === 'true') continue;
    if (/(^|\s)(hide-btn|disabled)(\s|$)/.test(String(el.className || ''))) continue;
    return el;
  }
  return null;
}
// The lowest-placed page button with number n (the later one on ties).
function pageButton(n) {
  let best = null;
  for (const p of pageNumbers()) {
    if (p.n !== n) continue;
    if (best === null || p.top >= best.top) best = p;
  }
  return best ? best.el : null;
}

// ---- rows -------------------------------------------------------------------------------------

function orderToken(text) {
  const named = /주문번호\s*([0-9A-Za-z]{4,})/.exec(text);
  if (named) return named[1];
  const lead = /^\s*([0-9A-Za-z]{4,})/.exec(text);
  return lead ? lead[1] : '';
}
function longestDigits(s) {
  return Math.max(0, ...(s.match(/\d+/g) || []).map((d) => d.length));
}
// A card's texts: as shown, and its source text when a number is hidden from view (the source
// text then holds a longer run of digits).
function cardTexts(card) {
  const rendered = rawText(card);
  const content = String(card.textContent || '').replace(/\u00a0/g, ' ');
  return { rendered, hidden: longestDigits(content) > longestDigits(rendered), content };
}
// A row's order number: after 주문번호 in its rendered text, or in its source text when the
// number is hidden from view.
function orderOf(card) {
  const t = cardTexts(card);
  let order = orderToken(squash(t.hidden ? t.content : t.rendered));
  if (!t.hidden) {
    const lines = t.rendered.split('\n').map(squash);
    for (let i = 0; i < lines.length; i++) {
      if (!lines[i].includes('주문번호') && !lines[i].includes('(주문일)')) continue;
      let token = orderToken(lines[i]);
      if (token === '' && lines[i].includes('주문번호')) token = orderToken(lines[i + 1] || '');
      if (token !== '') order = token;
    }
  }
  return order;
}

// The review rows of the page (answered ones too; an owner's reply row names no order
// number), each once.
function reviewRows() {
  return cardsNaming('주문번호');
}

// The row of the review with order number `number` on the page now, or null.
function coupangCard(number) {
  return cardByNumber(number, '주문번호', orderOf);
}

// Pages through the list queried, from the page shown: `visit()` is called on every page
// (the first included) and stops the walk by answering true; otherwise every page is turned by
// a trusted click on the next number while the pager shows it, else on "다음", until neither
// leads on. A page that shows no row not seen before after a second click ends the walk early
// (`ended` false), unless it was the last page the pager knows and not a full one. Gives what
// the walk saw: {pages, ended, stopped, perPage, rows (review rows on the pages walked, a row
// shown again on a later page counted again, as the site's total counts it), repeated (rows
// shown again), lastRows (rows on the last page)}.
async function coupangWalkPages(visit) {
  const walk = { pages: 1, ended: false, stopped: false, perPage: 0, rows: 0, repeated: 0, lastRows: 0 };
  const orders = new Set();  // order numbers of every review row seen
  const noteRows = () => {
    const here = new Set();
    for (const card of reviewRows()) {
      const order = orderOf(card);
      if (order === '' || here.has(order)) continue;
      here.add(order);
      if (orders.has(order)) walk.repeated++;
      orders.add(order);
    }
    walk.rows += here.size;
    walk.lastRows = here.size;
  };
  const newRowShown = () => reviewRows().some((card) => {
    const order = orderOf(card);
    return order !== '' && !orders.has(order);
  });
  walk.perPage = Math.max(1, reviewRows().length);
  noteRows();
  if (visit()) {
    walk.stopped = true;
    return walk;
  }
  let page = currentPage() || 1;
  while (walk.pages < maxPage) {
    const byNumber = pageButton(page + 1) !== null;
    if (!byNumber && nextButton() === null) {
      walk.ended = true;
      break;
    }
    const target = () => (byNumber ? pageButton(page + 1) : nextButton());
    // Two clicks at most; a pop-up that arrived over the button and was closed while the page
    // did not turn gives the click back at once (twice at most).
    let turned = false;
    let given = 0;
    for (let attempt = 0; attempt < 2 && !turned; attempt++) {
      const el = target();
      if (!el) break;
      el.scrollIntoView({ block: 'center' });
      await tick(300);
      await armPoint(target);
      for (let look = 0; look < 30 && !turned; look++) {
        await sleep(200);
        turned = newRowShown();
        if (!turned && popupLikely() && clearPopups() === 'closed' && given < 2) {
          given++;
          attempt--;
          break;
        }
      }
    }
    if (!turned) {
      // "다음" left pressable on the last page: the end, when no later number is shown and the
      // page was not full.
      walk.ended = !byNumber && !pageNumbers().some((p) => p.n > page) && walk.lastRows < walk.perPage;
      break;
    }
    noteRows();
    walk.pages++;
    page = currentPage() || page + 1;
    if (visit()) {
      walk.stopped = true;
      break;
    }
  }
  return walk;
}

// The rows the site lists for the period: its total ("총 130건"), else, at the pager's end, the
// rows walked, else what the pager promises (every page of the largest number seen as full as
// the first, and one row more than walked at least).
function coupangListed(walk) {
  for (const el of document.querySelectorAll(coupangControls)) {
    if (el.childElementCount > 0 || !shown(el)) continue;
    const m = /^(?:총|전체|리뷰)\s*([\d,]+)\s*(?:건|개)$/.exec(label(el));
    if (m) return Number(m[1].replace(/,/g, ''));
  }
  if (walk.ended) return walk.rows;
  const pages = Math.max(0, ...pageNumbers().map((p) => p.n));
  return Math.max(walk.rows + 1, pages * walk.perPage);
}
