// Lists the vendors (shops) under the logged-in Yogiyo owner: the owner API's contracted vendors,
// asked from inside the owner site with the site's own token and cookies (yogiyo_common.js).
// Resolves to the JSON text {"shops":[{"id":"123456","name":"…"},…]} in the API's order, or
// {"error":…, "shops":[]} ("login", "http-<status>" or the text of an exception).
// The agent puts the configured origins into "@yogiyoSite@" and "@yogiyoApi@" when it hands the
// script out.
(async () => {
  const loginPage = ("@yogiyoSite@" + '/login').toLowerCase();
  const api = "@yogiyoApi@";

  /*@include yogiyo_common.js@*/

  try {
    if (String(location.href).toLowerCase().includes(loginPage))
      return JSON.stringify({ error: 'login', shops: [] });
    const res = await yogiyoAsk(api, '/vendor/?is_contracted=1');
    if (!res.ok) return JSON.stringify({ error: 'http-' + res.status, shops: [] });
    const shops = [];
    for (const vendor of listOf(await res.json())) {
      if (!vendor || typeof vendor !== 'object') continue;
      const id = idText(vendor.id) || idText(vendor.pk);
      if (!/^\d+$/.test(id) || id === '0' || shops.some((s) => s.id === id)) continue;
      shops.push({ id, name: idText(vendor.name) });
    }
    return JSON.stringify({ shops });
  } catch (e) {
    return JSON.stringify({ error: String((e && e.message) || e), shops: [] });
  }
})()
