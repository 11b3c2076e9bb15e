#pragma once
// The shop session: sign-up, login and the approval status asked from the management server,
// the status timing, the guard against stray "가입이 없습니다." replies, whether the owner is
// logged in on this PC, and the login mark that survives an update restart.
//
// A status answer also carries the relay status view (handed to the relay synchronisation)
// and the reading flag (handed to the reader loop; a change starts a relay push in the
// background, which the Session waits for when it goes).
//
// The status timing has its own mutex, a leaf; the login flag is an atomic.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "control/refusals.h"
#include "control/relay_sync.h"
#include "control/reply.h"
#include "control/requests.h"
#include "control/tasks.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "core/work.h"
#include "reading/reader.h"
#include "relay/client.h"
#include "store/store.h"

namespace pelora::control {

using namespace std::chrono_literals;

inline constexpr Duration statusWait = 30s;    // between asks while waiting for approval
inline constexpr Duration statusEvery = 300s;  // "승인" and "중지" without a server interval
inline constexpr Duration nextMin = 60s;
inline constexpr Duration nextMax = 900s;
inline constexpr Duration updateLoginFor = 600s;

class Session {
public:
  struct Options {
    std::string version = {};  // shown on the page, trimmed
    const Clock* clock = &Clock::system();
  };

  // `client` asks the management server for sign-up, login and status.
  Session(std::shared_ptr<store::Store> st, relay::Client client, RelaySync& sync, reading::Reader& reader,
          WorkCount& work, Options opts);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // GET /api/session: the page's mode, asking the management server for the status when due.
  Reply state();
  // POST /api/signup and POST /api/pos-login.
  Reply signup(const SignupRequest& in);
  Reply login(const LoginRequest& in);

  bool loggedIn() const { return loggedIn_.load(); }
  void setLoggedIn(bool on) { loggedIn_ = on; }

  // Writes the login mark before an update restart (when logged in). The mark must be down
  // before the new agent can start; DropUpdateLogin takes it away when the start failed.
  void KeepLoginForUpdate();
  void DropUpdateLogin();
  // Takes the mark in after the restart: logged in again when it is at most ten minutes old
  // and names the stored shop.
  bool RestoreUpdateLogin();

  // Status timing.
  bool statusDue(std::string_view phone, std::string_view stored);
  void statusAsked(std::string_view phone);
  void statusNext(double seconds);

  // Waits for the relay pushes started in the background so far.
  void waitBackground() { background_.wait(); }

private:
  // "pos-status" for `phone`, with the stored relay token when there is one.
  Result<json::Value> statusAsk(std::string_view phone);
  bool keepLogin(const store::PosProfile& profile, const json::Value& reply);
  void setPosRead(std::string_view phone, bool on);

  std::shared_ptr<store::Store> st_;
  relay::Client client_;
  RelaySync& sync_;
  reading::Reader& reader_;
  WorkCount& work_;
  Options opts_;
  Refusals gone_;  // "가입이 없습니다." replies
  std::atomic<bool> loggedIn_{false};

  std::mutex statusMu_;
  std::string statusPhone_;            // phone of the last successful ask
  std::optional<Instant> statusAt_;    // its time
  Duration statusNext_{};  // interval the server asked for, jitter included; 0 until it sends one
  std::mt19937_64 rng_{std::random_device{}()};

  // Relay pushes started by a change of the reading flag. Declared last, so that they are
  // waited for before anything they use goes.
  Tasks background_;
};

}  // namespace pelora::control
