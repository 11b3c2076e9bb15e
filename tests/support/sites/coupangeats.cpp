// Coupang Eats: the store-owner site's login and its management home. The session is a cookie
// on the registrable domain; notices come some time after the page.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/sites/owner_sites.h"

namespace pelora::testing {
namespace {

// Prefix of this site's switches and part of its account and session keys. It also makes
// sessionCookie choose "ce_session".
constexpr std::string_view platform = "coupangeats";

// The form appears 250 ms after the script runs; with the login switch at "noform" nothing is
// mounted at all. Success needs both status 200 and the code "SUCCESS". The script holds the next
// address itself, so the server's answer carries none.
constexpr std::string_view loginScript = R"JS(
const state = { id: '', password: '' };
const c = (n) => 'merchant-login__' + n;
let message;
async function submit(e) {
  e.preventDefault();
  message.textContent = '';
  const r = await UI.api('/merchant/api/v1/login', { loginId: state.id, password: state.password });
  const data = r.data || {};
  if (r.status === 200 && data.code === 'SUCCESS') {
    sessionStorage.setItem('merchant.login', '1');
    localStorage.setItem('merchant.profile', JSON.stringify({ loginId: state.id }));
    location.assign('/merchant/management');
    return;
  }
  message.textContent = data.message || '잠시 후 다시 시도해 주세요.';
}
function render() {
  message = UI.h('div', { className: c('error-message'), role: 'alert' });
  UI.mount(UI.h('div', { className: 'merchant-login' },
    UI.h('div', { className: c('logo') }, '쿠팡이츠 스토어'),
    UI.h('form', { className: c('form'), onSubmit: submit },
      UI.h('div', { className: c('row') }, UI.h('label', { for: 'loginId' }, '아이디'),
        UI.input({ id: 'loginId', name: 'loginId', autocomplete: 'username' }, (v) => { state.id = v; })),
      UI.h('div', { className: c('row') }, UI.h('label', { for: 'password' }, '비밀번호'),
        UI.input({ id: 'password', type: 'password', name: 'password', autocomplete: 'current-password' },
          (v) => { state.password = v; })),
      message,
      UI.h('button', { type: 'submit', className: 'btn merchant-submit-btn' }, UI.h('span', {}, '로그인')))));
}
if (SITE.login !== 'noform') setTimeout(render, 250);
)JS";

// With wander on, the address changes every 300 ms, from "?t=1" to "?t=2" and so on, through
// replaceState. No page is loaded and no request reaches the server, so code that waits for a
// steady address can be tried against it.
constexpr std::string_view homeScript = R"JS(
localStorage.setItem('merchant.store', JSON.stringify({ storeId: 771234, name: '행복치킨 역삼점' }));
UI.mount(UI.h('div', { className: 'merchant-layout' },
  UI.h('aside', { className: 'merchant-layout__sidebar' },
    UI.h('a', { href: '/merchant/management/orders' }, '주문 관리'), ' ',
    UI.h('a', { href: '/merchant/management/reviews' }, '리뷰 관리')),
  UI.h('main', { className: 'merchant-layout__content' }, UI.h('h1', {}, '매장 관리 홈'),
    UI.h('section', {}, UI.h('b', {}, '행복치킨 역삼점'), UI.h('span', {}, ' 영업중')))));
UI.notices(SITE.popups, 2600);
if (SITE.wander) { let n = 0; setInterval(() => history.replaceState(null, '', '/merchant/management?t=' + (++n)), 300); }
)JS";

// The form posts to the API route, which sets the cookie; the script then opens
// /merchant/management. That path has a front page for signed-in owners with popups or wander on,
// and a default that redirects to the login.
void addPages(OwnerSites& s) {
  s.page("GET", sitehost::coupangStore, "/merchant/login", [](SiteCall& c) {
    sendHtml(c, appPage("쿠팡이츠 스토어 로그인", siteSwitches(c.sites, platform) + std::string(loginScript)));
  });
  s.page("POST", sitehost::coupangStore, "/merchant/api/v1/login", [](SiteCall& c) {
    // A body that does not parse becomes a discarded value instead of an exception, and the object
    // check turns it into a 400.
    auto body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_object()) return sendJson(c, R"({"code":"BAD_REQUEST","message":"잘못된 요청입니다."})", 400);
    std::string id = body.value("loginId", ""), password = body.value("password", "");
    // Refusals go out as 401, so the script takes its failure branch and shows `message` as it
    // stands.
    auto refuse = [&](std::string_view code, std::string_view message) {
      sendJson(c, nlohmann::json{{"code", code}, {"message", message}}.dump(), 401);
    };
    switch (judgeLogin(c.sites, platform, id, password)) {
      case LoginOutcome::captcha:
        return refuse("CAPTCHA_REQUIRED", "비정상적인 로그인 시도가 감지되었습니다. 자동 입력 방지 문자를 입력해 주세요.");
      case LoginOutcome::locked:
        return refuse("ACCOUNT_LOCKED", "로그인 실패가 반복되어 계정이 잠겼습니다. 비밀번호를 재설정해 주세요.");
      case LoginOutcome::wrong:
        return refuse("INVALID_CREDENTIALS", "아이디 또는 비밀번호가 올바르지 않습니다. 다시 입력해 주세요.");
      // Sent without a message, so the script shows its own short text asking to try again.
      case LoginOutcome::silent:
        return sendJson(c, R"({"code":"INTERNAL_ERROR"})", 500);
      case LoginOutcome::ok:
        break;
    }
    // Set on the registrable domain, so other hosts under it get the cookie too. The token is what
    // signedIn later looks up.
    c.res.set_header("Set-Cookie", std::string(sessionCookie(platform)) + "=" + c.sites.newSession(platform, id) +
                                       "; Domain=" + std::string(sitehost::coupangDomain) + "; Path=/; HttpOnly");
    sendJson(c, R"({"code":"SUCCESS"})");
  });
  s.frontPage("GET", sitehost::coupangStore, "/merchant/management", [](SiteCall& c) {
    // On a decline the ordinary pages get their turn, then the default below.
    if (!wantsLoginHome(c, platform)) return c.decline();
    sendHtml(c, appPage("쿠팡이츠 스토어", siteSwitches(c.sites, platform) + std::string(homeScript)));
  });
  s.defaultPage("GET", sitehost::coupangStore, "/merchant/management", [](SiteCall& c) {
    redirectToLogin(c, platform);
  });
}

// Registers addPages before main runs, so that OwnerSites::start finds it.
const SitePages pages(addPages);

}  // namespace
}  // namespace pelora::testing
