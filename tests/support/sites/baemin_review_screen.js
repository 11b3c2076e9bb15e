// The Baemin owner self-service site as far as review reading goes: a single-page app whose
// review screen lists the shop's reviews in a lazily loading list inside its own scroll
// container. The tabs take only real (trusted) clicks. Shops: 100 (window.__site.unanswered
// unanswered reviews, 23 unless the server says otherwise), 200 (none unanswered), 300 (a review
// screen without the unanswered tab), 400 (no review menu). "/info" is the after-login page.
const h = UI.h;
// Like the real app, it keeps the shop in local storage and IndexedDB.
{
  localStorage.setItem('self.shop', JSON.stringify({ shopNo: String(window.__site.shop), name: '행복치킨 강남점' }));
  const cache = indexedDB.open('self-cache', 1);
  cache.onupgradeneeded = () => cache.result.createObjectStore('shops');
  cache.onsuccess = () => {
    const tx = cache.result.transaction('shops', 'readwrite');
    tx.objectStore('shops').put({ name: '행복치킨 강남점' }, String(window.__site.shop));
  };
}
document.head.append(h('style', {}, `  html, body, #root { margin: 0; height: 100%; overflow: hidden; font: 14px/1.5 sans-serif; color: #222; }
  .Layout-module__frame___q8ZsT { display: flex; flex-direction: column; height: 100%; }
  .Header-module__bar___xL2k9 { height: 56px; flex: none; display: flex; align-items: center; gap: 20px;
    padding: 0 20px; border-bottom: 1px solid #e5e5e5; }
  .Header-module__bar___xL2k9 a { color: #222; text-decoration: none; padding: 6px 4px; }
  .Content-module__scroll___Vp3mE { flex: 1; min-height: 0; overflow-y: auto; padding: 0 24px; }
  .Tabs-module__row___k2GdW { display: flex; gap: 8px; margin: 12px 0; }
  .Tabs-module__tab___sN1Qx { border: 1px solid #ccc; background: #fff; border-radius: 16px; padding: 4px 14px; }
  .Tabs-module__tab___sN1Qx[aria-selected="true"] { background: #222; color: #fff; }
  .ReviewItem-module__card___a91Fz { border-bottom: 1px solid #eee; padding: 8px 0; font-size: 13px; line-height: 1.35; }
  .ReviewItem-module__card___a91Fz > div { margin: 0; }
  .ReviewItem-module__stars___P0s7c { display: inline-flex; gap: 1px; vertical-align: middle; margin-right: 6px; }
  .ReviewMenus-module__menus___R4eQp { display: flex; gap: 8px; color: #666; }
  .ReviewMenus-module__menus___R4eQp ul { margin: 0; padding: 0; list-style: none; display: flex; gap: 6px; }
  .Button-module__primary___uY6eM { margin-top: 4px; border: 0; background: #2ac1bc; color: #fff; padding: 6px 12px;
    border-radius: 6px; }
  .Typography_b_qmgb_1bisyd4 { font-weight: 700; }
  .Reply-module__box___c0Wq2 { background: #f5f5f5; padding: 8px; margin-top: 8px; }
  .Notice-module__backdrop___mX1 { position: fixed; inset: 0; background: rgba(0,0,0,.4); }
  .Notice-module__dialog___Zr9 { position: fixed; left: 50%; top: 30%; width: 360px; margin-left: -180px;
    background: #fff; padding: 20px; border-radius: 12px; }
`));
// A stand-in for the owner self-service site: a single-page app whose review screen lists the
// shop's reviews in a lazily loading list inside its own scroll container. The tabs take only
// real (trusted) clicks. Shops: 100 (23 unanswered), 200 (none unanswered), 300 (a review
// screen without the unanswered tab), 400 (no review menu).

const svgNS = 'http://www.w3.org/2000/svg';
const star = (gold) => {
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('viewBox', '0 0 16 16');
  const path = document.createElementNS(svgNS, 'path');
  path.setAttribute('d', 'M8 1l2.2 4.6 5 .7-3.6 3.5.9 5L8 12.4 3.5 14.8l.9-5L.8 6.3l5-.7z');
  path.setAttribute('fill', gold ? '#FFC600' : '#D5D7D9');
  svg.append(path);
  return svg;
};

// ---- the shops' reviews ----------------------------------------------------------------------

const nicknames = ['맛집탐방러', '내가주문한', '냠냠쩝쩝', '야식왕', 'ㅎㅎ', '배고픈곰', '치킨러버', '김**',
  '동네주민', '단골손님', '새벽배송', '점심특공대'];
