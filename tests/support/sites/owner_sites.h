#pragma once
// Local stand-ins for the platforms' owner sites: one HTTP server on 127.0.0.1 that answers
// for every site host and picks the page by the request's Host header. Chromium reaches the
// hosts under their own names with
//   --host-resolver-rules=MAP *.test 127.0.0.1     (OwnerSites::resolverRule())
// and the agent's host settings point at them (OwnerSites::hosts()).
//
//   auto sites = pelora::testing::OwnerSites::start();   // ASSERT_TRUE(sites) << sites.error().text();
//   (*sites)->addAccount("baemin", "owner1", "pw");
//   settings.hosts = (*sites)->hosts();
//   ...
//   EXPECT_FALSE((*sites)->saw("POST", "/reply"));     // every request is logged
//
// Adding pages: each platform's pages live in their own source file in this folder, and a
// file registers its pages with a SitePages object at namespace scope:
//
//   namespace {
//   void addReviewPages(OwnerSites& s) {
//     s.page("GET", sitehost::baeminSelf, R"(/shops/(\d+)/reviews)", [](SiteCall& c) {
//       if (!c.sites.signedIn(c, "baemin")) return c.sites.redirectToLogin(c, "baemin");
//       c.res.set_content(page(...), "text/html; charset=utf-8");
//     });
//   }
//   const SitePages reviewPages(addReviewPages);
//   }
//
// A new file is picked up by the folder's glob; the files are linked as object files, so
// every registration runs. Each started server calls every registration on itself, so servers
// are independent. Patterns are regular expressions matched against the whole path (without
// the query); the first page registered for a host, method and path wins, and a defaultPage
// only answers when no page does; a frontPage comes before them and may decline. An empty host
// matches every host.
//
// Pages already here (the logins): Baemin biz-member /login, / (member hub), POST /v2/login,
// self /info (front page for a signed-in visitor; without a session a redirect to the login,
// unless another page answers); Coupang Eats /merchant/login, POST /merchant/api/v1/login,
// /merchant/management (likewise); Yogiyo site /login and /reviews (a front page only while a
// test asks for notices or a moving address, else a default page); the owner API is yogiyo_api.h (its POST /login/ takes {username,
// password} -> {"access_token"}; the token is a session: sessionAccount("yogiyo", token)).
// Sessions: cookies "bm_session" (Domain=baemin.test), "ce_session" (Domain=coupangeats.test);
// Yogiyo keeps its token in the site's local storage ("yogiyo.token").
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/settings.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pelora::testing {

// The hosts the sites answer for (the real ones with ".test" for the top-level domain).
namespace sitehost {
inline constexpr std::string_view baeminLogin = "biz-member.baemin.test";
inline constexpr std::string_view baeminSelf = "self.baemin.test";
inline constexpr std::string_view baeminSelfApi = "self-api.baemin.test";
inline constexpr std::string_view baeminOwner = "ceo.baemin.test";
inline constexpr std::string_view coupangStore = "store.coupangeats.test";
inline constexpr std::string_view yogiyoSite = "ceo.yogiyo.test";
inline constexpr std::string_view yogiyoApi = "ceo-api.yogiyo.test";
inline constexpr std::string_view yogiyoOwner = "owner.yogiyo.test";
inline constexpr std::string_view baeminDomain = "baemin.test";
inline constexpr std::string_view coupangDomain = "coupangeats.test";
inline constexpr std::string_view yogiyoDomain = "yogiyo.test";
}  // namespace sitehost

// One request as received.
struct SiteRequest {
  std::string method;
  std::string host;    // without the port, lower-cased
  std::string path;
  std::string query;   // without "?"
  std::string body;
  std::string cookies;  // the Cookie header as sent
  int status = 0;       // what was answered
  std::multimap<std::string, std::string> headers;  // as sent

  // The header's value (case-insensitive name), or "".
  std::string header(std::string_view name) const;
};

class OwnerSites;

// What a page handler gets: the request, the response to fill, the path pattern's groups.
struct SiteCall {
  const httplib::Request& req;
  httplib::Response& res;
  std::smatch match;
  std::string host;
  OwnerSites& sites;
  bool declined = false;
  // Leaves the request to the next page that matches (from a frontPage).
  void decline() { declined = true; }
};
using SiteHandler = std::function<void(SiteCall&)>;

class OwnerSites {
public:
  // Listens on 127.0.0.1:port (0: a port the system picks).
  static Result<std::unique_ptr<OwnerSites>> start(int port = 0);
  ~OwnerSites();
  OwnerSites(const OwnerSites&) = delete;
  OwnerSites& operator=(const OwnerSites&) = delete;

  int port() const { return port_; }
  // "http://<host>:<port>"
  std::string origin(std::string_view host) const;
  // The agent's host settings for these sites.
  settings::Hosts hosts() const;
  static std::string resolverRule();

  // ---- what the browser did ----
  std::vector<SiteRequest> requests() const;
  // True when a request with this method (any method for "") had a path containing `part`.
  bool saw(std::string_view method, std::string_view pathPart) const;
  void clearRequests();

  // ---- accounts and sessions (thread-safe) ----
  // The ID and password a platform ("baemin", "coupangeats", "yogiyo") accepts.
  void addAccount(std::string_view platform, std::string id, std::string password);
  // True when known; `known` tells whether the ID exists at all.
  bool checkAccount(std::string_view platform, std::string_view id, std::string_view password, bool& known) const;
  // A new session token for the account.
  std::string newSession(std::string_view platform, std::string_view id);
  // The account of a session token; "" when the token is unknown.
  std::string sessionAccount(std::string_view platform, std::string_view token) const;
  // The value of a request cookie; "" when absent.
  static std::string cookie(const httplib::Request& req, std::string_view name);

  // ---- switches that tests set and pages read ("" when unset) ----
  void set(std::string key, std::string value);
  std::string get(std::string_view key) const;

  // ---- replies the pages posted (thread-safe) ----
  // Every reply a page posted and the site took, in order: a test asserts one per review.
  struct Posted {
    std::string platform;
    std::string id;
    std::string text;
    std::string shop;  // the shop it went to on a several-shop login (several_shops.h), else ""
  };
  std::vector<Posted> posted() const;
  // How many replies the site took for the review.
  std::size_t postCount(std::string_view platform, std::string_view id) const;
  // Keeps a reply the site took; the review shows it from then on.
  void keepReply(std::string_view platform, std::string id, std::string text, std::string shop = "");
  // The shop the review's last reply went to ("" when none, or on a one-shop login).
  std::string replyShop(std::string_view platform, std::string_view id) const;
  // The review's reply ("" when it has none); every reply of the platform (id -> text).
  std::string reply(std::string_view platform, std::string_view id) const;
  std::map<std::string, std::string> replies(std::string_view platform) const;

  // ---- registration (from SitePages) ----
  void page(std::string method, std::string_view host, std::string pathPattern, SiteHandler h);
  // A page tried before every page(); it answers some visitors and declines the others.
  void frontPage(std::string method, std::string_view host, std::string pathPattern, SiteHandler h);
  // A page answered only when no page() matches (a plain stand-in that a fuller page replaces).
  void defaultPage(std::string method, std::string_view host, std::string pathPattern, SiteHandler h);

  // Faults a test can put on a whole host with set("fault:<host>", …): "garbage" (bytes that
  // are no page), "hang" (headers and half a page, then nothing until the server stops),
  // "loop" (a redirect to itself, forever), "slow" (every answer 3 s late).
  bool stopping() const { return stopping_; }

private:
  OwnerSites();
  struct Route {
    std::string method;
    std::string host;
    std::regex path;
    SiteHandler handler;
  };
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool fault(const std::string& host, const httplib::Request& req, httplib::Response& res);

  std::vector<Route> front_;      // fixed once started
  std::vector<Route> routes_;     // likewise
  std::vector<Route> fallbacks_;  // likewise
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<SiteRequest> log_;
  std::map<std::string, std::string, std::less<>> accounts_;  // "<platform>\n<id>" -> password
  std::map<std::string, std::string, std::less<>> sessions_;  // "<platform>\n<token>" -> id
  std::map<std::string, std::string, std::less<>> switches_;
  std::vector<Posted> posted_;
  std::uint64_t nextToken_ = 0;
};

// Registers a page set with every server started from now on.
class SitePages {
public:
  explicit SitePages(void (*add)(OwnerSites&));
  static const std::vector<void (*)(OwnerSites&)>& all();
};

// ---- helpers for the page files ----
// The shared page runtime (runtime.js: element builder, generated class names, controlled
// inputs), served on every host at this path.
inline constexpr std::string_view runtimeScriptPath = "/static/js/runtime.3f9a1c.js";
// A script-rendered page: the runtime, an empty #root and the page's own script.
std::string appPage(std::string_view title, std::string_view appScript);
void sendHtml(SiteCall& c, std::string html, int status = 200);
void sendJson(SiteCall& c, std::string body, int status = 200);
void redirect(SiteCall& c, std::string location);  // 302
// The signature the sites' APIs want of their own pages' calls (runtime.js, UI.sign): a sum over
// the UTF-8 bytes of the body (of a GET, its path and query).
std::string pageSignature(std::string_view text);

// Sessions of the platforms that keep them in a cookie (Baemin, Coupang Eats): the cookie's
// name, whether the visitor carries a live one, and the way to the platform's login page that
// the owner sites send every other visitor of an owner page.
std::string_view sessionCookie(std::string_view platform);
bool signedIn(const SiteCall& c, std::string_view platform);
// A switch as it applies to the signed-in account of the visitor: "<key>@<account ID>" when set,
// else "<key>" ("" when neither is). Lets one server play a different shop for each account.
std::string accountSwitch(const SiteCall& c, std::string_view platform, std::string_view key);
void redirectToLogin(SiteCall& c, std::string_view platform);
// The after-login pages of the logins answer a signed-in visitor only while a test asks the
// platform for notices or a moving address ("<platform>.popups", "<platform>.wander"); the
// review screens answer everyone else who is signed in.
bool wantsLoginHome(const SiteCall& c, std::string_view platform);

// How a login attempt ends, from the accounts and the switch "<platform>.login" ("captcha" or
// "locked" refuse every attempt that way; "silent" fails every attempt with a server error that
// says nothing of why).
enum class LoginOutcome { ok, wrong, captcha, locked, silent };
LoginOutcome judgeLogin(const OwnerSites& sites, std::string_view platform, std::string_view id,
                        std::string_view password);
// What a page script gets as `SITE`: the platform's switches "<platform>.login",
// "<platform>.popups" (comma-separated notice kinds, see runtime.js) and "<platform>.wander".
std::string siteSwitches(const OwnerSites& sites, std::string_view platform);

}  // namespace pelora::testing
