#include "support/sites/owner_sites.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/text.h"
#include "embedded/site_assets.h"

namespace pelora::testing {
namespace {

// A local static is built on first use, so a SitePages object in another source file can register
// whatever the order of static initialization.
std::vector<void (*)(OwnerSites&)>& registry() {
  static std::vector<void (*)(OwnerSites&)> all;
  return all;
}

// The newline keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise give the
// same key.
std::string key(std::string_view platform, std::string_view name) {
  return std::string(platform) + "\n" + std::string(name);
}

// The host of a Host header, without the port.
std::string hostOf(std::string_view header) {
  // "Self.Baemin.test:8080" becomes "self.baemin.test". A bracketed IPv6 address is left whole,
  // port included, because its colons are not all port separators.
  std::string h = text::toLower(text::trim(header));
  if (auto colon = h.rfind(':'); colon != std::string::npos && h.find(']') == std::string::npos) h.resize(colon);
  return h;
}

}  // namespace

// Names compare without regard to case. An absent header and an empty one both give "".
std::string SiteRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

// Page scripts come through DevTools' evaluate, so their frames name no address.
constexpr std::string_view pauseReporter = R"(
(() => {
  const plain = window.setTimeout;
  window.setTimeout = function (fn, ms, ...rest) {
    if (/\n\s*at sleep \((?!https?:)/.test(String(new Error().stack)))
      navigator.sendBeacon('/__pause?ms=' + Number(ms || 0));
    return plain.call(window, fn, ms, ...rest);
  };
})();
)";

SitePages::SitePages(void (*add)(OwnerSites&)) { registry().push_back(add); }
const std::vector<void (*)(OwnerSites&)>& SitePages::all() { return registry(); }

OwnerSites::OwnerSites() : server_(std::make_unique<httplib::Server>()) {}

// The routes are filled in before the thread starts because handlers read those lists without a
// lock; add none once the server runs.
Result<std::unique_ptr<OwnerSites>> OwnerSites::start(int port) {
  std::unique_ptr<OwnerSites> s(new OwnerSites());
  // The shared page runtime, on every host. With the switch "pauses.report" set, every pause an
  // evaluated page script takes through its `sleep` is also reported as a request
  // "POST /__pause?ms=N", so that a measurement can sum the waits the scripts mandate.
  s->page("GET", "", std::string(runtimeScriptPath), [](SiteCall& c) {
    // The switch is read on each request and the answer is not cached, so a change takes effect at
    // the next page load.
    std::string text(embedded::site_assets_runtime_js_text());
    if (!c.sites.get("pauses.report").empty()) text += pauseReporter;
    c.res.set_content(std::move(text), "text/javascript; charset=utf-8");
    c.res.set_header("Cache-Control", "no-store");
  });
  for (auto add : SitePages::all()) add(*s);

  // The raw pointer stays valid when the unique_ptr moves to the caller, since the object itself
  // does not move, and the destructor joins the server thread before the members go.
  auto handler = [p = s.get()](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
  for (auto* m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    std::string method = m;
    if (method == "GET") s->server_->Get(".*", handler);
    else if (method == "POST") s->server_->Post(".*", handler);
    else if (method == "PUT") s->server_->Put(".*", handler);
    else if (method == "DELETE") s->server_->Delete(".*", handler);
    else if (method == "PATCH") s->server_->Patch(".*", handler);
    else s->server_->Options(".*", handler);
  }
  s->server_->set_tcp_nodelay(true);
  // Port 0 lets the system choose. Both branches leave a real port or a value of 0 or less, which
  // the check below turns into an error.
  if (port == 0) s->port_ = s->server_->bind_to_any_port("127.0.0.1");
  else s->port_ = s->server_->bind_to_port("127.0.0.1", port) ? port : -1;
  if (s->port_ <= 0) return fail("owner sites: cannot listen on 127.0.0.1:" + std::to_string(port));
  s->thread_ = std::thread([p = s.get()] { p->server_->listen_after_bind(); });
  while (!s->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

OwnerSites::~OwnerSites() {
  // Set first so that slow and hanging answers give up within about 100 ms; otherwise the join
  // could wait for their full time.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string OwnerSites::origin(std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_);
}

// The first eight are origins with scheme and port. The three domains are bare names, as a
// cookie's Domain attribute needs.
settings::Hosts OwnerSites::hosts() const {
  settings::Hosts h;
  h.baeminLogin = origin(sitehost::baeminLogin);
  h.baeminSelf = origin(sitehost::baeminSelf);
  h.baeminSelfApi = origin(sitehost::baeminSelfApi);
  h.baeminOwner = origin(sitehost::baeminOwner);
  h.coupangStore = origin(sitehost::coupangStore);
  h.yogiyoSite = origin(sitehost::yogiyoSite);
  h.yogiyoApi = origin(sitehost::yogiyoApi);
  h.yogiyoOwner = origin(sitehost::yogiyoOwner);
  h.baeminDomain = std::string(sitehost::baeminDomain);
  h.coupangDomain = std::string(sitehost::coupangDomain);
  h.yogiyoDomain = std::string(sitehost::yogiyoDomain);
  return h;
}

// Chromium connects to this machine but still sends the ".test" name in the Host header, which is
// what the routes are chosen by.
std::string OwnerSites::resolverRule() { return "--host-resolver-rules=MAP *.test 127.0.0.1"; }

// An empty host matches every host. The pattern must match the whole path, without the query, and
// among routes of one list the earlier registered is tried first.
void OwnerSites::page(std::string method, std::string_view host, std::string pathPattern, SiteHandler h) {
  routes_.push_back({std::move(method), text::toLower(host), std::regex(pathPattern), std::move(h)});
}

void OwnerSites::frontPage(std::string method, std::string_view host, std::string pathPattern, SiteHandler h) {
  front_.push_back({std::move(method), text::toLower(host), std::regex(pathPattern), std::move(h)});
}

void OwnerSites::defaultPage(std::string method, std::string_view host, std::string pathPattern, SiteHandler h) {
  fallbacks_.push_back({std::move(method), text::toLower(host), std::regex(pathPattern), std::move(h)});
}

bool OwnerSites::fault(const std::string& host, const httplib::Request& req, httplib::Response& res) {
  // One switch per host, such as "fault:self.baemin.test". True means the answer is complete and
  // no route runs.
  std::string kind = get("fault:" + host);
  if (kind == "slow") {
    // 30 steps of 100 ms make 3 seconds, after which false lets the normal page answer.
    for (int i = 0; i < 30 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  }
  if (kind == "garbage") {
    static constexpr char junk[] = "\x89PNG\r\n\x1a\n\x00\xff\xfe<<<>>>\x00\x01\x02</html";
    // The explicit length keeps the zero bytes inside the array and drops only the terminator;
    // building from the pointer alone would stop at the first zero.
    std::string body(junk, sizeof junk - 1);
    res.set_content(body + body + body, "text/html");
    return true;
  }
  if (kind == "loop") {
    res.status = 302;
    // The path stays the same, so the next request meets this fault again, while the random query
    // makes the address differ from the last.
    res.set_header("Location", req.path + "?again=" + std::to_string(std::rand()));
    return true;
  }
  if (kind == "hang") {
    // The first call, at offset 0, sends the start of a page. The next waits up to 600 times 100
    // ms, one minute, and then breaks off the body, so the page shows text but does not finish
    // loading.
    res.set_chunked_content_provider("text/html; charset=utf-8", [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        std::string head = "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>로딩 중</title>"
                           "</head><body><p>잠시만 기다려 주세요";
        return sink.write(head.data(), head.size());
      }
      for (int i = 0; i < 600 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return false;
    });
    return true;
  }
  return false;
}

void OwnerSites::handle(const httplib::Request& req, httplib::Response& res) {
  // Copied before any handler runs. The status stays 0 until the answer is known.
  SiteRequest seen{req.method, hostOf(req.get_header_value("Host")), req.path, "", req.body,
                   req.get_header_value("Cookie"), 0, {}};
  for (const auto& [k, v] : req.headers) seen.headers.emplace(k, v);
  // `req.path` has no query, so it is cut from the raw target: "/info?tab=2" gives "tab=2".
  if (auto q = req.target.find('?'); q != std::string::npos) seen.query = req.target.substr(q + 1);
  bool found = fault(seen.host, req, res);
  for (const auto* routes : {&front_, &routes_, &fallbacks_}) {
    for (const auto& r : *routes) {
      if (found) break;
      if (r.method != req.method || (!r.host.empty() && r.host != seen.host)) continue;
      std::smatch m;
      if (!std::regex_match(req.path, m, r.path)) continue;
      // A new call object for each route, so an earlier decline does not carry over. The response
      // is shared, though, so a handler should decline before it writes to it.
      SiteCall call{req, res, m, seen.host, *this};
      r.handler(call);
      found = !call.declined;
    }
  }
  if (!found) {
    res.status = 404;
    res.set_content("<!doctype html><html lang=\"ko\"><meta charset=\"utf-8\"><title>404</title>"
                    "<body><h1>페이지를 찾을 수 없습니다.</h1></body></html>",
                    "text/html; charset=utf-8");
  }
  if (res.status == -1) res.status = 200;  // what the server sends for a page that set none
  seen.status = res.status;
  // Locked only now, because handlers take `mu_` themselves through get or newSession. A request
  // therefore shows up in the log after its handler has returned.
  std::lock_guard lock(mu_);
  log_.push_back(std::move(seen));
}

std::vector<SiteRequest> OwnerSites::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

// An empty method matches any. `pathPart` may sit anywhere in the path; the query is not searched.
bool OwnerSites::saw(std::string_view method, std::string_view pathPart) const {
  std::lock_guard lock(mu_);
  for (const auto& r : log_)
    if ((method.empty() || r.method == method) && r.path.find(pathPart) != std::string::npos) return true;
  return false;
}

void OwnerSites::clearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void OwnerSites::addAccount(std::string_view platform, std::string id, std::string password) {
  std::lock_guard lock(mu_);
  accounts_[key(platform, id)] = std::move(password);
}

// `known` is set either way, so a caller can tell an unknown id from a wrong password.
bool OwnerSites::checkAccount(std::string_view platform, std::string_view id, std::string_view password,
                              bool& known) const {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(key(platform, id));
  known = it != accounts_.end();
  return known && it->second == password;
}

std::string OwnerSites::newSession(std::string_view platform, std::string_view id) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu_);
  // The rising counter after the 16 random digits keeps tokens distinct even if the random part
  // repeats.
  std::string token = fmt::format("{:016x}{:04x}", rng(), ++nextToken_);
  sessions_[key(platform, token)] = std::string(id);
  return token;
}

std::string OwnerSites::sessionAccount(std::string_view platform, std::string_view token) const {
  if (token.empty()) return "";
  std::lock_guard lock(mu_);
  auto it = sessions_.find(key(platform, token));
  return it == sessions_.end() ? "" : it->second;
}

// Splits at the first "=", so "bm_session=ab=c" gives "ab=c". The name must match exactly, case
// included.
std::string OwnerSites::cookie(const httplib::Request& req, std::string_view name) {
  for (const auto& part : text::split(req.get_header_value("Cookie"), ';')) {
    std::string kv = text::trim(part);
    auto eq = kv.find('=');
    if (eq != std::string::npos && kv.substr(0, eq) == name) return kv.substr(eq + 1);
  }
  return "";
}

// Storing an empty value has the same effect as unsetting, since get returns "" for both.
void OwnerSites::set(std::string key, std::string value) {
  std::lock_guard lock(mu_);
  switches_[std::move(key)] = std::move(value);
}

std::string OwnerSites::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = switches_.find(key);
  return it == switches_.end() ? "" : it->second;
}

std::vector<OwnerSites::Posted> OwnerSites::posted() const {
  std::lock_guard lock(mu_);
  return posted_;
}

std::size_t OwnerSites::postCount(std::string_view platform, std::string_view id) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(posted_.begin(), posted_.end(), [&](const Posted& p) {
    return p.platform == platform && p.id == id;
  }));
}

