// The owner sites' page runtime: what their front-end frameworks give the pages, kept small.
//  - UI.h(tag, props, ...children): builds an element; props "className", "style" (object),
//    "on<Event>" (listener), anything else an attribute.
//  - UI.cls(module, name): a generated class name ("Login-module__input__k3f9a"), changing
//    with each release (UI.release).
//  - UI.input(props, onValue): an input that behaves like a controlled component: a value
//    written through the element's own `value` property is remembered as rendered, so only a
//    change that differs from it and arrives with an "input" event reaches onValue.
//  - UI.mount(node): puts the page into #root.
//  - UI.api(url, body): a JSON POST with credentials; resolves to {status, data}.
window.UI = (() => {
  const release = String(Math.floor(Date.now() / 86400000) % 97);
  const hash = (s) => {
    let h = 5381;
    for (let i = 0; i < s.length; i++) h = ((h * 33) ^ s.charCodeAt(i)) >>> 0;
    return h.toString(36).slice(0, 5);
  };
  const cls = (module, name) => `${module}-module__${name}__${hash(module + name + release)}`;

  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'className') el.className = v;
      else if (k === 'style') Object.assign(el.style, v);
      else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2).toLowerCase(), v);
      else el.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of children.flat(Infinity)) {
      if (c === undefined || c === null || c === false) continue;
      el.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return el;
  }

  const nativeValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  function input(props, onValue) {
    const el = h('input', props);
    let rendered = nativeValue.get.call(el);
    Object.defineProperty(el, 'value', {
      configurable: true,
      get() { return nativeValue.get.call(this); },
      set(v) { rendered = String(v); nativeValue.set.call(this, v); },
    });
    el.addEventListener('input', () => {
      const now = nativeValue.get.call(el);
      if (now === rendered) return;
      rendered = now;
      onValue(now);
    });
    return el;
  }

  function mount(node) {
    const root = document.getElementById('root');
    root.replaceChildren(node);
    return node;
  }

  async function api(url, body) {
    const res = await fetch(url, {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
    });
    let data = null;
    try { data = await res.json(); } catch (e) {}
    return { status: res.status, data };
  }

  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  return { h, cls, input, mount, api, later, release };
})();
