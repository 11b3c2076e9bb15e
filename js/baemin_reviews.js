// Reads the shop's unanswered Baemin reviews from the owner self-service site's review screen:
// opens the screen through "리뷰관리" (baemin_steps.js, shared with the reply script), the shop
// "@shop@" chosen on it when one is given (else the screen as it opens: the login's one shop), selects the 미답변(N) tab with a trusted click that the agent
// makes when window.__vantoBaeminTab is raised, then reads the list to its end, whichever way it
// grows (scrolled in its own container, virtualised so that cards leave the page as they scroll
// out, or through its "더보기" button), reading each card that offers the owner's comment button.
// Resolves to the JSON text
//   {"reviews":[…], "tab":N, "selected":bool, "attempts":1..3, "rows":n, "listed":N, "popup":…}
// where rows is the number of cards read (a review the list shows in a second place once more,
// as the tab counts it) and listed the tab's count (fewer rows than listed: the list ended
// early), or {"error":…, "reviews":[]} ("login", "no-list", "no-shop" (the screen does not offer
// the shop), "unreadable" or the text of an exception).
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@baeminLogin@" and the shop number into "@shop@" when it hands
// the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include baemin_steps.js@*/

  const loginPage = ("@baeminLogin@" + '/login').toLowerCase();
  const shop = "@shop@";
  const pause = 3000;
  const cap = 4000;  // reviews read at most

  const findTab = baeminUnansweredTab;
  const tabSelected = (tab) => !!tab && tab.getAttribute('aria-selected') === 'true';
  const tabCount = (tab) => {
    const m = tab ? /\((\d+)\)/.exec(label(tab)) : null;
    return m ? Number(m[1]) : 0;
  };
  const screenReady = () =>
    baeminOnReviews() && String(document.body ? document.body.innerText : '').includes('최근 6개월') && findTab() !== null;

  // ---- selecting the unanswered tab ---------------------------------------------------------

  // The tab takes only a trusted click, which the agent makes while __vantoBaeminTab is raised;
  // pop-ups are cleared before it, and a click that a late pop-up caught is asked for once more.
  const selectTab = async () => {
    if (tabSelected(findTab())) return true;
    await sleep(pause);
    for (let ask = 0; ask < 2; ask++) {
      clearPopups();
      if (tabSelected(findTab())) return true;
      if (!window.__vantoBaeminTab) window.__vantoBaeminTab = 1;
      await sleep(pause);
      clearPopups();
      if (tabSelected(findTab())) return true;
    }
    return false;
  };

  // ---- reading one card ---------------------------------------------------------------------

  const inRange = (n) => n >= 1 && n <= 5;

  const ratingOf = (card, text) => {
    let gold = 0;
    for (const svg of card.querySelectorAll('svg')) {
      const r = svg.getBoundingClientRect();
      if (r.width < 12 || r.width > 22 || r.height < 12 || r.height > 22) continue;
      if (goldIcon(svg)) gold++;
    }
    if (inRange(gold)) return gold;

    for (const el of card.querySelectorAll('[aria-label], [title]')) {
      const words = el.getAttribute('aria-label') || el.getAttribute('title') || '';
      const m = /([1-5])\s*점/.exec(words);
      if (m) return Number(m[1]);
    }

    const named = /별점\s*([1-5])/.exec(text);
    if (named) return Number(named[1]);

    const at = text.indexOf('리뷰번호');
    const head = at >= 0 ? text.slice(0, at) : text;
    const marks = (head.match(/[★⭐]/gu) || []).length;
    if (inRange(marks)) return marks;

    // Images stand in rendered text as U+FFFC; star images follow the date line.
    const before = at >= 0 ? text.slice(0, at) : '';
    const dates = Array.from(before.matchAll(/\d{4}년\s*\d{1,2}월\s*\d{1,2}일/g));
    const tail = dates.length > 0 ? before.slice(dates[dates.length - 1].index + dates[dates.length - 1][0].length) : before;
    const images = (tail.match(/\uFFFC/g) || []).length;
    if (inRange(images)) return images;
    return 0;
  };

  const datePattern = /^\d{4}년\s*\d{1,2}월\s*\d{1,2}일/;
  // The lines between the review number and the text: the customer's order count
  // (as shown: "3회 주문 고객", "(최근 6개월 누적 주문)", on one line or two), never more.
  const orderLine = (line) => line !== '' && /^(\d+회\s*주문(\s*고객)?)?\s*(\(?최근 6개월 누적 주문\)?)?$/.test(line);

  // A card's lines, top to bottom: delivery badge, nickname, date (and stars), 리뷰번호, order
  // count, the review text (one line or several), 주문메뉴 and the menus, 배달리뷰, 좋아요, the
  // comment button. Whatever follows the review number until 주문메뉴 is the customer's text,
  // a line that begins with a date or an order count included; the date is the one line above.
  const readCard = (card) => {
    if (!card) return null;
    const text = rawText(card);
    const number = baeminReviewNumber(text);
    if (number === '') return null;

    let phase = 'head';
    let author = '';
    let date = '';
    const lines = [];
    const menus = [];
    for (const raw of text.split('\n')) {
      const line = squash(raw);
      if (line === '') continue;
      if (replyLabels.includes(line)) break;
      if (line.includes('파트너님에게만 보이는')) continue;
      if (phase === 'head') {
        if (line.startsWith('리뷰번호')) phase = 'afterid';
        else if (datePattern.test(line)) date = line;
        else if (author === '' && line.length <= 16 && !['알뜰배달', '가게배달', '한집배달', '좋아요'].includes(line) &&
                 !orderLine(line)) author = line;
        continue;
      }
      if (line === '주문메뉴' && phase !== 'tail') {
        phase = 'menu';
        continue;
      }
      if (line === '배달리뷰' || line === '차단') {
        phase = 'tail';
        continue;
      }
      if (phase === 'afterid') {
        if (lines.length === 0 && orderLine(line)) continue;
        lines.push(line);
      } else if (phase === 'menu') {
        menus.push({ name: line });
      }
    }

    return {
      id: number,
      contents: lines.join('\n'),
      memberNickname: author,
      rating: ratingOf(card, text),
      writableComment: true,
      blockMessage: '',
      displayType: text.includes('파트너님에게만') ? 'CEO_ONLY' : 'ALL',
      createdAt: date,
      menus,
    };
  };

  // ---- reading the list ---------------------------------------------------------------------

  // Reviews by number, in the order first read: a virtualised list unmounts the cards that
  // scroll out of view, so every mounted card that offers the comment button is read as it
  // comes and remembered. A card element whose source text is as it was when last read is not
  // read again.
  // A review the list shows in a second place of its own (a virtualised list's data-index: the
  // pages of the list shift by one when a review arrives between two loads) is read once and
  // counted as a row again, as the tab's count counts it.
  const reviews = [];
  const seen = new Set();
  const readAs = new WeakMap();
  const places = new Map();  // review number -> the list places it was seen in
  let repeated = 0;
  const collect = (cards) => {
    for (const card of cards) {
      if (reviews.length >= cap) break;
      const source = card.textContent;
      if (readAs.get(card) === source) continue;
      if (!replyButtons(card).some(shown)) continue;
      const row = readCard(card);
      if (!row) continue;
      readAs.set(card, source);
      const wrapper = card.closest('[data-index]');
      const place = wrapper ? wrapper.getAttribute('data-index') : '';
      if (!places.has(row.id)) places.set(row.id, new Set([place]));
      else if (place !== '' && !places.get(row.id).has(place)) {
        places.get(row.id).add(place);
        repeated++;
      }
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      reviews.push(row);
    }
  };

  // Reads while the list grows, until the rows read reach the tab's count, or the cap, or the
  // list ends (baeminWalkList).
  const readList = async () => {
    const expected = tabCount(findTab());
    await baeminWalkList((cards) => {
      collect(cards);
      return reviews.length >= cap || (expected > 0 && reviews.length >= expected);
    }, false);
    if (baeminOnReviews()) collect(baeminCards());
  };

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return stamp({ error: 'login', reviews: [] });
    for (let attempt = 1; attempt <= 3; attempt++) {
      // One of several shops: on to it as soon as the screen of the one before is up.
      if (!(await baeminOpenScreen(screenReady, { shop, quick: shop !== '' }))) {
        const select = baeminShopSelect();
        if (shop && baeminOnReviews() && select && !baeminShopChoices().some((s) => s.id === shop))
          return stamp({ error: 'no-shop', reviews: [], attempts: attempt });
        // A screen whose list failed to load offers to try again, as the owner would.
        const again = Array.from(document.querySelectorAll('button')).find((el) => shown(el) && label(el) === '다시 시도');
        if (again && attempt < 3) {
          again.click();
          await sleep(1500);
        }
        continue;
      }
      if (!(await selectTab())) continue;
      await readList();
      const tab = findTab();
      const listed = tabCount(tab);
      // Comment buttons or a count to read, and not one card made sense: the screen is not
      // what this script knows.
      if (reviews.length === 0 && (listed > 0 || replyButtons().some(shown)))
        return stamp({ error: 'unreadable', reviews: [], tab: listed, attempts: attempt });
      return stamp({ reviews, tab: listed, selected: tabSelected(tab), attempts: attempt, rows: reviews.length + repeated,
        listed, repeated });
    }
    return stamp({ error: 'no-list', reviews: [], attempts: 3 });
  } catch (e) {
    return stamp({ error: String((e && e.message) || e), reviews: [] });
  }
})()
