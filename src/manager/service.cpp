#include "manager/service.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/platforms.h"
#include "core/text.h"
#include "relay/client.h"
#include "relay/envelope.h"

namespace pelora::manager {
namespace {

using Fields = std::map<std::string, std::string>;

std::string field(const Fields& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// Digits with the separators people type between them; anything else makes the text invalid.
bool numberText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ' '; });
}

// A Korean mobile number: 010 and 8 more digits, or 011, 016, 017, 018, 019 and 7 or 8 more.
bool mobilePhone(std::string_view digits) {
  if (digits.size() != 10 && digits.size() != 11) return false;
  if (digits.substr(0, 3) == "010") return digits.size() == 11;
  return digits.substr(0, 2) == "01" && std::string_view("16789").find(digits[2]) != std::string_view::npos;
}

bool linkPairOK(std::string_view link, std::string_view reason) {
  if (link == "연동대기") return reason == "other" || reason.empty();
  if (link == "연동확인") return reason.empty();
  if (link == "연동불가")
    return reason == "credentials" || reason == "captcha" || reason == "locked" || reason == "form";
  return false;
}

std::string normalPersona(std::string_view code) {
  std::string c = text::toLower(text::trim(code));
  if (c == "ogul" || c == "오글" || c == "오글오글") return "ogul";
  return "yukwae";
}

std::string_view refusalFor(std::string_view status) {
  if (status == StatusWaiting) return msg::Waiting;
  if (status == StatusRefused) return msg::Refused;
  return msg::Stopped;
}

}  // namespace

Service::Service(Storage& storage, std::string adminPrivateKey, const CommentWriter& writer, const Clock& clock,
                 Options options, Log log)
    : storage_(storage),
      adminKey_(std::move(adminPrivateKey)),
      writer_(writer),
      clock_(clock),
      opt_(options),
      log_(std::move(log)),
      hashing_(std::clamp(options.hashingAtOnce, 1, 64)) {
  // A hash of a random password in the shops' own cost: what unknown phones are checked against.
  auto pw = newToken();
  auto h = hashPassword(pw ? *pw : std::string("unused"), opt_.passwordCost);
  if (h) dummyHash_ = *h;
  commentTask_ = std::jthread([this](std::stop_token stop) { commentLoop(stop); });
}

Service::~Service() {
  commentTask_.request_stop();
  queueCv_.notify_all();
}

void Service::queueComments(const std::string& phone) {
  {
    std::lock_guard lock(queueMu_);
    if (!queued_.insert(phone).second) return;
    queue_.push_back(phone);
  }
  queueCv_.notify_all();
}

