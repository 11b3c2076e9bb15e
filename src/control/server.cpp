#include "control/server.h"

#include "core/text.h"
#include "embedded/control.h"

namespace pelora::control {
namespace {

// What the page may load and where it may connect: its own inline script and styles, the icon,
// the agent's own API; nothing from elsewhere, and never inside a frame.
constexpr const char* pageSecurity =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void html(Response& w, int status, std::string_view body) {
  if (body.empty()) {
    writePlain(w, 500, msgNoPage);
    return;
  }
  w.status = status;
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("Content-Security-Policy", pageSecurity);
  w.body = body;
}

// The value of `name` in a query string ("a=1&once=…"), "" when absent.
std::string queryValue(std::string_view query, std::string_view name) {
  for (const auto& part : text::split(query, '&')) {
    auto eq = part.find('=');
    if (eq != std::string::npos && std::string_view(part).substr(0, eq) == name) return part.substr(eq + 1);
  }
  return "";
}

// Two presses closer than this open the browser once.
constexpr auto openAgainGap = std::chrono::seconds(3);

void icon(const Request&, Response& w) {
  auto png = embedded::control_icon_png_text();
  if (png.empty()) {
    writePlain(w, 404, msgNotFound);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "image/png");
  w.setHeader("Cache-Control", "no-store");
  w.body = png;
}

// A route without a body.
template <class F>
auto answer(F f) {
  return [f](const Request&, Response& w) { write(w, f()); };
}

// A route with a JSON body of type In; a body that cannot be read or decoded is answered 400
// with `bad` before the handler runs.
template <class In, class F>
auto withBody(std::string_view bad, F f) {
  // The view in bad is kept as long as the route, so it must point at text that outlives the
  // server, such as the msg constants.
  return [bad, f](const Request& r, Response& w) {
    // A fresh In for each request: keys missing from the body keep their defaults and nothing
    // carries over from an earlier request.
    In in;
    if (!readJSON(r, in)) {
      writeErr(w, 400, bad);
      return;
    }
    write(w, f(in));
  };
}

}  // namespace

Server::Server(std::shared_ptr<store::Store> store, Options opts)
    : st_(std::move(store)),
      clock_(opts.clock),
      access_(opts.clock),
      openInBrowser_(std::move(opts.openInBrowser)),
      sync_(st_, relay::Client{opts.managementURL, opts.managementHTTP},
            {.adminKey = opts.adminKey,
             .gap = opts.relayGap,
             .idle = opts.relayIdle,
             .clock = opts.clock,
             // Until the management server has said who reads, the credentials stay on this PC.
             .readsOwn = [this](std::string_view phone) { return !reader_.readingKnown() || reader_.readsOwn(phone); }}),
      reader_(st_, sync_, work_,
              {.clock = opts.clock,
               .tick = opts.readTick,
               .read = std::move(opts.readShop),
               .close = std::move(opts.closeShopRead),
               .loggedIn = [this] { return session_.loggedIn(); }}),
      session_(st_, relay::Client{opts.managementURL, opts.managementHTTP}, sync_, reader_, work_,
               {.version = opts.version, .clock = opts.clock}),
      routes_(routes()) {
  posting::Poster::Options po;
  po.clock = opts.clock;
  po.pace = opts.postPace;
  po.site = std::move(opts.replySite);
  po.turn = opts.chromeTurn;
  po.account = [this](std::string_view platform) -> std::optional<wire::Account> {
    auto h = st_->Handoff();
    if (!h) return std::nullopt;
    for (auto& a : h->Accounts)
      if (a.Platform == platform && !a.ID.empty() && !a.Password.empty()) return a;
    return std::nullopt;
  };
  po.tell = [this](const relay::PostOutcome& o) { return sync_.tellPosted(o); };
  po.due = [this](const posting::Poster& p) { return duePosts(p); };
  po.dueEvery = opts.readTick;
  poster_ = std::make_unique<posting::Poster>(st_->Dir() / std::string(posting::postLogName), std::move(po));
  // A reply pressed before the agent last ended, whose outcome was never seen, is looked at first.
  poster_->resume();
}

std::vector<Server::Route> Server::routes() {
  return {
      {"*", "/", [this](const Request& r, Response& w) { page(r, w); }},
      {"GET", entryPath, [this](const Request& r, Response& w) { enter(r, w); }},
      {"POST", reopenPath, [this](const Request& r, Response& w) { write(w, openAgain(r)); }},
      {"*", "/icon.png", icon},
      {"*", "/api/session", answer([this] { return session_.state(); })},
      {"POST", "/api/signup", withBody<SignupRequest>(msgBadRequest, [this](const auto& in) { return session_.signup(in); })},
      {"POST", "/api/pos-login", withBody<LoginRequest>(msgBadRequest, [this](const auto& in) { return session_.login(in); })},
      {"GET", "/api/settings", answer([this] { return settings(); })},
      {"POST", "/api/settings", withBody<ReplyChange>(msgCheckInput, [this](const auto& in) { return saveSettings(in); })},
      {"GET", "/api/platform-accounts", answer([this] { return listAccounts(); })},
      {"POST", "/api/platform-accounts",
       withBody<AccountSave>(msgBadRequest, [this](const auto& in) { return saveAccount(in); })},
      {"DELETE", "/api/platform-accounts",
       withBody<AccountDelete>(msgBadRequest, [this](const auto& in) { return deleteAccount(in); })},
      {"GET", "/api/alerts", answer([this] { return alerts(); })},
      {"GET", "/api/reading", answer([this] { return readingState(); })},
      {"POST", "/api/read-now", withBody<ReadNowRequest>(msgBadRequest, [this](const auto& in) { return readNow(in); })},
      {"GET", "/api/reviews", [this](const Request& r, Response& w) { write(w, reviews(std::string_view(r.query))); }},
      {"POST", "/api/replies", withBody<ReplyPress>(msgBadRequest, [this](const auto& in) { return pressReply(in); })},
      {"DELETE", "/api/replies", withBody<ReplyCancel>(msgBadRequest, [this](const auto&) { return cancelReplies(); })},
      {"POST", "/api/replies/all", withBody<ReplyBatch>(msgBadRequest, [this](const auto& in) { return pressAll(in); })},
      {"POST", "/api/shop-choice",
       withBody<ShopChoiceChange>(msgBadRequest, [this](const auto& in) { return chooseShop(in); })},
      {"GET", "/api/post-rules", answer([this] { return rules(); })},
      {"POST", "/api/post-rules", withBody<RulesChange>(msgBadRequest, [this](const auto& in) { return saveRules(in); })},
  };
}

void Server::page(const Request& r, Response& w) const {
  if (access_.admits(r)) html(w, 200, embedded::control_page_html_text());
  else html(w, 403, embedded::control_entry_html_text());
}

void Server::enter(const Request& r, Response& w) {
  const bool entered = access_.redeem(queryValue(r.query, "once"));
  if (!entered && !access_.admits(r)) {
    html(w, 403, embedded::control_entry_html_text());
    return;
  }
  w.status = 303;
  w.setHeader("Location", "/");
  w.setHeader("Cache-Control", "no-store");
  if (entered) w.setHeader("Set-Cookie", access_.cookie());
}

Reply Server::openAgain(const Request& r) {
  if (!openInBrowser_) return errReply(503, msgCannotOpen);
  std::string entry;
  {
    std::lock_guard lock(openedMu_);
    const Instant now = clock_->steady();
    if (openedAt_ && now - *openedAt_ < openAgainGap) return errReply(503, msgOpenSoon);
    entry = access_.entry();
    if (entry.empty()) return errReply(503, msgCannotOpen);
    openedAt_ = now;
  }
  // The guard let only this server's own Host through.
  openInBrowser_("http://" + text::toLower(r.header("Host")) + entry);
  return {200, Body{{"status", "ok"}}};
}

void Server::Handler(const Request& r, Response& w) {
  bool known = false;
  for (const auto& route : routes_) {
    // A path that matches with the wrong method does not end the search, since one path can have
    // several entries. PUT /api/settings passes both the GET and the POST entry, leaves known true
    // and gets 405; "/api/settings/" equals no path and gets 404.
    if (route.path != r.path) continue;
    known = true;
    if (route.method == "*" || route.method == r.method) {
      route.handle(r, w);
      return;
    }
  }
  if (known) writeErr(w, 405, msgMethod);
  else writePlain(w, 404, msgNotFound);
}

}  // namespace pelora::control
