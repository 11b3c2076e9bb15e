// The Coupang Eats store-owner site as far as review reading goes: a single-page app whose review
// screen queries a period, lists the reviews in a table and pages through them. The period
// control, its options, the query button and the page numbers take only real (trusted) clicks.
// Stores (window.__site.store): main (three pages, one review repeated on page 2), short (the
// six-month option never takes), empty (no reviews), closed (the review screen shows no period
// controls), nomenu (no review menu), busy (window.__site.reviews reviews over six months, more
// pages than the pager shows at once, about half answered, multi-line texts and texts that begin
// with a date or an order count), one (a single unanswered review). "/merchant/management" is
// the after-login page.
// Like the real pager, it shows ten page numbers at a time between 이전 and 다음, and 다음
// (button.pagination-btn.next-btn) gets the class hide-btn on the last page. Owner replies are
// table rows of their own, right after their review's. window.__site.loadMs is a page turn's
// time; with window.__site.popups "random" modals open at random moments (after the controls
// show, after a period is chosen, after a page turn), some in chains, over whatever is under
// them (window.__site.seed picks the moments). With window.__site.stuckAfter the pages after that
// one never come.
// Variants of the real screen: with window.__site.picker "plain" the period options are plain
// divisions in a plain list (no radios, no list items); with window.__site.arrival N a new
// review arrives as page N is turned to, so that page N repeats the last row of page N-1 and
// the total grows by one, as the real pager does between two page loads; with
// window.__site.nav "grouped" the way to the reviews sits in the side menu's collapsed
// "고객관리" group, drawn once the group is open; with window.__site.replyDays N rows older than N
// days offer no reply button.
// A login with several stores (window.__site.store "several") asks the site's API for its stores
// (GET /api/v1/merchant/web/stores) and shows each store's review screen at
// /merchant/management/reviews/{storeId}, with a store drop-down above the period control whose
// items read "매장명(708561)"; its 조회 and page turns ask the review search for that store (an
// answer for another store than the one shown is dropped), and a search that fails leaves an error
// in place of the list. The second store's screen opens one more modal late, after the controls.
// Replies: a row's "사장님 댓글 등록하기" (real clicks only) opens a form row right after it with
// textarea[name="review"] (300 characters), 취소 and 등록; 등록 makes the page's own signed call and
// the answer's code decides: SUCCESS shows the reply as its own row after the review's, 50001
// (already replied), 20051 (period over) and a banned word open a modal with 확인. Replies the
// site took before (window.__site.replies) show from the start.
const h = UI.h;
document.head.append(h('style', {}, `  html, body, #root { margin: 0; height: 100%; overflow: hidden; font: 14px/1.5 sans-serif; color: #111; }
  .Layout__frame-sc-1q2w3e { display: flex; height: 100%; }
  .SideNav__wrap-sc-4r5t6y { width: 180px; flex: none; border-right: 1px solid #e6e6e6; padding: 16px 0; }
  .SideNav__wrap-sc-4r5t6y a { display: block; padding: 8px 20px; color: #111; text-decoration: none; }
  .Content__scroll-sc-7u8i9o { flex: 1; overflow-y: auto; padding: 0 24px 40px; }
  .Filter__row-sc-0p1a2s { display: flex; align-items: center; gap: 12px; margin: 16px 0; position: relative; }
  .PeriodSelect__trigger-sc-3d4f5g { display: inline-flex; align-items: center; gap: 4px; border: 1px solid #ccc;
    border-radius: 4px; padding: 4px 10px; cursor: pointer; }
  .PeriodSelect__list-sc-6h7j8k { position: absolute; top: 36px; left: 0; background: #fff; border: 1px solid #ccc;
    margin: 0; padding: 4px 0; list-style: none; width: 140px; z-index: 2; }
  .PeriodSelect__list-sc-6h7j8k li { padding: 4px 12px; cursor: pointer; }
  .Button__primary-sc-9l0z1x { border: 0; background: #346aff; color: #fff; border-radius: 4px; padding: 6px 16px; }
  table { border-collapse: collapse; width: 100%; }
  td { border-top: 1px solid #eee; vertical-align: top; padding: 12px 8px; }
  .OrderInfo__list-sc-2c3v4b { list-style: none; margin: 8px 0; padding: 0; }
  .OrderInfo__list-sc-2c3v4b li { display: flex; gap: 12px; }
  .OrderInfo__list-sc-2c3v4b li > div:first-child { width: 64px; color: #777; }
  .Pagination__wrap-sc-5n6m7q { display: flex; gap: 4px; margin: 16px 0; }
  .Pagination__wrap-sc-5n6m7q button { min-width: 32px; height: 32px; border: 1px solid #ddd; background: #fff; }
  .Pagination__wrap-sc-5n6m7q button.hide-btn { visibility: hidden; }
  .ReplyRow__tr-sc-9e td { background: #f7f8fa; }
  .dialog-modal-wrapper { position: fixed; inset: 0; background: rgba(0,0,0,.45); z-index: 10; }
  .dialog-modal-wrapper__body { position: absolute; left: 50%; top: 25%; width: 380px; margin-left: -190px;
    background: #fff; border-radius: 8px; padding: 24px; }
`));
const svg = (size, paths) => {
  const ns = 'http://www.w3.org/2000/svg';
  const el = document.createElementNS(ns, 'svg');
  el.setAttribute('width', String(size));
  el.setAttribute('height', String(size));
  el.setAttribute('viewBox', '0 0 16 16');
  for (const [d, fill] of paths) {
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', d);
    p.setAttribute('fill', fill);
    el.append(p);
  }
  return el;
};
const starPath = 'M8 1l2.2 4.6 5 .7-3.6 3.5.9 5L8 12.4 3.5 14.8l.9-5L.8 6.3l5-.7z';
const stars = (n) => h('div', { className: 'Rating__stars-sc-8b9n0m' },
  [1, 2, 3, 4, 5].map((i) => svg(16, [[starPath, i <= n ? '#FFC400' : '#dfe3e8']])));
