// Posts one reply the owner approved, or looks at one review, on the Baemin owner self-service
// site's review screen, as the owner would: the screen reached and the list walked as the
// reading does (baemin_steps.js); for a review of one shop of a login that holds several, that
// shop's screen (/shops/{shopNo}/reviews) reached through the screen's own shop choice, the
// native <select> of the owner's shops, as the owner picks it; the card found by its review number (never by
// nickname or text), its "사장님 댓글 등록하기" pressed with a trusted click, the text put into the
// inline editor that belongs to that card (never the page's feedback box), "등록" pressed with a
// trusted click, and the outcome read from the page: its own call's answer, the refusal pop-up
// (about 1.5 s later, closed with its own "확인", then the editor with its "취소"), or the reply
// in the card. The agent puts the action ("look" or "press"), the review number, the text and
// the configured origin into the "@…@" literals, and the review's shop number ("" for the screen
// as it opens: a login with one shop). Resolves to the JSON text
//   look:  {"found":bool, "replied":bool, "reply":"…"}
//   press: {"said":"posted"|"already"|"deadline"|"banned"|"noCard"|"failed", "word":"…", "detail":"…"}
// or {"error":…} ("login", "no-screen", "no-shop": the login does not offer the shop,
// "shop-screen": the shop's screen shows an error instead of its reviews).
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include baemin_steps.js@*/
  /*@include reply_common.js@*/

  const action = "@action@";
  const wantedShop = "@shop@";
  const wanted = "@review@";
  const text = "@text@";
  const loginPage = ("@baeminLogin@" + '/login').toLowerCase();

  // The review screen the way the reading reaches it (baemin_steps.js), on its tab of every
  // review (answered ones show there too).
  const screenReady = () => baeminOnReviews() && baeminAllTab() !== null;
  const onShop = () => wantedShop === '' || location.pathname.includes('/shops/' + wantedShop + '/reviews');
  // The screen's shop choice: the native <select> whose options are the owner's shop numbers.
  const shopChoice = () => Array.from(document.querySelectorAll('select')).find((el) => shown(el) &&
    Array.from(el.options).some((o) => /^\d+$/.test(o.value) && o.value === wantedShop)) || null;
  const shopFailed = () => Array.from(document.querySelectorAll('[role="alert"]')).some((el) => shown(el) &&
    /불러오지 못했|오류/.test(label(el)));
  // The wanted shop's screen, picked in the shop choice as the owner picks it: the native
  // setter and a change event, so that the page's own handler moves to the shop's screen. A
  // review screen up without a shop choice is the screen of a login with one shop: the review's.
  const chooseShop = async () => {
    if (onShop()) return '';
    const oneShop = () => screenReady() && !Array.from(document.querySelectorAll('select')).some(shown);
    await waitFor(() => onShop() || shopChoice() || oneShop(), 10000, 200);
    if (onShop() || (!shopChoice() && oneShop())) return '';
    const choice = shopChoice();
    if (!choice) return 'no-shop';
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    choice.focus();
    setter.call(choice, wantedShop);
    choice.dispatchEvent(new Event('input', { bubbles: true }));
    choice.dispatchEvent(new Event('change', { bubbles: true }));
    if (!(await waitFor(onShop, 6000, 150))) return 'no-shop';
    return '';
  };
  const openScreen = async () => {
    if (!screenReady() && !(await baeminOpenScreen(screenReady, { quick: true, shop: wantedShop || undefined })) &&
      !baeminOnReviews()) return 'no-screen';
    const chosen = await chooseShop();
    if (chosen !== '') return chosen;
    // The shop's screen asks for its reviews as it opens.
    if (!(await waitFor(() => screenReady() || shopFailed(), 10000, 150))) return 'no-screen';
    if (!screenReady()) return 'shop-screen';
    if (popupLikely()) clearPopups();
    const tab = baeminAllTab();
    if (tab.getAttribute('aria-selected') === 'false') {
      await trustedClick(baeminAllTab);
      await sleep(600);
    }
    return '';
  };

  const findHere = () => baeminCard(wanted);
  // The card, the list walked from its top until it shows or the list ends.
  const findCard = async () => {
    if (findHere()) return findHere();
    await baeminWalkList(() => findHere() !== null, true);
    return findHere();
  };

  // Whether the card carries the owner's reply, and its text.
  const replyOf = (card) => {
    const del = Array.from(card.querySelectorAll('button, [role="button"]')).find((b) => ['삭제', '수정'].includes(label(b)));
    if (!del || replyButtons(card).length > 0) return { replied: false, reply: '' };
    let box = del.parentElement;
    while (box && box !== card && !rawText(box).includes('사장님')) box = box.parentElement;
    return { replied: true, reply: replyLines(box || card) };
  };

  if (location.href.toLowerCase().startsWith(loginPage)) return JSON.stringify({ error: 'login' });
  const opened = await openScreen();
  if (opened !== '') return JSON.stringify({ error: opened });
  let card = await findCard();
  const step = lookOrButton(action, card, replyOf, findHere);
  if (step.answer) return stamp(step.answer);

  // The editor: a textarea that the press brought (inside the card, or beside it), never the feedback box.
  const button = step.button;
  const before = new Set(document.querySelectorAll('textarea'));
  if (popupLikely()) clearPopups();
  if (!(await trustedClick(button))) return stamp({ said: 'failed', detail: 'click' });
  const editorOf = () => {
    const c = findHere();
    const boxes = Array.from(document.querySelectorAll('textarea')).filter((t) => shown(t) && !feedbackBox(t));
    const inside = c ? boxes.find((t) => c.contains(t)) : null;
    if (inside) return inside;
    const fresh = boxes.filter((t) => !before.has(t) || String(t.value).includes('님,'));
    if (fresh.length <= 1) return fresh[0] || null;
    // Several: the first that follows the card.
    return fresh.find((t) => c && (c.compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING)) || null;
  };
  const editor = await waitFor(editorOf, 4000, 150);
  if (!editor) return stamp({ said: 'failed', detail: 'no-editor' });
  typeInto(editor, text);
  const submit = await waitFor(() => {
    const b = buttonNear(editorOf() || editor, '등록');
    return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true' ? b : null;
  }, 3000, 150);
  if (!submit) return stamp({ said: 'failed', detail: 'no-submit' });
  const box = editorOf();
  if (!box || squash(box.value) !== squash(text)) return stamp({ said: 'failed', detail: 'text' });

  watchReplyCalls((body) => {
    const b = JSON.parse(body);
    return b && typeof b === 'object' && 'contents' in b && String(b.reviewId) === wanted;
  });
  const submitNow = () => {
    const b = buttonNear(editorOf() || editor, '등록');
    return b && !b.disabled ? b : null;
  };
  if (!(await trustedClick(submitNow))) return stamp({ said: 'failed', detail: 'click' });

  // The outcome: a reply in the card, or a refusal pop-up (it comes about 1.5 s after the answer).
  const done = await waitFor(() => {
    const c = findHere();
    if (c && replyOf(c).replied) return { said: 'posted' };
    const popup = popupSaying(refusalPattern);
    if (popup) return Object.assign({ popup }, refusalOf(label(popup)) || { said: 'failed', detail: 'refused' });
    const a = replyAnswer();
    if (a && a.status >= 200 && a.status < 300 && (!a.data || !a.data.code || a.data.code === 'SUCCESS')) return { said: 'posted' };
    return null;
  }, 12000, 150);
  if (!done) {
    const a = replyAnswer();
    return stamp({ said: 'failed', detail: a ? 'answer ' + a.status : 'no-answer' });
  }
  if (done.popup) {
    await trustedClick(buttonNear(done.popup.querySelector('*') || done.popup, '확인') ||
      Array.from(done.popup.querySelectorAll('button')).find((b) => label(b) === '확인'));
    await sleep(300);
    if (editorOf()) await trustedClick(() => (editorOf() ? buttonNear(editorOf(), '취소') : null));
    delete done.popup;
  }
  return stamp(done);
})()
