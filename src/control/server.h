#pragma once
// The local control server: the control page, its icon and the JSON API on the loopback
// address, the shop session, the relay synchronisation and the reader loop's state.
//
// One Server lives for the whole process and is shared by every HTTP request (one task per
// connection), the reader loop and the update watcher. There is no lock around a request:
// shared state is guarded field by field. Locks are always taken in this order and never the
// reverse: sync.mu (held for a whole push or pull, network included), reader.mu, the mutexes
// of gone and authFail, and last the store's own mutex. status.mu is a leaf, held only for
// field reads and writes. `work` and `loggedIn` are atomics.
//
// Handlers are plain functions of (Request, Response); http_server.h puts them on a real
// listener behind the request guard.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "control/tasks.h"
#include "reading/shop_read.h"
#include "relay/client.h"
#include "store/store.h"

namespace pelora::control {

using namespace std::chrono_literals;

// ---- requests and replies -----------------------------------------------------------------

struct Request {
  std::string method;  // "GET", "POST" …
  std::string path;    // without the query
  std::string query;   // after "?", unparsed; plays no part in routing
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool bodyTooLarge = false;  // the body went over readLimit and was not kept

  // The first header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces every header of that name (case-insensitive).
  void setHeader(std::string_view name, std::string value);
  std::string header(std::string_view name) const;
};

// A JSON reply body: a map, so its keys come out in ascending byte order. Values keep the
// order they were built with (records keep their field order).
using Body = std::map<std::string, json::Value>;

// ---- constants ----------------------------------------------------------------------------

inline constexpr std::size_t readLimit = 16384;  // request bodies, bytes

inline constexpr std::string_view MsgMethod = "지원하지 않는 요청입니다.";
inline constexpr std::string_view MsgBadRequest = "요청을 읽지 못했습니다.";
inline constexpr std::string_view MsgReadStore = "저장을 읽지 못했습니다.";
inline constexpr std::string_view MsgSaveStore = "저장하지 못했습니다.";
inline constexpr std::string_view MsgForbidden = "허용되지 않은 요청입니다.";
inline constexpr std::string_view MsgEncodeReply = "응답 오류";
inline constexpr std::string_view MsgNoPage = "화면 없음";
inline constexpr std::string_view MsgNotFound = "404 page not found";

// Shop session.
inline constexpr Duration statusWait = 30s;   // between asks while waiting for approval
inline constexpr Duration statusEvery = 300s; // "승인" and "중지" without a server interval
inline constexpr Duration nextMin = 60s;
inline constexpr Duration nextMax = 900s;
inline constexpr int refuseNeed = 2;
inline constexpr Duration refuseSpan = 30s;
inline constexpr Duration updateLoginFor = 600s;
inline constexpr std::chrono::milliseconds accountTimeout{15000};
inline constexpr std::string_view updateLoginFile = "update-login.json";

// Relay synchronisation.
inline constexpr Duration relayGap = 30s;    // view freshness shortly after a push
inline constexpr Duration relayIdle = 300s;  // view freshness otherwise
inline constexpr Duration fastWindow = 10min;

// Reader loop.
inline constexpr Duration readTick = 60s;     // wait between two turns
inline constexpr Duration readEvery = 2h;     // least time between the starts of two passes
inline constexpr std::string_view readPaceFile = "read-pace.json";
inline constexpr std::string_view readerDirName = "reader";

// ---- shared state -------------------------------------------------------------------------

// Relay synchronisation state; mu is held for a whole push or pull.
struct relayState {
  std::mutex mu;
  Duration gap{};
  Duration idle{};
  Time fastTill{};
  std::string sent;  // fingerprint of the last envelope the server accepted
  Time pulledAt{};
  relay::View view;
  bool pulledOK = false;
};

// Status-ask timing of the shop session.
struct statusState {
  std::mutex mu;
  std::string phone;  // phone of the last successful ask
  Time at{};          // its time
  Duration next{};    // interval the server asked for, jitter included; 0 until it sends one
  std::mt19937_64 rng{std::random_device{}()};
};

// The reader loop's state.
struct readerState {
  std::mutex mu;
  bool on = false;     // this PC reads the reviews of the shop with `phone`
  std::string phone;
  bool running = false;
  std::string note;
  std::string commentsTag;
  std::vector<relay::Comment> comments;
};

// Repeated refusals from the management server: a destructive step is taken only on the
// second (or later) refusal that comes at least refuseSpan after the first counted one.
struct refusals {
  std::mutex mu;
  int count = 0;
  Time first{};

  bool confirm(Time now);
  void reset();
};

// ---- the server ---------------------------------------------------------------------------

class Server {
public:
  std::shared_ptr<store::Store> st;
  std::string accountAPI;
  relay::Client relay;
  std::string adminKey;
  relayState sync;
  statusState status;
  readerState reader;
  refusals gone;      // "가입이 없습니다." replies
  refusals authFail;  // relay-token refusals
  std::string version;
  std::atomic<std::int32_t> work{0};
  std::atomic<bool> loggedIn{false};
  // Every reading of the current time goes through here; tests move their own clock.
  const Clock* clock = &Clock::system();
  // Whole-exchange time-out of the shop's account actions.
  std::chrono::milliseconds accountTimeoutMs = accountTimeout;
  // Wait between two turns of the reader loop.
  Duration readTickEvery = readTick;
  // The shop read and its shutdown close, put in by the agent's start-up. Without a shop read
  // a pass reads nothing; without a close StopReader has nothing to close.
  reading::ReadShop readShop;
  reading::CloseShopRead stopShopRead;
  // Background relay pushes started by setPosRead. Declared last, so that the Server waits for
  // them before anything they use goes.
  Tasks background;