const texts = [['맛있어요~ 또 시킬게요'], ['양이 많아요', '다음에도 주문할게요 😀'], ['최고예요~~'],
  ['ㅎㅎ'], ['배달이 조금 늦었지만 따뜻하게 왔어요'], ['2024년에 처음 먹고 계속 시켜요', '사장님 번창하세요'],
  ['좋아요'], ['튀김이 바삭해요']];
const menus = [['후라이드치킨 1마리'], ['양념치킨 1마리', '콜라 1.25L'], ['반반치킨'], ['치즈볼 5개', '감자튀김']];
const badges = ['알뜰배달', '한집배달', '가게배달'];

// Review i (0-based) of shop 100, dated back from 2026-08-24.
const makeReview = (i, answered) => {
  const day = new Date(Date.UTC(2026, 7, 24 - i));
  const y = day.getUTCFullYear(), m = day.getUTCMonth() + 1, d = day.getUTCDate();
  const digits = String(y) + String(m).padStart(2, '0') + String(d).padStart(2, '0');
  return {
    id: digits + String(10000000 + i * 7919).slice(-8),
    nickname: nicknames[i % nicknames.length],
    date: y + '년 ' + m + '월 ' + d + '일',
    rating: [5, 4, 5, 3, 1, 5, 2, 4][i % 8],
    orders: 1 + (i % 4),
    text: texts[i % texts.length],
    menus: menus[i % menus.length],
    badge: badges[i % badges.length],
    partnerOnly: false,
    answered,
  };
};
const shops = {};
{
  const unanswered = [];
  const count = Number(window.__site.unanswered);
  for (let i = 0; i < count; i++) unanswered.push(makeReview(i, false));
  if (unanswered[4]) unanswered[4].partnerOnly = true;
  if (unanswered[9]) unanswered[9].rating = 0;  // a review that shows no stars at all
  const answered = [makeReview(30, true), makeReview(31, true), makeReview(32, true)];
  shops['100'] = { name: '페로라치킨 본점', reviews: unanswered.concat(answered), tab: true, menu: true };
  shops['200'] = { name: '페로라치킨 2호점', reviews: [makeReview(40, true), makeReview(41, true)], tab: true, menu: true };
  shops['300'] = { name: '페로라치킨 3호점', reviews: [makeReview(50, false)], tab: false, menu: true };
  shops['400'] = { name: '페로라치킨 4호점', reviews: [], tab: true, menu: false };
}
window.__shops = shops;

// ---- routing and state -----------------------------------------------------------------------

const state = { tab: 'all', loaded: 0, loading: false, notice: true, top: false };
const shopNo = () => (/^\/shops\/(\d+)/.exec(location.pathname) || [])[1] || String(window.__site.shop);
const shop = () => shops[shopNo()] || shops['100'];
const navigate = (path) => {
  history.pushState(null, '', path);
  state.tab = new URLSearchParams(location.search).get('tab') === 'noComment' ? 'noComment' : 'all';
  state.loaded = 0;
  state.top = true;
  render();
};
const link = (path, text, cls) => h('a', { href: path, className: cls || '', onclick: (e) => {
  e.preventDefault();
  navigate(path);
} }, text);

const listed = () => shop().reviews.filter((r) => state.tab === 'all' || !r.answered);
const pageSize = 8;

const card = (r, index) => h('div', { 'data-index': String(index) },
  h('div', { className: 'ReviewItem-module__card___a91Fz' },
    h('div', { 'data-atelier-component': 'Flex', className: 'Flex_b_qmgb_3kd0' },
      h('span', { className: 'Badge-module__badge___q2Lp0' }, r.badge)),
    h('div', { className: 'ReviewItem-module__head___Q9dRw' }, h('span', { className: 'Typography_b_qmgb_1bisyd4' }, r.nickname)),
    r.partnerOnly ? h('div', { className: 'ReviewItem-module__notice___wR2' }, '파트너님에게만 보이는 리뷰입니다.') : null,
    h('div', { 'data-atelier-component': 'Flex' },
      r.rating > 0 ? h('span', { className: 'ReviewItem-module__stars___P0s7c' },
        [1, 2, 3, 4, 5].map((n) => star(n <= r.rating))) : null,
      h('span', { className: 'Typography_b_qmgb_1bisyd5' }, r.date)),
    h('div', {}, h('span', {}, '리뷰번호'), ' ', h('span', {}, r.id)),
    h('div', {}, h('span', {}, r.orders + '회 주문 고객'), ' ', h('span', {}, '(최근 6개월 누적 주문)')),
    h('div', { className: 'ReviewContent-module__text___Pz4tQ' }, r.text.map((t) => h('p', { style: { margin: '0' } }, t))),
    h('div', { className: 'ReviewMenus-module__menus___R4eQp' }, h('div', {}, '주문메뉴'),
      h('ul', {}, r.menus.map((m) => h('li', { className: 'MenuItem-module__item___y7NcB' }, m)))),
    h('div', { 'data-atelier-component': 'Flex' }, h('div', {}, '배달리뷰'), h('button', { type: 'button' }, '좋아요')),
    r.answered
      ? h('div', { className: 'Reply-module__box___c0Wq2' }, h('div', {}, '사장님'), h('div', {}, '소중한 리뷰 감사합니다!'))
      : h('div', {}, h('button', { type: 'button', className: 'Button-module__primary___uY6eM' }, '사장님 댓글 등록하기'))));