void Service::commentLoop(std::stop_token stop) {
  for (;;) {
    std::string phone;
    {
      std::unique_lock lock(queueMu_);
      writing_ = false;
      queueCv_.notify_all();
      if (!queueCv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      phone = std::move(queue_.front());
      queue_.pop_front();
      queued_.erase(phone);
      writing_ = true;
    }
    if (auto r = writeComments(phone); !r && log_) log_("comments: " + r.error().text());
  }
}

void Service::settle() {
  std::unique_lock lock(queueMu_);
  queueCv_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

Status Service::queuePendingComments() {
  auto phones = storage_.phonesWithPendingComments();
  if (!phones) return fail(phones.error());
  for (const auto& p : *phones) queueComments(p);
  return {};
}

std::int64_t Service::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

Reply Service::error(int status, std::string_view message) {
  json::Value body = json::Value::object();
  body["status"] = "error";
  body["message"] = std::string(message);
  return {status, std::move(body)};
}

Reply Service::internal(std::string_view where, const Error& e) {
  if (log_) log_(std::string(where) + ": " + e.text());
  return error(500, msg::Internal);
}

Result<std::string> Service::hash(std::string_view password) {
  hashing_.acquire();
  auto h = hashPassword(password, opt_.passwordCost);
  hashing_.release();
  return h;
}

Result<bool> Service::verify(std::string_view password, std::string_view stored) {
  hashing_.acquire();
  auto ok = verifyPassword(password, stored);
  hashing_.release();
  return ok;
}

Reply Service::handle(std::string_view action, std::string_view body) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return error(400, msg::BadRequest);
  Fields f;
  for (const auto& [k, val] : v->items()) {
    if (!val.is_string()) return error(400, msg::BadRequest);
    f[k] = val.get<std::string>();
  }
  return run(action, f);
}

Reply Service::run(std::string_view action, const Fields& f) {
  if (action == "pos-signup") return signUp(f);
  if (action == "pos-login") return login(f);
  if (action == "pos-status") return status(f);
  if (action == "relay-put") return put(f);
  if (action == "relay-get") return get(f);
  if (action == "relay-reviews") return reviews(f);
  if (action == "relay-comments") return comments(f);
  return error(400, msg::UnknownAction);
}

// ---- account actions --------------------------------------------------------------------

Reply Service::signUp(const Fields& f) {
  std::string bizRaw = field(f, "bizNo"), phoneRaw = field(f, "phone"), codeRaw = field(f, "approvalCode");
  std::string biz = text::digitsOnly(bizRaw);
  if (!numberText(bizRaw) || biz.size() != 10) return error(400, msg::BizNo);
  std::string shopName = text::trim(field(f, "shopName"));
  if (shopName.empty()) return error(400, msg::ShopName);
  if (text::codePoints(shopName) > 100) return error(400, msg::ShopNameLong);
  std::string ownerName = text::trim(field(f, "ownerName"));
  if (ownerName.empty()) return error(400, msg::OwnerName);
  if (text::codePoints(ownerName) > 50) return error(400, msg::OwnerNameLong);
  std::string phone = text::digitsOnly(phoneRaw);
  if (!numberText(phoneRaw) || !mobilePhone(phone)) return error(400, msg::Phone);
  std::string password = field(f, "password");
  if (text::codePoints(password) < 8) return error(400, msg::PasswordShort);
  if (text::codePoints(password) > 128) return error(400, msg::PasswordLong);
  std::string code = text::digitsOnly(codeRaw);
  if (code.empty() || !numberText(codeRaw)) return error(400, msg::ApprovalCode);
  auto manager = storage_.manager(code);
  if (!manager) return internal("pos-signup", manager.error());
  if (!*manager) return error(400, msg::ApprovalCode);

  // Spare the slow hash when the answer is already known.
  auto existing = storage_.shop(phone);
  if (!existing) return internal("pos-signup", existing.error());
  if (*existing && (*existing)->status == StatusApproved) return error(409, msg::AlreadyApproved);
  if (*existing && (*existing)->status == StatusStopped) return error(409, msg::SignUpStopped);

  auto pwHash = hash(password);
  if (!pwHash) return internal("pos-signup", pwHash.error());
  auto token = newToken();
  if (!token) return internal("pos-signup", token.error());
  Shop s;
  s.phone = phone;
  s.bizNo = biz;
  s.shopName = shopName;
  s.ownerName = ownerName;
  s.managerPhone = code;
  s.passwordHash = *pwHash;
  auto r = storage_.signUp(s, tokenHash(*token), now());
  if (!r) return internal("pos-signup", r.error());
  if (*r == SignUpResult::approved) return error(409, msg::AlreadyApproved);
  if (*r == SignUpResult::stopped) return error(409, msg::SignUpStopped);

  Reply out;
  out.body["status"] = "ok";
  out.body["message"] = std::string(msg::SignedUp);
  out.body["posStatus"] = std::string(StatusWaiting);
  out.body["relayToken"] = *token;
  return out;
}

Reply Service::login(const Fields& f) {
  std::string phone = text::digitsOnly(field(f, "phone"));
  std::string password = field(f, "password");
  if (phone.empty() || password.empty()) return error(401, msg::WrongLogin);
  std::int64_t t = now();
  // The attempt is counted before the password is checked: guesses sent side by side cannot
  // all pass the check of a count that none of them has raised yet.
  auto attempt = storage_.countLoginAttempt(phone, t, opt_.loginWindow.count());
  if (!attempt) return internal("pos-login", attempt.error());
  if (attempt->lockedUntil > t || attempt->failures > opt_.loginLimit) return error(429, msg::LoginLocked);

  auto shop = storage_.shop(phone);
  if (!shop) return internal("pos-login", shop.error());
  bool ok = false;
  if (*shop) {
    auto v = verify(password, (*shop)->passwordHash);
    if (!v) return internal("pos-login", v.error());
    ok = *v;
  } else if (!dummyHash_.empty()) {
    (void)verify(password, dummyHash_);
  }

  if (!ok) {
    if (attempt->failures >= opt_.loginLimit)
      if (auto r = storage_.putLoginFailures(phone, {0, t, t + opt_.loginLock.count()}); !r)
        return internal("pos-login", r.error());
    (void)storage_.pruneLoginFailures(t - std::chrono::milliseconds(std::chrono::hours(24)).count());
    return error(401, msg::WrongLogin);
  }
  if (auto r = storage_.clearLoginFailures(phone); !r) return internal("pos-login", r.error());

  auto token = newToken();
  if (!token) return internal("pos-login", token.error());
  if (auto r = storage_.addToken(phone, tokenHash(*token), t, opt_.maxTokens); !r)
    return internal("pos-login", r.error());
  Reply out;
  out.body["status"] = "ok";
  out.body["posStatus"] = (*shop)->status;
  out.body["shopName"] = (*shop)->shopName;
  out.body["relayToken"] = *token;
  return out;
}

Reply Service::status(const Fields& f) {
  std::string phone = text::digitsOnly(field(f, "phone"));
  if (phone.empty()) return error(404, msg::NoShop);
  auto access = storage_.access(phone);
  if (!access) return internal("pos-status", access.error());
  if (!*access) return error(404, msg::NoShop);
  const Shop& s = (*access)->shop;
  bool approved = s.status == StatusApproved;

  Reply out;
  out.body["status"] = "ok";
  out.body["posStatus"] = s.status;
  out.body["shopName"] = s.shopName;
  out.body["next"] = opt_.nextSeconds;
  out.body["posRead"] = approved && s.reading;
  if (approved && tokenMatches(field(f, "token"), (*access)->tokenHashes)) {
    auto v = view(**access);
    if (!v) return internal("pos-status", v.error());
    out.body["relay"] = std::move(*v);
  }
  return out;
}

// ---- relay actions ----------------------------------------------------------------------

Result<ShopAccess> Service::relayShop(const Fields& f, Reply& refusal) {
  std::string phone = field(f, "phone"), token = field(f, "token");
  refusal = error(401, msg::Auth);
  if (phone.empty() || token.empty()) return fail("refused");
  auto access = storage_.access(phone);
  if (!access) {
    refusal = internal("relay", access.error());
    return fail("refused");
  }
  if (!*access || !tokenMatches(token, (*access)->tokenHashes)) return fail("refused");
  if ((*access)->shop.status != StatusApproved) {
    refusal = error(403, refusalFor((*access)->shop.status));
    return fail("refused");
  }
  return std::move(**access);
}

Result<json::Value> Service::view(const ShopAccess& a) {
  auto data = storage_.view(a, opt_.maxAlerts);
  if (!data) return fail(data.error());
  relay::View v;
  v.Ready = data->hasEnvelope;
  for (const auto& acc : data->accounts) {
    relay::LinkAccount la{acc.platform, acc.savedAt, "연동대기", "other"};
    for (const auto& l : data->links)
      if (l.platform == acc.platform && l.savedAt == acc.savedAt) {
        la.Link = l.link;
        la.Reason = l.reason;
      }
    v.Accounts.push_back(std::move(la));
  }
  for (const auto& r : data->alerts)
    v.Alerts.push_back({r.platform, r.rating, r.author, r.rating <= 3 ? "low" : "partner", r.createdAt});
  v.CommentsTag = data->commentsTag;
  return json::toJson(v);
}

Reply Service::put(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  std::string blob = text::trim(field(f, "blob"));
  auto plain = relay::Open(adminKey_, shop->shop.phone, blob);
  if (!plain) {
    if (isError(plain.error(), relay::ErrNotOpened)) return error(400, msg::NotOpened);
    return internal("relay-put", plain.error());
  }
  auto env = json::decode<relay::Envelope>(*plain);
  if (!env || env->V != 1) return error(400, msg::BadEnvelope);
  if (env->Phone != shop->shop.phone) return error(400, msg::Mismatch);

  AccountEnvelope rec;
  rec.sealed = blob;
  rec.sentAt = env->At;
  std::set<std::string> seen;
  for (const auto& a : env->Accounts) {
    if (!platforms::isKey(a.Platform) || !seen.insert(a.Platform).second) return error(400, msg::BadEnvelope);
    rec.accounts.push_back({a.Platform, a.SavedAt, !a.ID.empty() && !a.Password.empty()});
  }
  if (env->Reply) {
    rec.hasReply = true;
    rec.reply.persona = normalPersona(env->Reply->PersonaCode);
    rec.reply.goodbyeBaemin = text::trim(env->Reply->GoodbyeBaemin);
    rec.reply.goodbyeCoupangeats = text::trim(env->Reply->GoodbyeCoupangeats);
    rec.reply.goodbyeYogiyo = text::trim(env->Reply->GoodbyeYogiyo);
    rec.reply.ceoOnlyAllowed = env->Reply->CeoOnlyAllowed;
  }
  if (auto r = storage_.putEnvelope(shop->shop.phone, rec, now()); !r) return internal("relay-put", r.error());
  // A style that now allows partner-only replies may leave reviews to answer.
  queueComments(shop->shop.phone);
  Reply out;
  out.body["status"] = "ok";
  return out;
}

Reply Service::get(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  auto v = view(*shop);
  if (!v) return internal("relay-get", v.error());
  Reply out;
  out.body["status"] = "ok";
  for (auto& [k, val] : v->items()) out.body[k] = val;
  return out;
}

Reply Service::reviews(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  std::string platform = field(f, "platform");
  if (!platforms::isKey(platform)) return error(400, msg::BadPlatform);
  auto plain = relay::Open(adminKey_, shop->shop.phone, text::trim(field(f, "blob")));
  if (!plain) {
    if (isError(plain.error(), relay::ErrNotOpened)) return error(400, msg::NotOpened);
    return internal("relay-reviews", plain.error());
  }
  auto env = json::decode<relay::ReadEnvelope>(*plain);
  if (!env || env->V != 1) return error(400, msg::BadEnvelope);
  if (env->Phone != shop->shop.phone || env->Platform != platform) return error(400, msg::Mismatch);
  if (!linkPairOK(env->Link, env->Reason)) return error(400, msg::BadEnvelope);

  ReadResult rr;
  rr.platform = platform;
  rr.savedAt = env->SavedAt;
  rr.link = env->Link;
  // A waiting state always travels with the reason "other": the PC takes no other pair back.
  rr.reason = env->Link == "연동대기" ? std::string("other") : env->Reason;
  rr.read = env->Read;
  if (env->Read) {
    rr.reviews.reserve(env->Reviews.size());
    for (const auto& r : env->Reviews) {
      std::string id = text::trim(r.PlatformReviewID);
      if (id.empty() || r.Rating < 1 || r.Rating > 5) continue;  // nothing to answer or alert
      StoredReview s;
      s.platform = platform;
      s.reviewId = id;
      s.rating = r.Rating;
      s.content = r.Content;
      s.author = r.Author;
      s.createdAt = r.CreatedAt;
      s.orderedMenu = r.OrderedMenu;
      s.orderCount = r.OrderCount;
      s.partnerOnly = r.PartnerOnly;
      rr.reviews.push_back(std::move(s));
    }
  }
  if (auto r = storage_.takeRead(shop->shop.phone, rr, now()); !r) return internal("relay-reviews", r.error());
  if (rr.read) queueComments(shop->shop.phone);
  Reply out;
  out.body["status"] = "ok";
  return out;
}

Reply Service::comments(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  // The tag is taken before the list: a comment made in between shows up under a newer tag,
  // which makes the PC ask again.
  std::string tag = storage_.commentsTag(shop->shop);
  auto list = storage_.openComments(shop->shop.phone);
  if (!list) return internal("relay-comments", list.error());
  json::Value items = json::Value::array();
  std::size_t bytes = 64 + tag.size();
  for (const auto& c : *list) {
    json::Value item = json::toJson(relay::Comment{c.platform, c.reviewId, c.sentence});
    std::size_t size = json::compact(item).size() + 1;
    if (bytes + size > opt_.maxCommentBytes) continue;  // keep the reply readable for the PC
    bytes += size;
    items.push_back(std::move(item));
  }
  Reply out;
  out.body["status"] = "ok";
  out.body["commentsTag"] = tag;
  out.body["comments"] = std::move(items);
  return out;
}

// ---- comments ---------------------------------------------------------------------------

Status Service::writeComments(const std::string& phone) {
  auto pending = storage_.pendingComments(phone);
  if (!pending) return fail(pending.error());
  // A writer racing on the same shop may take a sentence first; the refused ones go again.
  for (int round = 0; round < 3 && !pending->empty(); ++round) {
    auto hashes = storage_.sentenceHashes(phone);
    if (!hashes) return fail(hashes.error());
    std::unordered_set<std::string> used(hashes->begin(), hashes->end());
    std::vector<NewComment> made;
    for (const auto& p : *pending) {
      CommentInput in;
      in.shopKey = phone;
      in.platform = p.review.platform;
      in.reviewId = p.review.reviewId;
      in.rating = p.review.rating;
      in.author = p.review.author;
      in.orderedMenu = p.review.orderedMenu;
      in.content = p.review.content;
      in.partnerOnly = p.review.partnerOnly;
      in.persona = p.style.persona;
      in.goodbye = p.style.goodbye(p.review.platform);
      auto s = writeUnique(writer_, in, [&](const std::string& text) { return used.contains(sentenceHash(text)); });
      if (!s) {
        if (log_) log_("comment for " + p.review.platform + " review: " + s.error().text());
        continue;
      }
      used.insert(sentenceHash(*s));
      made.push_back({p.review.platform, p.review.reviewId, std::move(*s)});
    }
    auto taken = storage_.addComments(phone, made, now());
    if (!taken) return fail(taken.error());
    std::vector<PendingComment> again;
    for (const auto& t : *taken)
      for (const auto& p : *pending)
        if (p.review.platform == t.platform && p.review.reviewId == t.reviewId) again.push_back(p);
    *pending = std::move(again);
  }
  return {};
}

}  // namespace pelora::manager