const chevron = () => svg(12, [['M3 6l5 5 5-5', 'none']]);

const trusted = (fn) => (e) => {
  if (!e.isTrusted) return;  // script-made clicks do nothing here, as on the real site
  fn(e);
};
const pad = (n) => String(n).padStart(2, '0');
const dotted = (t) => { const d = new Date(t); return d.getFullYear() + '.' + pad(d.getMonth() + 1) + '.' + pad(d.getDate()); };
const dashed = (t) => { const d = new Date(t); return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); };
const dayMs = 86400000;

// ---- the stores' reviews ---------------------------------------------------------------------

// Days back from today. `hiddenOrder`: the order number sits in an element hidden from view;
// `dateLine`: the review text follows the date on one line; `answered`: already has a reply.
const row = (id, name, count, rating, back, text, menu, receive, extra) => Object.assign(
  { id, name, count, rating, back, text, menu, receive }, extra || {});
const store = ['main', 'short', 'empty', 'closed', 'nomenu', 'one', 'busy', 'several'].includes(window.__site.store)
  ? window.__site.store : 'main';
const reviews = {
  main: [
    row('0SVPS9', '김**', 3, 5, 0, '맛있어요 또 시킬게요', '후라이드치킨 1마리', '배달'),
    row('1KQZ8T', '이**', 1, 4, 2, '양이 많아요 😀', '양념치킨 1마리, 콜라 1.25L', '포장'),
    row('2MWX7R', '박**', 12, 1, 5, '배달이 너무 늦었어요', '반반치킨', '배달'),
    row('3PLD2V', '최**', 2, 5, 9, '', '치즈볼 5개', '픽업', { dateLine: '국물이 진하고 맛있어요' }),
    row('4HJN5C', '정**', 1, 3, 14, '보통이에요', '감자튀김', '배달', { answered: true }),
    // page 2
    row('3PLD2V', '최**', 2, 5, 9, '', '치즈볼 5개', '픽업', { dateLine: '국물이 진하고 맛있어요' }),
    row('5RTY6U', '강**', 4, 2, 21, '튀김옷이 눅눅했어요', '후라이드치킨 1마리', '배달', { hiddenOrder: '2606181234567' }),
    row('6UIO7P', '조**', 1, 5, 33, '최고예요~~', '양념치킨 1마리', '배달'),
    row('7ASD8F', '윤**', 6, 4, 48, '소스가 맛있어요', '간장치킨', '포장'),
    row('8GHJ9K', '장**', 1, 0, 60, '별점 없는 리뷰', '치킨무', '배달'),
    // page 3
    row('9LZX0C', '임**', 2, 3, 75, '그럭저럭', '반반치킨', '배달'),
    row('A1B2C3', '한**', 9, 5, 120, '늘 맛있게 먹고 있어요', '후라이드치킨 1마리', '배달'),
    row('D4E5F6', '오**', 1, 4, 170, '포장 깔끔해요', '양념치킨 1마리', '포장'),
  ],
  short: [
    row('S1T2U3', '서**', 2, 5, 0, '오늘도 맛있어요', '후라이드치킨 1마리', '배달'),
    row('S4T5U6', '신**', 1, 2, 30, '식었어요', '반반치킨', '배달'),
  ],
  empty: [],
  closed: [],
  nomenu: [],
  one: [row('Q7W8E9', '송**', 2, 4, 3, '처음 시켜봤는데 괜찮네요', '양념치킨 1마리', '배달')],
  busy: [],
  several: [],
};
{
  // A busy store: newest first over six months, every other review already answered.
  const names = ['김**', '이**', '박**', '최**', '정**', '강**', '조**', '윤**', '장**', '임**'];
  const lines = [['맛있어요 또 시킬게요'], ['양이 많아요', '다음에도 주문할게요 😀'], ['2025.9.1에 시켰는데', '그때도 맛있었어요'],
    ['3회 주문했는데 매번 좋아요'], ['최고예요~~'], ['배달이 늦었어요', '그래도 따뜻했어요', '다음엔 빨리 와주세요'],
    ['2~3인분으로 충분해요'], ['좋아요']];
  const menus = ['후라이드치킨 1마리', '양념치킨 1마리, 콜라 1.25L', '반반치킨', '치즈볼 5개'];
  const count = Number(window.__site.reviews) || 130;
  for (let i = 0; i < count; i++) {
    const id = 'B' + String(100000 + i * 37).slice(-5) + String.fromCharCode(65 + (i % 26));
    reviews.busy.push(row(id, names[i % names.length], 1 + (i % 7), 1 + ((i * 3) % 5), Math.floor(i * 175 / count), '',
      menus[i % menus.length], ['배달', '포장', '배달', '픽업'][i % 4], { lines: lines[i % lines.length], answered: i % 2 === 1 }));
  }
}
const taken = window.__site.replies || {};
for (const list of Object.values(reviews)) {
  for (const r of list) {
    if (taken[r.id]) {
      r.answered = true;
      r.reply = taken[r.id];
    }
  }
}
window.__reviews = reviews[store];
const perPage = store === 'busy' ? 10 : 5;
const several = store === 'several';
let stores = null;  // the several stores, once the site's API has listed them
const storeNow = () => (/\/reviews\/(\d+)/.exec(location.pathname) || [])[1] || (stores && stores[0] ? String(stores[0].id) : '');
const reviewsPath = () => '/merchant/management/reviews' + (several && storeNow() ? '/' + storeNow() : '');
// Korean dates, as the site's API counts days.
const koreanDay = (ms) => new Date(ms + 9 * 3600000).toISOString().slice(0, 10);
const pagerWindow = 10;
const turnMs = Number(window.__site.loadMs) > 0 ? Number(window.__site.loadMs) : 400;
// A small fixed-seed generator, so that a test meets the same "random" moments every time.
let seed = (Number(window.__site.seed) || 1) >>> 0;
const random = () => {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 4294967296;
};
const randomPopups = window.__site.popups === 'random';