const tabButton = (key, text) => h('button', {
  role: 'tab', type: 'button', className: 'Tabs-module__tab___sN1Qx', 'aria-selected': String(state.tab === key),
  onclick: (e) => {
    if (!e.isTrusted) return;  // the real tabs ignore script-made clicks
    state.tab = key;
    state.loaded = 0;
    state.top = true;
    render();
  },
}, text);

const reviewScreen = () => {
  const all = shop().reviews;
  const open = all.filter((r) => !r.answered).length;
  if (state.loaded === 0) state.loaded = Math.min(pageSize, listed().length);
  const shownList = listed().slice(0, state.loaded);
  return [
    h('h2', {}, '리뷰 관리'),
    h('div', { className: 'Summary-module__box___n3Y' }, h('span', {}, '최근 6개월 리뷰 '), h('b', {}, String(all.length)), '개'),
    h('div', { className: 'Tabs-module__row___k2GdW', role: 'tablist' },
      tabButton('all', '전체(' + all.length + ')'),
      shop().tab ? tabButton('noComment', '미답변(' + open + ')') : null),
    h('div', { className: 'ReviewList-module__list___e8K' }, shownList.map(card)),
    state.loading ? h('div', { className: 'Spinner-module__s___1' }, '불러오는 중') : null,
    shownList.length === 0 ? h('p', {}, '리뷰가 없습니다.') : null,
  ];
};

const homeScreen = () => [h('h2', {}, shop().name), h('p', {}, '오늘 주문 12건 · 배달 평균 31분'),
  h('div', { style: { height: '400px' } }, '공지사항')];

// Loads the next cards when the list's container nears its end, as the real list does.
const onScroll = (e) => {
  const box = e.currentTarget;
  if (!location.pathname.endsWith('/reviews') || state.loading) return;
  if (state.loaded >= listed().length) return;
  if (box.scrollTop + box.clientHeight < box.scrollHeight - 400) return;
  state.loading = true;
  render();
  setTimeout(() => {
    state.loading = false;
    state.loaded = Math.min(listed().length, state.loaded + pageSize);
    render();
  }, 700);
};

let scrollTop = 0;
const render = () => {
  const root = document.getElementById('root');
  const old = root.querySelector('main');
  scrollTop = old && !state.top ? old.scrollTop : 0;
  state.top = false;
  const onReviews = location.pathname.endsWith('/reviews');
  const nav = [link('/shops/' + shopNo(), '홈'), link('/shops/' + shopNo() + '/orders', '주문내역')];
  if (shop().menu) nav.push(link('/shops/' + shopNo() + '/reviews', '리뷰관리', 'Menu-module__item___a8Tq1'));
  const main = h('main', { className: 'Content-module__scroll___Vp3mE', onscroll: onScroll },
    onReviews ? reviewScreen() : homeScreen());
  const frame = h('div', { className: 'Layout-module__frame___q8ZsT', 'data-atelier-component': 'Flex' },
    h('header', { className: 'Header-module__bar___xL2k9' }, h('b', {}, '배민셀프서비스'), nav), main);
  const notice = state.notice ? [
    h('div', { 'data-testid': 'backdrop', className: 'Notice-module__backdrop___mX1' }),
    h('div', { role: 'dialog', 'aria-modal': 'true', className: 'Notice-module__dialog___Zr9' },
      h('p', {}, '배민셀프서비스 이용 안내'),
      h('button', { type: 'button', onclick: () => { state.notice = false; render(); } }, '오늘 하루 보지 않기'))] : [];
  root.replaceChildren(frame, ...notice);
  main.scrollTop = scrollTop;
};
window.addEventListener('popstate', () => render());
state.tab = new URLSearchParams(location.search).get('tab') === 'noComment' ? 'noComment' : 'all';
render();