void OwnerSites::keepReply(std::string_view platform, std::string id, std::string text, std::string shop) {
  std::lock_guard lock(mu_);
  posted_.push_back({std::string(platform), std::move(id), std::move(text), std::move(shop)});
}

std::string OwnerSites::replyShop(std::string_view platform, std::string_view id) const {
  std::lock_guard lock(mu_);
  for (auto it = posted_.rbegin(); it != posted_.rend(); ++it)
    if (it->platform == platform && it->id == id) return it->shop;
  return "";
}

std::string OwnerSites::reply(std::string_view platform, std::string_view id) const {
  std::lock_guard lock(mu_);
  for (auto it = posted_.rbegin(); it != posted_.rend(); ++it)
    if (it->platform == platform && it->id == id) return it->text;
  return "";
}

std::map<std::string, std::string> OwnerSites::replies(std::string_view platform) const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& p : posted_)
    if (p.platform == platform) out[p.id] = p.text;
  return out;
}

// The order matters: the runtime loads in the head and the root element exists before the app
// script, which uses both as soon as it runs.
std::string appPage(std::string_view title, std::string_view appScript) {
  return fmt::format(
      "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>{}</title>"
      "<script src=\"{}\"></script></head>\n<body><div id=\"root\"></div>\n<script>\n{}\n</script>\n</body></html>\n",
      title, runtimeScriptPath, appScript);
}

