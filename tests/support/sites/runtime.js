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
//  - UI.sign(body): the signature header value the sites' reply APIs want of their pages.
//  - UI.notices(kinds, lateMs): the service notices that cover a page after login (below).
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

  // The signature the owner sites' APIs ask of their own pages: a sum over the body's UTF-8 bytes.
  function sign(body) {
    let h = 5381;
    for (const b of new TextEncoder().encode(body)) h = (Math.imul(h, 33) ^ b) >>> 0;
    return String(h);
  }

  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Service notices that cover a page after login, by kind (each with its own headline):
  //   today    fixed layer, "오늘 하루 보지 않기" and "닫기"        (설 연휴 배달 안내)
  //   modal-x  aria-modal dialog closed by an "×"                 (새 기능 안내)
  //   consent  dialog asking for input, "확인" posts a consent   (사업자 정보 확인)
  //   wrapper  .dialog-modal-wrapper with its close-button icon   (정산 일정 안내)
  //   footer   modal whose footer is an "알겠어요" div acting as a button (리뷰 정책 변경 안내)
  //   frame    a floating notice iframe                          (no text)
  // A kind written "late:<kind>" shows `lateMs` after the call.
  function notices(kinds, lateMs) {
    const layer = (props, ...children) =>
      h('div', Object.assign({ style: { position: 'fixed', left: '240px', top: '120px', width: '480px',
        minHeight: '260px', background: '#fff', zIndex: 1000, boxShadow: '0 4px 24px rgba(0,0,0,.3)' } }, props),
        ...children);
    const backdrop = () => h('div', { 'data-testid': 'backdrop', style: { position: 'fixed', inset: '0',
      background: 'rgba(0,0,0,.4)', zIndex: 999 } });
    const show = (kind) => {
      const parts = [];
      const close = () => parts.forEach((p) => p.remove());
      let box = null;
      if (kind === 'today') {
        box = layer({ className: cls('NoticeLayer', 'wrap') },
          h('div', { className: cls('NoticeLayer', 'body') }, h('h2', {}, '설 연휴 배달 안내'),
            h('p', {}, '연휴 기간에는 배달 시간이 길어질 수 있습니다.')),
          h('div', { className: cls('NoticeLayer', 'footer'), 'data-atelier-component': 'Flex' },
            h('button', { type: 'button', onClick: close }, '오늘 하루 보지 않기'),
            h('button', { type: 'button', onClick: close }, '닫기')));
      } else if (kind === 'modal-x') {
        box = layer({ role: 'dialog', 'aria-modal': 'true', className: cls('Modal', 'container') },
          h('h2', {}, '새 기능 안내'), h('p', {}, '리뷰 관리 화면이 새로워졌어요.'),
          h('button', { type: 'button', className: cls('Modal', 'x'), onClick: close }, '×'));
      } else if (kind === 'consent') {
        box = layer({ role: 'dialog', 'aria-modal': 'true' },
          h('h2', {}, '사업자 정보 확인'), h('p', {}, '사업자등록번호를 입력해 주세요.'),
          input({ placeholder: '사업자등록번호', name: 'bizNo' }, () => {}),
          h('button', { type: 'button', onClick: () => {
            fetch('/v1/notice/consent', { method: 'POST', credentials: 'include' }).finally(close);
          } }, '확인'));
      } else if (kind === 'wrapper') {
        box = h('div', { className: 'dialog-modal-wrapper', style: { position: 'fixed', inset: '0', zIndex: 1000 } },
          h('div', { className: 'dialog-modal-wrapper__body', style: { margin: '120px auto', width: '420px',
            minHeight: '200px', background: '#fff', position: 'relative' } },
            h('h2', {}, '정산 일정 안내'), h('p', {}, '이번 달 정산은 영업일 기준으로 진행됩니다.'),
            h('div', { className: 'dialog-modal-wrapper__body--close-button', onClick: close,
              style: { position: 'absolute', right: '12px', top: '12px', width: '24px', height: '24px' } },
              h('svg', { width: '24', height: '24' }))));
      } else if (kind === 'footer') {
        box = h('div', { className: 'dialog-modal-wrapper', style: { position: 'fixed', inset: '0', zIndex: 1000 } },
          h('div', { className: 'dialog-modal-wrapper__body', style: { margin: '120px auto', width: '420px',
            minHeight: '200px', background: '#fff' } },
            h('h2', {}, '리뷰 정책 변경 안내'), h('p', {}, '리뷰 노출 기준이 바뀝니다.'),
            h('div', { className: 'dialog-modal-wrapper__footer' },
              h('div', { role: 'button', tabindex: '0', onClick: close, style: { display: 'inline-block', padding: '8px' } },
                '알겠어요'))));
      } else if (kind === 'frame') {
        box = h('iframe', { className: 'event-popup-frame', src: 'about:blank',
          style: { position: 'fixed', left: '200px', top: '100px', width: '400px', height: '400px', zIndex: 1000 } });
      }
      if (!box) return;
      if (kind === 'today' || kind === 'consent') parts.push(backdrop());
      parts.push(box);
      parts.forEach((p) => document.body.append(p));
    };
    for (const kind of kinds || []) {
      if (kind.startsWith('late:')) setTimeout(() => show(kind.slice(5)), lateMs || 2500);
      else show(kind);
    }
  }

  return { h, cls, input, mount, api, sign, later, notices, release };
})();
