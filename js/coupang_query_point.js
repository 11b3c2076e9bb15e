// Where to click the Coupang Eats control the page asks for with window.__vantoCoupangQuery:
// a period button ("1주", "1개월", …), the query button ("조회"), a given point, or the Escape
// key. Gives "" or the JSON {"ok":true,"x":…,"y":…} with "key":"Escape" for the key.
(() => {
  try {
    if (!window.__vantoCoupangQuery) return '';
    const label = (el) =>
      String(el.innerText || el.textContent || '').replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
    const shown = (el) => {
      if (!el || el.hasAttribute('hidden')) return false;
      try {
        const style = window.getComputedStyle(el);
        if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
      } catch (e) {}
      return el.getClientRects().length > 0;
    };
    const known = ['오늘', '2주', '1주', '1주일', '1개월', '3개월', '6개월', '최근 6개월', 'escape', 'point'];
    const asked = window.__vantoCoupangQueryLabel;
    const wanted = typeof asked === 'string' && known.includes(asked) ? asked : '조회';

    if (wanted === 'escape') return JSON.stringify({ ok: true, key: 'Escape', x: 0, y: 0 });
    if (wanted === 'point') {
      const x = Number(window.__vantoCoupangQueryX);
      const y = Number(window.__vantoCoupangQueryY);
      if (!Number.isFinite(x) || !Number.isFinite(y)) return '';
      return JSON.stringify({ ok: true, x, y });
    }

    // The matching control lowest on the screen (of equal tops the later one).
    let chosen = null;
    let chosenTop = -1;
    for (const el of document.querySelectorAll('button, [role="button"], a, span, div, li')) {
      if (!shown(el) || label(el) !== wanted) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 2 || r.width > 360 || r.height < 2 || r.height > 80) continue;
      if (r.top >= chosenTop) {
        chosen = el;
        chosenTop = r.top;
      }
    }
    if (chosen === null) return '';
    let target = chosen;

    if (wanted !== '조회' && wanted !== '6개월' && wanted !== '최근 6개월') {
      // A period word inside a small wrapper that holds only that word: click the wrapper.
      const periods = ['오늘', '1주', '1주일', '2주', '1개월', '3개월', '6개월', '1년'];
      const parent = chosen.parentElement;
      if (parent && shown(parent)) {
        const text = label(parent);
        const rest = text.split(wanted).join(' ');
        const other = periods.some(
          (w) => w !== wanted && (wanted.includes(w) ? rest.includes(w) : text.includes(w)));
        const r = parent.getBoundingClientRect();
        if (text.includes(wanted) && !other && r.width >= 16 && r.width <= 340 && r.height >= 16 && r.height <= 140)
          target = parent;
      }
    } else if (wanted === '조회') {
      // The query label may sit inside its button.
      for (let el = chosen; el; el = el.parentElement) {
        if (el.tagName !== 'BUTTON') continue;
        const r = el.getBoundingClientRect();
        if (r.width >= 2 && r.width <= 240 && r.height >= 2 && r.height <= 80 && label(el).includes('조회'))
          target = el;
        break;
      }
    }

    const box = target.getBoundingClientRect();
    if (!box || box.width < 2 || box.height < 2) return '';
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (!Number.isFinite(x) || !Number.isFinite(y)) return '';
    return JSON.stringify({ ok: true, x, y });
  } catch (e) {
    return '';
  }
})()
