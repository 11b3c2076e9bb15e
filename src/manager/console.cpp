#include "manager/console.h"

#include <algorithm>
#include <charconv>

#include "core/crypto.h"
#include "core/platforms.h"
#include "core/text.h"
#include "embedded/console.h"
#include "manager/auth.h"
#include "wire/vocabulary.h"

namespace pelora::manager {

struct Console::Caller {
  ConsoleSession session;
  std::string tokenHash;
  std::string client;
  std::string csrf;
  bool admin() const { return session.role == roleAdmin; }
};

namespace {

using Fields = std::map<std::string, std::string>;

// Messages of the console.
namespace cmsg {
constexpr std::string_view signInAgain = "로그인이 끝났습니다. 다시 로그인하세요.";
constexpr std::string_view csrf = "보안 확인이 맞지 않습니다. 페이지를 새로 고친 뒤 다시 시도하세요.";
constexpr std::string_view noShop = "가게가 없습니다.";
constexpr std::string_view adminOnly = "관리자만 할 수 있습니다.";
constexpr std::string_view reason = "거절 사유를 입력하세요.";
constexpr std::string_view reasonLong = "거절 사유가 너무 깁니다.";
constexpr std::string_view confirm = "확인을 위해 가게 전화번호를 똑같이 입력하세요.";
constexpr std::string_view currentPassword = "지금 비밀번호가 맞지 않습니다.";
constexpr std::string_view noManager = "중간관리자가 없습니다.";
constexpr std::string_view name = "이름을 입력하세요.";
constexpr std::string_view nameLong = "이름이 너무 깁니다.";
constexpr std::string_view status = "상태를 확인하세요.";
constexpr std::string_view notFound = "페이지가 없습니다.";
}  // namespace cmsg

constexpr std::string_view sessionCookie = "pelora_session";
constexpr std::string_view signInCookie = "pelora_signin";
constexpr auto signInCookieLife = std::chrono::hours(1);

const std::vector<std::pair<std::string, std::string>> securityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

std::string field(const Fields& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// Whether a browser's request comes from the console's own pages. A browser says so with
// Sec-Fetch-Site, or failing that with an Origin whose host is the one the request was sent to
// (behind a proxy, the proxy passes the Host on); a request with neither is no browser's.
bool sameOrigin(const WebRequest& r) {
  if (!r.fetchSite.empty()) return text::equalFold(text::trim(r.fetchSite), "same-origin");
  if (r.origin.empty()) return true;
  std::string_view o = r.origin;
  for (std::string_view scheme : {"https://", "http://"})
    if (o.starts_with(scheme)) return !r.host.empty() && text::equalFold(o.substr(scheme.size()), text::trim(r.host));
  return false;
}

std::string queryOf(const WebRequest& r, const char* key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? std::string() : it->second;
}

WebAnswer jsonAnswer(int status, const json::Value& body) {
  WebAnswer a;
  a.status = status;
  a.contentType = "application/json; charset=utf-8";
  a.body = json::compact(body);
  a.headers.emplace_back("Cache-Control", "no-store");
  return a;
}

WebAnswer ok(json::Value body = json::Value::object()) {
  body["status"] = "ok";
  return jsonAnswer(200, body);
}

WebAnswer refuse(int status, std::string_view message) {
  json::Value body = json::Value::object();
  body["status"] = "error";
  body["message"] = std::string(message);
  return jsonAnswer(status, body);
}

WebAnswer fromReply(const Reply& r) {
  WebAnswer a = jsonAnswer(r.status, r.body);
  if (r.retryAfter > 0) a.headers.emplace_back("Retry-After", std::to_string(r.retryAfter));
  return a;
}

// The value of cookie `name` in a Cookie header.
std::string cookieValue(std::string_view header, std::string_view name) {
  for (const auto& part : text::split(header, ';')) {
    std::string p = text::trim(part);
    if (p.size() > name.size() && p.starts_with(name) && p[name.size()] == '=') return p.substr(name.size() + 1);
  }
  return {};
}

std::string cookie(std::string_view name, std::string_view value, std::int64_t maxAgeSeconds, bool secure) {
  std::string c = std::string(name) + "=" + std::string(value) + "; Path=/console; HttpOnly; SameSite=Strict; Max-Age=" +
                  std::to_string(maxAgeSeconds);
  if (secure) c += "; Secure";
  return c;
}

// The CSRF token of a session, derived from its token so that nothing more is stored.
std::string csrfOf(std::string_view sessionToken) { return text::hex(crypto::sha256("console-csrf|" + std::string(sessionToken))); }

bool numberText(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ' '; });
}

// A phone as people type it: 8 to 11 digits, hyphens and spaces allowed.
std::string phoneOf(std::string_view raw) {
  std::string digits = text::digitsOnly(raw);
  if (!numberText(raw) || digits.size() < 8 || digits.size() > 11) return {};
  return digits;
}

std::optional<std::pair<std::int64_t, std::string>> cursorOf(std::string_view raw) {
  auto dot = raw.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::int64_t at = 0;
  auto [p, ec] = std::from_chars(raw.data(), raw.data() + dot, at);
  if (ec != std::errc() || p != raw.data() + dot) return std::nullopt;
  std::string rest(raw.substr(dot + 1));
  if (rest.empty() || rest.size() > 64) return std::nullopt;
  return std::make_pair(at, rest);
}

std::string cursorText(const std::pair<std::int64_t, std::string>& c) { return std::to_string(c.first) + "." + c.second; }

json::Value linkJson(const PlatformLink& l) {
  json::Value v = json::Value::object();
  v["platform"] = l.platform;
  v["label"] = platforms::label(l.platform);
  v["link"] = l.link;
  v["reason"] = l.reason;
  v["lastRead"] = l.lastRead;
  return v;
}

std::string passwordProblem(std::string_view pw) {
  if (text::codePoints(pw) < 8) return std::string(msg::passwordShort);
  if (text::codePoints(pw) > 128) return std::string(msg::passwordLong);
  return {};
}

std::string statusChange(std::string_view from, std::string_view to) {
  return std::string(from) + " → " + std::string(to);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& consoleHeaders() { return securityHeaders; }

Console::Console(Storage& storage, Service& service, const Clock& clock, ConsoleOptions options, Service::Log log)
    : storage_(storage), store_(storage.db()), service_(service), clock_(clock), opt_(options), log_(std::move(log)) {}

std::int64_t Console::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

WebAnswer Console::internal(std::string_view where, const Error& e) {
  if (log_) log_("console " + std::string(where) + ": " + e.text());
  return refuse(500, msg::internal);
}

void Console::prune(std::int64_t t) {
  std::int64_t last = prunedAt_.load();
  if (t - last < 60000 || !prunedAt_.compare_exchange_strong(last, t)) return;
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(opt_.idle).count();
  auto life = std::chrono::duration_cast<std::chrono::milliseconds>(opt_.lifetime).count();
  if (auto r = store_.pruneSessions(t - idle, t - life); !r && log_) log_("console sessions: " + r.error().text());
}

void Console::audit(const Caller& who, std::string action, std::string shop, std::string detail) {
  AuditEntry e;
  e.at = now();
  e.role = who.session.role;
  e.actor = who.session.phone;
  e.action = std::move(action);
  e.shop = std::move(shop);
  e.detail = std::move(detail);
  e.source = who.client;
  if (auto r = store_.audit(std::move(e)); !r && log_) log_("console audit: " + r.error().text());
}

WebAnswer Console::handle(const WebRequest& req) {
  WebAnswer a;
  if (req.path == consolePath) {
    a.status = 301;
    a.headers.emplace_back("Location", "/console/");
  } else if (req.path == "/console/api") {
    a = api(req);
  } else if (req.method != "GET" && req.method != "HEAD") {
    a = refuse(405, msg::badMethod);
  } else if (req.path == "/console/") {
    a = file(req, "index.html");
  } else if (req.path == "/console/console.js" || req.path == "/console/console.css") {
    a = file(req, req.path.substr(9));
  } else {
    a = refuse(404, cmsg::notFound);
  }
  for (const auto& h : securityHeaders) a.headers.push_back(h);
  return a;
}

WebAnswer Console::file(const WebRequest& req, std::string_view name) {
  std::string_view content = embedded::console_find(name);
  if (content.empty()) return refuse(404, cmsg::notFound);
  WebAnswer a;
  std::string etag = "\"" + text::hex(crypto::sha256(content)).substr(0, 16) + "\"";
  a.headers.emplace_back("ETag", etag);
  a.headers.emplace_back("Cache-Control", "no-cache");
  if (req.ifNoneMatch == etag) {
    a.status = 304;
    return a;
  }
  a.contentType = name.ends_with(".html")  ? "text/html; charset=utf-8"
                  : name.ends_with(".js") ? "text/javascript; charset=utf-8"
                                          : "text/css; charset=utf-8";
  a.body = std::string(content);
  return a;
}

WebAnswer Console::api(const WebRequest& req) {
  std::string action = queryOf(req, "action");
  bool post = req.method == "POST";
  if (!post && req.method != "GET") return refuse(405, msg::badMethod);
  std::int64_t t = now();
  prune(t);

  // A change comes from the console's own pages: besides the CSRF token, whatever the browser
  // says of the request's origin must be this origin.
  if (post && !sameOrigin(req)) return refuse(403, cmsg::csrf);

  Fields f;
  if (post) {
    auto v = json::parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    if (!v || !v->is_object()) return refuse(400, msg::badRequest);
    for (const auto& [k, val] : v->items()) {
      if (!val.is_string()) return refuse(400, msg::badRequest);
      f[k] = val.get<std::string>();
    }
  }
  if (action == "sign-in") return post ? signIn(req, f) : refuse(405, msg::badMethod);

  // Everything else is a signed-in person's.
  std::string token = cookieValue(req.cookie, sessionCookie);
  if (token.empty()) {
    if (action == "me" && !post) return me(req);
    return refuse(401, cmsg::signInAgain);
  }
  Caller who;
  who.tokenHash = tokenHash(token);
  who.client = req.client;
  auto s = store_.session(who.tokenHash);
  if (!s) return internal("session", s.error());
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(opt_.idle).count();
  auto life = std::chrono::duration_cast<std::chrono::milliseconds>(opt_.lifetime).count();
  if (!*s || (*s)->disabled || t - (*s)->seenAt > idle || t - (*s)->createdAt > life) {
    if (*s) (void)store_.endSession(who.tokenHash);
    WebAnswer a = action == "me" && !post ? me(req) : refuse(401, cmsg::signInAgain);
    a.headers.emplace_back("Set-Cookie", cookie(sessionCookie, "", 0, req.secure));
    return a;
  }
  who.session = std::move(**s);
  who.csrf = csrfOf(token);
  // Use keeps a session alive; the time is written at most a few times per idle limit.
  if (t - who.session.seenAt > std::min<std::int64_t>(60000, idle / 4))
    if (auto r = store_.touchSession(who.tokenHash, t); !r) return internal("session", r.error());

  if (!post) return read(who, action, req);
  if (!crypto::constantTimeEqual(req.csrf, who.csrf)) return refuse(403, cmsg::csrf);
  if (action == "sign-out" || action == "sign-out-all") {
    Status r = action == "sign-out" ? store_.endSession(who.tokenHash)
                                    : [&]() -> Status {
                                        auto n = store_.endSessions(who.session.role, who.session.phone);
                                        if (!n) return fail(n.error());
                                        return {};
                                      }();
    if (!r) return internal(action, r.error());
    audit(who, action, "", "");
    WebAnswer a = ok();
    a.headers.emplace_back("Set-Cookie", cookie(sessionCookie, "", 0, req.secure));
    return a;
  }
  return change(who, action, f);
}

WebAnswer Console::me(const WebRequest& req) {
  auto raw = crypto::randomBytes(32);
  if (!raw) return internal("me", raw.error());
  std::string token = text::hex(*raw);
  json::Value body = json::Value::object();
  body["signedIn"] = false;
  body["csrf"] = token;
  WebAnswer a = ok(body);
  a.headers.emplace_back("Set-Cookie",
                         cookie(signInCookie, token, std::chrono::seconds(signInCookieLife).count(), req.secure));
  return a;
}

WebAnswer Console::signIn(const WebRequest& req, const Fields& f) {
  std::string expected = cookieValue(req.cookie, signInCookie);
  if (expected.empty() || !crypto::constantTimeEqual(req.csrf, expected)) return refuse(403, cmsg::csrf);
  std::string phone = phoneOf(field(f, "phone"));
  std::string password = field(f, "password");
  if (phone.empty() || password.empty() || text::codePoints(password) > 128) return refuse(401, msg::wrongLogin);

  auto staff = store_.signInStaff(phone);
  if (!staff) return internal("sign-in", staff.error());
  std::string stored = *staff && !(*staff)->disabled ? (*staff)->passwordHash : std::string();
  auto checked = service_.checkPassword("staff|" + phone, req.client, password, stored);
  if (auto* refusal = std::get_if<Reply>(&checked)) return fromReply(*refusal);
  if (!std::get<bool>(checked)) {
    AuditEntry e;
    e.at = now();
    e.actor = phone;
    e.role = *staff ? (*staff)->role : std::string();
    e.action = "sign-in-failed";
    e.source = req.client;
    if (auto r = store_.audit(std::move(e)); !r && log_) log_("console audit: " + r.error().text());
    return refuse(401, msg::wrongLogin);
  }

  // A hash of an older cost is made anew while the password is at hand; the sign-in stands
  // whatever becomes of it.
  if (service_.outdated(stored))
    if (auto fresh = service_.newPasswordHash(password); fresh)
      if (auto r = store_.setPassword((*staff)->role, phone, *fresh); !r && log_) log_("password rehash: " + r.error().text());
  auto raw = crypto::randomBytes(32);
  if (!raw) return internal("sign-in", raw.error());
  std::string token = text::hex(*raw);
  Caller who;
  who.session.role = (*staff)->role;
  who.session.phone = phone;
  who.session.name = (*staff)->name;
  who.tokenHash = tokenHash(token);
  who.client = req.client;
  if (auto r = store_.addSession(who.tokenHash, who.session.role, phone, now(), req.client); !r)
    return internal("sign-in", r.error());
  audit(who, "sign-in", "", "");
  auto waiting = store_.waitingCount(who.admin() ? std::string() : phone);
  if (!waiting) return internal("sign-in", waiting.error());
  json::Value body = json::Value::object();
  body["signedIn"] = true;
  body["role"] = who.session.role;
  body["phone"] = phone;
  body["name"] = who.session.name;
  body["csrf"] = csrfOf(token);
  body["waiting"] = *waiting;
  WebAnswer a = ok(body);
  a.headers.emplace_back("Set-Cookie", cookie(sessionCookie, token,
                                              std::chrono::duration_cast<std::chrono::seconds>(opt_.lifetime).count(),
                                              req.secure));
  a.headers.emplace_back("Set-Cookie", cookie(signInCookie, "", 0, req.secure));
  return a;
}

namespace {

json::Value shopJson(const ShopRow& r, bool withManager, std::int64_t unreadBefore) {
  json::Value v = json::Value::object();
  v["phone"] = r.shop.phone;
  v["shopName"] = r.shop.shopName;
  v["bizNo"] = r.shop.bizNo;
  v["ownerName"] = r.shop.ownerName;
  if (withManager) {
    v["managerPhone"] = r.shop.managerPhone;
    v["managerName"] = r.managerName;
  }
  v["status"] = r.shop.status;
  v["reading"] = r.shop.reading;
  v["signedUpAt"] = r.shop.signedUpAt;
  v["statusAt"] = r.shop.statusAt;
  v["lastRead"] = r.lastRead;
  v["unanswered"] = r.unanswered;
  v["lowRated"] = r.lowRated;
  // As the shops command flags it.
  std::int64_t since = r.lastRead != 0 ? r.lastRead : r.accountsAt;
  v["unread"] = r.shop.status == wire::statusApproved && !r.links.empty() && since != 0 && since < unreadBefore;
  json::Value links = json::Value::array();
  for (const auto& l : r.links) links.push_back(linkJson(l));
  v["links"] = std::move(links);
  return v;
}

json::Value auditJson(const AuditEntry& e) {
  json::Value v = json::Value::object();
  v["at"] = e.at;
  v["role"] = e.role;
  v["actor"] = e.actor;
  v["action"] = e.action;
  v["shop"] = e.shop;
  v["detail"] = e.detail;
  v["source"] = e.source;
  return v;
}

json::Value staffJson(const Staff& s) {
  json::Value v = json::Value::object();
  v["phone"] = s.phone;
  v["name"] = s.name;
  v["hasPassword"] = !s.passwordHash.empty();
  v["disabled"] = s.disabled;
  v["createdAt"] = s.createdAt;
  if (s.role == roleManager) v["shops"] = s.shops;
  return v;
}

}  // namespace

WebAnswer Console::read(const Caller& who, std::string_view action, const WebRequest& req) {
  std::int64_t unreadBefore = now() - std::chrono::duration_cast<std::chrono::milliseconds>(opt_.unread).count();
  if (action == "me") {
    auto waiting = store_.waitingCount(who.admin() ? std::string() : who.session.phone);
    if (!waiting) return internal("me", waiting.error());
    json::Value body = json::Value::object();
    body["signedIn"] = true;
    body["role"] = who.session.role;
    body["phone"] = who.session.phone;
    body["name"] = who.session.name;
    body["csrf"] = who.csrf;
    body["waiting"] = *waiting;
    return ok(body);
  }
  if (action == "shops") {
    ShopQuery q;
    q.manager = who.admin() ? phoneOf(queryOf(req, "manager")) : who.session.phone;
    q.status = queryOf(req, "status");
    if (!q.status.empty() && !isStatusWord(q.status)) return refuse(400, cmsg::status);
    q.search = queryOf(req, "q").substr(0, 100);
    q.unread = queryOf(req, "unread") == "1";
    q.unreadBefore = unreadBefore;
    q.after = cursorOf(queryOf(req, "after"));
    auto page = store_.shops(q);
    if (!page) return internal("shops", page.error());
    auto waiting = store_.waitingCount(who.admin() ? std::string() : who.session.phone);
    if (!waiting) return internal("shops", waiting.error());
    json::Value list = json::Value::array();
    for (const auto& r : page->rows) list.push_back(shopJson(r, who.admin(), unreadBefore));
    json::Value body = json::Value::object();
    body["shops"] = std::move(list);
    body["next"] = page->next ? cursorText(*page->next) : std::string();
    body["waiting"] = *waiting;
    return ok(body);
  }
  if (action == "shop") {
    std::string phone = phoneOf(queryOf(req, "phone"));
    if (phone.empty()) return refuse(404, cmsg::noShop);
    auto d = store_.detail(phone);
    if (!d) return internal("shop", d.error());
    // Another middle manager's shop is answered as no shop at all.
    if (!*d || (!who.admin() && (*d)->row.shop.managerPhone != who.session.phone)) return refuse(404, cmsg::noShop);
    json::Value body = json::Value::object();
    body["shop"] = shopJson((*d)->row, true, unreadBefore);
    json::Value reviews = json::Value::array();
    for (const auto& o : (*d)->reviews) {
      json::Value v = json::Value::object();
      v["platform"] = o.review.platform;
      v["label"] = platforms::label(o.review.platform);
      v["rating"] = o.review.rating;
      v["content"] = o.review.content;
      v["author"] = o.review.author;
      v["createdAt"] = o.review.createdAt;
      v["menu"] = o.review.orderedMenu;
      v["partnerOnly"] = o.review.partnerOnly;
      v["alert"] = o.review.rating <= 3 ? "low" : o.review.partnerOnly ? "partner" : "";
      v["firstSeen"] = o.review.firstSeen;
      v["comment"] = o.comment;
      v["commentAt"] = o.commentAt;
      v["shopId"] = o.review.shopId;
      v["shopName"] = o.review.shopName;
      reviews.push_back(std::move(v));
    }
    body["reviews"] = std::move(reviews);
    // The platform shops under the shop's accounts, with their counts and last read.
    auto own = storage_.platformShops(phone);
    if (!own) return internal("shop", own.error());
    json::Value platformShops = json::Value::array();
    for (const auto& p : *own) {
      json::Value v = json::Value::object();
      v["platform"] = p.platform;
      v["label"] = platforms::label(p.platform);
      v["id"] = p.id;
      v["name"] = p.name;
      v["listed"] = p.listed;
      v["rows"] = p.rows;
      v["rowsListed"] = p.rowsListed;
      v["partial"] = p.partial;
      v["failure"] = p.failure;
      v["readAt"] = p.readAt;
      v["unanswered"] = p.unanswered;
      v["lowRated"] = p.lowRated;
      platformShops.push_back(std::move(v));
    }
    body["platformShops"] = std::move(platformShops);
    json::Value history = json::Value::array();
    for (const auto& h : (*d)->history) {
      json::Value v = json::Value::object();
      v["platform"] = h.platform;
      v["label"] = platforms::label(h.platform);
      v["savedAt"] = h.savedAt;
      v["link"] = h.link;
      v["reason"] = h.reason;
      v["at"] = h.at;
      v["failure"] = h.failure;
      v["nextAt"] = h.nextAt;
      history.push_back(std::move(v));
    }
    body["history"] = std::move(history);
    auto log = store_.auditPage(std::nullopt, phone, 20);
    if (!log) return internal("shop", log.error());
    json::Value entries = json::Value::array();
    for (const auto& e : *log)
      if (e.action != "sign-in" && e.action != "sign-in-failed") entries.push_back(auditJson(e));
    body["log"] = std::move(entries);
    return ok(body);
  }
  if (action == "managers" || action == "admins" || action == "audit") {
    if (!who.admin()) return refuse(403, cmsg::adminOnly);
    json::Value body = json::Value::object();
    if (action == "audit") {
      auto page = store_.auditPage(cursorOf(queryOf(req, "before")), phoneOf(queryOf(req, "shop")), 51);
      if (!page) return internal("audit", page.error());
      json::Value list = json::Value::array();
      std::string next;
      for (std::size_t i = 0; i < page->size(); ++i) {
        if (i == 50) {
          next = cursorText({(*page)[49].at, (*page)[49].id});
          break;
        }
        list.push_back(auditJson((*page)[i]));
      }
      body["entries"] = std::move(list);
      body["next"] = next;
      return ok(body);
    }
    auto list = action == "managers" ? store_.managers() : store_.admins();
    if (!list) return internal(action, list.error());
    json::Value out = json::Value::array();
    for (const auto& s : *list) out.push_back(staffJson(s));
    body[std::string(action)] = std::move(out);
    return ok(body);
  }
  return refuse(400, msg::unknownAction);
}

WebAnswer Console::change(const Caller& who, std::string_view action, const Fields& f) {
  if (action == "password") {
    auto me = store_.staff(who.session.role, who.session.phone);
    if (!me) return internal("password", me.error());
    if (!*me) return refuse(401, cmsg::signInAgain);
    std::string next = field(f, "password");
    if (auto p = passwordProblem(next); !p.empty()) return refuse(400, p);
    auto checked = service_.checkPassword("staff|" + who.session.phone, who.client, field(f, "current"),
                                          (*me)->passwordHash);
    if (auto* refusal = std::get_if<Reply>(&checked)) return fromReply(*refusal);
    if (!std::get<bool>(checked)) return refuse(400, cmsg::currentPassword);
    auto hash = service_.newPasswordHash(next);
    if (!hash) return isError(hash.error(), ErrBusy) ? fromReply(Service::busy()) : internal("password", hash.error());
    if (auto r = store_.setPassword(who.session.role, who.session.phone, *hash); !r) return internal("password", r.error());
    // A changed password ends every other session of the person.
    auto ended = store_.endSessions(who.session.role, who.session.phone, who.tokenHash);
    if (!ended) return internal("password", ended.error());
    audit(who, "password", "", "");
    return ok();
  }
  if (action == "approve" || action == "refuse" || action == "stop" || action == "reading" || action == "delete")
    return shopAction(who, action, f);
  if (action == "manager-add" || action == "manager-disable" || action == "manager-password")
    return staffAction(who, action, f);
  return refuse(400, msg::unknownAction);
}

WebAnswer Console::shopAction(const Caller& who, std::string_view action, const Fields& f) {
  std::string phone = phoneOf(field(f, "phone"));
  if (phone.empty()) return refuse(404, cmsg::noShop);
  auto shop = storage_.shop(phone);
  if (!shop) return internal(action, shop.error());
  // Another middle manager's shop is answered as no shop at all, before anything else is looked at.
  if (!*shop || (!who.admin() && (*shop)->managerPhone != who.session.phone)) return refuse(404, cmsg::noShop);
  const Shop& s = **shop;
  auto done = [&](const Status& r, std::string detail) {
    if (!r) {
      if (isError(r.error(), ErrNoShop)) return refuse(404, cmsg::noShop);
      return internal(action, r.error());
    }
    audit(who, std::string(action), phone, std::move(detail));
    return ok();
  };
  if (action == "approve" || action == "stop") {
    std::string_view to = action == "approve" ? wire::statusApproved : wire::statusStopped;
    return done(storage_.setStatus(phone, to, now()), statusChange(s.status, to));
  }
  if (action == "refuse") {
    std::string reason = text::trim(field(f, "reason"));
    if (reason.empty()) return refuse(400, cmsg::reason);
    if (text::codePoints(reason) > 200) return refuse(400, cmsg::reasonLong);
    return done(storage_.setStatus(phone, wire::statusRefused, now()),
                statusChange(s.status, wire::statusRefused) + ": " + reason);
  }
  if (action == "reading") {
    bool on = field(f, "on") == "1";
    return done(storage_.setReading(phone, on), on ? "읽기 켬" : "읽기 끔");
  }
  // delete: the shop's phone typed again.
  if (phoneOf(field(f, "confirm")) != phone) return refuse(400, cmsg::confirm);
  return done(storage_.deleteShop(phone), s.shopName + " (" + s.status + ")");
}

WebAnswer Console::staffAction(const Caller& who, std::string_view action, const Fields& f) {
  if (!who.admin()) return refuse(403, cmsg::adminOnly);
  std::string phone = phoneOf(field(f, "phone"));
  if (phone.empty()) return refuse(400, msg::phone);
  if (action == "manager-add") {
    std::string name = text::trim(field(f, "name"));
    if (name.empty()) return refuse(400, cmsg::name);
    if (text::codePoints(name) > 50) return refuse(400, cmsg::nameLong);
    auto before = store_.staff(roleManager, phone);
    if (!before) return internal(action, before.error());
    if (auto r = storage_.addManager({phone, name, now()}); !r) return internal(action, r.error());
    audit(who, std::string(action), "", *before ? "중간관리자 " + phone + ": " + (*before)->name + " → " + name
                                                : "중간관리자 " + phone + ": " + name);
    return ok();
  }
  auto m = store_.staff(roleManager, phone);
  if (!m) return internal(action, m.error());
  if (!*m) return refuse(404, cmsg::noManager);
  if (action == "manager-disable") {
    bool disabled = field(f, "disabled") == "1";
    if (auto r = store_.setDisabled(roleManager, phone, disabled); !r) return internal(action, r.error());
    if (disabled)
      if (auto n = store_.endSessions(roleManager, phone); !n) return internal(action, n.error());
    audit(who, std::string(action), "", "중간관리자 " + phone + (disabled ? ": 사용 중지" : ": 다시 사용"));
    return ok();
  }
  // manager-password: set by the admin; the manager's sessions end.
  std::string pw = field(f, "password");
  if (auto p = passwordProblem(pw); !p.empty()) return refuse(400, p);
  auto hash = service_.newPasswordHash(pw);
  if (!hash) return isError(hash.error(), ErrBusy) ? fromReply(Service::busy()) : internal(action, hash.error());
  if (auto r = store_.setPassword(roleManager, phone, *hash); !r) return internal(action, r.error());
  if (auto n = store_.endSessions(roleManager, phone); !n) return internal(action, n.error());
  audit(who, std::string(action), "", "중간관리자 " + phone);
  return ok();
}

}  // namespace pelora::manager