// ---- state -------------------------------------------------------------------------------------

const state = { ready: false, listOpen: false, period: '오늘', months: 0, rows: null, page: 1, loading: false,
  pager: 0, modals: [], query: 0, editing: null, draft: '', sending: false, answer: null };
window.__state = state;

const periodText = () => {
  const now = Date.now();
  if (state.months === 0) return dotted(now) + ' ~ ' + dotted(now);
  const from = new Date(now);
  from.setMonth(from.getMonth() - state.months);
  return dotted(from.getTime()) + ' ~ ' + dotted(now);
};
const choose = (name, months) => {
  state.listOpen = false;
  if (!(store === 'short' && months === 6)) {
    state.period = name;
    state.months = months;
  }
  render();
  maybeModal(0.5);
};
// The review search of the store shown: page n of the period; null when the answer is stale or
// the call failed (state.failed).
const search = async (n) => {
  const storeId = storeNow();
  const to = koreanDay(Date.now());
  const from = new Date(Date.parse(to + 'T00:00:00Z'));
  from.setUTCMonth(from.getUTCMonth() - state.months);
  const path = '/api/v1/merchant/reviews/search?storeId=' + storeId + '&dateFrom=' + from.toISOString().slice(0, 10) +
    '&dateTo=' + to + '&pageNumber=' + n + '&pageSize=' + perPage;
  let body = null;
  try {
    const res = await fetch(path, { credentials: 'include', headers: { Accept: 'application/json' } });
    body = await res.json();
  } catch (e) {}
  if (storeNow() !== storeId) return null;
  if (!body || body.code !== 'SUCCESS' || String(body.data.storeId) !== storeId) {
    state.failed = true;
    return null;
  }
  if (!state.rows || state.rows.length !== body.data.total) state.rows = new Array(body.data.total).fill(null);
  body.data.content.forEach((r, i) => {
    const back = Math.round((Date.parse(koreanDay(Date.now())) - Date.parse(r.createdAt)) / dayMs);
    state.rows[(n - 1) * perPage + i] = row(r.orderReviewId, r.customerName, r.orderCount, r.rating, back, '', r.menu.join(', '),
      r.receive, { lines: r.lines, answered: r.answered, reply: r.reply, day: r.createdAt, orderDay: r.orderedAt });
  });
  return body;
};
const query = () => {
  if (several) return querySeveral();
  const limit = state.months === 0 ? 0 : state.months * 31;
  state.rows = reviews[store].filter((r) => r.back <= limit);
  state.page = 1;
  state.loading = true;
  state.pager = 0;
  const mine = ++state.query;
  render();
  setTimeout(() => {
    if (mine !== state.query) return;
    state.loading = false;
    render();
    growPager(mine, Math.ceil(state.rows.length / perPage));
  }, 500);
};
// The pager comes in after the list, one number at a time.
const growPager = (mine, count) => {
  const pages = Math.min(pagerWindow, count);
  const grow = () => {
    if (mine !== state.query || state.pager >= pages) return;
    state.pager++;
    render();
    setTimeout(grow, 150);
  };
  setTimeout(grow, 300);
};
const querySeveral = async () => {
  state.rows = null;
  state.failed = false;
  state.page = 1;
  state.loading = true;
  state.pager = 0;
  const mine = ++state.query;
  render();
  const body = await search(1);
  if (mine !== state.query || (!body && !state.failed)) return;
  state.loading = false;
  if (state.failed) state.rows = [];
  render();
  growPager(mine, Math.ceil(state.rows.length / perPage));
};
const lastPage = () => Math.max(1, Math.ceil((state.rows || []).length / perPage));
const turn = (n) => {
  // With window.__site.stuckAfter the pages past that one never come (the pager still offers them).
  if (n < 1 || n > lastPage() || (Number(window.__site.stuckAfter) > 0 && n > Number(window.__site.stuckAfter))) return;
  if (n === Number(window.__site.arrival) && !state.arrived) {
    state.arrived = true;
    const fresh = row('N3W4R5', '신**', 1, 5, 0, '방금 받았는데 따뜻해요', '후라이드치킨 1마리', '배달');
    reviews[store].unshift(fresh);
    state.rows.unshift(fresh);
  }
  state.loading = true;
  render();
  if (several) {
    const mine = state.query;
    search(n).then((body) => {
      if (mine !== state.query || (!body && !state.failed)) return;
      state.page = n;
      state.loading = false;
      render();
    });
    return;
  }
  setTimeout(() => {
    state.page = n;
    state.loading = false;
    render();
    maybeModal(0.3);
  }, turnMs);
};

