// The Yogiyo owner site's review pages ("/reviews", the after-login page, and
// "/vendor/{id}/reviews"). The site keeps the owner API's token in local storage ("accessToken")
// and shows the shop's reviews, fetched from the owner API (window.__site.api) with that token.
const h = UI.h;
const cls = (name) => `ReviewItem__${name}-sc-${UI.cls('ReviewItem', name).slice(-5)}`;
document.head.append(h('style', {}, `
  body { margin: 0; font: 14px/1.5 sans-serif; }
  .${cls('Header')} { height: 52px; display: flex; align-items: center; padding: 0 20px; background: #fa0050; color: #fff; }
  .${cls('Scroll')} { height: calc(100vh - 52px); overflow-y: auto; padding: 0 20px; }
  .${cls('Container')} { border-bottom: 1px solid #eee; padding: 12px 0; }
`));

(async () => {
  const list = h('div', { className: cls('Scroll') }, h('p', {}, '불러오는 중'));
  UI.mount(h('div', {}, h('div', { className: cls('Header') }, '요기요 사장님 · 리뷰 관리'), list));
  const api = window.__site.api;
  const token = localStorage.getItem('accessToken') || '';
  const headers = { Accept: 'application/json', Authorization: token.startsWith('Bearer ') ? token : 'Bearer ' + token };
  try {
    const vendor = /vendor\/(\d+)/.exec(location.pathname);
    let id = vendor ? vendor[1] : '';
    if (!id) {
      const res = await fetch(api + '/vendor/?is_contracted=1', { headers, credentials: 'include' });
      const vendors = await res.json();
      id = String(((vendors.data || vendors.results || vendors)[0] || {}).id || '');
    }
    const res = await fetch(api + '/vendor/' + id + '/reviews/v2/?no_reply_only=false&page_size=20&page=0',
      { headers, credentials: 'include' });
    const body = await res.json();
    list.replaceChildren(...(body.reviews || []).map((r) => h('div', { className: cls('Container') },
      h('b', {}, r.nickname), ' ', '★'.repeat(r.rating), h('div', {}, r.comment), h('small', {}, r.menu_summary))));
  } catch (e) {
    list.replaceChildren(h('p', {}, '리뷰를 불러오지 못했습니다.'));
  }
})();
