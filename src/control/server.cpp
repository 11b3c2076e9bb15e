#include "control/server.h"

#include "embedded/control.h"

namespace pelora::control {
namespace {

void page(const Request&, Response& w) {
  auto html = embedded::control_page_html_text();
  if (html.empty()) {
    writePlain(w, 500, msgNoPage);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.body = html;
}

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
  return [bad, f](const Request& r, Response& w) {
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
      sync_(st_, relay::Client{opts.managementURL, opts.managementHTTP},
            {.adminKey = opts.adminKey,
             .gap = opts.relayGap,
             .idle = opts.relayIdle,
             .clock = opts.clock,
             .readsOwn = [this](std::string_view phone) { return reader_.readsOwn(phone); }}),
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
      {"*", "/", page},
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
      {"GET", "/api/reviews", [this](const Request& r, Response& w) { write(w, reviews(std::string_view(r.query))); }},
      {"POST", "/api/replies", withBody<ReplyPress>(msgBadRequest, [this](const auto& in) { return pressReply(in); })},
      {"DELETE", "/api/replies", withBody<ReplyCancel>(msgBadRequest, [this](const auto&) { return cancelReplies(); })},
      {"POST", "/api/replies/all", withBody<ReplyBatch>(msgBadRequest, [this](const auto& in) { return pressAll(in); })},
      {"GET", "/api/post-rules", answer([this] { return rules(); })},
      {"POST", "/api/post-rules", withBody<RulesChange>(msgBadRequest, [this](const auto& in) { return saveRules(in); })},
  };
}

void Server::Handler(const Request& r, Response& w) {
  bool known = false;
  for (const auto& route : routes_) {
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