// ---- modals --------------------------------------------------------------------------------------

// The kinds of modal the review screen opens, each closed its own way.
const modalKinds = ['survey', 'wrapper', 'testid', 'footer'];
const openModal = (kind, chain) => {
  state.modals.push({ kind, chain });
  render();
};
const closeModal = () => {
  const m = state.modals.shift();
  render();
  // A chain: the next modal comes a moment after this one closes.
  if (m && m.chain > 0) setTimeout(() => openModal(modalKinds[(modalKinds.indexOf(m.kind) + 1) % modalKinds.length], m.chain - 1), 350);
};
// With random pop-ups: a modal (sometimes the first of a chain) a moment after this, now and then.
const maybeModal = (chance) => {
  if (!randomPopups || random() >= chance) return;
  const kind = modalKinds[Math.floor(random() * modalKinds.length)];
  const chain = random() < 0.4 ? 1 + Math.floor(random() * 2) : 0;
  setTimeout(() => openModal(kind, chain), 150 + Math.floor(random() * 1200));
};

// ---- rendering -------------------------------------------------------------------------------

const who = (r) => h('div', {}, h('div', { className: 'Reviewer__name-sc-1x' }, h('b', {}, r.name), h('b', {}, r.count + '회 주문')),
  r.rating > 0 ? stars(r.rating) : null, r.dateLine ? null : h('div', { className: 'Reviewer__date-sc-2y' }, r.day || dashed(Date.now() - r.back * dayMs)));

