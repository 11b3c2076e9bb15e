// The Baemin owner self-service site as far as review reading goes: a single-page app whose
// review screen lists the shop's reviews in a lazily loading list inside its own scroll
// container. The tabs take only real (trusted) clicks. Shops: 100 (window.__site.unanswered
// unanswered reviews, 23 unless the server says otherwise), 200 (none unanswered), 300 (a review
// screen without the unanswered tab), 400 (no review menu). "/info" is the after-login page.
// How the list loads (window.__site.list), as the busy real shops have been seen to:
//   plain    8 cards more whenever the container nears its end (the default)
//   virtual  a virtualised list: only the cards near the view are in the page (<div data-index>
//            wrappers placed absolutely), 10 more after a spinner when the end comes into view
//   more     20 more per press of the "더보기" under the list, which stays pressable after the end
// "virtual" and "more" end the page with a help block whose own "더보기" leaves for the owner
// site's Q&A. window.__site.loadMs is the spinner's time (default 700 ms); with
// window.__site.popups "random" the promotion layer comes back at random moments while the list
// loads, and no more cards load while it is up (window.__site.seed picks the moments). With
// window.__site.stopAt the list stops growing after that many cards, whatever its tab says.
// Replies: an unanswered card's "사장님 댓글 등록하기" (real clicks only) opens an inline editor
// beside the card, prefilled with "{닉네임}님, ", with 취소 and 등록 (enabled once there is text);
// 등록 makes the page's own signed call to the self-service API (window.__site.api). A refusal
// comes back as an alertdialog with 확인 about 1.5 s later, the editor staying open; a reply
// taken shows in the card as the 사장님 comment box with 삭제. A feedback box is always on the
// screen (anything typed into it is reported as "POST /__feedback"). Replies the site took before (window.__site.replies) show from the start.
// A login with several shops (window.__site.several) has no shops built in: the page asks the
// self-service API for the owner's profile and pages through the shop search (signed calls), then
// puts the native <select> of the shops ("[음식배달] 가게이름 / 치킨 14522306", value the shop
// number) on the review screen; choosing a shop moves to its /shops/{shopNo}/reviews. Each review
// screen asks the API for that shop's reviews as it opens; a call that fails leaves the screen
// with an error and "다시 시도" instead of the list.
// The way to the review screen (window.__site.menu), as the real dashboards have had it:
//   ""       "리뷰관리" in the header's menu (the default)
//   widget   the dashboard carries a widget whose first tab is also labelled "리뷰관리" (it only
//            switches the widget), ahead of the menu entry, which sits at the foot of a long
//            side menu below the fold
//   grouped  the entry sits in the header's collapsed "가게관리" group, drawn once it is opened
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
  .VirtualList-module__list___k3D9 { position: relative; }
  .VirtualList-module__list___k3D9 > div[data-index] { position: absolute; left: 0; right: 0; height: 250px; overflow: hidden; }
  .CommentEditor-module__box___t4Ve { margin: 4px 0 8px; padding: 8px; border: 1px solid #2ac1bc; border-radius: 8px; }
  .CommentEditor-module__box___t4Ve textarea { width: 100%; height: 64px; box-sizing: border-box; }
  .Feedback-module__box___Fb1 { margin: 16px 0; }
  .Feedback-module__box___Fb1 textarea { width: 100%; height: 40px; box-sizing: border-box; }
  .Body-module__row___b1 { flex: 1; min-height: 0; display: flex; }
  .SideMenu-module__menu___s4 { width: 200px; flex: none; overflow-y: auto; border-left: 1px solid #e5e5e5; }
  .SideMenu-module__menu___s4 a { display: block; height: 48px; line-height: 48px; padding: 0 16px; color: #222;
    text-decoration: none; }
  .MenuGroup-module__group___g7 { position: relative; }
  .MenuGroup-module__items___p2 { position: absolute; top: 32px; left: 0; z-index: 3; display: flex; flex-direction: column;
    background: #fff; border: 1px solid #ddd; padding: 4px 0; width: 120px; }
  .MenuGroup-module__items___p2 a { padding: 6px 12px; }
  .DashboardWidget-module__w___d3 { margin: 16px 0; padding: 12px; border: 1px solid #eee; border-radius: 8px; }
  .Faq-module__box___a1B2 { margin: 24px 0 40px; padding: 16px; background: #f7f7f7; border-radius: 8px; }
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
// What customers write: one line or several, a line that begins with a date or with an order
// count, "좋아요" alone.
const texts = [['맛있어요~ 또 시킬게요'], ['양이 많아요', '다음에도 주문할게요 😀'], ['최고예요~~'],
  ['ㅎㅎ'], ['배달이 조금 늦었지만 따뜻하게 왔어요'], ['2024년에 처음 먹고 계속 시켜요', '사장님 번창하세요'],
  ['좋아요'], ['튀김이 바삭해요'], ['2026년 5월 3일에 처음 시켰는데', '그 뒤로 단골이에요', '늘 감사합니다'],
  ['3회 주문했는데 매번 맛있어요'], ['양념이', '조금', '달았어요'], ['12회 주문 고객입니다 ㅎㅎ 최고']];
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
// Replies the site took earlier.
const taken = window.__site.replies || {};
const shops = {};
{
  const unanswered = [];
  const count = Number(window.__site.unanswered);
  for (let i = 0; i < count; i++) unanswered.push(makeReview(i, false));
  if (unanswered[4]) unanswered[4].partnerOnly = true;
  if (unanswered[9]) unanswered[9].rating = 0;  // a review that shows no stars at all
  const answered = [makeReview(count + 30, true), makeReview(count + 31, true), makeReview(count + 32, true)];
  shops['100'] = { name: '페로라치킨 본점', reviews: unanswered.concat(answered), tab: true, menu: true };
  shops['200'] = { name: '페로라치킨 2호점', reviews: [makeReview(40, true), makeReview(41, true)], tab: true, menu: true };
  shops['300'] = { name: '페로라치킨 3호점', reviews: [makeReview(50, false)], tab: false, menu: true };
  shops['400'] = { name: '페로라치킨 4호점', reviews: [], tab: true, menu: false };
}
for (const shop of Object.values(shops)) {
  for (const r of shop.reviews) {
    if (taken[r.id]) {
      r.answered = true;
      r.reply = taken[r.id];
    }
  }
}
const several = Boolean(window.__site.several);
if (several) for (const no of Object.keys(shops)) delete shops[no];
window.__shops = shops;

// ---- routing and state -----------------------------------------------------------------------

const mode = ['virtual', 'more'].includes(window.__site.list) ? window.__site.list : 'plain';
const loadMs = Number(window.__site.loadMs) > 0 ? Number(window.__site.loadMs) : 700;
// A small fixed-seed generator, so that a test meets the same "random" moments every time.
let seed = (Number(window.__site.seed) || 1) >>> 0;
const random = () => {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 4294967296;
};

const menuStyle = ['widget', 'grouped'].includes(window.__site.menu) ? window.__site.menu : '';
const state = { frozen: null, widget: 'reviews', menuOpen: false, tab: 'all', loaded: 0, loading: false, notice: true, top: false, promo: false, editing: null, draft: '',
  sending: false, refusal: null };
window.__state = state;
const shopNo = () => (/^\/shops\/(\d+)/.exec(location.pathname) || [])[1] || String(window.__site.shop);
const unknownShop = { name: '', reviews: [], tab: true, menu: true, state: 'unknown' };
const shop = () => shops[shopNo()] || (several ? unknownShop : shops['100']);
const navigate = (path) => {
  history.pushState(null, '', path);
  state.tab = new URLSearchParams(location.search).get('tab') === 'noComment' ? 'noComment' : 'all';
  state.loaded = 0;
  state.top = true;
  render();
  if (several) openShop();
};
const link = (path, text, cls) => h('a', { href: path, className: cls || '', onclick: (e) => {
  e.preventDefault();
  navigate(path);
} }, text);

// With window.__site.arrival N a review arrives as the list loads its N-th batch: the pages
// already loaded stay, the next ones come shifted by one (their first card repeats the last card
// loaded, in a place of its own), and the tab counts one review more, as the real list does when
// a review arrives between two loads.
const listedNow = () => shop().reviews.filter((r) => state.tab === 'all' || !r.answered);
const listed = () => (state.frozen ? state.frozen.concat(listedNow().slice(state.frozen.length)) : listedNow());
let batches = 0;
const arrive = () => {
  if (++batches !== Number(window.__site.arrival) || state.frozen || shopNo() !== '100') return;
  state.frozen = listed().slice(0, state.loaded);
  shop().reviews.unshift(Object.assign(makeReview(0, false), { id: '2026082599999999', date: '2026년 8월 25일' }));
};
const firstBatch = { plain: 8, virtual: 20, more: 20 }[mode];
const batch = { plain: 8, virtual: 10, more: 20 }[mode];
const rowHeight = 250;  // a virtualised card's box

const card = (r, index, style) => h('div', { 'data-index': String(index), style },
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
      ? h('div', { className: 'Reply-module__box___c0Wq2' }, h('div', {}, '사장님'),
          h('div', { className: 'Reply-module__text___k0P' }, (r.reply || '소중한 리뷰 감사합니다!').split('\n').map((t) => h('p', { style: { margin: '0' } }, t))),
          h('button', { type: 'button' }, '삭제'))
      : h('div', {}, h('button', { type: 'button', className: 'Button-module__primary___uY6eM', onclick: (e) => {
          if (!e.isTrusted || state.editing === r.id) return;
          state.editing = r.id;
          state.draft = r.nickname + '님, ';
          render();
        } }, h('span', {}, '사장님 댓글 등록하기')))));

// The inline editor of the card being answered, rendered beside the card.
const send = async (r) => {
  if (state.sending) return;
  state.sending = true;
  const body = JSON.stringify({ contents: state.draft, reviewId: r.id, shopNo: shopNo() });
  let answer = null;
  try {
    const res = await fetch(window.__site.api + '/v1/review/shops/' + shopNo() + '/reviews/comments', {
      method: 'POST', credentials: 'include',
      headers: { 'Content-Type': 'application/json', 'X-Self-Signature': UI.sign(body) }, body });
    answer = await res.json();
  } catch (e) {}
  state.sending = false;
  if (answer && answer.code === 'SUCCESS') {
    r.answered = true;
    r.reply = state.draft;
    state.editing = null;
    render();
    return;
  }
  setTimeout(() => {
    state.refusal = (answer && answer.message) || '일시적인 오류가 발생했습니다.';
    render();
  }, 1500);
};
const editor = (r) => {
  const submit = h('button', { type: 'button', 'data-atelier-component': 'Button', className: 'Button_b_qmgb_9x1',
    disabled: state.draft.trim() === '', onclick: (e) => { if (e.isTrusted) send(r); } }, h('span', {}, '등록'));
  const box = h('textarea', { className: 'TextArea_b_qmgb_2c', rows: '3', oninput: (e) => {
    state.draft = e.target.value;
    submit.disabled = state.draft.trim() === '';
  } });
  box.value = state.draft;
  return h('div', { className: 'CommentEditor-module__box___t4Ve', 'data-atelier-component': 'Flex' }, box,
    h('div', { 'data-atelier-component': 'Flex' },
      h('button', { type: 'button', 'data-atelier-component': 'Button', onclick: () => { state.editing = null; render(); } },
        h('span', {}, '취소')),
      submit));
};
const refusalDialog = () => h('div', { role: 'alertdialog', 'aria-modal': 'true', className: 'Notice-module__dialog___Zr9' },
  h('p', {}, state.refusal),
  h('button', { type: 'button', onclick: () => { state.refusal = null; render(); } }, '확인'));
const editingReview = () => shop().reviews.find((r) => r.id === state.editing && !r.answered) || null;
// Always on the review screen; nothing of the replies goes here.
let feedback = '';
const feedbackBox = () => {
  const box = h('textarea', { placeholder: '의견을 남겨주시면 더 나은 서비스를 만드는 데 참고하겠습니다.',
    oninput: (e) => {
      // Told to the site at once, so that a test sees that nothing was put here.
      if (feedback === '') navigator.sendBeacon('/__feedback');
      feedback = e.target.value;
    } });
  box.value = feedback;
  return h('section', { className: 'Feedback-module__box___Fb1' }, h('h3', {}, '리뷰 관리 의견 보내기'), box,
    h('button', { type: 'button' }, '의견 보내기'));
};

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

// Loads the next batch after the spinner, unless the promotion layer is up (the list waits
// behind it). With random pop-ups the layer may come back as the batch arrives.
const loadLimit = () => Math.min(listed().length, Number(window.__site.stopAt) > 0 ? Number(window.__site.stopAt) : Infinity);
const loadMore = () => {
  if (state.loading || state.promo) return;
  state.loading = true;
  render();
  setTimeout(() => {
    state.loading = false;
    arrive();
    state.loaded = Math.max(state.loaded, Math.min(loadLimit(), state.loaded + batch));
    if (window.__site.popups === 'random' && random() < 0.25) state.promo = true;
    render();
  }, loadMs);
};

// The help block at the foot of the page; its "더보기" leaves for the owner site's Q&A.
const helpBlock = () => h('section', { className: 'Faq-module__box___a1B2' },
  h('h3', {}, '자주 묻는 질문'),
  h('ul', {}, h('li', {}, '리뷰 답글은 어떻게 다나요?'), h('li', {}, '리뷰를 숨길 수 있나요?')),
  h('button', { type: 'button', onclick: () => location.assign(window.__site.qna) }, '더보기'));

// The cards of a virtualised list that lie near the view of `main`.
const virtualCards = (list, main, listTop) => {
  const from = Math.max(0, Math.floor((main.scrollTop - listTop) / rowHeight) - 2);
  const to = Math.min(list.length, Math.ceil((main.scrollTop - listTop + main.clientHeight) / rowHeight) + 2);
  const out = [];
  for (let i = from; i < to; i++) out.push(card(list[i], i, { top: (i * rowHeight) + 'px' }));
  return out;
};

const reviewScreen = () => {
  const all = shop().reviews;
  const open = all.filter((r) => !r.answered).length;
  if (state.loaded === 0) state.loaded = Math.min(firstBatch, listed().length);
  const shownList = listed().slice(0, state.loaded);
  let list;
  if (mode === 'virtual') {
    list = h('div', { className: 'VirtualList-module__list___k3D9', style: { height: (shownList.length * rowHeight) + 'px' } });
  } else {
    list = h('div', { className: 'ReviewList-module__list___e8K' },
      shownList.map((r, i) => (r.id === state.editing && !r.answered ? [card(r, i), editor(r)] : card(r, i))));
  }
  // In a virtualised list the editor is a panel beside the list, out of the moving cards.
  const aside = mode === 'virtual' && editingReview()
    ? h('div', { style: { position: 'fixed', right: '24px', bottom: '24px', width: '360px', background: '#fff' } },
        editor(editingReview()))
    : null;
  return [
    h('h2', {}, '리뷰 관리'),
    h('div', { className: 'Summary-module__box___n3Y' }, h('span', {}, '최근 6개월 리뷰 '), h('b', {}, String(all.length)), '개'),
    h('div', { className: 'Tabs-module__row___k2GdW', role: 'tablist' },
      tabButton('all', '전체(' + all.length + ')'),
      shop().tab ? tabButton('noComment', '미답변(' + open + ')') : null),
    list,
    aside,
    state.loading ? h('div', { className: 'Spinner-module__s___1', role: 'progressbar' }, '불러오는 중') : null,
    shownList.length === 0 ? h('p', {}, '리뷰가 없습니다.') : null,
    mode === 'more' && shownList.length > 0
      ? h('button', { type: 'button', className: 'MoreButton-module__b___w3E', onclick: loadMore }, '더보기') : null,
    feedbackBox(),
    mode !== 'plain' ? helpBlock() : null,
  ];
};

// The dashboard's widget: its tabs switch what the widget shows, nothing else.
const widget = () => h('section', { className: 'DashboardWidget-module__w___d3' },
  h('div', { role: 'tablist' }, [['reviews', '리뷰관리'], ['orders', '주문관리']].map(([key, text]) =>
    h('button', { type: 'button', role: 'tab', 'aria-selected': String(state.widget === key),
      onclick: () => { state.widget = key; render(); } }, text))),
  h('p', {}, state.widget === 'reviews' ? '새 리뷰 3건 · 평균 별점 4.8' : '오늘 주문 12건'));
const homeScreen = () => [menuStyle === 'widget' ? widget() : null, h('h2', {}, shop().name), h('p', {}, '오늘 주문 12건 · 배달 평균 31분'),
  h('div', { style: { height: '400px' } }, '공지사항')];

// Loads the next cards when the list's container nears its end, as the real list does; a
// virtualised list also swaps the cards in the page for those near the view.
const onScroll = (e) => {
  const box = e.currentTarget;
  if (!location.pathname.endsWith('/reviews')) return;
  if (mode === 'virtual') placeCards(box);
  if (mode === 'more' || state.loaded >= loadLimit()) return;
  const list = box.querySelector('.VirtualList-module__list___k3D9, .ReviewList-module__list___e8K');
  const end = list ? list.offsetTop + list.offsetHeight : box.scrollHeight;
  if (box.scrollTop + box.clientHeight < end - 400) return;
  loadMore();
};
const placeCards = (main) => {
  const list = main.querySelector('.VirtualList-module__list___k3D9');
  if (list) list.replaceChildren(...virtualCards(listed().slice(0, state.loaded), main, list.offsetTop));
};

const promo = () => [
  h('div', { 'data-testid': 'backdrop', className: 'Notice-module__backdrop___mX1' }),
  h('div', { role: 'dialog', 'aria-modal': 'true', className: 'Notice-module__dialog___Zr9' },
    h('p', {}, state.notice ? '배민셀프서비스 이용 안내' : '이번 주 광고 혜택을 확인하세요'),
    h('button', { type: 'button', onclick: () => { state.notice = false; state.promo = false; render(); } },
      '오늘 하루 보지 않기'))];
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !(state.notice || state.promo)) return;
  state.notice = false;
  state.promo = false;
  render();
});

// ---- several shops: the page's own calls -------------------------------------------------------

const signedGet = async (path) => {
  const res = await fetch(window.__site.api + path, { credentials: 'include',
    headers: { Accept: 'application/json', 'X-Self-Signature': UI.sign(path) } });
  if (!res.ok) throw new Error('http ' + res.status);
  return res.json();
};
const serviceNames = { FOOD_DELIVERY: '음식배달', TAKEOUT: '포장주문' };
let shopList = null;  // [{shopNo, text}] once the search has answered
const loadShops = async () => {
  const profile = await signedGet('/v1/session/profile');
  const owner = profile.data.shopOwnerNumber;
  const found = [];
  let offset = '';
  for (;;) {
    const page = await signedGet('/v4/store/shops/search?shopOwnerNo=' + encodeURIComponent(owner) +
      '&lastOffsetId=' + encodeURIComponent(offset) + '&pageSize=50');
    found.push(...page.contents);
    if (!page.hasNext) break;
    offset = page.nextOffsetId;
  }
  shopList = found.map((s) => ({ shopNo: String(s.shopNo),
    text: '[' + (serviceNames[s.serviceType] || '음식배달') + '] ' + s.name + ' / ' + s.categoryName + ' ' + s.shopNo }));
  for (const s of found) shops[String(s.shopNo)] = { name: s.name, reviews: [], tab: true, menu: true, state: 'idle' };
};
// The review screen's shop: its reviews from the API, asked for again each time it opens.
const openShop = async () => {
  if (!shopList || !location.pathname.endsWith('/reviews')) return render();
  const no = shopNo();
  const s = shops[no];
  if (!s) return render();
  s.state = 'loading';
  render();
  try {
    const body = await signedGet('/v1/review/shops/' + no + '/reviews?tab=all');
    s.reviews = body.data.reviews;
    s.state = 'ready';
  } catch (e) {
    s.state = 'failed';
  }
  if (shopNo() === no) {
    state.loaded = 0;
    render();
  }
};
const shopSelect = () => h('div', { className: 'ShopSelect-module__wrap___h2Qe', 'data-atelier-component': 'Flex' },
  h('select', { className: 'ShopSelect-module__select___mK8d', 'aria-label': '가게 선택', onchange: (e) => {
    navigate('/shops/' + e.target.value + '/reviews' + location.search);
  } }, (shopList || []).map((s) => {
    const option = h('option', { value: s.shopNo }, s.text);
    option.selected = s.shopNo === shopNo();
    return option;
  })));
const shopScreen = () => {
  const s = shop();
  if (shopList === null) return [h('h2', {}, '리뷰 관리'), h('div', { className: 'Spinner-module__s___1', role: 'progressbar' }, '불러오는 중')];
  if (s.state === 'unknown') return [shopSelect(), h('h2', {}, '리뷰 관리'), h('p', {}, '가게 정보를 찾을 수 없습니다.')];
  if (s.state === 'failed') {
    return [shopSelect(), h('h2', {}, '리뷰 관리'),
      h('div', { className: 'ErrorView-module__box___r7Tn', role: 'alert' }, h('p', {}, '리뷰를 불러오지 못했어요.'),
        h('p', {}, '일시적인 오류가 발생했습니다. 잠시 후 다시 시도해 주세요.'),
        h('button', { type: 'button', onclick: () => openShop() }, '다시 시도'))];
  }
  if (s.state !== 'ready') return [shopSelect(), h('h2', {}, '리뷰 관리'),
    h('div', { className: 'Spinner-module__s___1', role: 'progressbar' }, '불러오는 중')];
  return [shopSelect(), ...reviewScreen()];
};

let scrollTop = 0;
const render = () => {
  const root = document.getElementById('root');
  const old = root.querySelector('main');
  scrollTop = old && !state.top ? old.scrollTop : 0;
  state.top = false;
  const onReviews = location.pathname.endsWith('/reviews');
  const nav = [link('/shops/' + shopNo(), '홈'), link('/shops/' + shopNo() + '/orders', '주문내역')];
  const reviews = shop().menu ? link('/shops/' + shopNo() + '/reviews', '리뷰관리', 'Menu-module__item___a8Tq1') : null;
  if (menuStyle === '' && reviews) nav.push(reviews);
  if (menuStyle === 'grouped') {
    nav.push(h('div', { className: 'MenuGroup-module__group___g7' },
      h('button', { type: 'button', 'aria-expanded': String(state.menuOpen), onclick: () => {
        state.menuOpen = !state.menuOpen;
        render();
      } }, '가게관리'),
      state.menuOpen ? h('div', { className: 'MenuGroup-module__items___p2' }, link('/shops/' + shopNo(), '가게정보'), reviews,
        link('/shops/' + shopNo(), '메뉴관리')) : null));
  }
  const main = h('main', { className: 'Content-module__scroll___Vp3mE', onscroll: onScroll },
    onReviews ? (several ? shopScreen() : reviewScreen()) : homeScreen());
  // The long side menu, its review entry last.
  const side = () => h('aside', { className: 'SideMenu-module__menu___s4' },
    ['광고관리', '쿠폰관리', '정산내역', '가게정보', '운영시간', '배달지역', '메뉴관리', '원산지 표시', '영양정보', '알림설정',
      '사장님광장', '공지사항', '이벤트', '우리가게클릭', '배민상회', '배민아카데미', '세금계산서', '직원관리', '계약정보', '고객센터']
      .map((text) => h('a', { href: '#', onclick: (e) => e.preventDefault() }, text)), reviews);
  const frame = h('div', { className: 'Layout-module__frame___q8ZsT', 'data-atelier-component': 'Flex' },
    h('header', { className: 'Header-module__bar___xL2k9' }, h('b', {}, '배민셀프서비스'), nav),
    menuStyle === 'widget' ? h('div', { className: 'Body-module__row___b1' }, main, side()) : main);
  state.menuOpen = state.menuOpen && !onReviews;
  root.replaceChildren(frame, ...(state.notice || state.promo ? promo() : []), ...(state.refusal ? [refusalDialog()] : []));
  main.scrollTop = scrollTop;
  if (onReviews && mode === 'virtual') placeCards(main);
};
window.addEventListener('popstate', () => (several ? openShop() : render()));
state.tab = new URLSearchParams(location.search).get('tab') === 'noComment' ? 'noComment' : 'all';
render();
if (several) {
  loadShops().then(() => (location.pathname.endsWith('/reviews') ? openShop() : render()), () => {
    shopList = [];
    render();
  });
}
