// Reads the shop's unanswered Baemin reviews from the owner self-service site's review screen:
// opens the screen through "리뷰관리", selects the 미답변(N) tab with a trusted click that the agent
// makes when window.__vantoBaeminTab is raised, then reads the list to its end, whichever way it
// grows (scrolled in its own container, virtualised so that cards leave the page as they scroll
// out, or through its "더보기" button), reading each card that offers the owner's comment button.
// Resolves to the JSON text
//   {"reviews":[…], "tab":N, "selected":bool, "attempts":1..3, "rows":n, "listed":N, "popup":…}
// where rows is the number of cards read and listed the tab's count (fewer rows than listed: the
// list ended early), or {"error":…, "reviews":[]} ("login", "no-list", "unreadable" or the text
// of an exception).
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@baeminLogin@" when it hands the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/

  const loginPage = ("@baeminLogin@" + '/login').toLowerCase();
  const pause = 3000;
  const cap = 4000;     // reviews read at most
  const idleSteps = 3;  // steps in a row that bring nothing new end the list

  const sized = (el, min) => {
    const r = el.getBoundingClientRect();
    return r.width >= min && r.height >= min;
  };
  const viewHeight = () => window.innerHeight || 800;

  // The unanswered tab: the shown 미답변(N) with the shortest label, the first on ties.
  const findTab = () => {
    let best = null;
    let bestLength = 0;
    for (const el of document.querySelectorAll('button, [role="tab"]')) {
      if (!shown(el)) continue;
      const text = label(el);
      if (!/^미답변\(\d+\)$/.test(text)) continue;
      if (best === null || text.length < bestLength) {
        best = el;
        bestLength = text.length;
      }
    }
    return best;
  };
  const tabSelected = (tab) => !!tab && tab.getAttribute('aria-selected') === 'true';
  const tabCount = (tab) => {
    const m = tab ? /\((\d+)\)/.exec(label(tab)) : null;
    return m ? Number(m[1]) : 0;
  };
  const screenReady = () =>
    location.pathname.includes('/reviews') &&
    String(document.body ? document.body.innerText : '').includes('최근 6개월') &&
    findTab() !== null;

  const scrollBy = (scroller, dy) => {
    if (scroller === window) window.scrollBy(0, dy);
    else scroller.scrollTop += dy;
  };

  // ---- opening the review screen ----------------------------------------------------------

  const openScreen = async () => {
    if (location.pathname.includes('/reviews')) {
      await sleep(pause);
      clearPopups();
      return screenReady();
    }
    await sleep(pause);
    clearPopups();
    for (let look = 0; look < 8; look++) {
      if (screenReady()) return true;
      const links = Array.from(document.querySelectorAll('a, button')).filter(
        (el) => shown(el) && label(el) === '리뷰관리');
      const first = [];
      const second = [];
      const rest = [];
      for (const el of links) {
        if (!sized(el, 2)) rest.push(el);
        else if (String(el.getAttribute('href') || '').includes('/reviews')) first.push(el);
        else second.push(el);
      }
      const candidate = first.concat(second, rest)[0];
      if (!candidate) return false;
      const top = candidate.getBoundingClientRect().top;
      if (top >= viewHeight()) {
        scrollBy(scrollerOf(candidate), 240);
        if (top - candidate.getBoundingClientRect().top <= 1) return false;
        await sleep(pause);
        clearPopups();
        continue;
      }
      candidate.click();
      await sleep(pause);
      clearPopups();
      return screenReady();
    }
    return screenReady();
  };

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

  // The cards mounted now, top to bottom: one per comment button.
  const mountedCards = () => {
    const cards = [];
    for (const button of replyButtons()) {
      if (!shown(button)) continue;
      const card = cardAround(button, '리뷰번호');
      if (card && !cards.includes(card)) cards.push(card);
    }
    return cards;
  };

  // Reviews by number, in the order first read: a virtualised list unmounts the cards that
  // scroll out of view, so every mounted card is read as it comes and remembered. A card
  // element whose source text is as it was when last read is not read again.
  const reviews = [];
  const seen = new Set();
  const readAs = new WeakMap();
  const collect = () => {
    const cards = mountedCards();
    for (const card of cards) {
      if (reviews.length >= cap) break;
      const source = card.textContent;
      if (readAs.get(card) === source) continue;
      const row = readCard(card);
      if (!row) continue;
      readAs.set(card, source);
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      reviews.push(row);
    }
    return cards;
  };

  // A loading indicator in view: a progress role, a busy list, a spinner.
  const loading = () => {
    for (const el of document.querySelectorAll('[role="progressbar"], [aria-busy="true"], [class*="pinner"], ' +
        '[class*="oading"]')) {
      if (shown(el)) return true;
    }
    for (const el of document.querySelectorAll('div, span, p')) {
      if (el.childElementCount === 0 && /^(불러오는 중|로딩 ?중)/.test(squash(el.textContent)) && shown(el)) return true;
    }
    return false;
  };

  // The list's own "더보기" under its last card. Never a link that leads elsewhere, and never the
  // one of the help block at the foot of the page (자주 묻는 질문), which leaves the screen.
  const helpWords = /자주\s*묻는|FAQ|도움말|Q&A|고객센터|궁금/i;
  const listMore = (cards) => {
    if (cards.length === 0) return null;
    const lastTop = cards[cards.length - 1].getBoundingClientRect().top;
    let best = null;
    let bestTop = Infinity;
    for (const el of document.querySelectorAll('button, [role="button"], a')) {
      if (!shown(el) || label(el) !== '더보기') continue;
      if (el.tagName === 'A' && !/^(#|javascript:|$)/i.test(String(el.getAttribute('href') || '').trim())) continue;
      let help = false;
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        if (cards.some((c) => p.contains(c))) break;
        if (helpWords.test(rawText(p))) {
          help = true;
          break;
        }
      }
      if (help) continue;
      const top = el.getBoundingClientRect().top;
      if (top >= lastTop && top < bestTop) {
        best = el;
        bestTop = top;
      }
    }
    return best;
  };

  // One step on: the list's "더보기" pressed, else its scroll container moved on by most of a
  // view, so that every card of a virtualised list passes through the view. Says which.
  const stepOn = (cards) => {
    const more = listMore(cards);
    if (more) {
      more.scrollIntoView({ block: 'center' });
      more.click();
      return 'pressed';
    }
    const anchor = cards.length > 0 ? cards[cards.length - 1] : findTab();
    if (!anchor) return '';
    const scroller = scrollerOf(anchor);
    const view = scroller === window || scroller === document.scrollingElement ? viewHeight() : scroller.clientHeight;
    const at = () => (scroller === window ? window.scrollY : scroller.scrollTop);
    const before = at();
    scrollBy(scroller, Math.max(160, Math.floor(view * 0.7)));
    return at() !== before ? 'scrolled' : '';
  };

  // Reads while the list grows, until the rows read reach the tab's count, or the cap, or the
  // list stops growing: steps that could not scroll on, or whose press brought nothing, three
  // times in a row while nothing was loading (a "더보기" stays pressable after the end), or
  // twelve scrolls in a row that brought no new card.
  const readList = async () => {
    const expected = tabCount(findTab());
    let still = 0;
    let drift = 0;
    let cards = collect();
    while (reviews.length < cap && !(expected > 0 && reviews.length >= expected) && still < 3 && drift < 12) {
      if (!location.pathname.includes('/reviews')) break;
      clearPopups();
      const before = reviews.length;
      const step = stepOn(cards);
      let busy = false;
      for (let look = 0; look < 50; look++) {
        await sleep(look < 3 ? 100 : 200);
        if (popupLikely()) clearPopups();
        cards = collect();
        busy = loading();
        if (reviews.length > before) break;
        if (!busy && look >= (step === '' ? 1 : 4)) break;
      }
      if (reviews.length > before) {
        still = 0;
        drift = 0;
      } else if (step === 'scrolled') {
        drift++;
      } else if (!busy) {
        still++;
      }
    }
    // A step that left the screen (a link under the list) is taken back.
    if (!location.pathname.includes('/reviews')) history.back();
    else collect();
  };

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return stamp({ error: 'login', reviews: [] });
    for (let attempt = 1; attempt <= 3; attempt++) {
      if (!(await openScreen())) continue;
      if (!(await selectTab())) continue;
      await readList();
      const tab = findTab();
      const listed = tabCount(tab);
      // Comment buttons or a count to read, and not one card made sense: the screen is not
      // what this script knows.
      if (reviews.length === 0 && (listed > 0 || replyButtons().some(shown)))
        return stamp({ error: 'unreadable', reviews: [], tab: listed, attempts: attempt });
      return stamp({ reviews, tab: listed, selected: tabSelected(tab), attempts: attempt, rows: reviews.length,
        listed });
    }
    return stamp({ error: 'no-list', reviews: [], attempts: 3 });
  } catch (e) {
    return stamp({ error: String((e && e.message) || e), reviews: [] });
  }
})()
