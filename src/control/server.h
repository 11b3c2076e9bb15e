#pragma once
// The control server's HTTP side: the control page, its icon and the JSON API, over the
// agent's three jobs, each with its own state and lock:
//   Session          sign-up, login, approval status, the login mark (session.h)
//   RelaySync        pushes, pulls and the status-view cache (relay_sync.h)
//   reading::Reader  the reader loop (reading/reader.h)
// The Server builds them from its Options and routes each request by method and exact path.
// Its Access (access.h) decides who may see the page and use the API: the page goes only to a
// browser let in through a one-time address, others get a short page that says where to open it.
// The frame answers 405 for a known path with another method and 400 for a body that could
// not be read or decoded, before any handler runs; http_server.h puts it on a real listener
// behind the request guard.
//
// Lock order, never the reverse: RelaySync's mutex (held for a whole push or pull, network
// included), the reader's mutex, the refusal counters, the store's mutex. The Session's
// status-timing mutex is a leaf.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/access.h"
#include "control/auto_post.h"
#include "control/relay_sync.h"
#include "control/reply.h"
#include "control/requests.h"
#include "control/session.h"
#include "control/shops.h"
#include "core/timefmt.h"
#include "core/work.h"
#include "posting/poster.h"
#include "reading/reader.h"
#include "reading/shop_read.h"
#include "store/store.h"

namespace pelora::control {

class Server {
public:
  struct Options {
    std::string managementURL = {};  // the management API URL, for the account and relay actions
    std::string adminKey = {};       // the admin's X25519 public key
    std::string version = {};        // shown on the page
    relay::Sender managementHTTP = {};  // sends the management exchanges; empty: the HTTP client
    const Clock* clock = &Clock::system();  // every reading of the time; tests move their own
    Duration relayGap = control::relayGap;
    Duration relayIdle = control::relayIdle;
    Duration readTick = reading::readTick;
    // The shop read and its shutdown close, put in by the agent's start-up.
    reading::ReadShop readShop = {};
    reading::CloseShopRead closeShopRead = {};
    // Posting replies the owner approved: each platform's reply site, the login Chrome's lock
    // the shop read holds for a pass (the poster takes it for its turns), and the pace.
    std::function<std::unique_ptr<posting::ReplySite>(std::string_view platform)> replySite = {};
    std::mutex* chromeTurn = nullptr;
    Duration postPace = posting::Poster::Options{}.pace;
    // Opens an address in the owner's default browser; put in by the agent's start-up. Empty:
    // the page cannot be opened afresh from a browser that was not let in.
    std::function<void(const std::string& url)> openInBrowser = {};
  };

  Server(std::shared_ptr<store::Store> store, Options opts);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // What the owner's rule says of one review on the board.
  struct RuleState {
    RuleSays says = RuleSays::off;
    std::optional<Time> seenAt;  // when its reply was first on the board under the rule
    std::string platform{};      // the review: platform, shop, number
    std::string shop{};
    std::string id{};
  };

  // Answers one request; the request guard has already let it through.
  void Handler(const Request& r, Response& w);
  // Work is in progress that a restart must wait for.
  bool Busy() const { return work_.busy(); }

  // Who may use the page and the API; the start-up takes the window's one-time address here.
  Access& access() { return access_; }
  Session& session() { return session_; }
  RelaySync& sync() { return sync_; }
  reading::Reader& reader() { return reader_; }
  posting::Poster& poster() { return *poster_; }

private:
  struct Route {
    std::string_view method;  // "*" for any
    std::string_view path;
    std::function<void(const Request&, Response&)> handle;
  };
  std::vector<Route> routes();

  // The page, or for a browser without the secret the page that says where to open it.
  void page(const Request& r, Response& w) const;
  // The one-time address: the secret's cookie and on to the page.
  void enter(const Request& r, Response& w);
  // Opens the page afresh in the default browser, at most once every few seconds.
  Reply openAgain(const Request& r);

  // Platform accounts and alerts (accounts.cpp).
  Reply listAccounts();
  Reply saveAccount(const AccountSave& in);
  Reply deleteAccount(const AccountDelete& in);
  Reply alerts();
  // Who reads and when this PC reads next; the owner's "read now" (accounts.cpp).
  Reply readingState();
  Reply readNow(const ReadNowRequest& in);
  // The last read's unanswered reviews with their replies (reviews.cpp).
  Reply reviews(std::string_view query);
  Reply reviews();
  // The owner's press of "등록", of "보이는 답변 모두 등록", and the cancel of what still
  // waits (reviews.cpp).
  Reply pressReply(const ReplyPress& in);
  std::optional<Reply> cannotPost();  // the answer when this PC may not post now
  // One reply into the queue; `held` are the partner-only reviews while such replies are off.
  Status pressOne(const ReplyPress& in, const std::map<std::string, relay::Comment>& comments,
                  const std::set<std::string>& held);
  std::set<std::string> partnerHeld();
  Reply pressAll(const ReplyBatch& in);
  Reply cancelReplies();
  // The owner's posting rules and the replies they hand the queue (rules.cpp).
  Reply rules();
  Reply saveRules(const RulesChange& in);
  std::vector<posting::Press> duePosts(const posting::Poster& poster);
  // What the rule says of each review on the board, by review key (reviewKey).
  std::map<std::string, RuleState> ruleStates(const store::PostRules& rules, const posting::Poster& poster, Time now,
                                              const store::RepliesSeen& seen);
  // Reply settings (settings.cpp).
  Reply settings();
  Reply saveSettings(const ReplyChange& in);
  json::Value greetingShops(const store::ReplyPrefs& prefs);
  // The shops under each login and the owner's choice of them (shop_choice.cpp).
  std::vector<BoardShop> shopsOf(std::string_view phone, std::string_view platform,
                                 const std::vector<reading::review::Review>& saved);
  Reply chooseShop(const ShopChoiceChange& in);

  std::shared_ptr<store::Store> st_;
  const Clock* clock_;
  Access access_;
  std::function<void(const std::string&)> openInBrowser_;
  std::mutex openedMu_;
  std::optional<Instant> openedAt_;  // the last openAgain that opened the browser
  WorkCount work_;
  RelaySync sync_;
  reading::Reader reader_;
  Session session_;  // its background pushes use the others
  std::unique_ptr<posting::Poster> poster_;  // last: its worker uses the others
  std::vector<Route> routes_;
};

}  // namespace pelora::control
