// Reads the shop's unanswered Baemin reviews from the owner self-service site's review screen:
// opens the screen through "리뷰관리", selects the 미답변(N) tab with a trusted click that the agent
// makes when window.__vantoBaeminTab is raised, scrolls the lazily loading list on and reads each
// card that offers "사장님 댓글 등록하기". Resolves to the JSON text
//   {"reviews":[…], "tab":N, "selected":bool, "attempts":1..3, "popup":…}
// or {"error":…, "reviews":[]} ("login", "no-list" or the text of an exception).
// The include comments are replaced by those files when the script is built in; the agent puts
// the configured origin into "@baeminLogin@" when it hands the script out.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/

  const loginPage = ("@baeminLogin@" + '/login').toLowerCase();
  const buttonLabel = '사장님 댓글 등록하기';
  const pause = 3000;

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

  const replyButtons = () =>
    Array.from(document.querySelectorAll('button, [role="button"], a')).filter((el) => label(el) === buttonLabel);
  const shownButtons = () => replyButtons().filter(shown);

  // The element that scrolls `el`: the nearest ancestor whose content is more than 24 px taller
  // than its box, else the document's scrolling element when it is so, else the window.
  const scrollerOf = (el) => {
    for (let p = el ? el.parentElement : null; p; p = p.parentElement) {
      if (p.scrollHeight - p.clientHeight > 24) return p;
    }
    const doc = document.scrollingElement;
    if (doc && doc.scrollHeight - doc.clientHeight > 24) return doc;
    return window;
  };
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

  const selectTab = async () => {
    if (tabSelected(findTab())) return true;
    await sleep(pause);
    clearPopups();
    if (!window.__vantoBaeminTab) window.__vantoBaeminTab = 1;
    await sleep(pause);
    clearPopups();
    return tabSelected(findTab());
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

  const readCard = (button) => {
    if (!shown(button)) return null;
    let card = null;
    let el = button;
    for (let step = 0; el && step < 14; step++, el = el.parentElement) {
      const text = rawText(el);
      const marks = count(text, '리뷰번호');
      if (marks > 1) break;
      if (marks === 1 && text.includes(buttonLabel)) card = el;
    }
    if (!card) return null;
    const text = rawText(card);
    const number = /리뷰번호\s*(\d{8,})/.exec(text);
    if (!number) return null;

    let phase = 'head';
    let author = '';
    let date = '';
    const lines = [];
    const menus = [];
    for (const raw of text.split('\n')) {
      const line = squash(raw);
      if (line === '') continue;
      if (line === buttonLabel) break;
      if (line.startsWith('리뷰번호')) {
        phase = 'afterid';
        continue;
      }
      if (line === '주문메뉴') {
        phase = 'menu';
        continue;
      }
      if (line === '배달리뷰' || line === '차단') {
        phase = 'tail';
        continue;
      }
      // "좋아요" is the card's like button, unless a customer wrote just that.
      if (['알뜰배달', '가게배달', '한집배달'].includes(line) || (line === '좋아요' && phase !== 'afterid') ||
          line.includes('최근 6개월 누적 주문') || /^\d+회 주문/.test(line)) continue;
      if (/^\d{4}년\s*\d{1,2}월\s*\d{1,2}일/.test(line)) {
        date = line;
        continue;
      }
      if (line.includes('파트너님에게만')) continue;
      if (phase === 'head') {
        if (author === '' && line.length <= 16) author = line;
        continue;
      }
      if (phase === 'menu') menus.push({ name: line });
      else if (phase === 'afterid') lines.push(line);
    }

    return {
      id: number[1],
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

  const reviews = [];
  const seen = new Set();
  const collect = () => {
    for (const button of replyButtons()) {
      const row = readCard(button);
      if (!row || seen.has(row.id)) continue;
      seen.add(row.id);
      reviews.push(row);
    }
  };

  // Scrolls the list's container on so that the next cards load. Gives the container when the
  // list moved, else null.
  const nudge = () => {
    let anchor = shownButtons().pop() || null;
    if (!anchor) {
      let lowest = -Infinity;
      for (const el of document.querySelectorAll('div, li, article, section')) {
        if (!shown(el) || !sized(el, 20) || count(rawText(el), '리뷰번호') !== 1) continue;
        const bottom = el.getBoundingClientRect().bottom;
        if (bottom > lowest) {
          lowest = bottom;
          anchor = el;
        }
      }
    }
    if (!anchor) anchor = findTab();
    if (!anchor) return null;
    const scroller = scrollerOf(anchor);
    // The document's own scroller ends where the view ends, like the window.
    let limit = viewHeight();
    if (scroller !== window && scroller !== document.scrollingElement) {
      const box = scroller.getBoundingClientRect();
      if (box.height >= 2) limit = box.bottom;
    }
    const before = anchor.getBoundingClientRect().bottom;
    if (before < limit - 48) return null;
    const distance = Math.min(280, Math.max(160, before - limit + 120));
    scrollBy(scroller, distance);
    return before - anchor.getBoundingClientRect().bottom > 1 ? scroller : null;
  };

  const readList = async () => {
    const expected = tabCount(findTab());
    let stable = 0;
    let last = -1;
    for (let step = 0; step < 16; step++) {
      collect();
      const buttons = shownButtons().length;
      stable = buttons === last ? stable + 1 : 0;
      last = buttons;
      if (expected > 0 && seen.size >= expected) break;
      if (expected === 0 && stable >= 2) break;
      const scroller = nudge();
      if (!scroller) break;
      await sleep(pause);
      if (shownButtons().length < buttons) {
        scrollBy(scroller, -280);
        break;
      }
    }
    collect();
  };

  try {
    if (String(location.href).toLowerCase().includes(loginPage)) return stamp({ error: 'login', reviews: [] });
    for (let attempt = 1; attempt <= 3; attempt++) {
      if (!(await openScreen())) continue;
      if (!(await selectTab())) continue;
      await readList();
      const tab = findTab();
      return stamp({ reviews, tab: tabCount(tab), selected: tabSelected(tab), attempts: attempt });
    }
    return stamp({ error: 'no-list', reviews: [], attempts: 3 });
  } catch (e) {
    return stamp({ error: String((e && e.message) || e), reviews: [] });
  }
})()
