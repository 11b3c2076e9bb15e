// Yogiyo: the owner site's login, which logs in through the owner API (cross-origin) and keeps
// the token in the site's local storage, and a plain review page that the site opens after it.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/sites/owner_sites.h"

namespace pelora::testing {
namespace {

constexpr std::string_view platform = "yogiyo";

constexpr std::string_view loginScript = R"JS(
const state = { username: '', password: '' };
const c = (n) => 'LoginForm__' + n + '-sc-' + UI.cls('y', n).slice(-5);
let message;
async function submit(e) {
  e.preventDefault();
  message.textContent = '';
  let res;
  try {
    res = await fetch(API + '/login/', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: state.password, username: state.username }) });
  } catch (err) {
    message.textContent = '네트워크 오류가 발생했습니다. 잠시 후 다시 시도해 주세요.';
    return;
  }
  let data = {};
  try { data = await res.json(); } catch (err) {}
  if (res.ok && data.access_token) {
    localStorage.setItem('yogiyo.token', data.access_token);
    location.assign('/reviews');
    return;
  }
  message.textContent = data.detail || '로그인에 실패했습니다.';
}
function render() {
  message = UI.h('p', { className: c('Error'), role: 'alert' });
  UI.mount(UI.h('div', { className: c('Container') },
    UI.h('h1', { className: c('Title') }, '요기요 사장님 로그인'),
    UI.h('form', { className: c('Form'), onSubmit: submit },
      UI.input({ name: 'username', type: 'email', placeholder: '아이디(이메일)', className: c('Input') },
        (v) => { state.username = v; }),
      UI.input({ name: 'password', type: 'password', placeholder: '비밀번호', className: c('Input') },
        (v) => { state.password = v; }),
      message,
      UI.h('button', { type: 'submit', className: c('Submit') }, '로그인'))));
}
if (SITE.login !== 'noform') setTimeout(render, 350);
)JS";

// Without a token the site goes back to its login.
constexpr std::string_view reviewsScript = R"JS(
const token = localStorage.getItem('yogiyo.token');
if (!token) location.replace('/login');
else {
  UI.mount(UI.h('div', { className: 'Layout__Container-sc-1x2y3z' },
    UI.h('h1', { className: 'PageTitle__Text-sc-9a8b7c' }, '리뷰 관리'),
    UI.h('p', {}, '요기요 행복치킨 선릉점')));
  UI.notices(SITE.popups);
  if (SITE.wander) { let n = 0; setInterval(() => history.replaceState(null, '', '/reviews?page=' + (++n)), 300); }
}
)JS";

// The owner API answers the site's origin across origins.
void allowSite(SiteCall& c) {
  c.res.set_header("Access-Control-Allow-Origin", c.sites.origin(sitehost::yogiyoSite));
  c.res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
  c.res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  c.res.set_header("Vary", "Origin");
}

void addPages(OwnerSites& s) {
  s.page("GET", sitehost::yogiyoSite, "/login", [](SiteCall& c) {
    std::string api = "const API = " + nlohmann::json(c.sites.origin(sitehost::yogiyoApi)).dump() + ";\n";
    sendHtml(c, appPage("요기요 사장님", siteSwitches(c.sites, platform) + api + std::string(loginScript)));
  });
  auto reviews = [](SiteCall& c) {
    sendHtml(c, appPage("요기요 사장님 - 리뷰", siteSwitches(c.sites, platform) + std::string(reviewsScript)));
  };
  // Ahead of a fuller review page only while a test asks for notices or a moving address.
  s.frontPage("GET", sitehost::yogiyoSite, "/reviews", [reviews](SiteCall& c) {
    if (c.sites.get("yogiyo.popups").empty() && c.sites.get("yogiyo.wander").empty()) return c.decline();
    reviews(c);
  });
  s.defaultPage("GET", sitehost::yogiyoSite, "/reviews", reviews);
  s.page("OPTIONS", sitehost::yogiyoApi, ".*", [](SiteCall& c) {
    allowSite(c);
    c.res.status = 204;
  });
  s.page("POST", sitehost::yogiyoApi, "/login/", [](SiteCall& c) {
    allowSite(c);
    auto body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_object()) return sendJson(c, R"({"detail":"잘못된 요청입니다."})", 400);
    std::string id = body.value("username", ""), password = body.value("password", "");
    auto refuse = [&](int status, std::string_view detail) {
      sendJson(c, nlohmann::json{{"detail", detail}}.dump(), status);
    };
    switch (judgeLogin(c.sites, platform, id, password)) {
      case LoginOutcome::captcha:
        return refuse(403, "로그인 시도가 너무 많습니다. 로봇이 아닙니다 확인을 완료한 뒤 다시 시도해 주세요.");
      case LoginOutcome::locked:
        return refuse(403, "로그인에 여러 번 실패하여 계정이 잠금 상태입니다. 고객센터로 문의해 주세요.");
      case LoginOutcome::wrong:
        return refuse(401, "아이디 또는 비밀번호가 틀렸습니다. 다시 확인해 주세요.");
      case LoginOutcome::silent:
        return sendJson(c, "{}", 500);
      case LoginOutcome::ok:
        break;
    }
    sendJson(c, nlohmann::json{{"access_token", c.sites.newSession(platform, id)}, {"token_type", "Bearer"}}.dump());
  });
}

const SitePages pages(addPages);

}  // namespace
}  // namespace pelora::testing
