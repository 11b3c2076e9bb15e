#pragma once
// The web console under /console/: a few Korean pages (embedded from web/console/) and the
// JSON requests behind them, for middle managers (their own shops only) and admins (all shops,
// the middle managers and the audit log).
//
// - Staff sign in with phone and password; the check is throttled and counted like a shop's
//   login. A session is a random token in an HttpOnly, SameSite=Strict cookie (Secure when
//   the request came over https through a trusted proxy); only its SHA-256 is stored. It ends
//   after an idle time and a whole lifetime, on sign-out, on "sign out everywhere", when the
//   person's password changes (their other sessions) and when the person is disabled.
// - Every state-changing request is a POST carrying the session's CSRF token in X-CSRF-Token
//   (the sign-in itself carries the token of a short-lived pre-sign-in cookie), and, when a
//   browser says where it comes from (Sec-Fetch-Site, Origin), from the console's own origin.
// - Every answer carries a strict Content-Security-Policy with frame-ancestors 'none'.
// - Each request lends a database connection for its statements only; nothing is held while
//   the browser is away.
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/timefmt.h"
#include "manager/console_store.h"
#include "manager/service.h"
#include "manager/storage.h"

namespace pelora::manager {

inline constexpr std::string_view consolePath = "/console";

struct ConsoleOptions {
  std::chrono::seconds idle = std::chrono::minutes(30);  // a session unused this long ends
  std::chrono::seconds lifetime = std::chrono::hours(12);  // and every session after this long
  std::chrono::hours unread = std::chrono::hours(6);       // the "읽기 멈춤" limit, as `shops --unread`
};

struct WebRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::string cookie;       // the Cookie header
  std::string csrf;         // the X-CSRF-Token header
  std::string origin;       // the Origin header, as the browser sent it
  std::string fetchSite;    // the Sec-Fetch-Site header
  std::string host;         // the Host header
  std::string ifNoneMatch;  // for the page files
  std::string body;
  std::string client;  // the address the request is counted against (see clientAddress)
  bool secure = false; // came over https (through a trusted proxy that says so)
};

struct WebAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The headers every console answer carries, errors included.
const std::vector<std::pair<std::string, std::string>>& consoleHeaders();

class Console {
public:
  Console(Storage& storage, Service& service, const Clock& clock, ConsoleOptions options = {},
          Service::Log log = {});

  WebAnswer handle(const WebRequest& req);

  struct Caller;  // the signed-in person of one request

private:
  WebAnswer api(const WebRequest& req);
  WebAnswer file(const WebRequest& req, std::string_view name);

  // Requests before sign-in.
  WebAnswer me(const WebRequest& req);
  WebAnswer signIn(const WebRequest& req, const std::map<std::string, std::string>& f);
  // Requests of a signed-in person.
  WebAnswer read(const Caller& who, std::string_view action, const WebRequest& req);
  WebAnswer change(const Caller& who, std::string_view action, const std::map<std::string, std::string>& f);
  WebAnswer shopAction(const Caller& who, std::string_view action, const std::map<std::string, std::string>& f);
  WebAnswer staffAction(const Caller& who, std::string_view action, const std::map<std::string, std::string>& f);

  void audit(const Caller& who, std::string action, std::string shop, std::string detail);
  WebAnswer internal(std::string_view where, const Error& e);
  std::int64_t now() const;
  void prune(std::int64_t t);

  Storage& storage_;
  ConsoleStore store_;
  Service& service_;
  const Clock& clock_;
  ConsoleOptions opt_;
  Service::Log log_;
  std::atomic<std::int64_t> prunedAt_{0};
};

}  // namespace pelora::manager
