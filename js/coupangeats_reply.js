// Posts one reply the owner approved, or looks at one review, on the Coupang Eats store-owner
// site's review screen, as the owner would: six months queried and the pages turned until the
// review's row shows (found by its order number, never by nickname or text), the row's
// "사장님 댓글 등록하기" pressed with a trusted click, the text put into the row's form
// (textarea[name="review"]), "등록" pressed with a trusted click, and the outcome read from the
// page's own call's answer (code SUCCESS, 50001 already replied, 20051 period over), from the
// refusal modal (closed with its own "확인", then the form with its "취소") or from the reply row
// after the review's. The agent puts the action ("look" or "press"), the order number, the text
// and the configured origin into the "@…@" literals. Resolves to the JSON text
//   look:  {"found":bool, "replied":bool, "reply":"…"}
//   press: {"said":"posted"|"already"|"deadline"|"banned"|"tooLong"|"noCard"|"failed", "word":"…", "detail":"…"}
// or {"error":…} ("login", "no-screen", "no-period").
(async () => {
  /*@include service_popup.js@*/
  /*@include review_common.js@*/
  /*@include reply_common.js@*/

  const action = "@action@";
  const wanted = "@review@";
  const text = "@text@";
  const loginPage = ("@coupangStore@" + '/merchant/login').toLowerCase();

  const controls = 'a, button, [role="button"], span, div, li';
  const labelled = (want) => Array.from(document.querySelectorAll(controls)).filter((el) => shown(el) && label(el) === want);
  // The smallest of the shown elements labelled so (the control itself rather than its wrappers).
  const smallest = (want) => {
    let best = null;
    let area = Infinity;
    for (const el of labelled(want)) {
      const r = el.getBoundingClientRect();
      if (r.width * r.height < area && r.width >= 2 && r.height >= 2) {
        area = r.width * r.height;
        best = el;
      }
    }
    return best;
  };
  const queryButton = () => {
    const b = smallest('조회');
    return b ? b.closest('button') || b : null;
  };
  // A click after the pop-ups are gone; `find` finds the control anew (the page draws itself
  // again as its pager comes in).
  const clickClear = async (find) => {
    if (popupLikely()) clearPopups();
    return trustedClick(find);
  };

  const openScreen = async () => {
    if (!location.pathname.includes('/reviews')) {
      const link = await waitFor(() => Array.from(document.querySelectorAll('a')).find((el) => shown(el) &&
        String(el.getAttribute('href') || '').includes('/reviews')), 8000, 200);
      if (!link) return false;
      link.click();
    }
    return !!(await waitFor(() => { if (popupLikely()) clearPopups(); return queryButton(); }, 12000, 250));
  };

  // The pager's numbers come in one by one after the list: waits until they stop coming.
  const pageNumbers = () => Array.from(document.querySelectorAll('button, a, li'))
    .filter((el) => shown(el) && /^\d{1,4}$/.test(label(el))).length;
  const pagerSettled = async () => {
    let last = -1;
    let still = 0;
    for (let look = 0; look < 40 && still < 6; look++) {
      await sleep(150);
      const n = pageNumbers();
      still = n === last ? still + 1 : 0;
      last = n;
    }
  };

  // Six months, then 조회: the period control shows "오늘" (or the period chosen) until opened.
  const queryHalfYear = async () => {
    for (let attempt = 0; attempt < 3; attempt++) {
      if (labelled('6개월').length === 0) {
        await clickClear(() => smallest('오늘') || smallest('1개월') || smallest('3개월'));
        await waitFor(() => labelled('6개월').length > 0, 3000, 150);
      }
      // The option (a radio) rather than the control that shows the period chosen.
      const option = () => labelled('6개월').find((el) => el.getAttribute('role') === 'radio' || el.tagName === 'LI') ||
        (labelled('6개월').length > 1 ? smallest('6개월') : null);
      if (option()) await clickClear(option);
      else if (!smallest('6개월')) continue;
      await sleep(300);
      await clickClear(queryButton);
      const listed = await waitFor(() => {
        if (popupLikely()) clearPopups();
        return document.querySelector('table tbody tr') || /작성된 리뷰가 없|리뷰가 없습니다/.test(document.body.innerText);
      }, 10000, 200);
      if (listed) {
        await pagerSettled();
        return true;
      }
    }
    return false;
  };

  // A row's order numbers: the one shown after 주문번호, and one kept hidden in its source text.
  const orderTokens = (card) => {
    const out = [];
    for (const t of [squash(rawText(card)), squash(String(card.textContent || ''))]) {
      const m = /주문번호\s*([0-9A-Za-z]{4,})/.exec(t);
      if (m) out.push(m[1]);
      for (const d of t.match(/\d{10,}/g) || []) out.push(d);
    }
    return out;
  };
  const findHere = () => cardByNumber(wanted, '주문번호', (card) => (orderTokens(card).includes(wanted) ? wanted : ''));
  const nextButton = () => {
    const known = Array.from(document.querySelectorAll('button.next-btn, [data-at="next-btn"]'));
    const all = known.length > 0 ? known : labelled('다음').filter((el) => el.tagName === 'BUTTON');
    return all.find((el) => shown(el) && !el.disabled && !/(^|\s)(hide-btn|disabled)(\s|$)/.test(String(el.className || ''))) || null;
  };
  const firstRow = () => {
    const row = document.querySelector('table tbody tr');
    return row ? squash(rawText(row)) : '';
  };

  const findCard = async () => {
    for (let page = 0; page < 400; page++) {
      const card = findHere();
      if (card) return card;
      const next = nextButton();
      if (!next) return null;
      const was = firstRow();
      if (!(await clickClear(nextButton))) return null;
      if (!(await waitFor(() => firstRow() !== '' && firstRow() !== was, 8000, 150))) return findHere();
      await sleep(200);
    }
    return null;
  };

  // The rows after the review's, up to the next review: its reply row and its form.
  const rowsAfter = (card) => {
    const out = [];
    for (let r = card.nextElementSibling; r && !rawText(r).includes('주문번호'); r = r.nextElementSibling) out.push(r);
    return out;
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
  if (!(await openScreen())) return JSON.stringify({ error: 'no-screen' });
  if (!(await queryHalfYear())) return JSON.stringify({ error: 'no-period' });
  const card = await findCard();
  const step = lookOrButton(action, card, replyOf, findHere);
  if (step.answer) return stamp(step.answer);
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