  explicit Server(std::shared_ptr<store::Store> store);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Time now() const { return clock->now(); }

  // ---- frame (server.cpp)
  // Dispatches one request by exact path; the request guard has already let it through.
  void Handler(const Request& r, Response& w);
  void handlePage(const Request& r, Response& w);
  void handleIcon(const Request& r, Response& w);
  void SetVersion(std::string_view v);
  bool Busy() const { return work.load() > 0; }
  void enterWork() { work.fetch_add(1); }
  void leaveWork() { work.fetch_sub(1); }
  // Work in progress from its making until it goes (enterWork, then leaveWork on every way out).
  class Work {
  public:
    explicit Work(Server& s) : s_(s) { s_.enterWork(); }
    ~Work() { s_.leaveWork(); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
  private:
    Server& s_;
  };

  // ---- shop session (session.cpp)
  void handleSession(const Request& r, Response& w);
  void handleSignup(const Request& r, Response& w);
  void handlePosLogin(const Request& r, Response& w);
  // "pos-status" for `phone`, with the stored relay token when there is one.
  Result<json::Value> statusAsk(std::string_view phone);
  // POSTs `payload` to accountAPI?action=<action>; the decoded reply object, whatever the
  // HTTP status, or one of the three transport messages.
  Result<json::Value> postAccount(std::string_view action, const std::map<std::string, std::string>& payload);
  bool statusDue(std::string_view phone, std::string_view status);
  void statusAsked(std::string_view phone);
  void statusNext(double seconds);
  void KeepLoginForUpdate();
  bool RestoreUpdateLogin();

  // ---- platform accounts and alerts (accounts.cpp)
  void handlePlatformAccounts(const Request& r, Response& w);
  void writeAccounts(Response& w);
  void handleAlerts(const Request& r, Response& w);

  // ---- reply settings (settings.cpp)
  void handleSettings(const Request& r, Response& w);
  void saveReplySettings(const Request& r, Response& w);

  // ---- relay synchronisation (sync.cpp)
  // Pushes the sealed envelope when its fingerprint changed since the last accepted push.
  Status syncRelay(const std::optional<store::ReplyPrefs>& reply = std::nullopt);
  // The status view, from the cache while fresh; nothing when it could not be had.
  std::optional<relay::View> pullRelay(bool force);
  void takeStatusView(std::string_view phone, const json::Value& part);
  void keepViewLocked(std::string_view phone, relay::View view);  // sync.mu held
  void relayRefused(const Error& err);
  Status keepRelayToken(std::string_view phone, const json::Value& remote);

  // ---- reader loop (reader.cpp)
  void RunReader(const Context& ctx);
  void StopReader();
  void readerTurn(Time now);
  std::optional<std::string> readerReady();
  void readOnce(std::string_view phone, Time now);
  void sendRead(std::string_view phone, const reading::Result& r);
  void showReadAlerts(std::string_view platform, const std::vector<relay::Alert>& alerts);
  void refreshComments(std::string_view phone);
  void noteRead(std::string_view line);
  Time lastRead(std::string_view phone);
  void saveLastRead(std::string_view phone, Time at);
  std::filesystem::path readDir() const;
  void setPosRead(std::string_view phone, bool on);
  // This PC reads the shop of `phone` itself.
  bool readsOwn(std::string_view phone) {
    std::lock_guard lock(reader.mu);
    return reader.on && reader.phone == phone;
  }
};

// Builds the Server over an opened store with the current settings: management API URL for
// the account actions and the relay client, the admin key, relay timing 30 s / 300 s.
std::unique_ptr<Server> New(std::shared_ptr<store::Store> store);

// ---- JSON helpers shared by every API handler ----------------------------------------------

// Decodes the request body (at most readLimit bytes) into `dst`: keys matched
// case-insensitively, unknown keys ignored, missing ones left as they are. An empty body, a
// body over the limit, a body that is not JSON or of the wrong type is an error.
template <class T>
Status readJSON(const Request& r, T& dst) {
  if (r.bodyTooLarge || r.body.size() > readLimit) return fail("request body too large");
  auto v = json::parse(r.body);
  if (!v) return fail(v.error());
  if constexpr (std::is_same_v<T, json::Value>) {
    dst = std::move(*v);
    return {};
  } else {
    return json::fromJson(*v, dst);
  }
}

void writeJSON(Response& w, int code, const Body& body);
void writeErr(Response& w, int code, std::string_view message);
// 400 with the error's full text for the store's owner-facing errors, else 500 MsgSaveStore.
void writeStoreErr(Response& w, const Error& err);

// The text the page shows for a relay error ("" for none).
std::string relayErrText(const Status& err);
std::string relayErrText(const Error& err);

// The characters "0" to "9" of `v`, in order.
std::string digitsOnly(std::string_view v);

// The request guard of the loopback server. Every request must name this server in its Host
// ("127.0.0.1:<port>" or "localhost:<port>"); an API request must also come from the page's
// own origin when it says where it comes from (Origin, Sec-Fetch-Site), and a POST or DELETE
// must carry Content-Type application/json, which no foreign page can send without a preflight.
// False, with a 403 JSON reply in `w`, when the request is refused.
bool guardRequest(const Request& r, int port, Response& w);

}  // namespace pelora::control
