// The steps on the Naver Smart Place console that reading and replying share, taken in after
// review_common.js. Function declarations only.

// The console's own data call, made from inside the logged-in page as the page makes it (its
// cookies, a same-origin Referer, "from-system: smartplace"). Gives {status, data}.
async function naverAsk(op, input) {
  const body = JSON.stringify({ operationName: op, variables: { input }, query: naverQueries[op] || '' });
  const res = await fetch('/graphql?opName=' + encodeURIComponent(op), {
    method: 'POST', credentials: 'include', body,
    headers: { 'content-type': 'application/json', accept: 'application/json', 'from-system': 'smartplace' },
  });
  let data = null;
  try {
    data = await res.json();
  } catch (e) {}
  return { status: res.status, data };
}
const naverQueries = {
  getReviews: 'query getReviews($input: ReviewsInput) { reviews(input: $input) { totalCount items { id author { id displayName } ' +
    'content { text rating } rating votedKeywords { code displayName } media { type thumbnail } visitDateTime createdDateTime ' +
    'visitCount hasReply reply { text createdDateTime } } } }',
};

// The places of the Naver ID, as the console lists them (its own call wants the ID in
// x-naver-id): [{placeSeq, placeId, bookingBusinessId, name}], or null when refused (the
// answer's status in window.__vantoNaverStatus, 401 when the session is over).
async function naverPlaces(naverId) {
  let res;
  window.__vantoNaverStatus = 0;
  try {
    res = await fetch('/api/refined-businesses', { credentials: 'include', headers: { accept: 'application/json', 'x-naver-id': naverId } });
  } catch (e) {
    return null;
  }
  window.__vantoNaverStatus = res.status;
  if (!res.ok) return null;
  let body = null;
  try {
    body = await res.json();
  } catch (e) {
    return null;
  }
  const rows = Array.isArray(body) ? body : body && (body.businesses || body.items || body.data || body.content);
  if (!Array.isArray(rows)) return null;
  const text = (v) => (v == null ? '' : String(v).trim());
  return rows.filter((r) => r && typeof r === 'object').map((r) => ({
    placeSeq: text(r.placeSeq), placeId: text(r.placeId), bookingBusinessId: text(r.bookingBusinessId), name: text(r.name),
  })).filter((p) => p.placeSeq !== '' || p.placeId !== '');
}

// The place the page address names (/bizes/place/{placeSeq}…), or ''.
function naverPlaceHere() {
  const m = /\/bizes\/place\/(\d+)/.exec(location.pathname);
  return m ? m[1] : '';
}

// The place that `wanted` names (its placeSeq or public placeId), else the one on screen, else
// the first; null for an empty list or a name that no place has.
function naverPick(places, wanted) {
  const w = String(wanted || '').trim();
  if (w !== '') return places.find((p) => p.placeSeq === w || p.placeId === w) || null;
  return places.find((p) => p.placeSeq === naverPlaceHere()) || places[0] || null;
}

function naverReviewsPath(place, unanswered) {
  return '/bizes/place/' + place.placeSeq + '/reviews?bookingBusinessId=' + encodeURIComponent(place.bookingBusinessId) +
    '&menu=visitor' + (unanswered ? '&hasReply=false' : '');
}

// Whether the place's visitor review screen is shown (unanswered ones only when asked).
function naverOnReviews(place, unanswered) {
  const q = new URLSearchParams(location.search);
  return location.pathname === '/bizes/place/' + place.placeSeq + '/reviews' && q.get('menu') === 'visitor' &&
    (!unanswered || q.get('hasReply') === 'false');
}

// Opens the place's review screen inside the app (its router follows the history), freshly, so
// that the list loads from its first batch; true once the list's total shows.
async function naverOpenReviews(place, unanswered) {
  history.pushState(null, '', naverReviewsPath(place, unanswered));
  window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
  for (let look = 0; look < 100; look++) {
    await sleep(150);
    if (naverOnReviews(place, unanswered) && naverTotal() >= 0) return true;
  }
  return false;
}

// The review count the screen shows ("전체 N"), or -1.
function naverTotal() {
  for (const el of document.querySelectorAll('div, p, span, strong')) {
    if (el.children.length > 2) continue;
    const m = /^전체\s*([\d,]+)$/.exec(label(el));
    if (m && shown(el)) return Number(m[1].replace(/,/g, ''));
  }
  return -1;
}

// The first-visit notice and other layers: a dialog's own "확인", else the shared dismisser.
function naverClearLayers() {
  for (const box of document.querySelectorAll('[role="dialog"], [aria-modal="true"]')) {
    if (!shown(box)) continue;
    const ok = Array.from(box.querySelectorAll('button, [role="button"]')).find((b) => shown(b) && ['확인', '닫기'].includes(label(b)));
    if (ok) ok.click();
  }
  if (popupLikely()) clearPopups();
}

