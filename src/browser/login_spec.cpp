/*
 * Turns host settings into a LoginSpec, a spec into page scripts, and a returned address or page
 * text into a verdict, all as plain string work with no state kept between calls. LoginSpecFor is
 * the root: the script builders take its result, while isLoginURL, CheckLogin and LoginKind call
 * it to sort out unknown platforms. In CheckLogin the address is judged before the text:
 * SessionLooksLoggedIn first rules out login pages through isLoginURL, and ClassifyLoginHTML is
 * asked only when the address does not look logged in.
 */
#include "browser/login_spec.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/platforms.h"
#include "core/settings.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

// An empty part is found in any string, so the address tests below rely on non-empty host
// settings.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool containsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (contains(s, p)) return true;
  return false;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// A host setting as it appears in an address, lower-cased ("self.baemin.com").
std::string host(const std::string& setting) { return settings::hostOnly(setting); }

// The selector helper both scripts share: the first element found for a part of a list.
constexpr std::string_view firstFunction = R"JS(
  const first = (list) => {
    for (const part of String(list).split(',')) {
      const sel = part.trim();
      if (!sel) continue;
      try {
        const el = document.querySelector(sel);
        if (el) return el;
      } catch (e) {}
    }
    return null;
  };)JS";

}  // namespace

std::string canonicalPlatform(std::string_view plat) { return platforms::canonical(plat); }

// Compares canonical keys, so an alias gets the same spec as the platform's own name, and Platform
// in the result holds that key, not the caller's spelling.
Result<LoginSpec> LoginSpecFor(std::string_view plat) {
  const auto& h = settings::current().hosts;
  std::string key = canonicalPlatform(plat);
  if (key == platforms::baemin) {
    std::string self = settings::origin(h.baeminSelf);
    // The return address is a URL inside a query value; unescaped, a '&' or '#' in it would cut
    // the value short.
    return LoginSpec{.Platform = key,
                     .LoginURL = settings::origin(h.baeminLogin) + "/login?returnUrl=" + http::urlEscape(self + "/info"),
                     .IDSelector = R"(input[data-testid="id"])",
                     .PasswordSelector = R"(input[data-testid="password"])",
                     .SubmitSelector = R"(form button[type="submit"])",
                     .HTTPLoginURL = "",
                     .AfterLoginURL = self + "/info"};
  }
  if (key == platforms::coupangeats) {
    std::string store = settings::origin(h.coupangStore);
    return LoginSpec{.Platform = key,
                     .LoginURL = store + "/merchant/login",
                     .IDSelector = "#loginId",
                     .PasswordSelector = "#password",
                     .SubmitSelector = R"(.merchant-submit-btn, button[type="submit"])",
                     .HTTPLoginURL = "",
                     .AfterLoginURL = store + "/merchant/management"};
  }
  if (key == platforms::yogiyo) {
    std::string site = settings::origin(h.yogiyoSite);
    // The page helper splits these lists at commas and tries the parts in turn, so the named field
    // wins even if an e-mail input stands earlier in the page; a single querySelector on the whole
    // list would go by document order. No part may contain a comma of its own.
    return LoginSpec{.Platform = key,
                     .LoginURL = site + "/login",
                     .IDSelector = R"(input[name="username"], input[type="email"], #username)",
                     .PasswordSelector = R"(input[name="password"], input[type="password"])",
                     .SubmitSelector = R"(button[type="submit"], button.login, input[type="submit"])",
                     .HTTPLoginURL = settings::origin(h.yogiyoApi) + "/login/",
                     .AfterLoginURL = site + "/reviews"};
  }
  return fail("지원하지 않는 플랫폼입니다");
}

// The result includes its surrounding quotes, so callers add none. Quotes, backslashes and control
// characters come out escaped: a"b becomes "a\"b", which keeps a value from ending the literal
// early. The library's default error handler would throw on invalid UTF-8.
std::string jsString(std::string_view s) {
  // Bytes that are not UTF-8 cannot reach a form field as they are; they become U+FFFD.
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string LoginFieldsReadyScript(const LoginSpec& spec) {
  // The marker comment inside the script ends only because firstFunction starts with a line break;
  // without that break the helper's first line would be commented out. The submit button is not
  // checked, as the fill script can do without it.
  return "(() => {\n  // login-fields-ready" + std::string(firstFunction) +
         "\n  if (!first(" + jsString(spec.IDSelector) + ") || !first(" + jsString(spec.PasswordSelector) +
         ")) return 'missing-fields';\n  return 'ready';\n})()";
}

// The order matters: the address is checked first, then the elements are looked up, and only then
// is a field changed, so 'blocked-post-url' and 'missing-fields' leave the form untouched.
std::string LoginFillScript(const LoginSpec& spec, std::string_view id, std::string_view password) {
  std::string s = "(() => {";
  s += R"JS(
  const here = String(location.href || '');
  if (here.includes('reviews/comments') || here.includes('/reply/') || here.includes('/reviews/reply'))
    return 'blocked-post-url';)JS";
  s += firstFunction;
  s += "\n  const idField = first(" + jsString(spec.IDSelector) + ");";
  s += "\n  const passwordField = first(" + jsString(spec.PasswordSelector) + ");";
  s += "\n  const submit = first(" + jsString(spec.SubmitSelector) + ");";
  s += R"JS(
  if (!idField || !passwordField) return 'missing-fields';
  // Through the prototype's setter, so that script-rendered forms see the change.
  const put = (el, value) => {
    el.focus();
    const proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
    if (proto && proto.set) proto.set.call(el, value);
    else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };)JS";
  s += "\n  put(idField, " + jsString(id) + ");";
  s += "\n  put(passwordField, " + jsString(password) + ");";
  // The checkbox is optional, so trouble with it does not stop the login, and it is clicked only
  // when unchecked because a click would otherwise turn it off. The button is preferred over
  // form.submit(), which skips the page's submit handlers and validation. 'submitted' means only
  // that sending was triggered; the outcome is judged later from the address and text.
  s += R"JS(
  try {
    const keep = document.querySelector('input[data-testid="autoLogin"]');
    if (keep && !keep.checked) keep.click();
  } catch (e) {}
  if (submit) {
    submit.click();
    return 'submitted';
  }
  if (passwordField.form) {
    passwordField.form.submit();
    return 'submitted';
  }
  return 'no-submit';
})())JS";
  return s;
}

