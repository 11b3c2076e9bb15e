// The Yogiyo owner site's review pages ("/reviews", the after-login page, and
// "/vendor/{id}/reviews"). The site keeps the owner API's token in local storage ("accessToken",
// else the login's "yogiyo.token") and shows the shop's reviews, fetched from the owner API
// (window.__site.api) with that token.
// An owner with several vendors gets the site's store selector in the header: a button with the
// chosen vendor's name and "ID. 550101" that opens the list of vendors (each item its name and
// "ID. …"); the choice is kept in the cookie VMS_SELECTED_VENDOR, which also picks the vendor a
// visit opens on ("/vendor/{id}/reviews" picks it by address). Its review screen has the tabs
// "전체 (N)" and "미답변 (N)", 20 reviews a page with "더보기", and on each unanswered card
// "댓글쓰기": a textarea (maxlength 1000) with "등록", which posts the reply through the API.
const h = UI.h;
const cls = (name) => `ReviewItem__${name}-sc-${UI.cls('ReviewItem', name).slice(-5)}`;
const sel = (name) => `StoreSelector__${name}-sc-${UI.cls('StoreSelector', name).slice(-5)}`;
document.head.append(h('style', {}, `
  body { margin: 0; font: 14px/1.5 sans-serif; }
  .${cls('Header')} { height: 52px; display: flex; align-items: center; gap: 16px; padding: 0 20px; background: #fa0050; color: #fff; }
  .${cls('Scroll')} { height: calc(100vh - 52px); overflow-y: auto; padding: 0 20px; }
  .${cls('Container')} { border-bottom: 1px solid #eee; padding: 12px 0; }
  .${cls('Reply')} { background: #f6f6f6; padding: 6px 10px; margin-top: 6px; }
  .${sel('Wrap')} { position: relative; }
  .${sel('Button')} { background: #fff; color: #222; border: 0; border-radius: 6px; padding: 4px 10px; font-size: 13px; }
  .${sel('List')} { position: absolute; top: 36px; left: 0; z-index: 5; background: #fff; color: #222; margin: 0;
    padding: 4px 0; list-style: none; width: 240px; box-shadow: 0 2px 12px rgba(0,0,0,.2); }
  .${sel('Item')} { padding: 6px 12px; cursor: pointer; }
  .${sel('Id')} { color: #888; font-size: 12px; }
  .${cls('Tabs')} button[aria-selected="true"] { font-weight: 700; }
`));

const api = window.__site.api;
const token = localStorage.getItem('accessToken') || localStorage.getItem('yogiyo.token') || '';
const headers = { Accept: 'application/json', Authorization: token.startsWith('Bearer ') ? token : 'Bearer ' + token };
const ask = (path, init) => fetch(api + path, Object.assign({ headers, credentials: 'include' }, init || {}));
const cookieVendor = () => (/(?:^|;\s*)VMS_SELECTED_VENDOR=(\d+)/.exec(document.cookie) || [])[1] || '';
const keepVendor = (id) => { document.cookie = 'VMS_SELECTED_VENDOR=' + id + '; path=/; max-age=31536000'; };

const list = h('div', { className: cls('Scroll') }, h('p', {}, '불러오는 중'));
const header = h('div', { className: cls('Header') }, '요기요 사장님 · 리뷰 관리');
UI.mount(h('div', {}, header, list));

// ---- one vendor: the first of the list, 20 reviews ---------------------------------------------
const plainCard = (r) => h('div', { className: cls('Container') },
  h('b', {}, r.nickname), ' ', '★'.repeat(r.rating), h('div', {}, r.comment), h('small', {}, r.menu_summary));

// ---- several vendors ---------------------------------------------------------------------------
const state = { vendors: [], vendor: '', open: false, tab: 'all', rows: [], next: null, counts: null, failed: false,
  writing: null, draft: '', said: '' };
const vendorOf = (id) => state.vendors.find((v) => String(v.id) === String(id));

const selector = () => {
  const chosen = vendorOf(state.vendor);
  return h('div', { className: sel('Wrap') },
    h('button', { type: 'button', className: sel('Button'), 'aria-haspopup': 'listbox', 'aria-expanded': String(state.open),
      onclick: () => { state.open = !state.open; render(); } },
      h('span', {}, chosen ? chosen.name : ''), ' ', h('span', { className: sel('Id') }, 'ID. ' + state.vendor)),
    state.open ? h('ul', { className: sel('List'), role: 'listbox' }, state.vendors.map((v) =>
      h('li', { className: sel('Item'), role: 'option', 'aria-selected': String(String(v.id) === state.vendor),
        onclick: () => choose(String(v.id)) }, h('div', {}, v.name), h('div', { className: sel('Id') }, 'ID. ' + v.id)))) : null);
};