const reviewText = (r) => r.lines
  ? h('div', { className: 'ReviewRow__text-sc-4a' }, r.lines.map((t) => h('p', { style: { margin: '0' } }, t)))
  : h('p', { className: 'ReviewRow__text-sc-4a', style: { margin: '0' } }, r.text);
const replyRow = (r) => h('tr', { className: 'ReplyRow__tr-sc-9e' }, h('td', {}, h('b', {}, '사장님')),
  h('td', {}, h('div', { className: 'ReplyRow__text-sc-9f' }, r.reply || '소중한 리뷰 감사합니다'),
    h('button', { type: 'button' }, '수정'), h('button', { type: 'button' }, '삭제')));

// The reply form of the row being answered, as a row of its own after the review's.
const send = async (r) => {
  if (state.sending) return;
  state.sending = true;
  const body = JSON.stringify({ storeId: several ? Number(storeNow()) : 771234, orderReviewId: r.id, comment: state.draft });
  let answer = null;
  try {
    const res = await fetch('/api/v1/merchant/reviews/reply', { method: 'POST', credentials: 'include',
      headers: { 'Content-Type': 'application/json', 'X-Eats-Signature': UI.sign(body) }, body });
    answer = await res.json();
  } catch (e) {}
  state.sending = false;
  const code = answer ? String(answer.code) : '';
  if (code === 'SUCCESS') {
    r.answered = true;
    r.reply = state.draft;
    state.editing = null;
  } else {
    state.answer = (answer && answer.message) || '잠시 후 다시 시도해 주세요.';
  }
  render();
};
const formRow = (r) => {
  const submit = h('button', { type: 'button', className: 'Button__primary-sc-9l0z1x', disabled: state.draft.trim() === '',
    onclick: trusted(() => send(r)) }, '등록');
  const counter = h('span', { className: 'ReplyForm__count-sc-2g' }, state.draft.length + '/300');
  const box = h('textarea', { name: 'review', maxlength: '300', rows: '3', placeholder: '댓글을 입력해 주세요.',
    style: { width: '100%' }, oninput: (e) => {
      state.draft = e.target.value;
      submit.disabled = state.draft.trim() === '';
      counter.textContent = state.draft.length + '/300';
    } });
  box.value = state.draft;
  return h('tr', { className: 'ReplyForm__tr-sc-2h' }, h('td', {}, h('b', {}, '사장님 댓글')),
    h('td', {}, box, counter, h('button', { type: 'button', onclick: () => { state.editing = null; render(); } }, '취소'), submit));
};
const reviewRow = (r) => h('tr', { className: 'ReviewRow__tr-sc-3z' },
  h('td', { style: { width: '200px' } }, who(r)),
  h('td', {},
    h('div', { style: { display: 'none' } }, who(r)),
    r.dateLine
      ? h('p', { className: 'ReviewRow__text-sc-4a', style: { margin: '0' } }, h('span', {}, dotted(Date.now() - r.back * dayMs)), ' ',
          h('span', {}, r.dateLine))
      : reviewText(r),
    h('ul', { className: 'OrderInfo__list-sc-2c3v4b' },
      h('li', {}, h('div', {}, '주문메뉴'), h('div', {}, r.menu)),
      r.hiddenOrder
        ? h('li', {}, h('div', {}, '주문번호'),
            h('div', {}, h('span', { style: { display: 'none' } }, r.hiddenOrder), h('span', { className: 'Masked-sc-5b' }, '주문상세 보기')))
        : h('li', {}, h('div', {}, '주문번호'), h('div', {}, r.id + 'ㆍ' + (r.orderDay || dashed(Date.now() - (r.back + 1) * dayMs)) + '(주문일)')),
      h('li', {}, h('div', {}, '수령방식'), h('div', {}, r.receive))),
    r.answered || (Number(window.__site.replyDays) > 0 && r.back > Number(window.__site.replyDays)) ? null
      : h('button', { type: 'button', className: 'Button__outline-sc-7d', onclick: trusted(() => {
      if (state.editing === r.id) return;
      state.editing = r.id;
      state.draft = '';
      render();
    }) }, '사장님 댓글 등록하기')));