// The review cards in the page, top to bottom: list items with an author and a written date
// (the guide card has neither date).
function naverCards() {
  return Array.from(document.querySelectorAll('li')).filter((li) =>
    li.querySelector('[data-pui-click-code="profile"]') && /작성일/.test(li.textContent) && !li.querySelector('li'));
}

// A card's written date (YYYY-MM-DD) from "작성일 2026. 12. 31(목)", or ''.
function naverCardDate(card, word) {
  const m = new RegExp(word + '\\s*(\\d{4})\\.\\s*(\\d{1,2})\\.\\s*(\\d{1,2})').exec(squash(card.textContent));
  return m ? m[1] + '-' + m[2].padStart(2, '0') + '-' + m[3].padStart(2, '0') : '';
}

// What a card and a review item share: the author, the written day and the text's beginning
// (a folded text shows its first lines run together).
function naverCardKey(card) {
  const author = card.querySelector('[data-pui-click-code="profile"]');
  const text = card.querySelector('[data-pui-click-code="text"]');
  const words = text ? squash(text.textContent).replace(/…?\s*더보기$/, '') : '';
  return [author ? label(author) : '', naverCardDate(card, '작성일'), words.replace(/\s/g, '').slice(0, 20)].join('|');
}
function naverItemKey(item) {
  const text = String((item.content && item.content.text) || '');
  return [squash(item.author && item.author.displayName), String(item.createdDateTime || '').slice(0, 10),
    text.replace(/\s/g, '').slice(0, 20)].join('|');
}

// The card of the review item among the cards in the page: the n-th card with the item's key
// for the n-th item with it in `items` (the list shows them in that order); null when not shown.
function naverCardOf(item, items) {
  const key = naverItemKey(item);
  let n = 0;
  for (const it of items) {
    if (it.id === item.id) break;
    if (naverItemKey(it) === key) n++;
  }
  const cards = naverCards().filter((c) => naverCardKey(c) === key);
  return cards[n] || null;
}

// Records the answers of the page's own getReviews calls from now on, made through fetch or
// XMLHttpRequest, without touching the calls (window.__vantoNaverPages).
function naverWatchPages() {
  window.__vantoNaverPages = [];
  if (window.__vantoNaverWatch) return;
  window.__vantoNaverWatch = 1;
  const isList = (url) => /[?&]opName=getReviews\b/.test(String(url));
  const keep = (data) => {
    const r = data && data.data && data.data.reviews;
    if (r && Array.isArray(r.items)) window.__vantoNaverPages.push(r);
  };
  const plain = window.fetch;
  window.fetch = function (input, init) {
    const made = plain.apply(this, arguments);
    if (isList(input && input.url ? input.url : input)) made.then((res) => res.clone().json().then(keep, () => {}), () => {});
    return made;
  };
  const plainOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url) {
    if (isList(url)) {
      this.addEventListener('load', () => {
        try {
          keep(JSON.parse(String(this.responseText || '')));
        } catch (e) {}
      });
    }
    return plainOpen.apply(this, arguments);
  };
}

// The list scrolled to its end in the window, batch after batch, until `enough` (given the
// cards shown) says so, or nothing more comes for 4 s.
async function naverWalkList(enough) {
  let last = -1;
  let still = 0;
  for (let step = 0; step < 2000 && still < 27; step++) {
    if (popupLikely()) naverClearLayers();
    const cards = naverCards();
    if (enough(cards)) return true;
    window.scrollTo(0, document.documentElement.scrollHeight);
    window.dispatchEvent(new Event('scroll'));
    await sleep(150);
    const now = naverCards().length;
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return enough(naverCards());
}

// A review item as the reading gives it.
function naverRow(item) {
  const day = (v) => String(v || '').slice(0, 10);
  const rating = Number(item.rating != null ? item.rating : item.content && item.content.rating);
  return {
    id: String(item.id),
    author: String((item.author && (item.author.displayName || item.author.nickname)) || ''),
    text: String((item.content && item.content.text) || '').replace(/\r\n?/g, '\n'),
    chips: (item.votedKeywords || []).map((k) => String((k && (k.displayName || k.name)) || '')).filter((k) => k !== ''),
    rating: rating >= 1 && rating <= 5 ? rating : 0,
    writtenAt: day(item.createdDateTime),
    visitedAt: day(item.visitDateTime),
    photos: Array.isArray(item.media) ? item.media.length : 0,
    replied: !!item.hasReply,
  };
}
