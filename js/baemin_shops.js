// Lists the shops under the logged-in Baemin owner: opens the review screen (baemin_steps.js)
// and reads its choice of shops, the native select whose options carry the shop numbers. A
// screen that offers no choice is the login's one shop, the one in its address. Resolves to the
// JSON text {"shops":[{"id":"14522306","name":"가게이름"},…], "shown":"…"} in the select's order,
// or {"error":…, "shops":[]} ("login", "no-screen" or the text of an exception).
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@baeminLogin@" when it hands the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include baemin_steps.js@*/

  const loginPage = ("@baeminLogin@" + '/login').toLowerCase();
  const ready = () => baeminOnReviews() && (baeminShopSelect() !== null || baeminUnansweredTab() !== null);

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return stamp({ error: 'login', shops: [] });
    if (!(await baeminOpenScreen(ready, { quick: true })) && !baeminOnReviews())
      return stamp({ error: 'no-screen', shops: [] });
    // The choice may come a moment after the list.
    for (let look = 0; look < 5 && baeminShopSelect() === null; look++) await sleep(200);
    const shops = baeminShopChoices();
    const shown = baeminShownShop();
    if (shops.length === 0 && shown !== '') shops.push({ id: shown, name: '' });
    return stamp({ shops, shown });
  } catch (e) {
    return stamp({ error: String((e && e.message) || e), shops: [] });
  }
})()
