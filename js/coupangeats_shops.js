// Lists the stores under the logged-in Coupang Eats merchant: the site's own store list,
// GET /api/v1/merchant/web/stores asked from inside the page, else the items of an older review
// screen's store drop-down (매장명(708561)). Resolves to the JSON text
// {"shops":[{"id":"708561","name":"…"},…], "from":"api"|"screen"|""} in the site's order, or
// {"error":…, "shops":[]} ("login" or the text of an exception).
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@coupangStore@" when it hands the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include coupangeats_steps.js@*/

  const loginPage = ("@coupangStore@" + '/merchant/login').toLowerCase();

  const fromApi = async () => {
    try {
      const res = await fetch('/api/v1/merchant/web/stores', { credentials: 'include', headers: { Accept: 'application/json' } });
      if (!res.ok) return [];
      const body = await res.json();
      if (!body || body.code !== 'SUCCESS' || !Array.isArray(body.data)) return [];
      const shops = [];
      for (const s of body.data) {
        const id = s && s.id != null ? String(s.id).trim() : '';
        if (id !== '' && id !== '0' && !shops.some((x) => x.id === id)) shops.push({ id, name: String(s.name || '').trim() });
      }
      return shops;
    } catch (e) {
      return [];
    }
  };

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return stamp({ error: 'login', shops: [] });
    let shops = await fromApi();
    if (shops.length > 0) return stamp({ shops, from: 'api' });
    shops = coupangStoreItems().map((i) => ({ id: i.id, name: i.name }));
    return stamp({ shops, from: shops.length > 0 ? 'screen' : '' });
  } catch (e) {
    return stamp({ error: String((e && e.message) || e), shops: [] });
  }
})()
