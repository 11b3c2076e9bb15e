// One step of the Naver login, on whichever of its pages is shown, as a person takes it: the
// form filled key by key at a person's pace (the native setter and input events for each
// character, as Naver records how its fields were typed), "로그인 상태 유지" turned on, the ID
// asked first with "다음" where the form does so, then "로그인"; on the new-device page "등록".
// The agent puts the ID, the password and the login host's origin into "@id@", "@password@" and
// "@naverLogin@", and runs the script again on each page the login leads to. Resolves to
//   "submitted"   the form was sent (the page is leaving)
//   "registered"  "등록" pressed on the new-device page
//   "approval"    the 2-step page: Naver waits for the owner's approval in the Naver app
//   "captcha"     Naver asks for the letters of a picture (the owner has to answer it)
//   "credentials" the form came back saying the ID or password is wrong
//   "locked"      the ID is under Naver's protection lock
//   "done"        not on a login page: the login is over
//   "missing-fields" a login page without the form this script knows
(async () => {
  const id = "@id@";
  const password = "@password@";
  const loginOrigin = String("@naverLogin@").toLowerCase();

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const byId = (name) => document.getElementById(name);  // Naver's ids carry dots ("log.login")
  const shown = (el) => !!el && el.getClientRects().length > 0 && window.getComputedStyle(el).visibility !== 'hidden';
  const text = String(document.body ? document.body.innerText : '');
  const here = String(location.href).toLowerCase();

  // Key by key: each character through the prototype's setter with the key and input events
  // around it, 70 to 160 ms apart.
  const typeSlowly = async (field, value) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    field.focus();
    field.dispatchEvent(new FocusEvent('focus'));
    setter.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    let typed = '';
    for (const ch of Array.from(value)) {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true }));
      typed += ch;
      setter.call(field, typed);
      field.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }));
      field.dispatchEvent(new KeyboardEvent('keyup', { key: ch, bubbles: true }));
      await sleep(70 + Math.floor(Math.random() * 90));
    }
    field.dispatchEvent(new Event('change', { bubbles: true }));
    field.blur();
    await sleep(200 + Math.floor(Math.random() * 200));
  };

  if (!here.startsWith(loginOrigin)) return 'done';
  if (here.includes('deviceconfirm') || text.includes('새로운 기기')) {
    const save = byId('new.save') || Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === '등록');
    if (!save) return 'missing-fields';
    await sleep(400);
    save.click();
    return 'registered';
  }
  if (here.includes('/login/ext/need2') || /네이버 앱에서.*승인/.test(text)) return 'approval';
  if (byId('captcha') && shown(byId('captcha'))) return 'captcha';
  if (/보호조치/.test(text)) return 'locked';
  const err = byId('err_common');
  // The form came back refusing the ID or password: never tried again by itself.
  if (err && shown(err) && /잘못 입력/.test(err.innerText) && !/보안문자/.test(err.innerText)) return 'credentials';

  const idField = byId('id');
  const pwField = byId('pw');
  if (!idField || !pwField) return 'missing-fields';
  await typeSlowly(idField, id);
  if (!shown(pwField)) {
    const next = byId('log.next') || Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === '다음');
    if (!next) return 'missing-fields';
    next.click();
    for (let look = 0; look < 30 && !shown(pwField); look++) await sleep(100);
    if (!shown(pwField)) return 'missing-fields';
  }
  await typeSlowly(pwField, password);
  const keep = byId('keep');
  if (keep && !keep.checked) {
    const labelFor = document.querySelector('label[for="keep"]');
    (labelFor || keep).click();
    await sleep(150);
    if (!keep.checked) keep.click();
  }
  const submit = byId('log.login') || (pwField.form && pwField.form.querySelector('button[type="submit"]'));
  if (!submit) return 'missing-fields';
  await sleep(300);
  submit.click();
  return 'submitted';
})()
