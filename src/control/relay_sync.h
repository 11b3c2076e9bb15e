#pragma once
// Relay synchronisation: the sealed account envelope goes to the management server when its
// content changed ("relay-put"), and the server's status view comes back ("relay-get") into a
// short-lived cache whose link states are applied to the stored accounts. Relay-token refusals
// are counted here for every relay action; the second one at least 30 s after the first drops
// the token, so that the owner is asked to log in again.
//
// The mutex is held for a whole push or pull, network included, so that two pushes never
// cross. Under it the reading flag (readsOwn) and the store are asked, never the other way.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/refusals.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "reading/reader.h"
#include "relay/client.h"
#include "store/store.h"

namespace pelora::control {

using namespace std::chrono_literals;

inline constexpr Duration relayGap = 30s;    // view freshness shortly after a push
inline constexpr Duration relayIdle = 300s;  // view freshness otherwise
inline constexpr Duration fastWindow = 10min;

class RelaySync final : public reading::RelaySide {
public:
  struct Options {
    std::string adminKey = {};  // X25519 public key the envelopes are sealed for
    Duration gap = relayGap;
    Duration idle = relayIdle;
    const Clock* clock = &Clock::system();
    // Whether this PC reads the shop of a phone itself; its envelopes then carry no
    // credentials.
    std::function<bool(std::string_view phone)> readsOwn = {};
  };

  RelaySync(std::shared_ptr<store::Store> st, relay::Client client, Options opts);
  RelaySync(const RelaySync&) = delete;
  RelaySync& operator=(const RelaySync&) = delete;

  // Pushes the sealed envelope when its fingerprint changed since the last accepted push;
  // `reply` in place of the stored preferences when given.
  Status push(const std::optional<store::ReplyPrefs>& reply = std::nullopt);
  // The status view, from the cache while fresh; nothing when it could not be had.
  std::optional<relay::View> pull(bool force);
  // Takes in the view that came with a status answer.
  void takeStatusView(std::string_view phone, const json::Value& part);
  // Keeps the relay token of an accepted sign-up or login; the next push and pull start over.
  Status keepRelayToken(std::string_view phone, const json::Value& reply);
  // The last envelope the server took carried platform IDs and passwords.
  bool credentialsSent();
  // Counts a relay-token refusal in `err` (anything else is ignored).
  void refused(const Error& err);

  // Tells the management server what became of a reply the owner approved ("relay-posted");
  // false when it was not taken (kept for the next try).
  bool tellPosted(const relay::PostOutcome& o);

  // reading::RelaySide
  bool sendRead(const relay::ReadEnvelope& e) override;
  void showAlerts(std::string_view platform, const std::vector<relay::Alert>& alerts) override;
  std::string commentsTag() override;
  pelora::Result<relay::CommentsReply> comments(std::string_view phone) override;

private:
  void keepViewLocked(std::string_view phone, relay::View view);  // mu_ held

  std::shared_ptr<store::Store> st_;
  relay::Client client_;
  Options opts_;
  Refusals authFail_;

  std::mutex mu_;
  std::optional<Instant> fastTill_;
  std::string sent_;  // fingerprint of the last envelope the server accepted
  bool sentSecrets_ = false;  // and it carried IDs and passwords
  std::optional<Instant> pulledAt_;  // set while the cached view is good
  relay::View view_;
};

// The text the page shows for a relay error ("" for none).
std::string relayErrText(const Status& err);
std::string relayErrText(const Error& err);

}  // namespace pelora::control
