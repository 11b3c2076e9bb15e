// Reads the shop's unanswered Yogiyo reviews through the owner API, from inside the logged-in
// owner site, with the site's own token and cookies. The store ID is the vendor "@shop@" when
// one is given, else it comes from the page address or else from the vendor list. Resolves to the JSON text {"reviews":[…], "storeId":"…",
// "listed":N} with the API's review objects unchanged and the API's count of them (left out when
// it gives none; more listed than read when the pages ended early), or {"error":…, "reviews":[…]} ("login", "no-store",
// "http-<status>" with the rows read so far, or the text of an exception).
// The agent puts the configured origins into "@yogiyoSite@" and "@yogiyoApi@", and the vendor
// into "@shop@", when it hands the script out.
(async () => {
  const loginPage = ("@yogiyoSite@" + '/login').toLowerCase();
  const api = "@yogiyoApi@";
  const shop = "@shop@";
  const pageSize = 50;
  const maxPages = 80;

  /*@include yogiyo_common.js@*/
  const ask = (path) => yogiyoAsk(api, path);
  const utcDay = (t) => new Date(t).toISOString().slice(0, 10);

  try {
    if (String(location.href).toLowerCase().includes(loginPage))
      return JSON.stringify({ error: 'login', reviews: [] });

    const storeId = shop || (await yogiyoStore(api));
    if (storeId === '') return JSON.stringify({ error: 'no-store', reviews: [] });

    const now = Date.now();
    const from = utcDay(now - 180 * 24 * 3600 * 1000);
    const to = utcDay(now);
    const reviews = [];
    let listed = -1;
    for (let page = 0; page < maxPages; page++) {
      const res = await ask('/vendor/' + encodeURIComponent(storeId) + '/reviews/v2/?create_from=' + from +
        '&create_to=' + to + '&no_reply_only=true&page_size=' + pageSize + '&page=' + page);
      if (!res.ok) return JSON.stringify({ error: 'http-' + res.status, reviews });
      const body = await res.json();
      if (page === 0 && body && Number.isInteger(body.total_count) && body.total_count >= 0) listed = body.total_count;
      let rows = [];
      if (body && Array.isArray(body.reviews)) rows = body.reviews;
      else if (body && Array.isArray(body.results)) rows = body.results;
      reviews.push(...rows);
      if (rows.length < pageSize) break;
    }
    const result = { reviews, storeId };
    if (listed >= 0) result.listed = listed;
    return JSON.stringify(result);
  } catch (e) {
    return JSON.stringify({ error: String((e && e.message) || e), reviews: [] });
  }
})()
