// Reads the unanswered visitor reviews of one place of the Naver Smart Place console, from
// inside the logged-in console page: the places of the Naver ID first (the console's own list),
// then the place's reviews through the console's own data call (getReviews, pages of 100 from
// the first, unanswered ones), or, when the console turns the script's calls away, through its
// review screen: the list scrolled to its end while the answers of the page's own calls are
// kept. The agent puts the Naver ID, the place (its placeSeq or placeId; "" for the one on screen, else the
// first) and the console's origin into "@naverId@", "@shop@" and "@naverPlace@". Resolves to
// the JSON text
//   {"places":[{placeSeq, placeId, bookingBusinessId, name}], "place":{…}, "reviews":[…],
//    "rows":n, "listed":N, "via":"data"|"list", "cards":n}
// each review {id, author, text, chips, rating (0 when none), writtenAt, visitedAt (YYYY-MM-DD),
// photos}; rows the reviews read, listed the console's count of unanswered ones (fewer rows:
// the read ended early); cards, on a list read, how many of them the screen showed a card for. Or
// {"error":…, "reviews":[]}: "login", "no-places", "no-place", "no-screen", "no-list" (the
// screen brought no answer of its own), "http-<status>",
// or the text of an exception.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include naver_steps.js@*/

  const naverId = "@naverId@";
  const wanted = "@shop@";
  const consoleOrigin = "@naverPlace@";
  const pageSize = 100;
  const maxPages = 60;
  const dayOf = (t) => new Date(t + 9 * 3600 * 1000).toISOString().slice(0, 10);  // Korean date

  // Through the data call: every page until the count is reached or a page comes short.
  const byData = async (place) => {
    const reviews = [];
    const seen = new Set();
    let listed = -1;
    const now = Date.now();
    for (let page = 1; page <= maxPages; page++) {
      const res = await naverAsk('getReviews', { placeId: place.placeId, page, size: pageSize, sort: 'CreatedDesc',
        startDate: dayOf(now - 5 * 366 * 86400000), endDate: dayOf(now), hasReply: false });
      const r = res.data && res.data.data && res.data.data.reviews;
      if (res.status === 401) return { error: 'login', reviews: [] };
      if (!r || !Array.isArray(r.items)) return page === 1 ? { refused: res.status } : { error: 'http-' + res.status, reviews, listed };
      if (page === 1 && Number.isInteger(r.totalCount)) listed = r.totalCount;
      for (const item of r.items) {
        const row = naverRow(item);
        if (row.replied || seen.has(row.id)) continue;
        seen.add(row.id);
        delete row.replied;
        reviews.push(row);
      }
      if (r.items.length < pageSize || (listed >= 0 && reviews.length >= listed)) break;
    }
    return { reviews, listed };
  };

  // Through the review screen: the unanswered list opened afresh and scrolled to its end, the
  // page's own answers kept as it loads.
  const byList = async (place) => {
    naverWatchPages();
    if (!(await naverOpenReviews(place, true))) return { error: 'no-screen', reviews: [] };
    await sleep(300);
    naverClearLayers();
    const gathered = () => {
      const items = new Map();
      let listed = -1;
      for (const r of window.__vantoNaverPages) {
        if (Number.isInteger(r.totalCount)) listed = r.totalCount;
        for (const item of r.items) if (!items.has(String(item.id))) items.set(String(item.id), item);
      }
      return { items, listed };
    };
    await naverWalkList((cards) => {
      const g = gathered();
      return g.listed >= 0 && g.items.size >= g.listed && cards.length >= g.listed;
    });
    naverClearLayers();
    const g = gathered();
    // Not one answer of the page's own: nothing is known of the list, not even that it is empty.
    if (window.__vantoNaverPages.length === 0) return { error: 'no-list', reviews: [] };
    const ordered = Array.from(g.items.values()).filter((item) => !item.hasReply);
    const reviews = ordered.map(naverRow);
    for (const row of reviews) delete row.replied;
    const listed = g.listed >= 0 ? g.listed : naverTotal();
    // The reviews whose card the screen shows (the guide card is none of them).
    const shownCards = new Map();
    for (const card of naverCards()) shownCards.set(naverCardKey(card), (shownCards.get(naverCardKey(card)) || 0) + 1);
    let cards = 0;
    for (const item of ordered) {
      const key = naverItemKey(item);
      if ((shownCards.get(key) || 0) > 0) {
        shownCards.set(key, shownCards.get(key) - 1);
        cards++;
      }
    }
    return { reviews, listed, cards };
  };

  try {
    const here = String(location.href).toLowerCase();
    if (!here.startsWith(String(consoleOrigin).toLowerCase())) return stamp({ error: 'login', reviews: [] });
    const places = await naverPlaces(naverId);
    if (!places && window.__vantoNaverStatus === 401) return stamp({ error: 'login', reviews: [] });
    if (!places || places.length === 0) return stamp({ error: 'no-places', reviews: [] });
    const place = naverPick(places, wanted);
    if (!place) return stamp({ error: 'no-place', reviews: [], places });

    let read = await byData(place);
    let via = 'data';
    if (read.refused !== undefined) {
      read = await byList(place);
      via = 'list';
    }
    if (read.error && read.reviews.length === 0) return stamp({ error: read.error, reviews: [], places, place });
    const out = { places, place, reviews: read.reviews, rows: read.reviews.length, listed: read.listed, via };
    if (read.cards !== undefined) out.cards = read.cards;
    if (read.error) out.error = read.error;
    return stamp(out);
  } catch (e) {
    return stamp({ error: String((e && e.message) || e), reviews: [] });
  }
})()