void sendHtml(SiteCall& c, std::string html, int status) {
  c.res.status = status;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_content(std::move(html), "text/html; charset=utf-8");
}

void sendJson(SiteCall& c, std::string body, int status) {
  c.res.status = status;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_content(std::move(body), "application/json; charset=utf-8");
}

LoginOutcome judgeLogin(const OwnerSites& sites, std::string_view platform, std::string_view id,
                        std::string_view password) {
  // The switch is looked at before the account, so these modes refuse even a correct password.
  // Other values, such as "hub" or "noform", go on to the account check.
  std::string mode = sites.get(std::string(platform) + ".login");
  if (mode == "captcha") return LoginOutcome::captcha;
  if (mode == "locked") return LoginOutcome::locked;
  if (mode == "silent") return LoginOutcome::silent;
  bool known = false;
  return sites.checkAccount(platform, id, password, known) ? LoginOutcome::ok : LoginOutcome::wrong;
}

std::string siteSwitches(const OwnerSites& sites, std::string_view platform) {
  std::string p(platform);
  nlohmann::json popups = nlohmann::json::array();
  // Blank parts are dropped: "a, b,," gives ["a","b"]. Wander is on for any value that is not
  // empty, even "0".
  for (const auto& kind : text::split(sites.get(p + ".popups"), ','))
    if (!text::trim(kind).empty()) popups.push_back(text::trim(kind));
  nlohmann::json site = {{"login", sites.get(p + ".login")}, {"popups", popups}, {"wander", !sites.get(p + ".wander").empty()}};
  return "const SITE = " + site.dump() + ";\n";
}