const periods = [['오늘', 0], ['1개월', 1], ['3개월', 3], ['6개월', 6]];
const reviewScreen = () => {
  if (!state.ready) return [h('h2', {}, '리뷰 관리'), h('div', {}, '불러오는 중')];
  if (store === 'closed') return [h('h2', {}, '리뷰 관리'), h('p', {}, '리뷰 서비스 점검 중입니다. 잠시 후 다시 시도해 주세요.')];
  const out = [h('h2', {}, '리뷰 관리')];
  if (several) out.push(storeSelect());
  out.push(h('div', { className: 'Filter__row-sc-0p1a2s' },
    h('div', { className: 'PeriodSelect__trigger-sc-3d4f5g', onclick: trusted(() => { state.listOpen = !state.listOpen; render(); }) },
      state.period, chevron()),
    state.listOpen && window.__site.picker === 'plain'
      ? h('div', { className: 'PeriodSelect__list-sc-6h7j8k' },
          periods.map(([name, months]) => h('div', { className: 'PeriodSelect__option-sc-6h7j9', onclick: trusted(() => choose(name, months)) },
            name)))
      : state.listOpen ? h('ul', { className: 'PeriodSelect__list-sc-6h7j8k', role: 'radiogroup' },
      periods.map(([name, months]) => h('li', { role: 'radio', 'aria-checked': String(state.period === name),
        onclick: trusted(() => choose(name, months)) }, name))) : null,
    h('span', { className: 'PeriodSelect__range-sc-8e' }, periodText()),
    h('button', { type: 'button', className: 'Button__primary-sc-9l0z1x', onclick: trusted(query) }, h('span', {}, '조회'))));
  if (state.rows === null && !state.loading) return out;
  if (state.loading) {
    out.push(h('div', {}, '불러오는 중'));
    return out;
  }
  if (state.failed) {
    out.push(h('p', { className: 'ErrorView__text-sc-3k', role: 'alert' }, '리뷰를 불러오지 못했습니다. 잠시 후 다시 시도해 주세요.'));
    return out;
  }
  const page = state.rows.slice((state.page - 1) * perPage, state.page * perPage);
  out.push(h('div', { className: 'ReviewSummary__total-sc-1f' }, h('span', {}, '총 ' + state.rows.length + '건')));
  out.push(page.length === 0 ? h('p', {}, '작성된 리뷰가 없습니다.')
    : h('table', {}, h('thead', {}, h('tr', {}, h('th', {}, '작성자'), h('th', {}, '리뷰'))),
      h('tbody', {}, page.map((r) => (r.answered ? [reviewRow(r), replyRow(r)]
        : r.id === state.editing ? [reviewRow(r), formRow(r)] : reviewRow(r))))));
  // Ten numbers at a time: the group of the current page (as far as the pager has come in).
  const first = Math.floor((state.page - 1) / pagerWindow) * pagerWindow + 1;
  const numbers = [];
  for (let n = first; n < first + pagerWindow && n <= lastPage() && n - first < state.pager; n++)
    numbers.push(h('button', { type: 'button', className: 'pagination-btn' + (n === state.page ? ' active' : ''),
      'aria-current': String(n === state.page), onclick: trusted(() => turn(n)) }, String(n)));
  const hide = state.page >= lastPage() ? ' hide-btn' : '';
  out.push(h('div', { className: 'Pagination__wrap-sc-5n6m7q' },
    h('button', { type: 'button', className: 'pagination-btn prev-btn' + (state.page <= 1 ? ' hide-btn' : ''),
      'data-at': 'prev-btn', onclick: trusted(() => turn(state.page - 1)) }, '이전'), numbers,
    h('button', { type: 'button', className: 'pagination-btn next-btn' + hide, 'data-at': 'next-btn',
      onclick: trusted(() => turn(state.page + 1)) }, '다음')));
  return out;
};

