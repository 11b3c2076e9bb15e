// Reads the shop's unanswered Coupang Eats reviews from the store-owner site's review screen:
// opens the screen, sets the period to six months and queries, lets the pager settle, then
// pages through every result page (the numbers shown, then "다음" until it hides on the last
// page) and reads every card that offers "사장님 댓글 등록하기". The period list, the query button
// and the page buttons take only trusted clicks, which the agent makes when
// window.__vantoCoupangQuery is raised (what to click in __vantoCoupangQueryLabel, a point in
// __vantoCoupangQueryX/Y); pop-ups are cleared before each and after every wait, and a click
// that did not take is made once more. Resolves to the JSON text
//   {"data":{"content":[…]}, "rows":n, "listed":N, "pages":…, "popup":…, …}
// where rows counts the review rows read on the pages (answered ones too) and listed the rows
// the site lists for the period (fewer rows than listed: the pages ended early), or
// {"error":…, "data":{"content":[]}, …} with error "login", "no-screen", "no-period", "no-six",
// "no-list", "short-range", "unreadable" or "read".
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@coupangStore@" when it hands the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/

  const loginPage = ("@coupangStore@" + '/merchant/login').toLowerCase();
  const sixMinDays = 150;
  const maxPage = 1000;
  const cap = 4000;  // reviews read at most

  const controls = 'a, button, [role="button"], span, div, li';
  const labelled = (want) => Array.from(document.querySelectorAll(controls)).filter((el) => shown(el) && label(el) === want);
  const commentButtons = () => replyButtons().filter(shown);
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };

  // ---- trusted clicks -----------------------------------------------------------------------

  // Asks the agent for a trusted click and waits up to 40 × 200 ms for it; true when it came.
  const ask = async (what) => {
    window.__vantoCoupangQueryLabel = what;
    window.__vantoCoupangQuery = 1;
    for (let look = 0; look < 40; look++) {
      await sleep(200);
      if (!window.__vantoCoupangQuery) return true;
    }
    window.__vantoCoupangQuery = 0;
    return false;
  };
  // Pop-ups cleared before a trusted click: a modal over the control would take the click. One
  // that no control closes gets a real Escape.
  const clearForClick = async () => {
    if (clearPopups() === 'blocked') {
      await ask('escape');
      clearPopups();
    }
  };
  const arm = async (what) => {
    await clearForClick();
    return ask(what);
  };
  // A click at a point: `where` finds the element anew after the pop-ups are gone.
  const armPoint = async (where) => {
    await clearForClick();
    const el = typeof where === 'function' ? where() : null;
    const point = el ? centre(el) : where;
    if (!point || typeof point.x !== 'number') return false;
    window.__vantoCoupangQueryX = point.x;
    window.__vantoCoupangQueryY = point.y;
    return ask('point');
  };
  // A wait in a polling loop; a pop-up that arrived meanwhile is cleared.
  const tick = async (ms) => {
    await sleep(ms);
    if (popupLikely()) clearPopups();
  };

  // ---- period -------------------------------------------------------------------------------

  const periodPattern =
    /(\d{4})\s*[.\-\/]\s*(\d{1,2})\s*[.\-\/]\s*(\d{1,2})\s*[~\-–]\s*(\d{4})\s*[.\-\/]\s*(\d{1,2})\s*[.\-\/]\s*(\d{1,2})/;
  // The length in days of the shortest period shown, or -1 when none is shown.
  const periodDays = () => {
    let best = null;
    for (const el of document.querySelectorAll(controls)) {
      if (!shown(el)) continue;
      const text = label(el);
      if (text.length > 40) continue;
      const m = periodPattern.exec(text);
      if (!m) continue;
      const compact = m[0].replace(/\s+/g, '');
      if (best === null || compact.length < best[0].length) best = [compact, m];
    }
    if (best === null) return -1;
    const m = best[1];
    const from = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    const to = Date.UTC(Number(m[4]), Number(m[5]) - 1, Number(m[6]));
    return Math.round((to - from) / 86400000);
  };
  const periodSettled = () => {
    const days = periodDays();
    return days < 0 || days >= sixMinDays;
  };

  // Opens the period list until "6개월" shows: up to three trusted clicks on "오늘".
  const openPeriods = async () => {
    for (let i = 0; i < 3 && labelled('6개월').length === 0; i++) {
      await arm('오늘');
      for (let look = 0; look < 15 && labelled('6개월').length === 0; look++) await tick(200);
    }
    return labelled('6개월').length > 0;
  };

  // The six-month option: the smallest "6개월" of at least 2 × 2 px (the first when none is).
  const sixOption = () => {
    const options = labelled('6개월');
    let chosen = null;
    let area = Infinity;
    for (const el of options) {
      const r = el.getBoundingClientRect();
      if (r.width < 2 || r.height < 2) continue;
      if (r.width * r.height < area) {
        area = r.width * r.height;
        chosen = el;
      }
    }
    return chosen || options[0] || null;
  };
  const clickSix = async () => {
    if (labelled('6개월').length === 0 && !(await openPeriods())) return false;
    await armPoint(sixOption);
    return true;
  };

  // ---- rows and page numbers ----------------------------------------------------------------

  const orderRows = () => {
    let n = 0;
    for (const el of document.querySelectorAll('div, li, article, section, main, ul, ol, tr, p, span, a')) {
      if (!shown(el) || count(rawText(el), '주문번호') !== 1) continue;
      const parent = el.parentElement;
      if (parent && count(rawText(parent), '주문번호') === 1) continue;
      n++;
    }
    return n;
  };

  const isCurrent = (el) => el.getAttribute('aria-current') === 'true' || el.getAttribute('aria-current') === 'page' ||
    el.getAttribute('aria-selected') === 'true' || /(^|[\s_-])(active|current|selected|on)($|[\s_-])/i.test(String(el.className || ''));
  const toAscii = (s) => s.replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xff10 + 48));
  const pageNumbers = () => {
    const found = [];
    for (const el of document.querySelectorAll('button, [role="button"], a, li, span, div')) {
      if (!shown(el)) continue;
      const text = toAscii(label(el)).replace(/\s+/g, '');
      if (!/^[1-9]\d{0,3}$/.test(text) || Number(text) > maxPage) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 4 || r.width > 180 || r.height < 4 || r.height > 96) continue;
      found.push({ el, n: Number(text), top: r.top, current: isCurrent(el) });
    }
    return found;
  };
  const distinctPages = () => new Set(pageNumbers().map((p) => p.n)).size;

  // Watches the pager for up to 40 × 200 ms; true when it grew (and then stopped growing).
  const watchPager = async () => {
    let most = distinctPages();
    let grew = false;
    let still = 0;
    for (let look = 0; look < 40; look++) {
      await tick(200);
      const now = distinctPages();
      if (now > most) {
        most = now;
        grew = true;
        still = 0;
      } else if (grew && ++still >= 10) {
        break;
      }
    }
    return grew;
  };

  // The page shown now, from the pager's marked number; 0 when none is marked.
  const currentPage = () => {
    const marked = pageNumbers().filter((p) => p.current);
    return marked.length > 0 ? marked[marked.length - 1].n : 0;
  };
  // The pager's next button while it leads on: shown, enabled, not hidden by its class.
  const nextButton = () => {
    const known = Array.from(document.querySelectorAll('button.next-btn, [data-at="next-btn"]'));
    const candidates = known.length > 0 ? known : labelled('다음').filter((el) => /^(BUTTON|A)$/.test(el.tagName) ||
      el.getAttribute('role') === 'button');
    for (const el of candidates) {
      if (!shown(el) || el.disabled || el.getAttribute('aria-disabled') === 'true') continue;
      if (/(^|\s)(hide-btn|disabled)(\s|$)/.test(String(el.className || ''))) continue;
      return el;
    }
    return null;
  };

  // The lowest-placed page button with number n (the later one on ties).
  const pageButton = (n) => {
    let best = null;
    for (const p of pageNumbers()) {
      if (p.n !== n) continue;
      if (best === null || p.top >= best.top) best = p;
    }
    return best ? best.el : null;
  };

  // ---- reading one card ---------------------------------------------------------------------

  const orderToken = (text) => {
    const named = /주문번호\s*([0-9A-Za-z]{4,})/.exec(text);
    if (named) return named[1];
    const lead = /^\s*([0-9A-Za-z]{4,})/.exec(text);
    return lead ? lead[1] : '';
  };
  const datePattern = /(\d{4})\s*[.\-\/년]\s*(\d{1,2})\s*[.\-\/월]\s*(\d{1,2})/;
  const dayOf = (m) => m[1] + '-' + m[2].padStart(2, '0') + '-' + m[3].padStart(2, '0');
  const lineDay = (line) => {
    let cut = line;
    for (const word of ['주문번호', '(주문일)']) {
      const at = cut.indexOf(word);
      if (at >= 0) cut = cut.slice(0, at);
    }
    const order = /[0-9A-Za-z]{4,}\s*[ㆍ·]\s*\d{4}/.exec(cut);
    if (order) cut = cut.slice(0, order.index);
    const m = datePattern.exec(cut);
    return m ? dayOf(m) : '';
  };
  const longestDigits = (s) => Math.max(0, ...(s.match(/\d+/g) || []).map((d) => d.length));

  const ratingOf = (card) => {
    const svgs = Array.from(card.querySelectorAll('svg'));
    const sizedGold = svgs.filter((svg) => {
      const r = svg.getBoundingClientRect();
      return r.width >= 8 && r.width <= 28 && r.height >= 8 && r.height <= 28 && goldIcon(svg);
    }).length;
    if (sizedGold >= 1 && sizedGold <= 5) return sizedGold;
    const gold = svgs.filter(goldIcon).length;
    if (gold >= 1 && gold <= 5) return gold;
    for (const el of card.querySelectorAll('[aria-label], [title]')) {
      const m = /([1-5])\s*점/.exec(el.getAttribute('aria-label') || el.getAttribute('title') || '');
      if (m) return Number(m[1]);
    }
    return 0;
  };

  // A card's order number: after 주문번호 in its rendered text, or in its source text when the
  // number is hidden from view (the source text then holds a longer run of digits).
  const cardTexts = (card) => {
    const rendered = rawText(card);
    const content = String(card.textContent || '').replace(/\u00a0/g, ' ');
    return { rendered, hidden: longestDigits(content) > longestDigits(rendered), content };
  };
  const orderOf = (card) => {
    const t = cardTexts(card);
    let order = orderToken(squash(t.hidden ? t.content : t.rendered));
    if (!t.hidden) {
      const lines = t.rendered.split('\n').map(squash);
      for (let i = 0; i < lines.length; i++) {
        if (!lines[i].includes('주문번호') && !lines[i].includes('(주문일)')) continue;
        let token = orderToken(lines[i]);
        if (token === '' && lines[i].includes('주문번호')) token = orderToken(lines[i + 1] || '');
        if (token !== '') order = token;
      }
    }
    return order;
  };

  // Elements of the card that show a date and nothing else: the card's date line (the review's
  // day), never a date inside the customer's text.
  const wholeDate = /^(\d{4})\s*[.\-\/년]\s*(\d{1,2})\s*[.\-\/월]\s*(\d{1,2})\s*일?$/;
  const dateLabels = (card) => {
    const out = [];
    for (const el of card.querySelectorAll('*')) {
      if (el.childElementCount > 0 || !shown(el)) continue;
      const text = label(el);
      if (wholeDate.test(text) && !out.includes(text)) out.push(text);
    }
    return out;
  };

  // A card's lines: the author with the order count (김**3회 주문), stars, the date line, the
  // review text (one line or several), then the order details (주문메뉴, 주문번호, 수령방식). The
  // review text is every line between the author block and the order details; a line that
  // begins with a date or an order count stays text, unless the date is an element of its own.
  const readCard = (card) => {
    if (!card) return null;
    const { rendered } = cardTexts(card);
    const orderNo = orderOf(card);
    const dates = dateLabels(card);
    let day = '';
    const text = [];
    let author = '';
    let orderCount = '';
    let menu = '';
    let receive = '';
    let details = false;  // the order details have begun: the review text is over
    let menuNext = false;
    const lines = rendered.split('\n').map(squash);
    for (let i = 0; i < lines.length; i++) {
      let line = lines[i];
      // A range alone on its line (a period, opening hours) is no review text; "2~3인분" is.
      if (line === '' || replyLabels.includes(line) || line === '별점' || /^[\d.:\-\/\s]+~[\d.:\-\/\s]+$/.test(line)) continue;
      if (line === '수령방식' || line === '수령 방식') {
        details = true;
        continue;
      }
      if (line === '리뷰' || line === '리뷰 내용') continue;
      if (line === '메뉴' || line === '주문메뉴' || line === '주문 메뉴') {
        details = true;
        menuNext = true;
        continue;
      }
      if (details && (line === '배달' || line === '포장' || line === '픽업')) {
        receive = line;
        continue;
      }
      if (line.includes('주문번호') || line.includes('(주문일)')) {
        details = true;
        if (day === '') day = lineDay(line);
        continue;
      }
      const dated = dates.find((d) => line === d || line.startsWith(d + ' '));
      if (dated) {
        const m = datePattern.exec(dated);
        if (day === '' && m) day = dayOf(m);
        line = squash(line.slice(dated.length));
        if (line === '' || /^[월화수목금토일]요일$/.test(line)) continue;
      }
      if (menuNext) {
        menu = line;
        menuNext = false;
        continue;
      }
      if (details) continue;
      if (author === '' && text.length === 0) {
        const ordered = /^(.*?)\s*(\d+)\s*회\s*주문$/.exec(line);
        if (ordered) {
          author = ordered[1].trim();
          orderCount = ordered[2];
          continue;
        }
        if (line.length <= 16 && !dated) {
          author = line;
          continue;
        }
      }
      text.push(line);
    }

    const rating = ratingOf(card);
    if (orderNo === '' || rating < 1 || rating > 5) return null;
    return {
      orderReviewId: orderNo,
      comment: text.join('\n'),
      customerName: author,
      orderCount,
      rating,
      createdAt: day,
      menu,
      orderNo,
      receive,
      orderInfo: menu !== '' ? [{ dishName: menu }] : [],
      statusType: 'EXPOSE',
      replies: [],
      writableComment: true,
    };
  };

  // The review rows of the page (answered ones too; an owner's reply row names no order
  // number), each once.
  const reviewRows = () => {
    const found = [];
    const hits = document.evaluate('//text()[contains(., "주문번호")]', document.body, null,
      XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (let i = 0; i < hits.snapshotLength; i++) {
      const el = hits.snapshotItem(i).parentElement;
      if (!shown(el)) continue;
      const card = cardAround(el, '주문번호');
      if (card && !found.includes(card)) found.push(card);
    }
    return found;
  };

  const rows = [];
  const read = new Set();
  const skipped = {};
  let rowsSeen = 0;   // review rows on the pages read
  const shownOrders = new Set();  // order numbers of every review row seen
  const readPage = () => {
    let added = 0;
    for (const card of reviewRows()) {
      rowsSeen++;
      const order = orderOf(card);
      if (order !== '') shownOrders.add(order);
    }
    for (const button of commentButtons()) {
      if (rows.length >= cap) break;
      const row = readCard(cardAround(button, '주문번호'));
      if (!row) {
        skipped.unreadable = (skipped.unreadable || 0) + 1;
        continue;
      }
      if (read.has(row.orderNo)) {
        skipped.repeated = (skipped.repeated || 0) + 1;
        continue;
      }
      read.add(row.orderNo);
      rows.push(row);
      added++;
    }
    return added;
  };
  // Whether the page now shows a review row not seen before (a page of answered reviews only
  // turns as well as any).
  const newRowShown = () => reviewRows().some((card) => {
    const order = orderOf(card);
    return order !== '' && !shownOrders.has(order);
  });
  // The rows the site lists for the period: its total ("총 130건"), else what the pager
  // promises (every page of the largest number seen as full as the first).
  const listedRows = (ended, perPage) => {
    for (const el of document.querySelectorAll(controls)) {
      if (el.childElementCount > 0 || !shown(el)) continue;
      const m = /^(?:총|전체|리뷰)\s*([\d,]+)\s*(?:건|개)$/.exec(label(el));
      if (m) return Number(m[1].replace(/,/g, ''));
    }
    if (ended) return rowsSeen;
    const pages = Math.max(0, ...pageNumbers().map((p) => p.n));
    return Math.max(rowsSeen + 1, pages * perPage);
  };

  const failed = (error, extra) => stamp(Object.assign({ error, data: { content: [] } }, extra || {}));

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return failed('login');

    // 1. The review screen.
    const onScreen = () => location.pathname.includes('review');
    if (!onScreen()) {
      let clicked = false;
      for (let i = 0; i < 40 && !onScreen(); i++) {
        clearPopups();
        const links = Array.from(document.querySelectorAll('a, button, [role="button"]')).filter(
          (el) => shown(el) && label(el) === '리뷰');
        const link = links.find((el) => String(el.getAttribute('href') || '').includes('review')) || links[0];
        if (link) {
          link.click();
          clicked = true;
        }
        await sleep(300);
      }
      if (!clicked || !onScreen()) return failed('no-screen');
    }

    // 2. The period controls.
    let controlsShown = false;
    for (let i = 0; i < 60; i++) {
      clearPopups();
      if (labelled('조회').length > 0 && (labelled('6개월').length > 0 || labelled('오늘').length > 0)) {
        controlsShown = true;
        break;
      }
      await sleep(250);
    }
    if (!controlsShown) return failed('no-period');

    // 3. Six months, then the query.
    if (!(await openPeriods())) return failed('no-six');
    await clickSix();
    for (let i = 0; i < 15 && periodDays() < 0; i++) await tick(200);

    let found = 0;
    for (let i = 0; i < 3 && found === 0; i++) {
      await arm('조회');
      for (let look = 0; look < 40; look++) {
        found = orderRows() + commentButtons().length;
        if (found > 0) break;
        await tick(200);
      }
    }
    if (found === 0) return failed('no-list', { period: periodDays() });

    // 4. A six-month click that did not take leaves the period at today: fix it twice at most.
    for (let i = 0; i < 2 && !periodSettled(); i++) {
      if (!(await clickSix())) break;
      await arm('조회');
      for (let look = 0; look < 40 && !periodSettled(); look++) await tick(200);
    }
    if (!periodSettled()) return failed('short-range', { period: periodDays() });

    // 5. Let the page numbers settle.
    if (!(await watchPager())) {
      await arm('조회');
      await watchPager();
    }

    // 6. Read the first page, then page on by trusted clicks: the next number while the pager
    // shows it, else "다음", until neither leads on. A page that does not turn after a second
    // click ends the reading early.
    const perPage = Math.max(1, reviewRows().length);
    readPage();
    let page = currentPage() || 1;
    let pages = 1;
    let ended = false;
    while (rows.length < cap && pages < maxPage) {
      const byNumber = pageButton(page + 1) !== null;
      if (!byNumber && nextButton() === null) {
        ended = true;
        break;
      }
      const target = () => (byNumber ? pageButton(page + 1) : nextButton());
      // Two clicks at most; a pop-up that arrived over the button and was closed while the
      // page did not turn gives the click back at once (twice at most).
      let turned = false;
      let given = 0;
      for (let attempt = 0; attempt < 2 && !turned; attempt++) {
        const el = target();
        if (!el) break;
        el.scrollIntoView({ block: 'center' });
        await tick(300);
        await armPoint(target);
        for (let look = 0; look < 30 && !turned; look++) {
          await sleep(200);
          turned = newRowShown();
          if (!turned && popupLikely() && clearPopups() === 'closed' && given < 2) {
            given++;
            attempt--;
            break;
          }
        }
      }
      if (!turned) break;
      readPage();
      pages++;
      page = currentPage() || page + 1;
    }

    const listed = listedRows(ended, perPage);
    // Comment buttons on the pages and not one card made sense: the screen is not what this
    // script knows.
    if (rows.length === 0 && (skipped.unreadable || 0) > 0)
      return failed('unreadable', { rows: rowsSeen, listed, skipped });
    return stamp({
      data: { content: rows },
      rows: rowsSeen,
      listed,
      cards: rows.length,
      pages,
      ended,
      period: periodDays(),
      skipped,
    });
  } catch (e) {
    return failed('read', { detail: String((e && e.message) || e) });
  }
})()
