// Relay synchronisation: the sealed account envelope goes to the management server when its
// content changed, and the server's status view comes back into a short-lived cache whose
// link states are applied to the stored accounts.
#include "control/server.h"
#include "core/text.h"
#include "relay/envelope.h"

namespace pelora::control {
namespace {

relay::Reply toRelay(const store::ReplyPrefs& p) {
  return {p.PersonaCode, p.GoodbyeBaemin, p.GoodbyeCoupangeats, p.GoodbyeYogiyo, p.CeoOnlyAllowed};
}

constexpr std::string_view MsgRelaySave = "관리자페이지에 저장하지 못했습니다.";

}  // namespace

// The lock is held for the whole call, the network put included, so pushes and pulls run one at a
// time. A given `reply` takes the place of the stored preferences, so values not yet saved can be
// sent. No stored phone means nothing to do and counts as success.
Status Server::syncRelay(const std::optional<store::ReplyPrefs>& reply) {
  std::lock_guard lock(sync.mu);

  auto handoff = st->Handoff();
  if (!handoff) return fail(handoff.error());
  if (handoff->Phone.empty()) return {};
  const std::string phone = handoff->Phone;

  relay::Envelope e;
  e.V = 1;
  e.Phone = phone;
  e.ShopName = handoff->ShopName;
  for (const auto& a : handoff->Accounts) e.Accounts.push_back({a.Platform, a.ID, a.Password, a.SavedAt});
  // Blanked before the fingerprint is taken, so that it describes what is really sent.
  if (readsOwn(phone)) {
    for (auto& a : e.Accounts) {
      a.ID.clear();
      a.Password.clear();
    }
  }
  if (reply) {
    e.Reply = toRelay(*reply);
  } else if (st->ReplySaved()) {
    auto saved = st->Reply();
    if (!saved) return fail(saved.error());
    e.Reply = toRelay(*saved);
  }

  // Taken while e.At is not yet filled in; with the time in it, unchanged content would look new
  // on each call. Unchanged content also succeeds without a token, which is looked up only
  // afterwards.
  const std::string fingerprint = relay::Fingerprint(e);
  if (fingerprint == sync.sent) return {};

  auto token = st->RelayToken();
  if (!token) return fail(token.error());
  if (token->empty()) return fail(relay::ErrNoToken);

  e.At = timefmt::utc(now());
  auto sealed = relay::Seal(adminKey, phone, json::encodeCompact(e));
  if (!sealed) return fail(sealed.error());

  if (auto put = relay.Put(phone, *token, *sealed); !put) {
    // sync.sent stays as it was, so the next call tries the same content again.
    relayRefused(put.error());
    return put;
  }
  authFail.reset();
  sync.sent = fingerprint;
  // Until then pullRelay lets its cache age by sync.gap instead of sync.idle.
  sync.fastTill = now() + fastWindow;
  return {};
}

// A failed pull clears pulledOK, so the next call asks the server again even without `force`, and
// the older view is not handed out.
std::optional<relay::View> Server::pullRelay(bool force) {
  std::lock_guard lock(sync.mu);
  const Time t = now();
  const Duration fresh = t < sync.fastTill ? sync.gap : sync.idle;
  if (!force && sync.pulledOK && t - sync.pulledAt < fresh) return sync.view;

  auto prof = st->Profile();
  if (!prof || prof->Phone.empty()) return std::nullopt;
  auto token = st->RelayToken();
  if (!token || token->empty()) return std::nullopt;

  auto view = relay.Get(prof->Phone, *token);
  if (!view) {
    relayRefused(view.error());
    sync.pulledOK = false;
    return std::nullopt;
  }
  authFail.reset();
  keepViewLocked(prof->Phone, *view);
  return sync.view;
}

// The caller holds sync.mu. A link the store refuses is ignored, so it stops neither the other
// links nor the caching.
void Server::keepViewLocked(std::string_view phone, relay::View view) {
  for (const auto& a : view.Accounts)
    (void)st->ApplyKeptLink(
        {.Phone = std::string(phone), .Platform = a.Platform, .SavedAt = a.SavedAt, .Link = a.Link, .Reason = a.Reason});
  sync.view = std::move(view);
  sync.pulledAt = now();
  sync.pulledOK = true;
}

// Counts as a pull: a following pullRelay may answer from this view. An unreadable part leaves the
// cache alone.
void Server::takeStatusView(std::string_view phone, const json::Value& part) {
  auto view = relay::ParseView(part);
  if (!view) return;
  std::lock_guard lock(sync.mu);
  keepViewLocked(phone, std::move(*view));
}

// Only ErrAuth counts towards dropping the token, and only once authFail confirms it; a successful
// put or get resets that count.
void Server::relayRefused(const Error& err) {
  if (!isError(err, relay::ErrAuth)) return;
  if (authFail.confirm(now())) {
    (void)st->ClearRelayToken();
    authFail.reset();
  }
}

// A missing or blank token is success and changes nothing. After a new one is saved, clearing sent
// and pulledOK makes the next push and pull go to the server.
Status Server::keepRelayToken(std::string_view phone, const json::Value& remote) {
  std::string token;
  if (remote.is_object()) {
    if (auto it = remote.find("relayToken"); it != remote.end() && it->is_string()) token = it->get<std::string>();
  }
  if (text::trim(token).empty()) return {};
  if (auto saved = st->SaveRelayToken(phone, token); !saved) return saved;
  {
    std::lock_guard lock(sync.mu);
    sync.sent.clear();
    sync.pulledOK = false;
  }
  authFail.reset();
  return {};
}

std::string relayErrText(const Error& err) {
  // Both cases show the same text. Otherwise a text ending in '.' is passed on as it is, and one
  // without it, such as "timeout", becomes MsgRelaySave.
  if (isError(err, relay::ErrNoToken) || isError(err, relay::ErrAuth)) return relay::ErrNoToken.text();
  const std::string& t = err.text();
  if (!t.empty() && t.back() == '.') return t;
  return std::string(MsgRelaySave);
}

std::string relayErrText(const Status& err) { return err ? std::string() : relayErrText(err.error()); }

}  // namespace pelora::control
