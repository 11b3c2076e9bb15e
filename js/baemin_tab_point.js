// Where to click the Baemin tab of unanswered reviews ("미답변(12)"), while the page asks for
// it with window.__vantoBaeminTab. Gives "" or the JSON {"ok":true,"x":…,"y":…} (viewport CSS
// pixels of the tab's centre).
(() => {
  try {
    if (!window.__vantoBaeminTab) return '';
    const label = (el) => String(el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim();
    let best = null;
    let bestLabel = '';
    for (const el of document.querySelectorAll('button, [role="tab"]')) {
      const text = label(el);
      if (!/^미답변\(\d+\)$/.test(text)) continue;
      if (best === null || text.length < bestLabel.length) {
        best = el;
        bestLabel = text;
      }
    }
    if (best === null) return '';
    const box = best.getBoundingClientRect();
    if (!box || box.width < 2 || box.height < 2) return '';
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (!Number.isFinite(x) || !Number.isFinite(y)) return '';
    return JSON.stringify({ ok: true, x, y });
  } catch (e) {
    return '';
  }
})()
