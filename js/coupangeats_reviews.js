// Reads the shop's unanswered Coupang Eats reviews from the store-owner site's review screen
// (its steps in coupangeats_steps.js, shared with the reply script): opens the screen (of the
// store "@shop@" when one is given, else as it opens: the login's one store), sets the period to
// six months and queries, lets the pager settle, then
// pages through every result page (the numbers shown, then "다음" until it hides on the last
// page) and reads every card that offers "사장님 댓글 등록하기". The period list, the query button
// and the page buttons take only trusted clicks, which the agent makes when
// window.__vantoCoupangQuery is raised (what to click in __vantoCoupangQueryLabel, a point in
// __vantoCoupangQueryX/Y); pop-ups are cleared before each and after every wait, and a click
// that did not take is made once more. Resolves to the JSON text
//   {"data":{"content":[…]}, "rows":n, "listed":N, "pages":…, "popup":…, …}
// where rows counts the review rows on the pages read (answered ones too, a row that a later
// page shows again once more, as the site's total counts it) and listed the rows the site lists
// for the period (fewer rows than listed: the pages ended early), or
// {"error":…, "data":{"content":[]}, …} with error "login", "no-screen", "no-period", "no-six",
// "no-list", "short-range", "no-shop" (the store's screen did not open), "unreadable" or "read".
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@coupangStore@" and the store into "@shop@" when it hands the
// script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include coupangeats_steps.js@*/

  const loginPage = ("@coupangStore@" + '/merchant/login').toLowerCase();
  const store = "@shop@";
  const cap = 4000;  // reviews read at most

  // ---- reading one card ---------------------------------------------------------------------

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

  const rows = [];
  const read = new Set();
  const skipped = {};
  // Reads every comment button of the page as a card; a row read before is skipped.
  const readPage = () => {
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
    }
  };

  const failed = (error, extra) => stamp(Object.assign({ error, data: { content: [] } }, extra || {}));

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return failed('login');

    if (!(await coupangOpenScreen(store))) return failed('no-screen');
    if (store && !(await coupangChooseStore(store))) return failed('no-shop');
    const why = await coupangQuerySixMonths();
    if (why !== '') return failed(why, { period: periodDays() });

    // Every page of the period, each read as it comes.
    const walk = await coupangWalkPages(() => {
      readPage();
      return rows.length >= cap;
    });
    const listed = coupangListed(walk);
    // Comment buttons on the pages and not one card made sense: the screen is not what this
    // script knows.
    if (rows.length === 0 && (skipped.unreadable || 0) > 0)
      return failed('unreadable', { rows: walk.rows, listed, skipped });
    return stamp({
      data: { content: rows },
      rows: walk.rows,
      listed,
      cards: rows.length,
      repeated: walk.repeated,
      pages: walk.pages,
      ended: walk.ended,
      period: periodDays(),
      skipped,
    });
  } catch (e) {
    return failed('read', { detail: String((e && e.message) || e) });
  }
})()
