// The shop session: sign-up, login and the approval status asked from the management server,
// and the login mark that survives an update restart.
#include <algorithm>
#include <cmath>

#include "control/server.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/text.h"
#include "platform/secret.h"

namespace pelora::control {
namespace {

constexpr std::string_view statusApproved = "승인";
constexpr std::string_view statusWaiting = "대기";
constexpr std::string_view statusRefused = "거절";
constexpr std::string_view statusStopped = "중지";

constexpr std::string_view MsgMakeRequest = "요청을 만들지 못했습니다.";
constexpr std::string_view MsgConnect = "관리자페이지에 연결하지 못했습니다.";
constexpr std::string_view MsgReadReply = "관리자페이지 응답을 읽지 못했습니다.";
constexpr std::string_view MsgRefused = "관리자페이지가 요청을 거절했습니다.";
constexpr std::string_view MsgGone = "가입이 없습니다.";
constexpr std::string_view MsgGoneSignup = "가입이 없습니다. 다시 가입하세요.";
constexpr std::string_view MsgTryLater = "잠시 뒤 다시 시도하세요.";
constexpr std::string_view MsgPending = "중간관리자 승인을 기다리고 있습니다.";
constexpr std::string_view MsgStopped = "사용이 중지되었습니다.";
constexpr std::string_view MsgRejected = "가입이 거절되었습니다. 내용을 고쳐 다시 가입하세요.";
constexpr std::string_view MsgAlreadyApproved = "이미 승인된 가입입니다.";
constexpr std::string_view MsgSignupFailed = "가입 실패";
constexpr std::string_view MsgLoginFailed = "전화번호 또는 비밀번호가 맞지 않습니다.";
constexpr std::string_view MsgLoginPrompt = "전화번호와 비밀번호로 로그인하세요. 처음이면 가입하세요.";

// The sign-up request of the page.
struct signupRequest {
  std::string BizNo;
  std::string ShopName;
  std::string OwnerName;
  std::string Phone;
  std::string Password;
  std::string ApprovalCode;
};
constexpr auto jsonFields(const signupRequest*) {
  return std::make_tuple(json::field("bizNo", &signupRequest::BizNo), json::field("shopName", &signupRequest::ShopName),
                         json::field("ownerName", &signupRequest::OwnerName),
                         json::field("phone", &signupRequest::Phone), json::field("password", &signupRequest::Password),
                         json::field("approvalCode", &signupRequest::ApprovalCode));
}

struct loginRequest {
  std::string Phone;
  std::string Password;
};
constexpr auto jsonFields(const loginRequest*) {
  return std::make_tuple(json::field("phone", &loginRequest::Phone), json::field("password", &loginRequest::Password));
}

// The login mark written before an update restart.
struct updateLogin {
  std::string Phone;
  std::string At;  // local time with its zone offset
};
constexpr auto jsonFields(const updateLogin*) {
  return std::make_tuple(json::field("phone", &updateLogin::Phone), json::field("at", &updateLogin::At));
}

// The member `key` of a reply object when it is a JSON string, else nothing.
std::optional<std::string> textOf(const json::Value& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(std::string(key));
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string textOr(const json::Value& reply, std::string_view key) { return textOf(reply, key).value_or(""); }

bool allowedStatus(std::string_view s) {
  return s == statusApproved || s == statusWaiting || s == statusRefused || s == statusStopped;
}

bool accountGone(const json::Value& reply) {
  return textOf(reply, "status") == "error" && textOf(reply, "message") == MsgGone;
}

// The management API carries passwords and tokens: https, or plain http to this machine only.
bool allowedAccountURL(std::string_view url) {
  auto scheme = http::scheme(url);
  return scheme == "https" || (scheme == "http" && http::isLoopbackURL(url));
}

}  // namespace

// ---- management-server account actions ---------------------------------------------------

Result<json::Value> Server::postAccount(std::string_view action, const std::map<std::string, std::string>& payload) {
  std::string body;
  try {
    nlohmann::json obj = nlohmann::json::object();  // keys in ascending order
    for (const auto& [k, v] : payload) obj[k] = v;
    body = json::compact(obj);
  } catch (const std::exception&) {
    return fail(std::string(MsgMakeRequest));
  }
  if (!allowedAccountURL(accountAPI)) return fail(std::string(MsgConnect));

  http::Request req;
  req.method = "POST";
  req.url = accountAPI + "?action=" + http::urlEscape(action);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = accountTimeoutMs;
  req.maxBody = relay::MaxReply;
  req.stopAtMax = true;
  auto resp = http::send(req);
  if (!resp) return fail(std::string(isError(resp.error(), http::ErrBodyRead) ? MsgReadReply : MsgConnect));
  if (resp->truncated) return fail(std::string(MsgReadReply));

  auto parsed = json::parse(resp->body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return fail(std::string(MsgReadReply));
  json::Value reply = parsed->is_null() ? json::Value::object() : std::move(*parsed);
  if (resp->status >= 400) {
    auto it = reply.find("message");
    if (it == reply.end() || it->is_null()) return fail(std::string(MsgRefused));
  }
  return reply;
}

Result<json::Value> Server::statusAsk(std::string_view phone) {
  std::map<std::string, std::string> payload{{"phone", std::string(phone)}};
  if (auto token = st->RelayToken(); token && !token->empty()) payload["token"] = *token;
  return postAccount("pos-status", payload);
}

// ---- status timing ------------------------------------------------------------------------

bool Server::statusDue(std::string_view phone, std::string_view stored) {
  Time t = now();
  std::lock_guard lock(status.mu);
  Duration every = statusWait;
  if (stored == statusApproved || stored == statusStopped) every = status.next > Duration::zero() ? status.next : statusEvery;
  return phone != status.phone || timefmt::isZero(status.at) || t - status.at >= every;
}

void Server::statusAsked(std::string_view phone) {
  Time t = now();
  std::lock_guard lock(status.mu);
  status.phone = std::string(phone);
  status.at = t;
}

void Server::statusNext(double seconds) {
  if (!(seconds > 0)) return;
  // Bounded before the conversion, so that no server value can overflow a duration.
  double bounded = std::clamp(seconds, 60.0, 900.0);
  Duration d{static_cast<Duration::rep>(std::llround(bounded * 1e9))};
  d = std::clamp(d, nextMin, nextMax);
  std::lock_guard lock(status.mu);
  std::uniform_int_distribution<Duration::rep> jitter(0, d.count() / 5);
  status.next = d + Duration{jitter(status.rng)};
}

// ---- GET /api/session ---------------------------------------------------------------------

void Server::handleSession(const Request&, Response& w) {
  auto stored = st->Profile();
  if (!stored) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  store::PosProfile prof = *stored;
  if (!loggedIn.load()) {
    writeJSON(w, 200, Body{{"mode", "login"}, {"message", std::string(MsgLoginPrompt)}, {"phone", prof.Phone},
                           {"version", version}});
    return;
  }
  if (prof.Phone.empty()) {
    writeJSON(w, 200, Body{{"mode", "signup"}, {"version", version}});
    return;
  }

  const std::string phone = prof.Phone;
  if (statusDue(phone, prof.Status)) {
    auto asked = statusAsk(phone);
    if (asked && accountGone(*asked)) {
      if (gone.confirm(now()) && st->SaveProfile(store::PosProfile{})) {
        gone.reset();
        writeJSON(w, 200, Body{{"mode", "signup"}, {"version", version}});
        return;
      }
    } else if (asked && textOf(*asked, "status") == "ok") {
      const json::Value& reply = *asked;
      gone.reset();
      statusAsked(phone);
      if (auto it = reply.find("next"); it != reply.end() && it->is_number()) statusNext(it->get<double>());
      const std::string posStatus = textOr(reply, "posStatus");
      if (auto it = reply.find("relay"); it != reply.end() && posStatus == statusApproved) takeStatusView(phone, *it);
      auto posRead = reply.find("posRead");
      bool reads = posRead != reply.end() && posRead->is_boolean() && posRead->get<bool>() && posStatus == statusApproved;
      setPosRead(phone, reads);
      if (allowedStatus(posStatus)) {
        if (auto again = st->Profile(); again && again->Phone == phone) {
          store::PosProfile next = *again;
          next.Status = posStatus;
          if (auto name = textOf(reply, "shopName"); name && !name->empty()) next.ShopName = *name;
          if (st->SaveProfile(next)) prof = next;
        }
      }
    }
  }

  std::string mode;
  std::string message;
  if (prof.Status == statusApproved) {
    auto token = st->RelayToken();
    if (!token || !token->empty()) {
      mode = "ready";
    } else {
      mode = "login";
      message = relay::ErrNoToken.text();
    }
  } else if (prof.Status == statusRefused) {
    mode = "signup";
    message = MsgRejected;
  } else if (prof.Status == statusStopped) {
    mode = "stopped";
    message = MsgStopped;
  } else {
    mode = "pending";
    message = MsgPending;
  }
  writeJSON(w, 200,
            Body{{"mode", mode},
                 {"message", message},
                 {"phone", prof.Phone},
                 {"shopName", prof.ShopName},
                 {"bizNo", prof.BizNo},
                 {"ownerName", prof.OwnerName},
                 {"managerPhone", prof.ManagerPhone},
                 {"version", version}});
}

// Keeps the profile and the relay token of an accepted sign-up or login; the owner counts as
// logged in from then on.
namespace {
bool keepLogin(Server& s, const store::PosProfile& profile, const json::Value& reply) {
  if (!s.st->SaveProfile(profile) || !s.keepRelayToken(profile.Phone, reply)) return false;
  s.loggedIn = true;
  return true;
}
}  // namespace

// ---- POST /api/signup ---------------------------------------------------------------------

void Server::handleSignup(const Request& r, Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, MsgMethod);
    return;
  }
  Work busy(*this);