const storeLabel = (s) => s.name + '(' + s.id + ')';
const storeSelect = () => {
  const chosen = (stores || []).find((s) => String(s.id) === storeNow());
  return h('div', { className: 'StoreSelect__wrap-sc-6v', style: { position: 'relative', margin: '8px 0' } },
    h('div', { className: 'StoreSelect__trigger-sc-6w', role: 'button', 'aria-expanded': String(!!state.storesOpen),
      style: { display: 'inline-flex', gap: '4px', border: '1px solid #ccc', borderRadius: '4px', padding: '4px 10px', cursor: 'pointer' },
      onclick: () => { state.storesOpen = !state.storesOpen; render(); } }, chosen ? storeLabel(chosen) : '매장 선택', chevron()),
    state.storesOpen ? h('div', { className: 'StoreSelect__list-sc-6x', style: { position: 'absolute', top: '32px', left: '0',
      background: '#fff', border: '1px solid #ccc', zIndex: '3', minWidth: '220px' } },
      (stores || []).map((s) => h('div', { className: 'StoreSelect__item-sc-6y', style: { padding: '6px 12px', cursor: 'pointer' },
        onclick: () => { state.storesOpen = false; navigate('/merchant/management/reviews/' + s.id); } }, storeLabel(s)))) : null);
};

const homeScreen = () => [h('h2', {}, '페로라치킨'), h('p', {}, '오늘 주문 8건'), h('div', { style: { height: '300px' } }, '공지')];

const navigate = (path) => {
  if (several && path.endsWith('/reviews') && storeNow()) path += '/' + storeNow();
  history.pushState(null, '', path);
  if (several) Object.assign(state, { period: '오늘', months: 0, rows: null, page: 1, loading: false, pager: 0, failed: false,
    editing: null, listOpen: false, modals: [], query: state.query + 1 });
  if (path.includes('review')) mountReviews();
  render();
};
let mounts = 0;
const mountReviews = () => {
  state.ready = false;
  const mount = ++mounts;
  // The second store's screen: a notice that comes late, once the controls are up.
  if (several && stores && stores.length > 1 && storeNow() === String(stores[1].id))
    setTimeout(() => { if (mount === mounts) openModal('testid', 0); }, 2600);
  if (randomPopups) {
    // The real screen's modals: 1.5–2 s after it loads, in a chain.
    setTimeout(() => openModal('survey', 3), 1500 + Math.floor(random() * 500));
  } else {
    setTimeout(() => openModal('wrapper', 0), 400);
  }
  setTimeout(() => { state.ready = true; render(); maybeModal(0.5); }, 800);
};

