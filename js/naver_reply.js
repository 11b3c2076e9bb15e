// Posts one reply the owner approved, or looks at one review, on the Naver Smart Place console,
// as the owner would: the place's review screen opened in the app, its list scrolled until the
// review's card shows (the card known from the page's own answers by the review ID, never by
// author or text alone), its "답글 쓰기" pressed with a trusted click, the text put into that
// card's own textarea (a controlled input: the native setter and an input event), "등록" pressed
// with a trusted click, and the outcome read from the page: the reply block in the card, the
// toast of a refusal, or its own call's answer. Naver's own draft panel ("답글 초안", "이 답글
// 수정", "이대로 등록") is never pressed and its text never used. The agent puts the action ("look"
// or "press"), the review ID, the text, the place ("" for the one on screen, else the first),
// the Naver ID and the console's origin into "@action@", "@review@", "@text@", "@shop@",
// "@naverId@" and "@naverPlace@". Resolves to the JSON text
//   look:  {"found":bool, "replied":bool, "reply":"…"}
//   press: {"said":"posted"|"already"|"noCard"|"failed", "detail":"…"}
// or {"error":…} ("login", "no-places", "no-place", "no-screen").
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include naver_steps.js@*/
  /*@include reply_common.js@*/

  const action = "@action@";
  const wanted = "@review@";
  const text = "@text@";
  const shop = "@shop@";
  const naverId = "@naverId@";
  const consoleOrigin = "@naverPlace@";

  // The review items the page's own calls brought, in the list's order.
  const items = () => {
    const out = [];
    const seen = new Set();
    for (const r of window.__vantoNaverPages || [])
      for (const item of r.items)
        if (!seen.has(String(item.id))) {
          seen.add(String(item.id));
          out.push(item);
        }
    return out;
  };
  const itemOf = () => items().find((it) => String(it.id) === wanted) || null;
  const findHere = () => {
    const item = itemOf();
    return item ? naverCardOf(item, items()) : null;
  };

  const replyBlock = (card) => {
    const control = card.querySelector('[data-area-code="rv.replyedit"], [data-area-code="rv.replydelete"]');
    if (!control) return null;
    let box = control.parentElement;
    while (box && box !== card && !/사장님/.test(box.textContent)) box = box.parentElement;
    return box || card;
  };
  const replyOf = (card) => {
    const box = replyBlock(card);
    return box ? { replied: true, reply: replyLines(box) } : { replied: false, reply: '' };
  };
  // The card's own "답글 쓰기", never a control of the draft panel.
  const writeButton = () => {
    const card = findHere();
    if (!card) return null;
    const hooked = card.querySelector('button[data-area-code="rv.replywrite"]');
    if (hooked && shown(hooked)) return hooked;
    return Array.from(card.querySelectorAll('button')).find((b) => shown(b) && label(b) === '답글 쓰기') || null;
  };
  const editorOf = () => {
    const card = findHere();
    if (!card) return null;
    return Array.from(card.querySelectorAll('textarea')).find((t) => shown(t) && (t.id === 'replyWrite' ||
      !/답글 초안/.test(t.parentElement ? t.parentElement.textContent : ''))) || null;
  };
  const submitButton = () => {
    const card = findHere();
    if (!card) return null;
    const hooked = card.querySelector('button[data-area-code="rv.replydone"]');
    if (hooked) return hooked;
    const box = editorOf();
    return box ? buttonNear(box, '등록') : null;
  };
  const toastText = () => {
    const t = Array.from(document.querySelectorAll('[class*="Toast_toast"], [class*="toast" i], [role="alert"]')).find(shown);
    return t ? label(t) : '';
  };

  if (!String(location.href).toLowerCase().startsWith(String(consoleOrigin).toLowerCase())) return JSON.stringify({ error: 'login' });
  const places = await naverPlaces(naverId);
  if (!places && window.__vantoNaverStatus === 401) return JSON.stringify({ error: 'login' });
  if (!places || places.length === 0) return JSON.stringify({ error: 'no-places' });
  const place = naverPick(places, shop);
  if (!place) return JSON.stringify({ error: 'no-place' });

  naverWatchPages();
  if (!(await naverOpenReviews(place, false))) return JSON.stringify({ error: 'no-screen' });
  await sleep(300);
  naverClearLayers();
  await naverWalkList(() => findHere() !== null);
  naverClearLayers();
  const card = findHere();
  if (action === 'look') return stamp(card ? Object.assign({ found: true }, replyOf(card)) : { found: false, replied: false, reply: '' });
  if (!card) return stamp({ said: 'noCard' });
  if (replyOf(card).replied || (itemOf() && itemOf().hasReply)) return stamp({ said: 'already' });
  if (!writeButton()) return stamp({ said: 'failed', detail: 'no-button' });

  // A notice that comes late can take the click: cleared, and the press made once more.
  let editor = null;
  for (let attempt = 0; attempt < 2 && !editor; attempt++) {
    naverClearLayers();
    if (!(await trustedClick(writeButton))) return stamp({ said: 'failed', detail: 'click' });
    editor = await waitFor(editorOf, 3000, 150);
  }
  if (!editor) return stamp({ said: 'failed', detail: 'no-editor' });
  typeInto(editor, text);
  const ready = await waitFor(() => {
    const b = submitButton();
    return b && shown(b) && !b.disabled && b.getAttribute('aria-disabled') !== 'true' ? b : null;
  }, 3000, 150);
  if (!ready) return stamp({ said: 'failed', detail: 'no-submit' });
  const box = editorOf();
  if (!box || squash(box.value) !== squash(text)) return stamp({ said: 'failed', detail: 'text' });

  watchReplyCalls((body) => {
    const b = JSON.parse(body);
    const input = b && b.variables && b.variables.input;
    return !!input && String(input.reviewId) === wanted && 'text' in input;
  });
  const outcome = () => {
    const c = findHere();
    if (c && replyOf(c).replied) return { said: 'posted' };
    const t = toastText();
    if (t !== '') return refusalOf(t) || { said: 'failed', detail: t };
    return null;
  };
  // The page disables "등록" while its call is under way; a press that a late notice took leaves
  // it as it was, with nothing sent, and is made once more.
  naverClearLayers();
  if (!(await trustedClick(submitButton))) return stamp({ said: 'failed', detail: 'click' });
  let done = await waitFor(outcome, 2500, 150);
  const untouched = () => {
    const b = submitButton();
    return !!b && shown(b) && !b.disabled && (window.__vantoReplyAnswers || []).length === 0 && toastText() === '';
  };
  if (!done && untouched()) {
    naverClearLayers();
    if (!(await trustedClick(submitButton))) return stamp({ said: 'failed', detail: 'click' });
  }
  if (!done) done = await waitFor(outcome, 12000, 150);
  if (!done) {
    const a = replyAnswer();
    return stamp({ said: 'failed', detail: a ? 'answer ' + a.status : 'no-answer' });
  }
  return stamp(done);
})()
