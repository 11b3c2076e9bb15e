// The steps on the Baemin owner self-service site that reading and replying share, so that a
// reply reaches whatever the reading reaches: the way to the review screen, the list walked to
// its end (its own "더보기" pressed, or its scroll container moved on), and a review's card
// found by its number. Function declarations only, taken in after review_common.js.

// The tab labelled like `pattern` ("미답변(12)", "전체(40)"): the shown one with the shortest
// label, the first on ties; null when there is none.
function baeminTab(pattern) {
  let best = null;
  let bestLength = 0;
  for (const el of document.querySelectorAll('button, [role="tab"]')) {
    if (!shown(el)) continue;
    const text = label(el);
    if (!pattern.test(text)) continue;
    if (best === null || text.length < bestLength) {
      best = el;
      bestLength = text.length;
    }
  }
  return best;
}
function baeminUnansweredTab() {
  return baeminTab(/^미답변\(\d+\)$/);
}
function baeminAllTab() {
  return baeminTab(/^전체(\(\d+\))?$/);
}

function baeminOnReviews() {
  return location.pathname.includes('/reviews');
}

function baeminViewHeight() {
  return window.innerHeight || 800;
}

function scrollOn(scroller, dy) {
  if (scroller === window) window.scrollBy(0, dy);
  else scroller.scrollTop += dy;
}

// The ways to the review screen, best first: the links and buttons labelled "리뷰관리" that
// lead to it (their address names /reviews; of the shop `shop` first when one is given), then
// the others of a usable size, then the rest. A dashboard may carry the label more than once
// (a widget's tab as well as the menu entry): the entry that leads there comes first.
function baeminReviewEntries(shop) {
  const sized = (el) => {
    const r = el.getBoundingClientRect();
    return r.width >= 2 && r.height >= 2;
  };
  const href = (el) => String(el.getAttribute('href') || '');
  const rank = (el) => {
    if (!sized(el)) return 4;
    if (shop && href(el).includes('/shops/' + shop + '/reviews')) return 0;
    if (href(el).includes('/reviews')) return 1;
    return 2;
  };
  const entries = Array.from(document.querySelectorAll('a, button')).filter((el) => shown(el) && label(el) === '리뷰관리');
  return entries.map((el, i) => ({ el, i, r: rank(el) })).sort((a, b) => a.r - b.r || a.i - b.i).map((e) => e.el);
}

// Opens the review screen, where `ready()` tells that it is up. From another page: the best
// entry (baeminReviewEntries) clicked, brought into view first when it lies below the fold
// (its scroll container moved on), a collapsed menu opened first when no entry shows. Pop-ups
// are cleared after every wait of 3 s. True when the screen is up. Options: `shop`, the shop
// whose screen is wanted (chosen on the screen when another shop's is up); `quick`, a wait ends
// as soon as the screen is up.
async function baeminOpenScreen(ready, options) {
  const shop = options && options.shop;
  const reached = await baeminReachScreen(ready, options);
  if (!reached && !baeminOnReviews()) return false;
  if (shop && baeminShownShop() !== shop) return baeminChooseShop(shop, ready);
  return reached;
}

async function baeminReachScreen(ready, options) {
  const shop = options && options.shop;
  const quick = !!(options && options.quick);
  const settle = async (ms, done) => {
    for (const end = Date.now() + ms; Date.now() < end;) {
      await sleep(quick ? 150 : ms);
      if (quick && (done || ready)()) break;
    }
    clearPopups();
  };
  await settle(3000, () => ready() || baeminReviewEntries(shop).length > 0);
  if (baeminOnReviews()) return ready();
  const opened = new Set();
  for (let look = 0; look < 8; look++) {
    if (ready()) return true;
    const candidate = baeminReviewEntries(shop)[0];
    if (!candidate) {
      if (!openMenu(opened, (el) => label(el) === '리뷰관리')) return false;
      await sleep(600);
      clearPopups();
      continue;
    }
    const top = candidate.getBoundingClientRect().top;
    if (top >= baeminViewHeight()) {
      scrollOn(scrollerOf(candidate), 240);
      if (top - candidate.getBoundingClientRect().top <= 1) return false;
      await settle(3000, () => {
        const entry = baeminReviewEntries(shop)[0];
        return ready() || (!!entry && entry.getBoundingClientRect().top < baeminViewHeight());
      });
      continue;
    }
    candidate.click();
    await settle(3000);
    return ready();
  }
  return ready();
}

