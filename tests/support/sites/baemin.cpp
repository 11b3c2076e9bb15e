// Baemin: the member-login site (login form, member hub) and the owner self-service site's
// after-login page. The session is a cookie on the registrable domain, shared by the hosts.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "support/sites/owner_sites.h"

namespace pelora::testing {
namespace {

// Prefix of this site's switches, as in "baemin.login", and part of the key for its accounts and
// sessions, so a test must pass exactly this name to addAccount.
constexpr std::string_view platform = "baemin";

// The login form, rendered by script after a moment; the error line is a full sentence.
constexpr std::string_view loginScript = R"JS(
const query = new URLSearchParams(location.search);
const returnUrl = query.get('returnUrl') || '/';
const c = (n) => UI.cls('LoginPage', n);
const state = { id: '', password: '', keep: false };
UI.mount(UI.h('div', { className: c('loading'), role: 'progressbar' }, '불러오는 중'));
let message;
function show(text, captcha) {
  message.replaceChildren();
  if (text) message.append(UI.h('p', { role: 'alert', className: UI.cls('Typography', 'b_error') }, text));
  if (captcha) message.append(UI.h('div', { className: c('captcha') },
    UI.h('div', { className: c('captchaImage'), style: { width: '180px', height: '48px', background: '#eee' } }),
    UI.input({ placeholder: '보안문자 입력', name: 'captcha' }, () => {})));
}
async function submit(e) {
  e.preventDefault();
  if (!state.id || !state.password) return show('아이디와 비밀번호를 모두 입력해 주세요.');
  const r = await UI.api('/v2/login', { id: state.id, password: state.password, autoLogin: state.keep, returnUrl });
  const data = r.data || {};
  if (data.code === 'OK') {
    localStorage.setItem('bm.member', JSON.stringify({ id: state.id, at: Date.now() }));
    location.assign(data.next);
    return;
  }
  show(data.message || '일시적인 오류가 발생했습니다. 잠시 후 다시 시도해 주세요.', data.code === 'CAPTCHA');
}
function render() {
  message = UI.h('div', { className: c('message') });
  UI.mount(UI.h('div', { className: c('wrap'), 'data-atelier-component': 'Flex' },
    UI.h('header', { className: c('header') }, UI.h('span', { className: UI.cls('Typography', 'b_logo') }, '배민사장님')),
    UI.h('form', { className: c('form'), onSubmit: submit, noValidate: true },
      UI.h('h1', { className: UI.cls('Typography', 'b_title') }, '로그인'),
      UI.h('div', { className: c('field'), 'data-atelier-component': 'Flex' },
        UI.input({ 'data-testid': 'id', name: 'id', placeholder: '아이디', autocomplete: 'username', className: c('input') },
          (v) => { state.id = v; })),
      UI.h('div', { className: c('field'), 'data-atelier-component': 'Flex' },
        UI.input({ 'data-testid': 'password', type: 'password', name: 'password', placeholder: '비밀번호',
          autocomplete: 'current-password', className: c('input') }, (v) => { state.password = v; })),
      UI.h('label', { className: c('keep') },
        UI.h('input', { type: 'checkbox', 'data-testid': 'autoLogin', onChange: (e) => { state.keep = e.target.checked; } }),
        UI.h('span', {}, '로그인 상태 유지')),
      message,
      UI.h('button', { type: 'submit', className: c('submit') }, '로그인'),
      UI.h('div', { className: c('links') }, UI.h('a', { href: '/find-id' }, '아이디 찾기'), ' ',
        UI.h('a', { href: '/find-password' }, '비밀번호 찾기')))));
}
if (SITE.login !== 'noform') setTimeout(render, 300);
)JS";

// The member hub: a menu of the member's services, then on to the owner site.
constexpr std::string_view hubScript = R"JS(
const next = new URLSearchParams(location.search).get('returnUrl');
UI.mount(UI.h('main', { className: UI.cls('MemberHub', 'main') },
  UI.h('h1', {}, '배민 회원 서비스'), UI.h('p', {}, '사장님 사이트로 이동하고 있습니다.')));
if (next) setTimeout(() => location.assign(next), 600);
)JS";

// The owner's information page: the shop in local storage and IndexedDB, then the notices.
constexpr std::string_view infoScript = R"JS(
const c = (n) => UI.cls('ShopInfo', n);
localStorage.setItem('self.shop', JSON.stringify({ shopNo: '14123456', name: '행복치킨 강남점' }));
const open = indexedDB.open('self-cache', 1);
open.onupgradeneeded = () => open.result.createObjectStore('shops');
open.onsuccess = () => {
  const tx = open.result.transaction('shops', 'readwrite');
  tx.objectStore('shops').put({ name: '행복치킨 강남점' }, '14123456');
};
UI.mount(UI.h('div', { className: c('layout'), 'data-atelier-component': 'Flex' },
  UI.h('nav', { className: c('nav') }, UI.h('a', { href: '/shops/14123456/reviews' }, '리뷰관리'), ' ',
    UI.h('a', { href: '/orders' }, '주문내역')),
  UI.h('main', { className: c('main') }, UI.h('h1', { className: UI.cls('Typography', 'b_title') }, '사장님 정보'),
    UI.h('p', {}, '행복치킨 강남점'), UI.h('p', {}, '가게번호 14123456'))));