std::string_view sessionCookie(std::string_view platform) {
  return platform == "baemin" ? "bm_session" : "ce_session";
}

std::string accountSwitch(const SiteCall& c, std::string_view platform, std::string_view key) {
  std::string account = c.sites.sessionAccount(platform, OwnerSites::cookie(c.req, sessionCookie(platform)));
  if (!account.empty()) {
    std::string own = c.sites.get(std::string(key) + "@" + account);
    if (!own.empty()) return own;
  }
  return c.sites.get(key);
}

bool signedIn(const SiteCall& c, std::string_view platform) {
  // Goes from cookie to token to account id, and an empty result at any step means not signed in.
  return !c.sites.sessionAccount(platform, OwnerSites::cookie(c.req, sessionCookie(platform))).empty();
}

void redirectToLogin(SiteCall& c, std::string_view platform) {
  if (platform == "baemin")
    return redirect(c, c.sites.origin(sitehost::baeminLogin) + "/login?returnUrl=" +
                           http::urlEscape(c.sites.origin(sitehost::baeminSelf) + "/info"));
  redirect(c, c.sites.origin(sitehost::coupangStore) + "/merchant/login");
}

bool wantsLoginHome(const SiteCall& c, std::string_view platform) {
  std::string p(platform);
  // A session alone is not enough. Without popups or wander the caller declines and leaves the
  // path to other routes.
  return signedIn(c, platform) && (!c.sites.get(p + ".popups").empty() || !c.sites.get(p + ".wander").empty());
}

std::string pageSignature(std::string_view text) {
  std::uint32_t h = 5381;
  for (unsigned char c : text) h = (h * 33u) ^ c;
  return std::to_string(h);
}

void redirect(SiteCall& c, std::string location) {
  c.res.status = 302;
  c.res.set_header("Location", std::move(location));
}

}  // namespace pelora::testing