bool baeminMemberHub(std::string_view href) {
  std::string h = text::toLower(href);
  return contains(h, host(settings::current().hosts.baeminLogin)) && !contains(h, "/login");
}

bool isLoginURL(std::string_view href, std::string_view plat) {
  auto spec = LoginSpecFor(plat);
  if (!spec) return false;
  std::string h = text::toLower(href);
  if (!contains(h, "/login")) return contains(h, text::toLower(spec->LoginURL));
  const auto& hosts = settings::current().hosts;
  // "/login" alone is not enough; it must come with the platform's own host or domain. For Baemin
  // that is the login host anywhere in the address, or the domain directly followed by "/login".
  if (spec->Platform == platforms::baemin)
    return contains(h, host(hosts.baeminLogin)) || contains(h, text::toLower(hosts.baeminDomain) + "/login");
  if (spec->Platform == platforms::yogiyo) return contains(h, text::toLower(hosts.yogiyoDomain));
  if (spec->Platform == platforms::coupangeats) return contains(h, text::toLower(hosts.coupangDomain));
  return false;
}

bool SessionLooksLoggedIn(std::string_view href, std::string_view plat) {
  // This must come first. Baemin's login address carries the self-service host in its returnUrl,
  // and the Coupang Eats and Yogiyo login pages sit on the same host as their after-login pages,
  // so the host tests below could take a login page for a session.
  if (isLoginURL(href, plat)) return false;
  std::string h = text::toLower(href);
  std::string key = canonicalPlatform(plat);
  const auto& hosts = settings::current().hosts;
  if (key == platforms::coupangeats) return contains(h, host(hosts.coupangStore)) && !contains(h, "/login");
  if (key == platforms::yogiyo) return contains(h, host(hosts.yogiyoSite)) || contains(h, host(hosts.yogiyoApi));
  if (key == platforms::baemin) {
    if (contains(h, host(hosts.baeminSelf)) || contains(h, host(hosts.baeminSelfApi)) || contains(h, "biz-self") ||
        contains(h, host(hosts.baeminOwner)))
      return true;
    // The login host also serves pages for members, so it counts as logged in once "/login" is
    // gone from the address.
    return baeminMemberHub(href);
  }
  return false;
}

bool wrongPassword(std::string_view html) {
  // Only the English phrases need lower-casing; Korean has no letter case and is matched as given.
  std::string lower = text::toLower(html);
  return containsAny(lower, {"invalid password", "incorrect password", "wrong password"}) ||
         containsAny(html, {"비밀번호가 틀렸", "비밀번호가 일치하지", "비밀번호가 올바르지", "비밀번호를 틀리"});
}

// The first matching group wins, so a page showing both a wrong-password message and "보안문자" is
// "captcha", not "credentials". Empty text or text with no known phrase gives "other".
std::string ClassifyLoginHTML(std::string_view html) {
  if (containsAny(html, {"보안문자", "자동입력 방지", "자동 입력 방지", "로봇이 아닙니다"})) return std::string(entry::captcha);
  if (containsAny(html, {"계정이 잠", "잠금 상태", "잠금 처리", "잠금되었", "잠겼습니다", "잠긴 계정"}) ||
      containsAny(text::toLower(html), {"account is locked", "account locked"}))
    return std::string(entry::locked);
  if (wrongPassword(html)) return std::string(entry::credentials);
  return std::string(entry::other);
}

LinkVerdict CheckLogin(std::string_view platform, std::string_view id, std::string_view password,
                       std::string_view href, std::string_view html) {
  // A blank id or password, or an unknown platform, is refused before the address is looked at,
  // even if that address looks logged in.
  if (blank(id) || blank(password) || !LoginSpecFor(platform))
    return {std::string(linkRefused), std::string(entry::credentials)};
  // A logged-in address settles it: refusal phrases in the text are then not read.
  if (SessionLooksLoggedIn(href, platform)) return {std::string(linkConfirmed), ""};
  std::string kind = ClassifyLoginHTML(html);
  // No known phrase while the address is still not logged in is reported as "form", so "other"
  // never leaves this function.
  if (kind == entry::other) kind = entry::form;
  return {std::string(linkRefused), kind};
}

// With no address to judge, this can give neither "ok" nor "form"; blank page text gives "other".
std::string LoginKind(std::string_view platform, std::string_view id, std::string_view password,
                      std::string_view pageHTML) {
  if (blank(id) || blank(password) || !LoginSpecFor(platform)) return std::string(entry::credentials);
  if (!blank(pageHTML)) return ClassifyLoginHTML(pageHTML);
  return std::string(entry::other);
}

}  // namespace pelora::browser