  signupRequest in;
  if (!readJSON(r, in)) {
    writeErr(w, 400, MsgBadRequest);
    return;
  }
  auto stored = st->Profile();
  if (!stored) {
    writeErr(w, 500, MsgReadStore);
    return;
  }

  store::PosProfile prof = *stored;
  if (!prof.Phone.empty() && prof.Status == statusApproved) {
    auto asked = statusAsk(prof.Phone);
    if (!asked) {
      writeErr(w, 502, asked.error().text());
      return;
    }
    const json::Value& reply = *asked;
    if (accountGone(reply)) {
      if (!gone.confirm(now())) {
        writeErr(w, 503, MsgTryLater);
        return;
      }
      gone.reset();
      if (!st->SaveProfile(store::PosProfile{})) {
        writeErr(w, 500, MsgSaveStore);
        return;
      }
      writeErr(w, 400, MsgGoneSignup);
      return;
    }
    const std::string posStatus = textOr(reply, "posStatus");
    const bool ok = textOf(reply, "status") == "ok";
    auto keepStatus = [&](std::string_view s) {
      store::PosProfile next = prof;
      next.Status = std::string(s);
      (void)st->SaveProfile(next);
    };
    if (ok && posStatus == statusRefused) {
      keepStatus(statusRefused);
    } else if (ok && posStatus == statusWaiting) {
      keepStatus(statusWaiting);
      writeErr(w, 400, MsgPending);
      return;
    } else if (ok && posStatus == statusStopped) {
      keepStatus(statusStopped);
      writeErr(w, 400, MsgStopped);
      return;
    } else {
      writeErr(w, 400, MsgAlreadyApproved);
      return;
    }
  }