UI.notices(SITE.popups);
if (SITE.wander) { let n = 0; setInterval(() => history.replaceState(null, '', '/info?tab=' + (++n)), 300); }
)JS";

// A login runs through these routes in order: the form at /login posts to /v2/login, which sets
// the cookie and answers with `next`, and the script then goes to that address, by way of the hub
// at "/" if the switch asks for it. The owner page at /info is registered twice, once to be tried
// before the ordinary pages and once after them.
void addPages(OwnerSites& s) {
  s.page("GET", sitehost::baeminLogin, "/login", [](SiteCall& c) {
    // The switches come first because they define the SITE constant that the script reads. With
    // "baemin.login" set to "noform" the script never draws the form and the loading bar stays.
    sendHtml(c, appPage("배민사장님 로그인", siteSwitches(c.sites, platform) + std::string(loginScript)));
  });
  s.page("POST", sitehost::baeminLogin, "/v2/login", [](SiteCall& c) {
    // With exceptions turned off, a broken body parses to a discarded value. That is not an
    // object, so it gets the same 400 as a JSON array or string.
    auto body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_object()) return sendJson(c, R"({"code":"BAD_REQUEST","message":"잘못된 요청입니다."})", 400);
    // A missing field reads as an empty string and is judged like any other input.
    std::string id = body.value("id", ""), password = body.value("password", "");
    // The page's script goes by `code` alone, not by the HTTP status, and shows `message` in its
    // alert line, so each refusal needs a code other than "OK".
    switch (judgeLogin(c.sites, platform, id, password)) {
      // This code also makes the script add a picture box and an input under the message. What is
      // typed there is not sent, and the login stays refused for as long as the switch is set.
      case LoginOutcome::captcha:
        return sendJson(c, nlohmann::json{{"code", "CAPTCHA"},
                                          {"message", "로그인 시도가 많아 보안문자 입력이 필요합니다. 아래 보안문자를 입력한 뒤 "
                                                      "다시 로그인해 주세요."}}
                               .dump());
      // Comes from the switch alone. No attempts are counted, so the first login gets this answer
      // too.
      case LoginOutcome::locked:
        return sendJson(c, nlohmann::json{{"code", "LOCKED"},
                                          {"message", "비밀번호를 5회 잘못 입력하여 계정이 잠금 처리되었습니다. 비밀번호 "
                                                      "재설정 후 다시 로그인해 주세요."}}
                               .dump());
      case LoginOutcome::wrong:
        return sendJson(c, nlohmann::json{{"code", "MISMATCH"},
                                          {"message", "아이디 또는 비밀번호가 일치하지 않습니다. 입력하신 내용을 다시 확인해 "
                                                      "주세요."}}
                               .dump());
      // There is no message here, so the script falls back to its own general sentence about a
      // temporary error.
      case LoginOutcome::silent:
        return sendJson(c, R"({"code":"INTERNAL_ERROR"})", 500);
      case LoginOutcome::ok:
        break;
    }
    // The form sends the page's own returnUrl, or "/" when it was opened without one, which leads
    // to the hub. The empty case covers a caller that leaves the field out.
    std::string next = body.value("returnUrl", "");
    if (next.empty()) next = c.sites.origin(sitehost::baeminSelf) + "/info";
    // The hub address is relative, so the browser stays on the login host, and the hub script
    // moves on to the real target after 600 ms. Escaping keeps a target with its own "?" or "&" in
    // one parameter.
    if (c.sites.get("baemin.login") == "hub") next = "/?returnUrl=" + http::urlEscape(next);
    // The Domain attribute lets the owner site's host receive the cookie as well; without it the
    // browser would send it back to the login host only. HttpOnly hides it from page scripts, and
    // with no expiry it lasts as long as the browser session.
    c.res.set_header("Set-Cookie", std::string(sessionCookie(platform)) + "=" + c.sites.newSession(platform, id) +
                                       "; Domain=" + std::string(sitehost::baeminDomain) + "; Path=/; HttpOnly");
    sendJson(c, nlohmann::json{{"code", "OK"}, {"next", next}}.dump());
  });
  // Without a session the hub sends the browser to the login, whose returnUrl is then the owner
  // page and not the one the hub was given.
  s.page("GET", sitehost::baeminLogin, "/", [](SiteCall& c) {
    if (!signedIn(c, platform)) return redirectToLogin(c, platform);
    sendHtml(c, appPage("배민 회원", hubScript));
  });
  s.frontPage("GET", sitehost::baeminSelf, "/info", [](SiteCall& c) {
    // Declining passes the request on to the ordinary pages and then to the default below, so this
    // page takes /info only for a signed-in owner with popups or wander switched on.
    if (!wantsLoginHome(c, platform)) return c.decline();
    sendHtml(c, appPage("배민사장님 - 사장님 정보", siteSwitches(c.sites, platform) + std::string(infoScript)));
  });
  // Tried last, so an ordinary page registered for the same path wins over this redirect.
  s.defaultPage("GET", sitehost::baeminSelf, "/info", [](SiteCall& c) { redirectToLogin(c, platform); });
}

// Constructing this object during static initialization puts addPages in the registry that
// OwnerSites::start reads. Nothing else calls addPages.
const SitePages pages(addPages);

}  // namespace
}  // namespace pelora::testing