const post = async (r) => {
  const res = await ask('/vendor/' + state.vendor + '/reviews/' + r.id + '/reply/', {
    method: 'POST', headers: Object.assign({ 'Content-Type': 'application/json' }, headers),
    body: JSON.stringify({ comment: state.draft }) });
  let body = {};
  try { body = await res.json(); } catch (e) {}
  if (res.ok) {
    r.has_reply = true;
    r.reply = { id: body.id, comment: state.draft };
    state.writing = null;
    if (state.counts) state.counts.open--;
  } else {
    state.said = body.detail || '잠시 후 다시 시도해 주세요.';
  }
  render();
};

const card = (r) => h('div', { className: cls('Container'), 'data-review-id': String(r.id) },
  h('b', {}, r.nickname), ' ', '★'.repeat(r.rating), ' ', h('small', {}, r.created_at.slice(0, 10)),
  h('div', {}, String(r.comment).split('\n').map((t) => h('p', { style: { margin: '0' } }, t))),
  h('small', {}, r.menu_summary),
  r.has_reply && r.reply ? h('div', { className: cls('Reply') }, h('b', {}, '사장님 댓글'), h('div', {}, r.reply.comment))
    : state.writing === r.id
      ? h('div', {}, h('textarea', { maxlength: '1000', placeholder: '댓글을 입력해 주세요.', style: { width: '100%' },
          oninput: (e) => { state.draft = e.target.value; } }),
        h('button', { type: 'button', onclick: () => { state.writing = null; render(); } }, '취소'),
        h('button', { type: 'button', onclick: () => post(r) }, '등록'))
      : h('button', { type: 'button', onclick: () => { state.writing = r.id; state.draft = ''; render(); } }, '댓글쓰기'));

const render = () => {
  header.replaceChildren(h('span', {}, '요기요 사장님 · 리뷰 관리'), selector());
  if (state.failed) return list.replaceChildren(h('p', {}, '리뷰를 불러오지 못했습니다.'));
  const tab = (key, text) => h('button', { type: 'button', role: 'tab', 'aria-selected': String(state.tab === key),
    onclick: () => { state.tab = key; load(0); } }, text);
  const counts = state.counts || { all: 0, open: 0 };
  list.replaceChildren(h('div', {},
    h('div', { className: cls('Tabs'), role: 'tablist' }, tab('all', '전체 (' + counts.all + ')'), tab('open', '미답변 (' + counts.open + ')')),
    state.rows.length === 0 ? h('p', {}, '리뷰가 없습니다.') : state.rows.map(card),
    state.next !== null ? h('button', { type: 'button', onclick: () => load(state.next) }, '더보기') : null,
    state.said ? h('div', { role: 'alertdialog' }, h('p', {}, state.said),
      h('button', { type: 'button', onclick: () => { state.said = ''; render(); } }, '취소')) : null));
};

// The last six months, as the site asks for them.
const day = (ms) => new Date(ms + 9 * 3600000).toISOString().slice(0, 10);
const page = (noReply, n, size) => ask('/vendor/' + state.vendor + '/reviews/v2/?create_from=' + day(Date.now() - 183 * 86400000) +
  '&create_to=' + day(Date.now()) + '&no_reply_only=' + noReply + '&page_size=' + size + '&page=' + n).then((res) => (res.ok ? res.json() : Promise.reject(new Error('http ' + res.status))));

// The reviews of the chosen vendor and tab; an answer for a vendor chosen since is dropped.
const load = async (n) => {
  const vendor = state.vendor;
  if (n === 0) { state.rows = []; state.next = null; state.failed = false; list.replaceChildren(h('p', {}, '불러오는 중')); }
  try {
    const [body, all, open] = await Promise.all([page(state.tab === 'open', n, 20), page(false, 0, 1), page(true, 0, 1)]);
    if (vendor !== state.vendor) return;
    state.counts = { all: all.total_count, open: open.total_count };
    state.rows = state.rows.concat(body.reviews || []);
    state.next = body.next === null || body.next === undefined ? null : body.next;
  } catch (e) {
    if (vendor !== state.vendor) return;
    state.failed = true;
  }
  render();
};

const choose = (id) => {
  state.open = false;
  state.vendor = id;
  state.tab = 'all';
  keepVendor(id);
  load(0);
};

(async () => {
  try {
    const path = /vendor\/(\d+)/.exec(location.pathname);
    let id = path ? path[1] : '';
    const listed = await (await ask('/vendor/?is_contracted=1')).json();
    let vendors = listed.data || listed.results || listed;
    if (!Array.isArray(vendors)) vendors = [];
    if (vendors.length > 1) {
      state.vendors = vendors;
      const wanted = id || cookieVendor();
      choose(vendorOf(wanted) ? String(wanted) : String(vendors[0].id));
      return;
    }
    if (!id) id = String((vendors[0] || {}).id || '');
    const res = await ask('/vendor/' + id + '/reviews/v2/?no_reply_only=false&page_size=20&page=0');
    const body = await res.json();
    list.replaceChildren(...(body.reviews || []).map(plainCard));
  } catch (e) {
    list.replaceChildren(h('p', {}, '리뷰를 불러오지 못했습니다.'));
  }
})();
