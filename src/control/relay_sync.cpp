#include "control/relay_sync.h"

#include <algorithm>

#include "core/text.h"
#include "relay/envelope.h"

namespace pelora::control {
namespace {

constexpr std::string_view msgRelaySave = "관리자페이지에 저장하지 못했습니다.";

}  // namespace

RelaySync::RelaySync(std::shared_ptr<store::Store> st, relay::Client client, Options opts)
    : st_(std::move(st)), client_(std::move(client)), opts_(std::move(opts)) {}

Status RelaySync::push(const std::optional<store::ReplyPrefs>& reply) {
  std::lock_guard lock(mu_);

  auto handoff = st_->Handoff();
  if (!handoff) return fail(handoff.error());
  if (handoff->Phone.empty()) return {};
  const std::string phone = handoff->Phone;

  relay::Envelope e;
  e.V = 1;
  e.Phone = phone;
  e.ShopName = handoff->ShopName;
  e.Accounts = handoff->Accounts;
  if (opts_.readsOwn && opts_.readsOwn(phone)) {
    for (auto& a : e.Accounts) {
      a.ID.clear();
      a.Password.clear();
    }
  }
  if (reply) {
    e.Reply = *reply;
  } else if (st_->ReplySaved()) {
    auto saved = st_->Reply();
    if (!saved) return fail(saved.error());
    e.Reply = *saved;
  }

  const std::string fingerprint = relay::Fingerprint(e);
  if (fingerprint == sent_) return {};

  auto token = st_->RelayToken();
  if (!token) return fail(token.error());
  if (token->empty()) return fail(relay::ErrNoToken);

  e.At = timefmt::utc(opts_.clock->now());
  auto sealed = relay::Seal(opts_.adminKey, phone, json::encodeCompact(e));
  if (!sealed) return fail(sealed.error());

  if (auto put = client_.Put(phone, *token, *sealed); !put) {
    refused(put.error());
    return put;
  }
  authFail_.reset();
  sent_ = fingerprint;
  sentSecrets_ = std::ranges::any_of(e.Accounts, [](const relay::Account& a) { return !a.Password.empty(); });
  fastTill_ = opts_.clock->steady() + fastWindow;
  return {};
}

bool RelaySync::credentialsSent() {
  std::lock_guard lock(mu_);
  return sentSecrets_;
}

std::optional<relay::View> RelaySync::pull(bool force) {
  std::lock_guard lock(mu_);
  const Instant t = opts_.clock->steady();
  // With the default options, a view 40 s old is fetched again within 10 minutes of a push (limit
  // 30 s), but served from the cache later (limit 300 s).
  const Duration fresh = fastTill_ && t < *fastTill_ ? opts_.gap : opts_.idle;
  if (!force && pulledAt_ && t - *pulledAt_ < fresh) return view_;

  auto prof = st_->Profile();
  if (!prof || prof->Phone.empty()) return std::nullopt;
  auto token = st_->RelayToken();
  if (!token || token->empty()) return std::nullopt;

  auto view = client_.Get(prof->Phone, *token);
  if (!view) {
    refused(view.error());
    // After a failed fetch the old view no longer counts as fresh, so the next pull asks the
    // server again.
    pulledAt_.reset();
    return std::nullopt;
  }
  authFail_.reset();
  keepViewLocked(prof->Phone, *view);
  return view_;
}

void RelaySync::keepViewLocked(std::string_view phone, relay::View view) {
  for (const auto& a : view.Accounts)
    (void)st_->ApplyKeptLink(
        {.Phone = std::string(phone), .Platform = a.Platform, .SavedAt = a.SavedAt, .Link = a.Link, .Reason = a.Reason});
  view_ = std::move(view);
  pulledAt_ = opts_.clock->steady();
}

void RelaySync::takeStatusView(std::string_view phone, const json::Value& part) {
  // Parsed before the lock is taken; a part that does not parse leaves the cached view as it was.
  auto view = relay::ParseView(part);
  if (!view) return;
  std::lock_guard lock(mu_);
  keepViewLocked(phone, std::move(*view));
}

// Must not lock mu_: push and pull call this while holding it, and std::mutex is not recursive.
// The counter has its own lock.
void RelaySync::refused(const Error& err) {
  if (!isError(err, relay::ErrAuth)) return;
  // Refusals at 0 s, 10 s and 31 s drop the token at the third, as the second comes too soon after
  // the first.
  if (authFail_.confirm(opts_.clock->steady())) {
    (void)st_->ClearRelayToken();
    authFail_.reset();
  }
}

Status RelaySync::keepRelayToken(std::string_view phone, const json::Value& reply) {
  std::string token = json::textAt(reply, "relayToken").value_or("");
  // A reply with a missing or blank token is no error and leaves the stored one in place.
  if (text::trim(token).empty()) return {};
  if (auto saved = st_->SaveRelayToken(phone, token); !saved) return saved;
  {
    std::lock_guard lock(mu_);
    sent_.clear();
    pulledAt_.reset();
  }
  authFail_.reset();
  return {};
}

// ---- what the reader loop asks ------------------------------------------------------------

bool RelaySync::tellPosted(const relay::PostOutcome& o) {
  auto prof = st_->Profile();
  auto token = st_->RelayToken();
  if (!prof || prof->Phone.empty() || !token || token->empty()) return false;
  if (auto sent = client_.Posted(prof->Phone, *token, o); !sent) {
    refused(sent.error());
    return false;
  }
  authFail_.reset();
  return true;
}

bool RelaySync::sendRead(const relay::ReadEnvelope& e) {
  auto sealed = relay::Seal(opts_.adminKey, e.Phone, json::encodeCompact(e));
  // True also covers the cases where nothing was sent, for want of a seal or a token; false means
  // that the server call itself failed.
  if (!sealed) return true;
  auto token = st_->RelayToken();
  if (!token || token->empty()) return true;
  if (auto sent = client_.Reviews(e.Phone, *token, e.Platform, *sealed); !sent) {
    refused(sent.error());
    return false;
  }
  authFail_.reset();
  return true;
}

void RelaySync::showAlerts(std::string_view platform, const std::vector<relay::Alert>& alerts) {
  std::lock_guard lock(mu_);
  std::vector<relay::Alert> next;
  // Replaces the alerts of this platform only; an empty list clears them.
  for (const auto& a : view_.Alerts)
    if (a.Platform != platform) next.push_back(a);
  next.insert(next.end(), alerts.begin(), alerts.end());
  view_.Alerts = std::move(next);
}

std::string RelaySync::commentsTag() {
  // The reader asks every turn, whether or not a page polls the session: a view older than its
  // freshness is pulled again, so that new comments reach the board by themselves.
  if (auto v = pull(false)) return v->CommentsTag;
  std::lock_guard lock(mu_);
  return view_.CommentsTag;
}

// Runs without mu_, so a slow fetch does not hold up push or pull.
Result<relay::CommentsReply> RelaySync::comments(std::string_view phone) {
  auto token = st_->RelayToken();
  if (!token) return fail(token.error());
  if (token->empty()) return fail(relay::ErrNoToken);
  auto got = client_.Comments(phone, *token);
  if (!got) {
    refused(got.error());
    return fail(got.error());
  }
  return got;
}

std::string relayErrText(const Error& err) {
  if (isError(err, relay::ErrNoToken) || isError(err, relay::ErrAuth)) return relay::ErrNoToken.text();
  const std::string& t = err.text();
  // A text ending in a full stop is shown as it stands; other errors get the general message.
  if (!t.empty() && t.back() == '.') return t;
  return std::string(msgRelaySave);
}

std::string relayErrText(const Status& err) { return err ? std::string() : relayErrText(err.error()); }

}  // namespace pelora::control
