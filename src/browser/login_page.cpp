#include "browser/login_page.h"

#include <optional>
#include <set>
#include <thread>

#include "browser/cdp.h"
#include "browser/chrome_choice.h"
#include "browser/clicks.h"
#include "browser/profiles.h"
#include "browser/service_popup.h"
#include "core/platforms.h"
#include "core/settings.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Covers a whole login, including up to 8 seconds of Chrome starting, so the step limits below
// cannot all be used in full along with every other wait.
constexpr auto loginLimit = seconds(40);
constexpr auto fieldsLimit = seconds(8);
constexpr auto fillLimit = seconds(8);
// Twelve minutes, used for the scripts run by EvalLoginPage and not for logins.
constexpr auto readingLimit = seconds(720);

// Like the text script below, it answers '' instead of throwing, so a page without a usable
// document reads as empty and not as a failed evaluation.
constexpr std::string_view addressScript =
    "(() => { try { return String(location.href || ''); } catch (e) { return ''; } })()";
constexpr std::string_view visibleTextScript =
    "(() => { try { return document.body ? String(document.body.innerText || '') : ''; } catch (e) { return ''; } })()";

const std::string msgNoTab = "로그인 탭이 없습니다";
const std::string msgNoFields = "로그인 입력칸을 찾지 못했습니다";
const std::string msgNoBrowser = "브라우저 없음";

