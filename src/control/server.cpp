#include "control/server.h"

#include "core/settings.h"
#include "core/text.h"
#include "embedded/control.h"

namespace pelora::control {

// ---- requests and replies -----------------------------------------------------------------

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (text::equalFold(h.first, name)) return true;
  return false;
}

void Response::setHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return text::equalFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

// ---- shared state -------------------------------------------------------------------------

bool refusals::confirm(Time now) {
  std::lock_guard lock(mu);
  if (count == 0) first = now;
  ++count;
  return count >= refuseNeed && now - first >= refuseSpan;
}

void refusals::reset() {
  std::lock_guard lock(mu);
  count = 0;
}

// ---- the server ---------------------------------------------------------------------------

Server::Server(std::shared_ptr<store::Store> store) : st(std::move(store)) {}

std::unique_ptr<Server> New(std::shared_ptr<store::Store> store) {
  auto s = std::make_unique<Server>(std::move(store));
  const auto& cfg = settings::current();
  s->accountAPI = cfg.managementURL;
  s->relay.URL = cfg.managementURL;
  s->adminKey = cfg.adminKey;
  s->sync.gap = relayGap;
  s->sync.idle = relayIdle;
  return s;
}

void Server::SetVersion(std::string_view v) { version = text::trim(v); }

namespace {

using Route = void (Server::*)(const Request&, Response&);

struct RouteEntry {
  std::string_view path;
  Route handler;
};

// Exact paths; everything else falls to handlePage, which answers 404 for any path but "/".
constexpr RouteEntry routes[] = {
    {"/", &Server::handlePage},
    {"/icon.png", &Server::handleIcon},
    {"/api/session", &Server::handleSession},
    {"/api/signup", &Server::handleSignup},
    {"/api/pos-login", &Server::handlePosLogin},
    {"/api/settings", &Server::handleSettings},
    {"/api/platform-accounts", &Server::handlePlatformAccounts},
    {"/api/alerts", &Server::handleAlerts},
};

void writePlain(Response& w, int code, std::string_view body) {
  w.status = code;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.body = body;
}

}  // namespace

void Server::Handler(const Request& r, Response& w) {
  for (const auto& route : routes) {
    if (route.path == r.path) {
      (this->*route.handler)(r, w);
      return;
    }
  }
  handlePage(r, w);
}

void Server::handlePage(const Request& r, Response& w) {
  if (r.path != "/") {
    writePlain(w, 404, MsgNotFound);
    return;
  }
  auto page = embedded::control_page_html_text();
  if (page.empty()) {
    writePlain(w, 500, MsgNoPage);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.body = page;
}

void Server::handleIcon(const Request&, Response& w) {
  auto icon = embedded::control_icon_png_text();
  if (icon.empty()) {
    writePlain(w, 404, MsgNotFound);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "image/png");
  w.setHeader("Cache-Control", "no-store");
  w.body = icon;
}

// ---- JSON helpers -------------------------------------------------------------------------

void writeJSON(Response& w, int code, const Body& body) {
  std::string encoded;
  try {
    json::Value obj = json::Value::object();
    for (const auto& [k, v] : body) obj[k] = v;
    encoded = json::compact(obj);
  } catch (const std::exception&) {
    writePlain(w, 500, MsgEncodeReply);
    return;
  }
  w.status = code;
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(encoded);
}

void writeErr(Response& w, int code, std::string_view message) {
  writeJSON(w, code, Body{{"status", "error"}, {"message", std::string(message)}});
}

void writeStoreErr(Response& w, const Error& err) {
  for (const Error* known : {&store::ErrNeedAuth, &store::ErrNeedLogin, &store::ErrBadPlatform,
                             &store::ErrBadPersona, &store::ErrTooLong}) {
    if (isError(err, *known)) {
      writeErr(w, 400, err.text());
      return;
    }
  }
  writeErr(w, 500, MsgSaveStore);
}

std::string digitsOnly(std::string_view v) {
  std::string out;
  for (char c : v)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// ---- request guard ------------------------------------------------------------------------

namespace {

// The media type of a Content-Type value, without parameters, trimmed and lower-cased.
std::string mediaType(std::string_view v) {
  auto semi = v.find(';');
  return text::toLower(text::trim(v.substr(0, semi)));
}

bool refuse(Response& w) {
  writeErr(w, 403, MsgForbidden);
  return false;
}

}  // namespace

bool guardRequest(const Request& r, int port, Response& w) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string host = r.header("Host");
  const bool hostOK = host == "127.0.0.1" + suffix || text::equalFold(host, "localhost" + suffix);
  if (!hostOK) return refuse(w);
  if (!text::startsWith(r.path, "/api/")) return true;

  if (r.hasHeader("Origin") && r.header("Origin") != "http://" + text::toLower(host)) return refuse(w);
  if (r.hasHeader("Sec-Fetch-Site")) {
    auto site = text::toLower(text::trim(r.header("Sec-Fetch-Site")));
    if (site != "same-origin" && site != "none") return refuse(w);
  }
  if ((r.method == "POST" || r.method == "DELETE") && mediaType(r.header("Content-Type")) != "application/json")
    return refuse(w);
  return true;
}

}  // namespace pelora::control
