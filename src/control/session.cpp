// The shop session: sign-up, login and the approval status asked from the management server,
// and the login mark that survives an update restart.
#include <algorithm>
#include <cmath>

#include "control/session.h"
#include "core/text.h"

namespace pelora::control {
namespace {

using wire::statusApproved;
using wire::statusRefused;
using wire::statusStopped;
using wire::statusWaiting;

// Compared with the management server's message in accountGone, so it must stay exactly the text
// that server sends. The other texts here are only shown to the owner.
constexpr std::string_view msgGone = "가입이 없습니다.";
constexpr std::string_view msgGoneSignup = "가입이 없습니다. 다시 가입하세요.";
constexpr std::string_view msgTryLater = "잠시 뒤 다시 시도하세요.";
constexpr std::string_view msgPending = "중간관리자 승인을 기다리고 있습니다.";
constexpr std::string_view msgStopped = "사용이 중지되었습니다.";
constexpr std::string_view msgRejected = "가입이 거절되었습니다. 내용을 고쳐 다시 가입하세요.";
constexpr std::string_view msgAlreadyApproved = "이미 승인된 가입입니다.";
constexpr std::string_view msgSignupFailed = "가입 실패";
constexpr std::string_view msgLoginFailed = "전화번호 또는 비밀번호가 맞지 않습니다.";
constexpr std::string_view msgLoginPrompt = "전화번호와 비밀번호로 로그인하세요. 처음이면 가입하세요.";


bool allowedStatus(std::string_view s) {
  return s == statusApproved || s == statusWaiting || s == statusRefused || s == statusStopped;
}

// Both the status and the exact message must match. Any other error is not read as a missing
// account, because a match can lead to the stored profile being cleared.
bool accountGone(const json::Value& reply) {
  return json::textAt(reply, "status") == "error" && json::textAt(reply, "message") == msgGone;
}

}  // namespace

Session::Session(std::shared_ptr<store::Store> st, relay::Client client, RelaySync& sync, reading::Reader& reader,
                 WorkCount& work, Options opts)
    : st_(std::move(st)),
      client_(std::move(client)),
      sync_(sync),
      reader_(reader),
      work_(work),
      opts_(std::move(opts)) {
  opts_.version = text::trim(opts_.version);
}

// A token that cannot be read is sent as an empty one, so the question still goes out.
Result<json::Value> Session::statusAsk(std::string_view phone) {
  auto token = st_->RelayToken();
  return client_.PosStatus(phone, token ? *token : std::string());
}

// ---- status timing ------------------------------------------------------------------------

bool Session::statusDue(std::string_view phone, std::string_view stored) {
  const Instant t = opts_.clock->steady();
  std::lock_guard lock(statusMu_);
  Duration every = statusWait;
  if (stored == statusApproved || stored == statusStopped) every = statusNext_ > Duration::zero() ? statusNext_ : statusEvery;
  return phone != statusPhone_ || !statusAt_ || t - *statusAt_ >= every;
}

// Called after an "ok" answer only. A failed ask or a "gone" answer leaves the timing as it was,
// so the next state() call asks again.
void Session::statusAsked(std::string_view phone) {
  const Instant t = opts_.clock->steady();
  std::lock_guard lock(statusMu_);
  statusPhone_ = std::string(phone);
  statusAt_ = t;
}

void Session::statusNext(double seconds) {
  // Written as a negation so that NaN is turned away along with zero and negative values; the
  // earlier hint then stays.
  if (!(seconds > 0)) return;
  // Bounded before the conversion, so that no server value can overflow a duration.
  double bounded = std::clamp(seconds, 60.0, 900.0);
  Duration d{static_cast<Duration::rep>(std::llround(bounded * 1e9))};
  d = std::clamp(d, nextMin, nextMax);
  std::lock_guard lock(statusMu_);
  // Adds up to a fifth, so that agents given the same hint drift apart: 300 s becomes 300 to 360
  // s. The draw comes after the clamp, so the wait can run past nextMax by that share. The
  // generator is shared state and is used under the lock.
  std::uniform_int_distribution<Duration::rep> jitter(0, d.count() / 5);
  statusNext_ = d + Duration{jitter(rng_)};
}

// ---- GET /api/session ---------------------------------------------------------------------

Reply Session::state() {
  auto stored = st_->Profile();
  if (!stored) return errReply(500, msgReadStore);
  store::PosProfile prof = *stored;
  if (!loggedIn()) {
    return Reply{200, Body{{"mode", "login"}, {"message", std::string(msgLoginPrompt)}, {"phone", prof.Phone},
                           {"version", opts_.version}}};
  }
  if (prof.Phone.empty()) return Reply{200, Body{{"mode", "signup"}, {"version", opts_.version}}};

  const std::string phone = prof.Phone;
  if (statusDue(phone, prof.Status)) {
    auto asked = statusAsk(phone);
    if (asked && accountGone(*asked)) {
      if (gone_.confirm(opts_.clock->steady()) && st_->SaveProfile(store::PosProfile{})) {
        gone_.reset();
        return Reply{200, Body{{"mode", "signup"}, {"version", opts_.version}}};
      }
    } else if (asked && json::textAt(*asked, "status") == "ok") {
      const json::Value& reply = *asked;
      gone_.reset();
      statusAsked(phone);
      if (auto it = reply.find("next"); it != reply.end() && it->is_number()) statusNext(it->get<double>());
      const std::string posStatus = json::textAt(reply, "posStatus").value_or("");
      if (auto it = reply.find("relay"); it != reply.end() && posStatus == statusApproved) sync_.takeStatusView(phone, *it);
      auto posRead = reply.find("posRead");
      bool reads = posRead != reply.end() && posRead->is_boolean() && posRead->get<bool>() && posStatus == statusApproved;
      setPosRead(phone, reads);
      if (allowedStatus(posStatus)) {
        if (auto again = st_->Profile(); again && again->Phone == phone) {
          store::PosProfile next = *again;
          next.Status = posStatus;
          if (auto name = json::textAt(reply, "shopName"); name && !name->empty()) next.ShopName = *name;
          if (st_->SaveProfile(next)) {
            // Just approved: the reader need not wait for its next turn.
            if (posStatus == statusApproved && again->Status != statusApproved) reader_.wake();
            prof = next;
          }
        }
      }
    }
  }

  std::string mode;
  std::string message;
  if (prof.Status == statusApproved) {
    auto token = st_->RelayToken();
    if (!token || !token->empty()) {
      mode = "ready";
    } else {
      mode = "login";
      message = relay::ErrNoToken.text();
    }
  } else if (prof.Status == statusRefused) {
    mode = "signup";
    message = msgRejected;
  } else if (prof.Status == statusStopped) {
    mode = "stopped";
    message = msgStopped;
  } else {
    mode = "pending";
    message = msgPending;
  }
  return Reply{200,
            Body{{"mode", mode},
                 {"message", message},
                 {"phone", prof.Phone},
                 {"shopName", prof.ShopName},
                 {"bizNo", prof.BizNo},
                 {"ownerName", prof.OwnerName},
                 {"managerPhone", prof.ManagerPhone},
                 {"version", opts_.version}}};
}

// Keeps the profile and the relay token of an accepted sign-up or login; the owner counts as
// logged in from then on.
bool Session::keepLogin(const store::PosProfile& profile, const json::Value& reply) {
  // The profile goes first, and the token is kept only after that save. If either step fails, the
  // login flag stays as it was, though the profile may already be written.
  if (!st_->SaveProfile(profile) || !sync_.keepRelayToken(profile.Phone, reply)) return false;
  loggedIn_ = true;
  return true;
}

void Session::setPosRead(std::string_view phone, bool on) {
  // Pushes only when setReading returns true. The push runs in the background because it covers a
  // network exchange that the session answer should not wait for.
  if (reader_.setReading(phone, on)) background_.start([this] { (void)sync_.push(); });
}

// ---- POST /api/signup ---------------------------------------------------------------------

Reply Session::signup(const SignupRequest& in) {
  // Held until the function returns, so Server::Busy() covers the network calls as well.
  Work busy(work_);
  auto stored = st_->Profile();
  if (!stored) return errReply(500, msgReadStore);

  store::PosProfile prof = *stored;
  // Only a shop stored as approved is checked with the server first; with any other stored status
  // the form goes straight to SignUp.
  if (!prof.Phone.empty() && prof.Status == statusApproved) {
    auto asked = statusAsk(prof.Phone);
    if (!asked) return errReply(502, asked.error().text());
    const json::Value& reply = *asked;
    if (accountGone(reply)) {
      // An unconfirmed "gone" asks the owner to retry later. Once confirmed, the profile is
      // cleared and the form has to be sent again, as this request does not go on to sign up.
      if (!gone_.confirm(opts_.clock->steady())) return errReply(503, msgTryLater);
      gone_.reset();
      if (!st_->SaveProfile(store::PosProfile{})) return errReply(500, msgSaveStore);
      return errReply(400, msgGoneSignup);
    }
    const std::string posStatus = json::textAt(reply, "posStatus").value_or("");
    const bool ok = json::textAt(reply, "status") == "ok";
    auto keepStatus = [&](std::string_view s) {
      store::PosProfile next = prof;
      next.Status = std::string(s);
      (void)st_->SaveProfile(next);
    };
    // Refused is the one outcome that goes on to the new sign-up below; the others return here,
    // and an answer without "ok" is treated as already approved.
    if (ok && posStatus == statusRefused) {
      keepStatus(statusRefused);
    } else if (ok && posStatus == statusWaiting) {
      keepStatus(statusWaiting);
      return errReply(400, msgPending);
    } else if (ok && posStatus == statusStopped) {
      keepStatus(statusStopped);
      return errReply(400, msgStopped);
    } else return errReply(400, msgAlreadyApproved);
  }

  auto reply = client_.SignUp(in);
  if (!reply) return errReply(502, reply.error().text());
  if (json::textAt(*reply, "status") != "ok" || json::textAt(*reply, "posStatus") != statusWaiting) {
    auto message = json::textAt(*reply, "message").value_or("");
    return errReply(400, message.empty() ? std::string(msgSignupFailed) : message);
  }

  // Stored as digits, "010-1234-5678" becoming "01012345678", because phones are later compared as
  // plain strings.
  const std::string phone = text::digitsOnly(in.Phone);
  // Filled by position, so the values must follow the order in which PosProfile declares its
  // fields.
  store::PosProfile next{in.BizNo, in.ShopName, in.OwnerName, phone, text::digitsOnly(in.ApprovalCode),
                         std::string(statusWaiting)};
  if (!keepLogin(next, *reply)) return errReply(500, msgSaveStore);
  return Reply{200, Body{{"status", "ok"}, {"mode", "pending"}}};
}

// ---- POST /api/pos-login ------------------------------------------------------------------

Reply Session::login(const LoginRequest& in) {
  auto reply = client_.Login(in.Phone, in.Password);
  if (!reply) return errReply(502, reply.error().text());
  if (json::textAt(*reply, "status") != "ok") {
    auto message = json::textAt(*reply, "message").value_or("");
    return errReply(401, message.empty() ? std::string(msgLoginFailed) : message);
  }
  auto posStatus = json::textAt(*reply, "posStatus");
  // Without a status there is nothing to store, so this counts as an unusable server answer (502),
  // not as a wrong password (401).
  if (!posStatus || posStatus->empty()) return errReply(502, relay::msgRead);

  const std::string phone = text::digitsOnly(in.Phone);
  // An unreadable profile counts as an empty one, so it does not block the login; only the old
  // details are lost.
  store::PosProfile stored = st_->Profile().value_or(store::PosProfile{});
  // The details of another shop that was signed in on this PC before do not carry over.
  if (stored.Phone != phone) stored = store::PosProfile{};
  store::PosProfile next;
  next.BizNo = stored.BizNo;
  next.OwnerName = stored.OwnerName;
  next.ManagerPhone = stored.ManagerPhone;
  auto shopName = json::textAt(*reply, "shopName");
  // The stored name is the fallback when the server sends none; for a different phone it is
  // already blank.
  next.ShopName = shopName && !shopName->empty() ? *shopName : stored.ShopName;
  next.Phone = phone;
  next.Status = *posStatus;
  if (!keepLogin(next, *reply)) return errReply(500, msgSaveStore);
  return Reply{200, Body{{"status", "ok"}, {"posStatus", *posStatus}, {"shopName", next.ShopName}}};
}

// ---- the login mark across an update restart ---------------------------------------------

void Session::KeepLoginForUpdate() {
  if (!loggedIn()) return;
  auto prof = st_->Profile();
  if (!prof || prof->Phone.empty()) return;
  (void)st_->SaveUpdateLogin({prof->Phone, timefmt::local(opts_.clock->now())});
}

void Session::DropUpdateLogin() { (void)st_->TakeUpdateLogin(); }

bool Session::RestoreUpdateLogin() {
  // Taken before any check, the same call DropUpdateLogin uses to discard the mark, so a mark that
  // fails below is not kept for another try.
  auto mark = st_->TakeUpdateLogin();
  if (!mark) return false;
  auto at = timefmt::parse(mark->At);
  if (!at) return false;
  // A stored time, so the wall clock: a mark from the future or older than ten minutes is void.
  const Time t = opts_.clock->now();
  // The limit itself still passes: a mark from 12:00:00 is accepted at 12:10:00 and void at
  // 12:10:01.
  if (*at > t || t - *at > updateLoginFor) return false;
  auto prof = st_->Profile();
  // The mark must name the phone still stored, so it cannot log in a different shop's profile.
  if (!prof || prof->Phone.empty() || prof->Phone != mark->Phone) return false;
  loggedIn_ = true;
  return true;
}

}  // namespace pelora::control
