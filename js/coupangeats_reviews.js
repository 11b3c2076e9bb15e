// Reads the shop's unanswered Coupang Eats reviews from the store-owner site's review screen:
// opens the screen, sets the period to six months and queries, lets the pager settle, then
// pages through the results and reads every card that offers "사장님 댓글 등록하기". The period
// list, the query button and the page numbers take only trusted clicks, which the agent makes
// when window.__vantoCoupangQuery is raised (what to click in __vantoCoupangQueryLabel, a point
// in __vantoCoupangQueryX/Y). Resolves to the JSON text {"data":{"content":[…]}, "popup":…, …}
// or {"error":…, "data":{"content":[]}, …} with error "login", "no-screen", "no-period",
// "no-six", "no-list", "short-range" or "read".
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@coupangStore@" when it hands the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/

  const loginPage = ("@coupangStore@" + '/merchant/login').toLowerCase();
  const buttonLabel = '사장님 댓글 등록하기';
  const sixMinDays = 150;
  const lastPage = 40;

  const controls = 'a, button, [role="button"], span, div, li';
  const labelled = (want) => Array.from(document.querySelectorAll(controls)).filter((el) => shown(el) && label(el) === want);
  const replyButtons = () => labelled(buttonLabel);
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };

  // ---- trusted clicks -----------------------------------------------------------------------

  // Asks the agent for a trusted click and waits up to 40 × 200 ms for it; true when it came.
  const arm = async (what) => {
    window.__vantoCoupangQueryLabel = what;
    window.__vantoCoupangQuery = 1;
    for (let look = 0; look < 40; look++) {
      await sleep(200);
      if (!window.__vantoCoupangQuery) return true;
    }
    window.__vantoCoupangQuery = 0;
    return false;
  };
  const armPoint = (point) => {
    window.__vantoCoupangQueryX = point.x;
    window.__vantoCoupangQueryY = point.y;
    return arm('point');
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
      for (let look = 0; look < 15 && labelled('6개월').length === 0; look++) await sleep(200);
    }
    return labelled('6개월').length > 0;
  };

  const clickSix = async () => {
    if (labelled('6개월').length === 0 && !(await openPeriods())) return false;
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
    if (!chosen) chosen = options[0];
    await armPoint(centre(chosen));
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

  const toAscii = (s) => s.replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xff10 + 48));
  const pageNumbers = () => {
    const found = [];
    for (const el of document.querySelectorAll('button, [role="button"], a, li, span, div')) {
      if (!shown(el)) continue;
      const text = toAscii(label(el)).replace(/\s+/g, '');
      if (!/^[1-9]\d?$/.test(text) || Number(text) > lastPage) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 4 || r.width > 180 || r.height < 4 || r.height > 96) continue;
      found.push({ el, n: Number(text), top: r.top });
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
      await sleep(200);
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

  const readCard = (button) => {
    if (!shown(button) || label(button) !== buttonLabel) return null;
    let card = null;
    let el = button;
    for (let step = 0; el && step < 12; step++, el = el.parentElement) {
      const text = rawText(el);
      if (count(text, '주문번호') === 1 && text.includes(buttonLabel)) card = el;
    }
    if (!card) return null;

    // An order number hidden from the rendered text is still in the text content. The text
    // content runs the card's lines together, so the lines are always the rendered ones.
    const rendered = rawText(card);
    const content = String(card.textContent || '').replace(/\u00a0/g, ' ');
    const hidden = longestDigits(content) > longestDigits(rendered);

    let orderNo = orderToken(squash(hidden ? content : rendered));
    let day = '';
    let comment = '';
    let author = '';
    let orderCount = '';
    let menu = '';
    let receive = '';
    let textOver = false;
    let menuNext = false;
    const lines = rendered.split('\n').map(squash);
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      // A range ("09:00 ~ 21:00", a period) is no review text; a customer's "맛있어요~" is.
      if (line === '' || line === buttonLabel || line === '별점' || /\d\s*~\s*\d/.test(line)) continue;
      if (line === '수령방식' || line === '수령 방식') {
        textOver = true;
        continue;
      }
      if (line === '리뷰' || line === '리뷰 내용') continue;
      if (line === '메뉴' || line === '주문메뉴' || line === '주문 메뉴') {
        menuNext = true;
        continue;
      }
      if (line === '배달' || line === '포장' || line === '픽업') {
        receive = line;
        continue;
      }
      if (line.includes('주문번호') || line.includes('(주문일)')) {
        let token = orderToken(line);
        if (token === '' && line.includes('주문번호')) token = orderToken(lines[i + 1] || '');
        if (token !== '' && !hidden) orderNo = token;
        if (day === '') day = lineDay(line);
        continue;
      }
      const date = datePattern.exec(line);
      if (date) {
        if (day === '') day = dayOf(date);
        const rest = squash(line.slice(0, date.index) + ' ' + line.slice(date.index + date[0].length));
        if (rest !== '' && !/^[월화수목금토일]요일$/.test(rest)) comment = rest;
        continue;
      }
      if (menuNext) {
        menu = line;
        menuNext = false;
        continue;
      }
      if (author === '') {
        const ordered = /^(.*?)\s*(\d+)\s*회\s*주문$/.exec(line);
        if (ordered) {
          author = ordered[1].trim();
          orderCount = ordered[2];
          continue;
        }
        if (line.length <= 16) {
          author = line;
          continue;
        }
      }
      if (comment === '' && !textOver) comment = line;
    }

    const rating = ratingOf(card);
    if (orderNo === '' || rating < 1 || rating > 5) return null;
    return {
      orderReviewId: orderNo,
      comment,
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

  const rows = [];
  const read = new Set();
  const skipped = {};
  const readPage = () => {
    let added = 0;
    for (const button of replyButtons()) {
      const row = readCard(button);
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
  // Whether a button on the page reads as a row not read before.
  const newRowShown = () => replyButtons().some((b) => {
    const row = readCard(b);
    return row !== null && !read.has(row.orderNo);
  });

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
    for (let i = 0; i < 15 && periodDays() < 0; i++) await sleep(200);

    let found = 0;
    for (let i = 0; i < 3 && found === 0; i++) {
      await arm('조회');
      for (let look = 0; look < 40; look++) {
        found = orderRows() + replyButtons().length;
        if (found > 0) break;
        await sleep(200);
      }
    }
    if (found === 0) return failed('no-list', { period: periodDays() });

    // 4. A six-month click that did not take leaves the period at today: fix it twice at most.
    for (let i = 0; i < 2 && !periodSettled(); i++) {
      if (!(await clickSix())) break;
      await arm('조회');
      for (let look = 0; look < 40 && !periodSettled(); look++) await sleep(200);
    }
    if (!periodSettled()) return failed('short-range', { period: periodDays() });

    // 5. Let the page numbers settle.
    if (!(await watchPager())) {
      await arm('조회');
      await watchPager();
    }

    // 6. Read the first page, then page on by trusted clicks.
    readPage();
    let pages = 1;
    for (let n = 2; n <= lastPage; n++) {
      let button = pageButton(n);
      if (!button) break;
      let turned = false;
      for (let attempt = 0; attempt < 2 && !turned; attempt++) {
        if (attempt > 0) {
          button = pageButton(n);
          if (!button) break;
        }
        button.scrollIntoView({ block: 'center' });
        await sleep(300);
        await armPoint(centre(button));
        for (let look = 0; look < 30 && !turned; look++) {
          await sleep(200);
          turned = newRowShown();
        }
      }
      if (!turned) break;
      if (readPage() === 0) break;
      pages = n;
    }

    return stamp({
      data: { content: rows },
      rows: rows.length,
      buttons: replyButtons().length,
      pages,
      period: periodDays(),
      skipped,
    });
  } catch (e) {
    return failed('read', { detail: String((e && e.message) || e) });
  }
})()
