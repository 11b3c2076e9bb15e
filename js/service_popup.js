// Closes one service pop-up that covers an owner site (notices, promotions, layers offering
// "오늘 하루 보지 않기"). Returns "closed" when it pressed something, "blocked" when a pop-up is still
// in the way, "absent" when there is none (or on any script error).
//
// This file holds only the function declaration, so that other page scripts can carry it
// unchanged; the agent wraps it into a self-invoking expression (see js/README.md).
function dismissChangedPopup() {
  try {
    const squash = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
    const label = (el) => {
      const text = squash(el.innerText || el.textContent);
      if (text !== '') return text;
      const aria = squash(el.getAttribute('aria-label'));
      if (aria !== '') return aria;
      return squash(el.getAttribute('title'));
    };
    const inactive = document.hidden === true || document.visibilityState === 'hidden';
    const style = (el) => {
      try {
        return window.getComputedStyle(el);
      } catch (e) {
        return null;
      }
    };
    const shown = (el) => {
      if (!el || el.nodeType !== 1 || el.hasAttribute('hidden')) return false;
      const s = style(el);
      if (s && (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0)) return false;
      if (inactive) return true;
      const r = el.getBoundingClientRect();
      return r.width >= 1 && r.height >= 1;
    };
    const floats = (el) => {
      const s = style(el);
      return !!s && (s.position === 'fixed' || s.position === 'absolute');
    };
    const popupWords = /modal|popup|layer|dialog|overlay|dimmed/i;
    const classAndId = (el) => String(el.getAttribute('class') || '') + ' ' + String(el.getAttribute('id') || '');
    const controlTags = ['BUTTON', 'A', 'INPUT', 'TEXTAREA', 'SELECT'];
    const isPopup = (el) => {
      if (!el || el.nodeType !== 1 || el === document.body) return false;
      const role = String(el.getAttribute('role') || '').toLowerCase();
      if (role === 'dialog' || role === 'alertdialog') return true;
      if (el.getAttribute('aria-modal') === 'true') return true;
      return !controlTags.includes(el.tagName.toUpperCase()) && floats(el) && popupWords.test(classAndId(el));
    };
    const popupOf = (el) => {
      for (let p = el; p && p !== document.body && p.nodeType === 1; p = p.parentElement) if (isPopup(p)) return p;
      return null;
    };
    const inShownPopup = (el) => {
      for (let p = el; p && p !== document.body && p.nodeType === 1; p = p.parentElement)
        if (isPopup(p) && shown(p)) return true;
      return false;
    };

    const avoid = ['자세히', '바로가기', '이동', '신청', '참여', '받기', '쿠폰', '혜택', '다운로드', '설치', '주문',
      '보러', '홈', '리뷰', '정산', '매장', '가게', '메뉴', '사장님', '더보기', '전체', '공지', '설정'];
    const unsuitable = (text) => text.length > 24 || avoid.some((w) => text.includes(w));
    const realLink = (el) => {
      if (el.tagName.toUpperCase() !== 'A') return false;
      const href = String(el.getAttribute('href') || '').trim();
      return href !== '' && href !== '#' && !href.toLowerCase().startsWith('javascript:');
    };
    const press = (el) => {
      if (!shown(el) || typeof el.click !== 'function' || el.disabled === true) return false;
      if (realLink(el)) return false;
      const text = label(el);
      if (unsuitable(text)) return false;
      if (text === '확인') {
        // A confirmation inside a pop-up that asks for input is never pressed on the owner's behalf.
        const box = popupOf(el);
        if (box && box.querySelector('input, textarea, select')) return false;
      }
      el.click();
      return true;
    };

    const boxes = [];
    for (const el of document.querySelectorAll('[role], [aria-modal], [class], [id]')) {
      if (!isPopup(el) || !shown(el)) continue;
      const r = el.getBoundingClientRect();
      if (!inactive && (r.width < 80 || r.height < 80)) continue;
      boxes.push({ el, area: r.width * r.height });
    }
    boxes.sort((a, b) => a.area - b.area);

    // Known footer and button labels, most specific first.
    const preferred = ['오늘하루 그만 보기', '오늘 하루 그만 보기', '오늘 하루 보지 않기', '오늘하루 보지 않기',
      '다시 보지 않기', '닫기', '확인', '취소', '나중에'];
    const plain = ['닫기', '확인', '취소', '나중에'];
    const buttons = Array.from(document.querySelectorAll('button, [role="button"]'));
    const links = Array.from(document.querySelectorAll('a'));
    for (const want of preferred) {
      for (const el of buttons.concat(links)) {
        if (!shown(el) || label(el) !== want) continue;
        if (plain.includes(want) && !inShownPopup(el)) continue;
        if (press(el)) return 'closed';
      }
    }

    // Inside each pop-up, smallest first: its close control, else its shortest plain button.
    const closeMarks = ['×', 'X', 'x', '✕'];
    const looksClose = (el) => {
      const text = label(el);
      const aria = String(el.getAttribute('aria-label') || '');
      return text === '' || closeMarks.includes(text) || aria.includes('닫') ||
        aria.toLowerCase().includes('close') || /close/i.test(String(el.getAttribute('class') || '')) ||
        text.includes('닫') || text.includes('그만') || text.includes('보지') || text === '취소' || text === '나중에';
    };
    for (const { el: box } of boxes) {
      let fallback = null;
      let fallbackLength = 0;
      for (const el of box.querySelectorAll('button, [role="button"], [aria-label], [class*="close"], [class*="Close"]')) {
        if (!shown(el) || realLink(el)) continue;
        if (looksClose(el)) {
          if (press(el)) return 'closed';
          continue;
        }
        const text = label(el);
        if (text === '' || text.length > 16 || unsuitable(text)) continue;
        if (fallback === null || text.length < fallbackLength) {
          fallback = el;
          fallbackLength = text.length;
        }
      }
      if (fallback !== null && press(fallback)) return 'closed';
    }

    for (const el of document.querySelectorAll('.dialog-modal-wrapper__body--close-button')) {
      if (press(el)) return 'closed';
    }

    if (boxes.length > 0) return 'blocked';
    for (const frame of document.querySelectorAll('iframe')) {
      if (!shown(frame) || !floats(frame) || !popupWords.test(classAndId(frame))) continue;
      const r = frame.getBoundingClientRect();
      if (r.width >= 80 && r.height >= 80) return 'blocked';
    }
    return 'absent';
  } catch (e) {
    return 'absent';
  }
}
