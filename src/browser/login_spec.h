#pragma once
// What the agent knows of each platform's owner login: where the login page is, the selectors of
// its form, where to go after logging in, which addresses are login pages and which look logged
// in, and how a refusal reads. The page scripts that fill the form are built here; the verdicts
// on what a login brought back are given here.
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::browser {

struct LoginSpec {
  std::string Platform;
  std::string LoginURL;
  std::string IDSelector;        // CSS selector lists, tried in order
  std::string PasswordSelector;
  std::string SubmitSelector;
  std::string HTTPLoginURL;      // the owner API's login (carried along, not used by the browser)
  std::string AfterLoginURL;     // "" for none
};

// Entry kinds: the verdict on one account's login.
namespace entry {
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view credentials = "credentials";
inline constexpr std::string_view captcha = "captcha";
inline constexpr std::string_view locked = "locked";
inline constexpr std::string_view form = "form";
inline constexpr std::string_view other = "other";
}  // namespace entry

// Link states of CheckLogin.
inline constexpr std::string_view linkConfirmed = "연동확인";
inline constexpr std::string_view linkRefused = "연동불가";

// The platform key for a name or alias; "" for none.
std::string canonicalPlatform(std::string_view plat);
// The login description of the platform, from the host settings.
Result<LoginSpec> LoginSpecFor(std::string_view plat);

// `s` as a JSON string literal, which page scripts take as a JavaScript string literal.
std::string jsString(std::string_view s);
// A page script answering "ready" or "missing-fields".
std::string LoginFieldsReadyScript(const LoginSpec& spec);
// A page script that fills and submits the form: "submitted", "no-submit", "missing-fields" or
// "blocked-post-url". It carries the password: it is only ever sent to the login Chrome.
std::string LoginFillScript(const LoginSpec& spec, std::string_view id, std::string_view password);

bool baeminMemberHub(std::string_view href);
bool isLoginURL(std::string_view href, std::string_view plat);
bool SessionLooksLoggedIn(std::string_view href, std::string_view plat);

// The refusal a page's visible text reads as: "captcha", "locked", "credentials" or "other".
std::string ClassifyLoginHTML(std::string_view html);
bool wrongPassword(std::string_view html);

struct LinkVerdict {
  std::string link;    // linkConfirmed or linkRefused
  std::string reason;  // "" when confirmed; else "credentials", "captcha", "locked" or "form"
};
LinkVerdict CheckLogin(std::string_view platform, std::string_view id, std::string_view password,
                       std::string_view href, std::string_view html);
// An entry kind without a browser, from a page text alone ("" for none).
std::string LoginKind(std::string_view platform, std::string_view id, std::string_view password,
                      std::string_view pageHTML);

}  // namespace pelora::browser
