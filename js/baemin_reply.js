// Posts one reply the owner approved, or looks at one review, on the Baemin owner self-service
// site's review screen, as the owner would: the screen reached and the list walked as the
// reading does (baemin_steps.js), the card found by its review number (never by
// nickname or text), its "사장님 댓글 등록하기" pressed with a trusted click, the text put into the
// inline editor that belongs to that card (never the page's feedback box), "등록" pressed with a
// trusted click, and the outcome read from the page: its own call's answer, the refusal pop-up
// (about 1.5 s later, closed with its own "확인", then the editor with its "취소"), or the reply
// in the card. The agent puts the action ("look" or "press"), the review number, the text and
// the configured origin into the "@…@" literals. Resolves to the JSON text
//   look:  {"found":bool, "replied":bool, "reply":"…"}
//   press: {"said":"posted"|"already"|"deadline"|"banned"|"noCard"|"failed", "word":"…", "detail":"…"}
// or {"error":…} ("login", "no-screen").
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include baemin_steps.js@*/
  /*@include reply_common.js@*/

  const action = "@action@";
  const wanted = "@review@";
  const text = "@text@";
  const loginPage = ("@baeminLogin@" + '/login').toLowerCase();

  // The review screen the way the reading reaches it (baemin_steps.js), on its tab of every
  // review (answered ones show there too).
  const screenReady = () => baeminOnReviews() && baeminAllTab() !== null;
  const openScreen = async () => {
    if (!screenReady() && !(await baeminOpenScreen(screenReady, { quick: true }))) return false;
    if (popupLikely()) clearPopups();
    const tab = baeminAllTab();
    if (tab.getAttribute('aria-selected') === 'false') {
      await trustedClick(baeminAllTab);
      await sleep(600);
    }
    return true;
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
  if (!(await openScreen())) return JSON.stringify({ error: 'no-screen' });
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
