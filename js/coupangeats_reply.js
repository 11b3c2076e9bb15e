// Posts one reply the owner approved, or looks at one review, on the Coupang Eats store-owner
// site's review screen, as the owner would: for a review of one store of a login that holds
// several, that store's screen (/merchant/management/reviews/{storeId}), reached through the menu's
// link to it or the screen's store drop-down (items "매장명(708561)"); six months queried and the pages turned until the
// review's row shows (found by its order number, never by nickname or text), the row's
// "사장님 댓글 등록하기" pressed with a trusted click, the text put into the row's form
// (textarea[name="review"]), "등록" pressed with a trusted click, and the outcome read from the
// page's own call's answer (code SUCCESS, 50001 already replied, 20051 period over), from the
// refusal modal (closed with its own "확인", then the form with its "취소") or from the reply row
// after the review's. The agent puts the action ("look" or "press"), the order number, the text
// and the configured origin into the "@…@" literals, with the review's store ("" for the screen as
// it opens: a login with one store). Resolves to the JSON text
//   look:  {"found":bool, "replied":bool, "reply":"…"}
//   press: {"said":"posted"|"already"|"deadline"|"banned"|"tooLong"|"noCard"|"failed", "word":"…", "detail":"…"}
// or {"error":…} ("login", "no-screen", "no-store" when the login does not offer the store,
// "no-period", "no-six", "short-range"). The screen, the
// period, the pages and the row are reached as the reading reaches them (coupangeats_steps.js),
// every page of six months looked through.
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include coupangeats_steps.js@*/
  /*@include reply_common.js@*/

  const action = "@action@";
  const wantedStore = "@shop@";
  const wanted = "@review@";
  const text = "@text@";
  const loginPage = ("@coupangStore@" + '/merchant/login').toLowerCase();

  // A click after the pop-ups are gone; `find` finds the control anew (the page draws itself
  // again as its pager comes in).
  const clickClear = async (find) => {
    if (popupLikely()) clearPopups();
    return trustedClick(find);
  };

  const findHere = () => coupangCard(wanted);
  // The review screen with six months queried, the reading's way (coupangeats_steps.js); a
  // row already on the page of a six-month list is looked at where it is.
  const onStore = () => wantedStore === '' || new RegExp('/reviews/' + wantedStore + '(/|$)').test(location.pathname);
  // The store drop-down's entries: an element whose own text reads "매장명(708561)".
  const storeItem = (id) => Array.from(document.querySelectorAll('div, li, a, button, span, [role="option"]')).find((el) =>
    shown(el) && new RegExp('\\(' + id + '\\)$').test(label(el)) &&
    !Array.from(el.children).some((c) => new RegExp('\\(' + id + '\\)$').test(label(c)))) || null;
  const storeTrigger = () => Array.from(document.querySelectorAll('[role="button"], button, [aria-expanded]')).find((el) =>
    shown(el) && /\(\d+\)$/.test(label(el))) || null;
  // The wanted store's screen: the menu's link to it, else the store drop-down opened and its
  // entry chosen, each with a trusted click. A screen whose controls are up without a store
  // drop-down is the screen of a login with one store: the review's.
  const chooseStore = async () => {
    if (onStore()) return '';
    const link = () => Array.from(document.querySelectorAll('a')).find((el) => shown(el) &&
      new RegExp('/reviews/' + wantedStore + '$').test(String(el.getAttribute('href') || ''))) || null;
    const oneStore = () => !storeTrigger() && !/\/reviews\/\d+/.test(location.pathname) && labelled('조회').length > 0;
    for (let round = 0; round < 3 && !onStore(); round++) {
      const ready = await waitFor(() => onStore() || link() || storeItem(wantedStore) || storeTrigger() || oneStore(), 8000, 200);
      if (!ready || onStore()) break;
      if (!link() && !storeItem(wantedStore) && !storeTrigger()) return '';
      if (link()) await clickClear(link);
      else if (storeItem(wantedStore)) await clickClear(() => storeItem(wantedStore));
      else {
        await clickClear(storeTrigger);
        await waitFor(() => storeItem(wantedStore), 3000, 150);
        if (storeItem(wantedStore)) await clickClear(() => storeItem(wantedStore));
      }
      await waitFor(onStore, 4000, 150);
    }
    return onStore() ? '' : 'no-store';
  };
  const openList = async () => {
    if (!(await coupangOpenScreen(wantedStore || undefined))) return 'no-screen';
    const chosen = await chooseStore();
    if (chosen !== '') return chosen;
    if (findHere() && periodDays() >= sixMinDays) return '';
    return coupangQuerySixMonths();
  };
  // The row, every page of the period turned until it shows.
  const findCard = async () => {
    await coupangWalkPages(() => findHere() !== null);
    return findHere();
  };

  // The rows after the review's, up to the next review: its reply row and its form.
  const rowsAfter = (card) => {
    const out = [];
    for (let r = card.nextElementSibling; r && !rawText(r).includes('주문번호'); r = r.nextElementSibling) out.push(r);
    return out;
  };
  // How many days ago the row's review was written (its first date), -1 when it shows none.
  const daysOld = (card) => {
    const m = /(\d{4})-(\d{2})-(\d{2})/.exec(rawText(card));
    if (!m) return -1;
    const now = new Date();
    const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
    return Math.round((today - Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))) / 86400000);
  };
  const replyOf = (card) => {
    for (const row of rowsAfter(card)) {
      const owner = rawText(row).split('\n').map(squash).includes('사장님');
      const edit = Array.from(row.querySelectorAll('button')).some((b) => ['수정', '삭제'].includes(label(b)));
      if (owner && edit) return { replied: true, reply: replyLines(row) };
    }
    return { replied: false, reply: '' };
  };

  if (location.href.toLowerCase().startsWith(loginPage)) return JSON.stringify({ error: 'login' });
  const why = await openList();
  if (why !== '' && why !== 'no-list') return stamp({ error: why });
  // Nothing listed over six months: the review is not there.
  const card = why === 'no-list' ? null : await findCard();
  const step = lookOrButton(action, card, replyOf, findHere);
  if (step.answer) {
    // A row that no longer offers a reply, answered by no one, past the site's reply period
    // of 14 days: the period is over.
    if (step.answer.detail === 'no-button' && card && daysOld(card) >= 14) return stamp({ said: 'deadline' });
    return stamp(step.answer);
  }
  const button = step.button;
  if (!(await clickClear(button))) return stamp({ said: 'failed', detail: 'click' });
  const formOf = () => {
    const c = findHere();
    if (!c) return null;
    for (const place of [c, ...rowsAfter(c)]) {
      const box = Array.from(place.querySelectorAll('textarea[name="review"], textarea')).find((t) => shown(t) && !feedbackBox(t));
      if (box) return box;
    }
    return null;
  };
  const form = await waitFor(formOf, 4000, 150);
  if (!form) return stamp({ said: 'failed', detail: 'no-editor' });
  typeInto(form, text);
  const submit = await waitFor(() => {
    const b = buttonNear(formOf() || form, '등록');
    return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true' ? b : null;
  }, 3000, 150);
  if (!submit) return stamp({ said: 'failed', detail: 'no-submit' });
  const box = formOf();
  if (!box || squash(box.value) !== squash(text)) return stamp({ said: box && box.maxLength > 0 && box.value.length >= box.maxLength ? 'tooLong' : 'failed', detail: 'text' });

  watchReplyCalls((body) => {
    const b = JSON.parse(body);
    return b && typeof b === 'object' && 'comment' in b && String(b.orderReviewId) === wanted;
  });
  if (popupLikely()) clearPopups();
  const submitNow = () => {
    const b = buttonNear(formOf() || form, '등록');
    return b && !b.disabled ? b : null;
  };
  if (!(await trustedClick(submitNow))) return stamp({ said: 'failed', detail: 'click' });

  // The outcome: the answer's code, a refusal modal, or the reply row.
  const done = await waitFor(() => {
    const popup = popupSaying(refusalPattern);
    const a = replyAnswer();
    const code = a && a.data ? String(a.data.code) : '';
    if (code === 'SUCCESS') return { said: 'posted' };
    if (code === '50001') return { said: 'already', popup };
    if (code === '20051') return { said: 'deadline', popup };
    if (popup) return Object.assign({ popup }, refusalOf(label(popup)) || { said: 'failed', detail: 'refused' });
    const c = findHere();
    if (c && replyOf(c).replied) return { said: 'posted' };
    if (a && code !== '' && Date.now() - window.__vantoAnswered > 3000) return { said: 'failed', detail: 'code ' + code };
    if (a && !window.__vantoAnswered) window.__vantoAnswered = Date.now();
    return null;
  }, 12000, 150);
  window.__vantoAnswered = 0;
  if (!done) {
    const a = replyAnswer();
    return stamp({ said: 'failed', detail: a ? 'answer ' + a.status : 'no-answer' });
  }
  // A pop-up that the answer brings may come a moment after it.
  const popup = done.popup || (done.said !== 'posted' ? await waitFor(() => popupSaying(refusalPattern), 2500, 150) : null);
  delete done.popup;
  if (popup) {
    const ok = Array.from(popup.querySelectorAll('button, [role="button"], div')).find((b) => shown(b) && label(b) === '확인');
    if (ok) await trustedClick(() => Array.from(document.querySelectorAll('button, [role="button"]'))
      .find((b) => shown(b) && label(b) === '확인' && b.closest('[role="dialog"], [class*="modal" i], [class*="dialog" i]')) || null);
    await sleep(300);
  }
  if (done.said !== 'posted') {
    if (formOf()) await trustedClick(() => (formOf() ? buttonNear(formOf(), '취소') : null));
  }
  return stamp(done);
})()
