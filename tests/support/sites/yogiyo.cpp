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
}

const SitePages pages(addPages);

}  // namespace
}  // namespace pelora::testing