// ---- shops -----------------------------------------------------------------------------------

// The shop whose review screen is up (the number in /shops/{shopNo}/reviews), or ''.
function baeminShownShop() {
  const m = /\/shops\/(\d+)(\/|$)/.exec(location.pathname);
  return m ? m[1] : '';
}

// The review screen's choice of shops: the native select whose options carry shop numbers as
// their values ("[음식배달] 가게이름 / 치킨 14522306"); null when the screen offers none.
function baeminShopSelect() {
  for (const el of document.querySelectorAll('select')) {
    if (Array.from(el.options || []).some((o) => /^\d{5,}$/.test(String(o.value).trim()))) return el;
  }
  return null;
}

// A shop's name from its option: without the service in brackets before it, and the category
// and number after its last " / ".
function baeminShopName(text, number) {
  let s = squash(text).replace(/^\[[^\]]*\]\s*/, '');
  if (number && s.endsWith(number)) s = s.slice(0, -number.length).trim();
  const cut = s.lastIndexOf(' / ');
  if (cut > 0) s = s.slice(0, cut);
  return s.trim();
}

// The shops the screen offers, in its order, each once: [{id, name}].
function baeminShopChoices() {
  const select = baeminShopSelect();
  const shops = [];
  for (const o of select ? Array.from(select.options) : []) {
    const id = String(o.value).trim();
    if (!/^\d{5,}$/.test(id) || shops.some((s) => s.id === id)) continue;
    shops.push({ id, name: baeminShopName(o.textContent || o.label || '', id) });
  }
  return shops;
}

// Chooses `shop` in the screen's select as the owner does (the page routes to that shop's
// screen), and waits for its screen (`ready`, when given) while the page loads it. True when
// it is up.
async function baeminChooseShop(shop, ready) {
  const up = () => baeminShownShop() === shop && (!ready || ready());
  if (up()) return true;
  if (baeminShownShop() === shop) {
    for (let look = 0; look < 75 && !up() && (look < 5 || baeminLoading()); look++) await sleep(200);
    return up();
  }
  const select = baeminShopSelect();
  if (!select || !Array.from(select.options).some((o) => String(o.value).trim() === shop)) return false;
  const option = Array.from(select.options).find((o) => String(o.value).trim() === shop);
  const setValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
  setValue.call(select, option.value);
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
  // Loaded when the screen is up, or when nothing loads any more (a screen that failed to load).
  for (let look = 0; look < 75; look++) {
    await sleep(200);
    if (up()) {
      clearPopups();
      return true;
    }
    if (baeminShownShop() === shop && look >= 5 && !baeminLoading()) break;
  }
  clearPopups();
  return up();
}

// ---- the list --------------------------------------------------------------------------------

// The review cards in the page now, top to bottom (answered ones too): one per review number.
function baeminCards() {
  return cardsNaming('리뷰번호');
}

function baeminNumberOf(card) {
  return baeminReviewNumber(rawText(card));
}

// The card of review `number` in the page now, or null.
function baeminCard(number) {
  return cardByNumber(number, '리뷰번호', baeminNumberOf);
}

// A loading indicator in view: a progress role, a busy list, a spinner.
function baeminLoading() {
  for (const el of document.querySelectorAll('[role="progressbar"], [aria-busy="true"], [class*="pinner"], ' +
      '[class*="oading"]')) {
    if (shown(el)) return true;
  }
  for (const el of document.querySelectorAll('div, span, p')) {
    if (el.childElementCount === 0 && /^(불러오는 중|로딩 ?중)/.test(squash(el.textContent)) && shown(el)) return true;
  }
  return false;
}