// Runs `f` when the scope ends, whichever way.
template <class F>
struct OnExit {
  F f;
  // Runs inside a destructor, where an escaping exception would end the program, so `f` must not
  // throw.
  ~OnExit() { f(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

// The first page target attached on a session of its own.
Result<cdpPage> attachFirstPage(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe) {
  auto targets = cdpListTargets(ctx, pipe);
  if (!targets) return fail(targets.error());
  for (const auto& t : *targets)
    if (t.isPage()) return cdpAttach(ctx, pipe, t.ID);
  return fail("no page target");
}

// Ends a session when the scope ends.
struct Detach {
  const cdpPage& page;
  ~Detach() { cdpDetach(page); }
};

}  // namespace

Status waitLogin(const Context& ctx, milliseconds d) {
  // An interrupted wait hands back the context's own error, so callers can tell a cancelled login
  // from a page problem.
  if (!ctx.sleepFor(d)) return ctx.err();
  return {};
}

Result<std::string> pageAddress(const Context& ctx, const cdpPage& page) {
  auto href = cdpEvaluate(ctx, page, addressScript);
  if (!href) return fail(href.error());
  return text::trim(*href);
}

Result<std::string> settledAddress(const Context& ctx, const std::function<Result<std::string>()>& read) {
  auto start = Steady::now();
  std::string last;
  Steady::time_point since{};
  bool first = true;
  for (;;) {
    if (auto r = ctx.err(); !r) return fail(r.error());
    auto got = read();
    if (!got) return fail(got.error());
    std::string href = text::trim(*got);
    auto now = Steady::now();
    if (first || href != last) {
      first = false;
      last = href;
      since = now;
    }
    if (!last.empty() && now - since >= seconds(2)) return last;
    if (now - start >= seconds(12)) {
      if (!last.empty()) return last;
      return fail("주소가 멈추지 않았습니다");
    }
    if (auto r = waitLogin(ctx, milliseconds(100)); !r) return fail(r.error());
  }
}

Result<std::string> settleHref(const Context& ctx, const cdpPage& page) {
  return settledAddress(ctx, [&] { return pageAddress(ctx, page); });
}

std::string liveLoggedIn(const Context& ctx, const cdpPage& page, std::string_view platform) {
  auto href = pageAddress(ctx, page);
  if (href && SessionLooksLoggedIn(*href, platform)) return *href;
  return "";
}

Result<std::string> closeServicePopups(const Context& ctx, const cdpPage& page, std::string_view platform,
                                       std::string href) {
  if (!SessionLooksLoggedIn(href, platform)) return href;
  bool coupang = canonicalPlatform(platform) == platforms::coupangeats;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto state = dismissServicePopup(ctx, page);
    if (!state) return fail(state.error());
    if (*state == "closed") {
      auto next = settleHref(ctx, page);
      if (!next) return fail(next.error());
      if (!text::trim(*next).empty()) href = text::trim(*next);
      if (SessionLooksLoggedIn(href, platform)) continue;
      break;
    }
    // A Coupang Eats notice comes a moment after the page: look twice more before giving up.
    if (coupang && *state != "blocked" && attempt < 2) {
      if (auto r = waitLogin(ctx, milliseconds(400)); !r) return fail(r.error());
      continue;
    }
    break;
  }
  return href;
}

namespace {

// Clears the origins' cookies, local storage and IndexedDB, errors ignored. A session cookie
// set on the platform's registrable domain outlives the origins' clearing (every host of the
// domain receives it), so the cookies the origins receive are deleted one by one as well.
void clearOrigins(const Context& ctx, const cdpPage& page, const std::vector<std::string>& origins) {
  for (const auto& origin : origins) (void)cdpClearOrigin(ctx, page, origin);
  if (!origins.empty()) (void)cdpClearCookies(ctx, page, origins);
}

}  // namespace

void forgetLoginCookies(const Context& ctx, const cdpPage& page, std::string_view platform) {
  auto origins = appOrigins(platform);
  if (canonicalPlatform(platform) == platforms::yogiyo)
    origins.push_back(settings::origin(settings::current().hosts.yogiyoOwner));
  clearOrigins(ctx, page, origins);
}

void dropAppSite(const Context& ctx, const cdpPage& page, const fs::path& profile, std::string_view platform) {
  (void)ClearAppSite(profile, platform);
  clearOrigins(ctx, page, appOrigins(platform));
}

LoginPages::LoginPages(LoginChrome& chrome, Context life) : chrome_(chrome), life_(std::move(life)) {
  // The default captures `this`, so the object has to stay at the same address while it is in use.
  loadLoginPage = [this](const fs::path& profile, std::string_view platform, std::string_view id,
                         std::string_view password) { return readLoginPage(profile, platform, id, password); };
}

std::string LoginPages::pendingSavedAt() const {
  std::lock_guard lock(mu_);
  return pendingSavedAt_;
}

std::string LoginPages::EntryKind(const fs::path& dataDir, std::string_view phone, std::string_view platform,
                                  std::string_view id, std::string_view password, std::string_view savedAt) {
  auto profile = ensureProfile(dataDir, phone);
  if (!profile) return std::string(entry::other);
  noteAttempt(*profile, platform);
  {
    std::lock_guard lock(mu_);
    // loadLoginPage has no parameter for the stamp; readLoginPage picks it up through
    // pendingSavedAt(), so it must be set before the call.
    pendingSavedAt_ = std::string(savedAt);
  }
  auto page = loadLoginPage(*profile, platform, id, password);
  // A browser failure says nothing about the account, so it is reported as "other" and the stored
  // session is not cleared here.
  if (!page) return std::string(entry::other);
  if (text::trim(page->href).empty() && text::trim(page->text).empty()) return std::string(entry::other);

  auto verdict = CheckLogin(platform, id, password, page->href, page->text);
  if (verdict.link == linkConfirmed) {
    clearFormMiss(*profile, platform);
    (void)writeAppSession(*profile, platform, page->href);
    bool found = false;
    // The write's result is ignored above, so the session is read back: the login counts only when
    // the stored address equals the one just seen.
    std::string kept = readAppSession(*profile, platform, found);
    if (!found || kept != text::trim(page->href)) return std::string(entry::other);
    // Stamped only after a confirmed login, which lets readLoginPage tell a new account entry from
    // one that has already worked.
    if (!text::trim(savedAt).empty()) (void)writeSavedStamp(*profile, platform, savedAt);
    return std::string(entry::ok);
  }
  // A form that could not be used counts only the second time for the same saved account.
  if (verdict.reason == entry::form && firstFormMiss(*profile, platform, savedAt)) return std::string(entry::other);
  (void)ClearAppSite(*profile, platform);
  // Reached for a refused login or a repeated form miss, after the old session has been dropped so
  // that it cannot pass for a valid one.
  return verdict.reason;
}

Result<LoginPage> LoginPages::readLoginPage(const fs::path& profile, std::string_view platform, std::string_view id,
                                            std::string_view password) {
  auto ctx = life_.withTimeout(loginLimit);
  auto pipe = chrome_.startPOSChrome(ctx, profile);
  if (!pipe) return fail(pipe.error());
  chrome_.setLoginChromePipe(*pipe);
  bool closeAfter = chrome_.closeAfterRead();
  OnExit closer{[&] {
    if (closeAfter) chrome_.closeLoginChrome();
  }};

  auto targets = cdpListTargets(ctx, *pipe);
  if (!targets) return fail(targets.error());
  // One page tab: the first is kept, the others closed. No process is killed here.
  std::vector<chrome::Proc> procs;
  if (int pid = chrome_.loginChromePID(); pid > 0) procs.push_back({pid, "chrome-login"});
  std::vector<chrome::Tab> tabs;
  for (const auto& t : *targets) tabs.push_back({t.ID, t.Type, 0, t.URL});
  auto choice = chrome::Settle(
      procs, tabs, [this](int pid) { chrome_.killLoginProc(pid); },
      [&](const std::string& tab) { closeCDPTab(*pipe, tab); });
  std::string href;
  std::optional<cdpPage> kept;
  for (const auto& t : *targets)
    if (t.ID == choice.KeepTab && t.isPage()) {
      if (auto attached = cdpAttach(ctx, *pipe, t.ID)) kept = std::move(*attached);
      href = t.URL;
      break;
    }
  if (!kept) return fail(msgNoTab);
  const cdpPage& page = *kept;
  Detach detach{page};

  auto spec = LoginSpecFor(platform);
  if (!spec) return fail(spec.error());
  std::string pending = text::trim(pendingSavedAt());
  bool fresh = !pending.empty() && pending != readSavedStamp(profile, platform);

  forgetLoginCookies(ctx, page, platform);
  if (!isLoginURL(href, platform)) {
    if (auto r = cdpPageNavigate(ctx, page, spec->LoginURL); !r) return fail(r.error());
    if (auto r = waitLogin(ctx, seconds(1)); !r) return fail(r.error());
  }
  auto got = waitUntilLoginFields(ctx, page, *spec, platform);
  if (!got) return fail(got.error());
  if (!got->empty()) return finishLoginPage(ctx, page, profile, platform, *got);

  if (fresh) dropAppSite(ctx, page, profile, platform);
  auto filled = cdpEvaluateAwaitMax(ctx, page, LoginFillScript(*spec, id, password), fillLimit, false);
  if (!filled) return fail(filled.error());
  std::string outcome = text::trim(*filled);
  if (outcome == "no-submit" || outcome == "missing-fields" || outcome == "blocked-post-url") {
    std::string live = liveLoggedIn(ctx, page, platform);
    if (!live.empty()) return finishLoginPage(ctx, page, profile, platform, live);
    return fail(msgNoFields);
  }
  if (auto r = waitLogin(ctx, seconds(1)); !r) return fail(r.error());

  // A refusal shows on the login page itself; leaving for the after-login page would lose it.
  if (auto now = pageAddress(ctx, page); now && isLoginURL(*now, platform)) {
    auto shown = cdpEvaluate(ctx, page, visibleTextScript);
    if (shown && ClassifyLoginHTML(*shown) != entry::other) return finishLoginPage(ctx, page, profile, platform, *now);
  }

  if (text::trim(spec->AfterLoginURL).empty()) {
    if (auto now = pageAddress(ctx, page); now && !now->empty()) href = *now;
  } else {
    if (auto r = cdpPageNavigate(ctx, page, spec->AfterLoginURL); !r) return fail(r.error());
    auto settled = settleHref(ctx, page);
    if (!settled) return fail(settled.error());
    if (!settled->empty()) href = *settled;
  }
  return finishLoginPage(ctx, page, profile, platform, href);
}

Result<LoginPage> LoginPages::finishLoginPage(const Context& ctx, const cdpPage& page, const fs::path& profile,
                                              std::string_view platform, std::string href) {
  bool loggedIn = SessionLooksLoggedIn(href, platform);
  if (loggedIn) {
    auto next = closeServicePopups(ctx, page, platform, href);
    if (!next) return fail(next.error());
    if (!text::trim(*next).empty()) href = text::trim(*next);
  }
  auto shown = cdpEvaluate(ctx, page, visibleTextScript);
  std::string pageText = shown ? *shown : "";
  loggedIn = SessionLooksLoggedIn(href, platform);
  if (loggedIn) (void)writeAppSession(profile, platform, href);
  else dropAppSite(ctx, page, profile, platform);
  return LoginPage{href, pageText};
}

Result<std::string> LoginPages::waitUntilLoginFields(const Context& ctx, const cdpPage& page, const LoginSpec& spec,
                                                     std::string_view platform) {
  auto start = Steady::now();
  std::string script = LoginFieldsReadyScript(spec);
  for (;;) {
    auto ready = cdpEvaluate(ctx, page, script);
    if (!ready) return fail(ready.error());
    if (text::trim(*ready) == "ready") return std::string();
    if (auto live = liveLoggedIn(ctx, page, platform); !live.empty()) return live;
    if (Steady::now() - start > fieldsLimit) return fail(msgNoFields);
    if (auto r = waitLogin(ctx, milliseconds(400)); !r) return fail(r.error());
  }
}

Result<std::string> LoginPages::EvalLoginPage(const Context& ctx, std::string_view expr) {
  if (auto r = rejectCommentURL(expr); !r) return fail(r.error());
  auto pipe = chrome_.loginChromePipe();
  if (!pipe || pipe->closed()) return fail(msgNoBrowser);
  auto listCtx = ctx.withTimeout(seconds(8));
  auto attached = attachFirstPage(listCtx, pipe);
  if (!attached) return fail(msgNoBrowser);
  const cdpPage& page = *attached;
  Detach detach{page};

  // The watchers live exactly as long as this evaluation, each on a session of its own.
  auto watching = ctx.withCancel();
  std::vector<std::thread> watchers;
  OnExit stop{[&] {
    watching.cancel();
    for (auto& t : watchers) t.join();
  }};
  if (expr.find("__vantoCoupangQuery") != std::string_view::npos)
    watchers.emplace_back([&, watching] { watchCoupangQuery(watching, page, chrome_); });
  if (expr.find("__vantoBaeminTab") != std::string_view::npos)
    watchers.emplace_back([&, watching] { watchBaeminTab(watching, page); });
  if (expr.find("__vantoPoint") != std::string_view::npos)
    watchers.emplace_back([&, watching] { watchReplyPoint(watching, page); });
  return cdpEvaluateAwaitMax(ctx, page, expr, readingLimit, true);
}

void LoginPages::ForgetOpenCookies(const std::vector<std::string>& platforms) {
  auto pipe = chrome_.loginChromePipe();
  if (!pipe || pipe->closed()) return;
  auto ctx = life_.withTimeout(seconds(8));
  auto attached = attachFirstPage(ctx, pipe);
  if (!attached) return;
  const cdpPage& page = *attached;
  Detach detach{page};
  std::set<std::string> seen;
  for (const auto& p : platforms)
    if (seen.insert(p).second) forgetLoginCookies(ctx, page, p);
}

}  // namespace pelora::browser
