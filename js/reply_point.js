// Where to click for a reply script that asks with window.__vantoPoint: the point it put in
// window.__vantoPointX/Y (viewport CSS pixels). Gives "" or the JSON {"ok":true,"x":…,"y":…}.
(() => {
  try {
    if (!window.__vantoPoint) return '';
    const x = Number(window.__vantoPointX);
    const y = Number(window.__vantoPointY);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return '';
    return JSON.stringify({ ok: true, x, y });
  } catch (e) {
    return '';
  }
})()