// The list's own "더보기" under its last card. Never a link that leads elsewhere, and never the
// one of the help block at the foot of the page (자주 묻는 질문), which leaves the screen.
function baeminListMore(cards) {
  if (cards.length === 0) return null;
  const helpWords = /자주\s*묻는|FAQ|도움말|Q&A|고객센터|궁금/i;
  const lastTop = cards[cards.length - 1].getBoundingClientRect().top;
  let best = null;
  let bestTop = Infinity;
  for (const el of document.querySelectorAll('button, [role="button"], a')) {
    if (!shown(el) || label(el) !== '더보기') continue;
    if (el.tagName === 'A' && !/^(#|javascript:|$)/i.test(String(el.getAttribute('href') || '').trim())) continue;
    let help = false;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      if (cards.some((c) => p.contains(c))) break;
      if (helpWords.test(rawText(p))) {
        help = true;
        break;
      }
    }
    if (help) continue;
    const top = el.getBoundingClientRect().top;
    if (top >= lastTop && top < bestTop) {
      best = el;
      bestTop = top;
    }
  }
  return best;
}

// One step on: the list's "더보기" pressed, else its scroll container moved on by most of a
// view, so that every card of a virtualised list passes through the view. Says which ("" when
// neither could be done).
function baeminStepOn(cards) {
  const more = baeminListMore(cards);
  if (more) {
    more.scrollIntoView({ block: 'center' });
    more.click();
    return 'pressed';
  }
  const anchor = cards.length > 0 ? cards[cards.length - 1] : baeminUnansweredTab() || baeminAllTab();
  if (!anchor) return '';
  const scroller = scrollerOf(anchor);
  const view = scroller === window || scroller === document.scrollingElement ? baeminViewHeight() : scroller.clientHeight;
  const at = () => (scroller === window ? window.scrollY : scroller.scrollTop);
  const before = at();
  scrollOn(scroller, Math.max(160, Math.floor(view * 0.7)));
  return at() !== before ? 'scrolled' : '';
}

// Walks the list on from where it is (from its top with `fromTop`), handing the cards in the
// page to `visit` after every step until it answers true, or the list ends: steps that could
// not scroll on, or whose press brought nothing, three times in a row while nothing was loading
// (a "더보기" stays pressable after the end), or twelve scrolls in a row that brought no card
// not seen before. True when `visit` stopped the walk. A step that left the screen (a link
// under the list) is taken back.
async function baeminWalkList(visit, fromTop) {
  let cards = baeminCards();
  if (fromTop) {
    const scroller = scrollerOf(cards[0] || baeminUnansweredTab() || baeminAllTab());
    if (scroller === window) window.scrollTo(0, 0);
    else scroller.scrollTop = 0;
    await sleep(250);
    cards = baeminCards();
  }
  const numbers = new Set();
  const note = (list) => {
    for (const card of list) {
      const n = baeminNumberOf(card);
      if (n !== '') numbers.add(n);
    }
  };
  note(cards);
  if (visit(cards)) return true;
  let still = 0;
  let drift = 0;
  while (still < 3 && drift < 12) {
    if (!baeminOnReviews()) break;
    clearPopups();
    const before = numbers.size;
    const step = baeminStepOn(cards);
    let busy = false;
    for (let look = 0; look < 50; look++) {
      await sleep(look < 3 ? 100 : 200);
      if (popupLikely()) clearPopups();
      cards = baeminCards();
      note(cards);
      if (visit(cards)) return true;
      busy = baeminLoading();
      if (numbers.size > before) break;
      if (!busy && look >= (step === '' ? 1 : 4)) break;
    }
    if (numbers.size > before) {
      still = 0;
      drift = 0;
    } else if (step === 'scrolled') {
      drift++;
    } else if (!busy) {
      still++;
    }
  }
  if (!baeminOnReviews()) history.back();
  return false;
}