  auto reply = postAccount("pos-signup", {{"bizNo", in.BizNo},
                                          {"shopName", in.ShopName},
                                          {"ownerName", in.OwnerName},
                                          {"phone", in.Phone},
                                          {"password", in.Password},
                                          {"approvalCode", in.ApprovalCode}});
  if (!reply) {
    writeErr(w, 502, reply.error().text());
    return;
  }
  if (textOf(*reply, "status") != "ok" || textOf(*reply, "posStatus") != statusWaiting) {
    auto message = textOr(*reply, "message");
    writeErr(w, 400, message.empty() ? std::string(MsgSignupFailed) : message);
    return;
  }

  const std::string phone = digitsOnly(in.Phone);
  store::PosProfile next{in.BizNo, in.ShopName, in.OwnerName, phone, digitsOnly(in.ApprovalCode),
                         std::string(statusWaiting)};
  if (!keepLogin(*this, next, *reply)) {
    writeErr(w, 500, MsgSaveStore);
    return;
  }
  writeJSON(w, 200, Body{{"status", "ok"}, {"mode", "pending"}});
}

// ---- POST /api/pos-login ------------------------------------------------------------------

void Server::handlePosLogin(const Request& r, Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, MsgMethod);
    return;
  }
  loginRequest in;
  if (!readJSON(r, in)) {
    writeErr(w, 400, MsgBadRequest);
    return;
  }
  auto reply = postAccount("pos-login", {{"phone", in.Phone}, {"password", in.Password}});
  if (!reply) {
    writeErr(w, 502, reply.error().text());
    return;
  }
  if (textOf(*reply, "status") != "ok") {
    auto message = textOr(*reply, "message");
    writeErr(w, 401, message.empty() ? std::string(MsgLoginFailed) : message);
    return;
  }
  auto posStatus = textOf(*reply, "posStatus");
  if (!posStatus || posStatus->empty()) {
    writeErr(w, 502, MsgReadReply);
    return;
  }

  const std::string phone = digitsOnly(in.Phone);
  store::PosProfile stored = st->Profile().value_or(store::PosProfile{});
  // The details of another shop that was signed in on this PC before do not carry over.
  if (stored.Phone != phone) stored = store::PosProfile{};
  store::PosProfile next;
  next.BizNo = stored.BizNo;
  next.OwnerName = stored.OwnerName;
  next.ManagerPhone = stored.ManagerPhone;
  auto shopName = textOf(*reply, "shopName");
  next.ShopName = shopName && !shopName->empty() ? *shopName : stored.ShopName;
  next.Phone = phone;
  next.Status = *posStatus;
  if (!keepLogin(*this, next, *reply)) {
    writeErr(w, 500, MsgSaveStore);
    return;
  }
  writeJSON(w, 200, Body{{"status", "ok"}, {"posStatus", *posStatus}, {"shopName", next.ShopName}});
}

// ---- the login mark across an update restart ---------------------------------------------

void Server::KeepLoginForUpdate() {
  if (!loggedIn.load()) return;
  auto prof = st->Profile();
  if (!prof || prof->Phone.empty()) return;
  auto plain = json::encodeCompact(updateLogin{prof->Phone, timefmt::local(now())});
  auto enc = platform::secret::Protect(plain);
  if (!enc) return;
  (void)files::writeAtomic(st->Dir() / updateLoginFile, *enc);
}

bool Server::RestoreUpdateLogin() {
  const auto path = st->Dir() / updateLoginFile;
  auto enc = files::readFile(path);
  (void)files::removeFile(path);
  if (!enc) return false;
  auto plain = platform::secret::Open(text::trim(*enc));
  if (!plain) return false;
  auto mark = json::decode<updateLogin>(*plain);
  if (!mark) return false;
  auto at = timefmt::parse(mark->At);
  if (!at) return false;
  Time t = now();
  if (*at > t || t - *at > updateLoginFor) return false;
  auto prof = st->Profile();
  if (!prof || prof->Phone.empty() || prof->Phone != mark->Phone) return false;
  loggedIn = true;
  return true;
}

}  // namespace pelora::control
