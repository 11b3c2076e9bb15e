#pragma once
// The login page driver: logs a shop's platform account into the owner site in the login Chrome
// and judges the outcome (the entry kind), then runs the review reader's scripts in that
// logged-in page and clears the platforms' stored data at the end of a shop's pass.
//
// One login (readLoginPage), bounded by 40 seconds and by the life context given at
// construction (the agent's end cancels it):
//   open or reuse the login Chrome -> keep one page tab -> clear the platform's cookies, local
//   storage and IndexedDB -> open the login page -> wait for the form (8 s) -> fill and submit
//   -> open the after-login page -> wait until its address settles (2 s still, 12 s at most)
//   -> close service pop-ups -> the final address and the page's visible text.
// EntryKind turns that into "ok", "credentials", "captcha", "locked", "form" or "other" and
// keeps the profile's marks (session, stamp, missing form). The password travels only inside
// the fill script sent to the login Chrome over its DevTools pipe.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp.h"
#include "browser/login_chrome.h"
#include "browser/login_spec.h"
#include "core/context.h"
#include "core/error.h"

namespace pelora::browser {

// What a login brought back.
struct LoginPage {
  std::string href;  // the final page address
  std::string text;  // the page's visible text
};

class LoginPages {
public:
  // The login Chrome is shared with the shop pass (brackets, shutdown); `life` ends every login
  // and evaluation under way when it ends.
  explicit LoginPages(LoginChrome& chrome, Context life = Context::background());
  LoginPages(const LoginPages&) = delete;
  LoginPages& operator=(const LoginPages&) = delete;

  // Logs the account in and gives its entry kind. `dataDir` is the reader directory, `phone`
  // the shop's key, `savedAt` the stored account's saved-time stamp (may be empty).
  std::string EntryKind(const std::filesystem::path& dataDir, std::string_view phone, std::string_view platform,
                        std::string_view id, std::string_view password, std::string_view savedAt);
  // The login itself on a shop profile (also the Chrome user-data directory).
  Result<LoginPage> readLoginPage(const std::filesystem::path& profile, std::string_view platform,
                                  std::string_view id, std::string_view password);
  // Runs a review-reading (or reply) script in the logged-in page (720 s, promise awaited), with
  // the trusted-click watchers its text asks for. Scripts touching reply pages are refused first.
  Result<std::string> EvalLoginPage(const Context& ctx, std::string_view expr);
  // Clears the platforms' cookies, local storage and IndexedDB in the open login Chrome.
  void ForgetOpenCookies(const std::vector<std::string>& platforms);

  // The login EntryKind performs; readLoginPage unless replaced (tests).
  std::function<Result<LoginPage>(const std::filesystem::path&, std::string_view, std::string_view,
                                  std::string_view)>
      loadLoginPage;

  // The saved-time stamp of the account whose login is under way.
  std::string pendingSavedAt() const;

private:
  Result<LoginPage> finishLoginPage(const Context& ctx, const cdpPage& page, const std::filesystem::path& profile,
                                    std::string_view platform, std::string href);
  Result<std::string> waitUntilLoginFields(const Context& ctx, const cdpPage& page, const LoginSpec& spec,
                                           std::string_view platform);

  LoginChrome& chrome_;
  Context life_;
  mutable std::mutex mu_;
  std::string pendingSavedAt_;  // guarded by mu_
};

// ---- steps, exposed for tests ----

// Waits `d`; the context's error when it ends first.
Status waitLogin(const Context& ctx, std::chrono::milliseconds d);
// Waits until `read` gives the same non-empty address for 2 s (probing every 100 ms); after
// 12 s the latest non-empty address, or "주소가 멈추지 않았습니다".
Result<std::string> settledAddress(const Context& ctx, const std::function<Result<std::string>()>& read);
Result<std::string> settleHref(const Context& ctx, const cdpPage& page);
// The page's address, or "" when it cannot be read.
Result<std::string> pageAddress(const Context& ctx, const cdpPage& page);
// The address when it already looks logged in, else "".
std::string liveLoggedIn(const Context& ctx, const cdpPage& page, std::string_view platform);
// Closes up to five service pop-ups on a logged-in page; the address after them.
Result<std::string> closeServicePopups(const Context& ctx, const cdpPage& page, std::string_view platform,
                                       std::string href);
// Clears the platform's origins (and for Yogiyo the owner host's).
void forgetLoginCookies(const Context& ctx, const cdpPage& page, std::string_view platform);
// Removes the platform's site folder of the profile and clears its origins.
void dropAppSite(const Context& ctx, const cdpPage& page, const std::filesystem::path& profile,
                 std::string_view platform);

}  // namespace pelora::browser