const render = () => {
  const root = document.getElementById('root');
  const old = root.querySelector('main');
  const top = old ? old.scrollTop : 0;
  const onReviews = location.pathname.includes('review');
  const nav = [h('a', { href: '/merchant/management', onclick: (e) => { e.preventDefault(); navigate('/merchant/management'); } }, '홈')];
  const reviewLink = () => h('a', { href: reviewsPath(), onclick: (e) => { e.preventDefault(); navigate(reviewsPath()); } }, '리뷰');
  if (store !== 'nomenu' && window.__site.nav === 'grouped') {
    nav.push(h('div', { className: 'SideNav__group-sc-4r5t7z' },
      h('button', { type: 'button', 'aria-expanded': String(!!state.navOpen), onclick: () => { state.navOpen = !state.navOpen; render(); } },
        '고객관리'),
      state.navOpen ? h('div', {}, h('a', { href: '/merchant/management/customers', onclick: (e) => e.preventDefault() }, '단골 고객'),
        reviewLink()) : null));
  } else if (store !== 'nomenu') {
    nav.push(reviewLink());
  }
  nav.push(h('a', { href: '/merchant/settlement' }, '정산'));
  const main = h('main', { className: 'Content__scroll-sc-7u8i9o' }, onReviews ? reviewScreen() : homeScreen());
  const m = onReviews ? state.modals[0] : null;
  let modal = null;
  if (m) {
    const body = (title, ...rest) => h('div', { className: 'dialog-modal-wrapper' },
      h('div', { className: 'dialog-modal-wrapper__body' }, h('p', {}, title), ...rest));
    const svgClose = () => h('svg', { width: '20', height: '20', viewBox: '0 0 20 20' });
    if (m.kind === 'wrapper') {
      modal = body('리뷰 관리 기능이 새로워졌어요',
        h('button', { type: 'button', className: 'dialog-modal-wrapper__body--close-button', 'aria-label': '', onclick: closeModal }, '×'),
        h('div', { className: 'dialog-modal-wrapper__footer' }, h('div', {}, '오늘 하루동안 보지 않기')));
    } else if (m.kind === 'survey') {
      modal = body('쿠팡이츠 사장님 만족도 조사',
        h('div', { className: 'dialog-modal-wrapper__footer' },
          h('div', { className: 'dialog-modal-wrapper__footer-item', onclick: closeModal }, '일주일간 보지 않기'),
          h('button', { type: 'button', className: 'dialog-modal-wrapper__body--close-button', onclick: closeModal }, svgClose())));
    } else if (m.kind === 'testid') {
      modal = body('새로운 광고 상품 안내',
        h('button', { type: 'button', 'data-testid': 'Dialog__CloseButton', onclick: closeModal }, svgClose()));
    } else {
      modal = body('리뷰 정책 변경 안내',
        h('div', { className: 'dialog-modal-wrapper__footer' }, h('div', { role: 'button', onclick: closeModal }, '알겠어요')));
    }
  }
  // The reply call's answer, over everything else.
  const said = onReviews && state.answer
    ? h('div', { className: 'dialog-modal-wrapper', role: 'dialog' },
        h('div', { className: 'dialog-modal-wrapper__body' }, h('p', {}, state.answer),
          h('div', { className: 'dialog-modal-wrapper__footer' },
            h('button', { type: 'button', onclick: () => { state.answer = null; render(); } }, '확인'))))
    : '';
  root.replaceChildren(h('div', { className: 'Layout__frame-sc-1q2w3e' }, h('nav', { className: 'SideNav__wrap-sc-4r5t6y' }, nav), main),
    modal || '', said);
  main.scrollTop = top;
};
window.addEventListener('popstate', () => render());
if (several) {
  // The stores first; a review screen without a store number moves to the first store's.
  fetch('/api/v1/merchant/web/stores', { credentials: 'include', headers: { Accept: 'application/json' } })
    .then((res) => res.json()).then((body) => { stores = body.code === 'SUCCESS' ? body.data : []; }, () => { stores = []; })
    .then(() => {
      if (location.pathname.endsWith('/reviews') && storeNow()) history.replaceState(null, '', reviewsPath());
      if (location.pathname.includes('review')) mountReviews();
      render();
    });
} else if (location.pathname.includes('review')) {
  mountReviews();
}
render();
