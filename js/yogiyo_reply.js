// Looks at one Yogiyo review, or replies to it, from inside the logged-in owner site: the site's
// own calls to the owner API with its token and cookies, the reply as the site's "등록" sends it
// (POST /vendor/{store}/reviews/{review}/reply/ {"comment"}). The agent uses this page when the
// owner API refuses the agent's own calls. A review of one vendor of a login that holds several
// goes to that vendor, chosen first in the site's store selector (items with its name and
// "ID. 550101") as the owner chooses it, or where the page shows none, in the cookie the
// selector keeps (VMS_SELECTED_VENDOR); a vendor the login does not list is no store of its.
// The review is found by its number in the store's review list (the last 190 days, pages of
// 50), never by nickname or text.
//   "look"  → {"found", "replied", "reply"}
//   "press" → {"said": "posted" | "already" | "deadline" | "banned" (with "word") | "tooLong" |
//              "noCard" | "failed" (with "detail")}; a press first looks that the review has no
//              reply yet.
// Either gives {"error": "login"} on the login page (or when the API no longer takes the site's
// token) and {"error": "no-store"} without a store. The agent puts the action, the review's
// number, its vendor ("" for the store the site opens on), the text and the configured origins
// in "@…@" when it hands the script out.
(async () => {
  const action = "@action@";
  const wantedVendor = "@shop@";
  const wanted = "@review@";
  const text = "@text@";
  const loginPage = ("@yogiyoSite@" + '/login').toLowerCase();
  const api = "@yogiyoApi@";
  const pageSize = 50;
  const maxPages = 80;

  /*@include review_common.js@*/
  /*@include reply_common.js@*/
  /*@include yogiyo_common.js@*/
  const utcDay = (t) => new Date(t).toISOString().slice(0, 10);

  // The vendor the site shows in its store selector ("ID. 550101"), '' without a selector.
  const idIn = (el) => (/ID\.\s*(\d+)/.exec(label(el)) || [])[1] || '';
  const selectorButton = () => Array.from(document.querySelectorAll('button, [role="button"], [aria-haspopup]')).find((el) =>
    shown(el) && idIn(el) !== '') || null;
  const selectorItem = (id) => Array.from(document.querySelectorAll('[role="option"], li')).find((el) =>
    shown(el) && idIn(el) === id) || null;
  // The review's vendor, chosen on the site as the owner chooses it; '' when the login does not list it.
  const chooseVendor = async () => {
    const res = await yogiyoAsk(api, '/vendor/?is_contracted=1');
    if (res.status === 401) throw new Error('login');
    if (!res.ok) return '';
    const listed = listOf(await res.json()).map((v) => (v && typeof v === 'object' ? idText(v.id) || idText(v.pk) : ''));
    if (!listed.includes(wantedVendor)) return '';
    const button = selectorButton();
    if (button && idIn(button) !== wantedVendor) {
      button.click();
      const item = await waitFor(() => selectorItem(wantedVendor), 3000, 100);
      if (item) item.click();
      await waitFor(() => selectorButton() && idIn(selectorButton()) === wantedVendor, 3000, 100);
    }
    if (!button || idIn(selectorButton() || button) !== wantedVendor)
      document.cookie = 'VMS_SELECTED_VENDOR=' + wantedVendor + '; path=/; max-age=31536000';
    return wantedVendor;
  };
  const noReview = { found: false, replied: false, reply: '' };

  // The review's row in the store's list, null when the list does not hold it.
  const findRow = async (store) => {
    const now = Date.now();
    const from = utcDay(now - 190 * 24 * 3600 * 1000);
    const to = utcDay(now + 24 * 3600 * 1000);
    for (let page = 0; page < maxPages; page++) {
      const res = await yogiyoAsk(api, '/vendor/' + encodeURIComponent(store) + '/reviews/v2/?create_from=' + from +
        '&create_to=' + to + '&page_size=' + pageSize + '&page=' + page);
      if (res.status === 401) throw new Error('login');
      if (!res.ok) throw new Error('http-' + res.status);
      const body = await res.json();
      const rows = body && Array.isArray(body.reviews) ? body.reviews : listOf(body);
      const row = rows.find((r) => r && idText(r.id) === wanted);
      if (row) return row;
      if (rows.length < pageSize) return null;
    }
    return null;
  };
  const replyOf = (row) => {
    const reply = row.reply && typeof row.reply === 'object' ? row.reply : null;
    return { replied: row.has_reply === true || reply !== null, reply: reply ? String(reply.comment || '') : '' };
  };

  // The site's own reply call; its refusals read as the site shows them.
  const post = async (store) => {
    const res = await fetch(api + '/vendor/' + encodeURIComponent(store) + '/reviews/' + encodeURIComponent(wanted) + '/reply/', {
      method: 'POST',
      headers: Object.assign(yogiyoHeaders(), { 'Content-Type': 'application/json' }),
      credentials: 'include',
      body: JSON.stringify({ comment: text }),
    });
    if (res.ok) return { said: 'posted' };
    if (res.status === 401) return { error: 'login' };
    let detail = '';
    try {
      const body = await res.json();
      detail = String((body && (body.detail || body.message)) || '');
    } catch (e) {}
    const refused = refusalOf(detail);
    if (refused) return refused;
    if (/1000|길이/.test(detail)) return { said: 'tooLong' };
    if (res.status === 404) return { said: 'noCard' };
    return { said: 'failed', detail: 'http-' + res.status };
  };

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return JSON.stringify({ error: 'login' });
    if (!/^\d+$/.test(wanted)) return JSON.stringify(action === 'look' ? noReview : { said: 'noCard' });
    const store = wantedVendor === '' ? await yogiyoStore(api) : await chooseVendor();
    if (store === '') return JSON.stringify({ error: 'no-store' });
    const row = await findRow(store);
    if (action === 'look') return JSON.stringify(row ? Object.assign({ found: true }, replyOf(row)) : noReview);
    if (!row) return JSON.stringify({ said: 'noCard' });
    if (replyOf(row).replied) return JSON.stringify({ said: 'already' });
    return JSON.stringify(await post(store));
  } catch (e) {
    const message = String((e && e.message) || e);
    if (message === 'login') return JSON.stringify({ error: 'login' });
    return JSON.stringify(action === 'look' ? { error: message } : { said: 'failed', detail: message });
  }
})()
