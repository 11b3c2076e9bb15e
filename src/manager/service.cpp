#include "manager/service.h"

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/platforms.h"
#include "core/text.h"
#include "relay/client.h"
#include "relay/envelope.h"
#include "replies/review_reading.h"

namespace pelora::manager {
namespace {

// A calendar day as the reviews carry it: YYYY-MM-DD.
bool dayText(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

using Fields = std::map<std::string, std::string>;

std::string field(const Fields& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// Digits with the separators people type between them; anything else makes the text invalid.
bool numberText(std::string_view s) {
  // Empty text passes too, so callers also check the digits they extracted: "123-45-67890" passes
  // here and leaves the ten digits a business number needs.
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ' '; });
}

// A Korean mobile number: 010 and 8 more digits, or 011, 016, 017, 018, 019 and 7 or 8 more.
bool mobilePhone(std::string_view digits) {
  // The length test comes first because digits[2] below relies on it. "0161234567" passes with ten
  // digits; "0101234567" does not, since 010 needs eleven.
  if (digits.size() != 10 && digits.size() != 11) return false;
  if (digits.substr(0, 3) == "010") return digits.size() == 11;
  return digits.substr(0, 2) == "01" && std::string_view("16789").find(digits[2]) != std::string_view::npos;
}

// Any status other than waiting or refused reads as stopped, so approved shops must be sorted out
// before the call, as relayRefusal does.
std::string_view refusalFor(std::string_view status) {
  if (status == wire::statusWaiting) return msg::waiting;
  if (status == wire::statusRefused) return msg::refused;
  return msg::stopped;
}

}  // namespace

Service::Service(Storage& storage, std::string adminPrivateKey, const replies::CommentWriter& writer, const Clock& clock,
                 Options options, Log log)
    : storage_(storage),
      adminKey_(std::move(adminPrivateKey)),
      writer_(writer),
      clock_(clock),
      opt_(options),
      log_(std::move(log)),
      hashing_(std::clamp(options.hashingAtOnce > 0 ? options.hashingAtOnce
                                                    : static_cast<int>(std::thread::hardware_concurrency() / 2),
                          1, 64)),
      signUps_(options.signUpLimit, options.signUpWindow.count(), options.signUpAddresses) {
  // A hash of a random password in the shops' own cost: what unknown phones are checked against.
  auto pw = newToken();
  auto h = hashPassword(pw ? *pw : std::string("unused"), opt_.passwordCost);
  if (h) dummyHash_ = *h;
  commentTask_ = std::jthread([this](std::stop_token stop) { commentLoop(stop); });
}

// The stop wakes a sleeping commentLoop, but phones already queued are still worked off, because
// the stop-aware wait returns its predicate's value. A jthread joins when destroyed, so
// destruction can last as long as that work.
Service::~Service() {
  commentTask_.request_stop();
  queueCv_.notify_all();
}

// queued_ mirrors the phones in queue_, so a waiting phone is not added twice. The loop removes a
// phone from it on taking it, so a request that arrives during the writing earns another pass.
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
      // Set in the same locked step as the pop, so settle() cannot see an empty queue and an idle
      // loop while a phone is taken but not yet written.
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

// Milliseconds since the clock's epoch. The counts of loginWindow and phonePace are combined with
// this value directly, so they must be milliseconds too.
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
  return error(500, msg::internal);
}

Reply Service::busy() {
  Reply r = error(503, msg::busy);
  r.retryAfter = 1;
  return r;
}

// Password checks take turns on a few cores. A check that would wait behind a full queue is
// refused at once: waiting checks would otherwise hold the threads every other request needs.
Result<std::string> Service::hash(std::string_view password) {
  // fetch_add returns the count before this call: with hashQueue at 2, two callers may wait and a
  // third gets ErrBusy. hashWaiting_ covers those waiting for a slot, not those already hashing.
  if (hashWaiting_.fetch_add(1) >= opt_.hashQueue) {
    --hashWaiting_;
    return fail(ErrBusy);
  }
  hashing_.acquire();
  --hashWaiting_;
  auto h = hashPassword(password, opt_.passwordCost);
  hashing_.release();
  return h;
}

// Shares the slots and the waiting count with hash(), so sign-ups and logins together stay within
// one limit. An error, ErrBusy included, means no verdict on the password, so callers report it as
// notRun, not wrong.
Result<bool> Service::verify(std::string_view password, std::string_view stored) {
  if (hashWaiting_.fetch_add(1) >= opt_.hashQueue) {
    --hashWaiting_;
    return fail(ErrBusy);
  }
  hashing_.acquire();
  --hashWaiting_;
  auto ok = verifyPassword(password, stored);
  hashing_.release();
  return ok;
}

// Only a flat object of strings is accepted: {"phone":"010"} passes, {"phone":10} gets a 400. The
// actions can therefore read fields without type checks.
Reply Service::handle(std::string_view action, std::string_view body, std::string_view client) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return error(400, msg::badRequest);
  Fields f;
  for (const auto& [k, val] : v->items()) {
    if (!val.is_string()) return error(400, msg::badRequest);
    f[k] = val.get<std::string>();
  }
  return run(action, f, client);
}

Reply Service::run(std::string_view action, const Fields& f, std::string_view client) {
  std::string from = client.empty() ? std::string("-") : std::string(client);
  if (action == "pos-signup") return signUp(f, from);
  if (action == "pos-login") return login(f, from);
  if (action == "pos-status") return status(f);
  if (action == "relay-put") return put(f);
  if (action == "relay-get") return get(f);
  if (action == "relay-reviews") return reviews(f);
  if (action == "relay-comments") return comments(f);
  if (action == "relay-posted") return posted(f);
  return error(400, msg::unknownAction);
}

// ---- account actions --------------------------------------------------------------------

Reply Service::signUp(const Fields& f, const std::string& client) {
  std::string bizRaw = field(f, "bizNo"), phoneRaw = field(f, "phone"), codeRaw = field(f, "approvalCode");
  std::string biz = text::digitsOnly(bizRaw);
  if (!numberText(bizRaw) || biz.size() != 10) return error(400, msg::bizNo);
  std::string shopName = text::trim(field(f, "shopName"));
  if (shopName.empty()) return error(400, msg::shopName);
  if (text::codePoints(shopName) > 100) return error(400, msg::shopNameLong);
  std::string ownerName = text::trim(field(f, "ownerName"));
  if (ownerName.empty()) return error(400, msg::ownerName);
  if (text::codePoints(ownerName) > 50) return error(400, msg::ownerNameLong);
  std::string phone = text::digitsOnly(phoneRaw);
  if (!numberText(phoneRaw) || !mobilePhone(phone)) return error(400, msg::phone);
  std::string password = field(f, "password");
  if (text::codePoints(password) < 8) return error(400, msg::passwordShort);
  if (text::codePoints(password) > 128) return error(400, msg::passwordLong);
  std::string code = text::digitsOnly(codeRaw);
  if (code.empty() || !numberText(codeRaw)) return error(400, msg::approvalCode);

  // Past the form's own checks every attempt counts against its address: nobody may sign up
  // phones by the hundred, nor ask about them.
  if (!signUps_.take(client, now())) {
    Reply r = error(429, msg::signUpsLimited);
    r.retryAfter = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(opt_.signUpWindow).count());
    return r;
  }

  // Whether the phone has signed up, and whether the code names a middle manager, is told only
  // to the owner, who proves it with the sign-up's password: everyone else hears one refusal
  // for all (signUpRefused), after one password check whatever the case, so that the time
  // does not tell either. The check is throttled like a login's.
  auto existing = storage_.shop(phone);
  if (!existing) return internal("pos-signup", existing.error());
  auto same = admittedVerify(phone, client, password, *existing ? std::string_view((*existing)->passwordHash) : std::string_view(),
                             "pos-signup");
  if (auto* refusal = std::get_if<Reply>(&same)) return *refusal;
  bool owner = std::get<bool>(same);
  checked(phone, client, !*existing || owner ? Checked::right : Checked::wrong);
  if (*existing && !owner) return error(409, msg::signUpRefused);
  if (owner && (*existing)->status == wire::statusApproved) return error(409, msg::alreadyApproved);
  if (owner && (*existing)->status == wire::statusStopped) return error(409, msg::signUpStopped);
  // A waiting or refused sign-up is replaced only with its own password (the owner correcting
  // it from the shop's PC); anyone else needs the middle manager to delete it first.
  std::string replaces = owner ? (*existing)->passwordHash : std::string();

  // The code last, answered as every other refusal.
  auto manager = storage_.manager(code);
  if (!manager) return internal("pos-signup", manager.error());
  if (!*manager) return error(409, msg::signUpRefused);

  auto pwHash = hash(password);
  if (!pwHash) {
    if (isError(pwHash.error(), ErrBusy)) return busy();
    return internal("pos-signup", pwHash.error());
  }
  auto token = newToken();
  if (!token) return internal("pos-signup", token.error());
  Shop s;
  s.phone = phone;
  s.bizNo = biz;
  s.shopName = shopName;
  s.ownerName = ownerName;
  s.managerPhone = code;
  s.passwordHash = *pwHash;
  auto r = storage_.signUp(s, tokenHash(*token), now(), replaces);
  if (!r) return internal("pos-signup", r.error());
  // Another request changed the sign-up since it was read: answered as a stranger is.
  if (*r == SignUpResult::approved || *r == SignUpResult::stopped || *r == SignUpResult::taken)
    return error(409, msg::signUpRefused);

  Reply out;
  out.body["status"] = "ok";
  out.body["message"] = std::string(msg::signedUp);
  out.body["posStatus"] = std::string(wire::statusWaiting);
  out.body["relayToken"] = *token;
  return out;
}

// A hash made at an older cost is made anew at the current one while the password is at hand
// (once, at the next successful check); the request stands whatever becomes of it.
void Service::rehash(const std::string& phone, std::string_view password, const std::string& stored) {
  if (!needsRehash(stored, opt_.passwordCost)) return;
  auto fresh = hash(password);
  if (!fresh) return;  // busy: the next login does it
  if (auto r = storage_.rehashPassword(phone, stored, *fresh); !r && log_) log_("password rehash: " + r.error().text());
}

void Service::pruneLogins(std::int64_t t) {
  // Counts older than the window mean nothing any more; one process prunes about once a minute.
  std::int64_t last = prunedAt_.load();
  // The exchange succeeds for one thread per interval and the others leave. The time is claimed
  // before the work, so a failed prune is tried again only after another minute.
  if (t - last < 60000 || !prunedAt_.compare_exchange_strong(last, t)) return;
  if (auto r = storage_.pruneLogins(t - opt_.loginWindow.count()); !r && log_) log_("pruning login counts: " + r.error().text());
}

// Counts the attempt before the password is compared, so that checks still running count too.
// nullopt admits the check, and the caller must then report one outcome through checked(), which
// keeps or takes back the counts. The keys are "a|" with the address, "p|" with phone and address,
// and the bare phone, whose digits cannot collide with the prefixes.
std::optional<Reply> Service::admitCheck(const std::string& phone, const std::string& client, std::string_view where) {
  std::int64_t t = now(), window = opt_.loginWindow.count();
  pruneLogins(t);
  auto locked = [&](std::int64_t until) {
    Reply r = error(429, msg::loginLocked);
    // Rounds up to whole seconds, at least 1, so the client does not return while still locked:
    // 1500 ms left gives (1500 + 999) / 1000 = 2.
    r.retryAfter = static_cast<int>(std::max<std::int64_t>(1, (until - t + 999) / 1000));
    return r;
  };
  auto address = storage_.countLogin("a|" + client, t, window);
  if (!address) return internal(where, address.error());
  // The count includes this attempt, here and for the pair below: a limit of 5 lets five through
  // and locks the sixth until the window that began with the first one ends.
  if (address->failures > opt_.addressLimit) return locked(address->firstAt + window);
  auto pair = storage_.countLogin("p|" + phone + "|" + client, t, window);
  if (!pair) return internal(where, pair.error());
  if (pair->failures > opt_.loginLimit) return locked(pair->firstAt + window);
  // A phone under attack: the addresses that failed on it already take turns, one check per
  // pace between them all. The owner's own PC, which has not failed, is not held up.
  if (pair->failures > 1) {
    auto ph = storage_.loginCount(phone, t, window);
    if (!ph) return internal(where, ph.error());
    // checked() raises the phone's own count for wrong passwords, from whichever address they
    // came, so guesses spread over many addresses still add up to the limit here.
    if (ph->failures >= opt_.loginLimit) {
      auto slot = storage_.takeLoginSlot(phone, t, opt_.phonePace.count());
      if (!slot) return internal(where, slot.error());
      if (!*slot) {
        checked(phone, client, Checked::notRun);  // not a guess: it did not reach the check
        return locked(t + opt_.phonePace.count());
      }
    }
  }
  return std::nullopt;
}

// Settles what admitCheck counted. A right password clears the pair and gives the address back one
// count, leaving its other failures in place. A wrong one lets both stand and adds to the phone. A
// check that did not run gives both back. Storage trouble is only logged, so the reply stays the
// same.
void Service::checked(const std::string& phone, const std::string& client, Checked outcome) {
  std::string pair = "p|" + phone + "|" + client, address = "a|" + client;
  Status r;
  switch (outcome) {
    case Checked::right:
      r = storage_.forgetLogin(pair);
      if (r) r = storage_.uncountLogin(address);
      break;
    case Checked::wrong:
      if (auto c = storage_.countLogin(phone, now(), opt_.loginWindow.count()); !c) r = fail(c.error());
      break;
    case Checked::notRun:
      r = storage_.uncountLogin(pair);
      if (r) r = storage_.uncountLogin(address);
      break;
  }
  if (!r && log_) log_("login counts: " + r.error().text());
}

std::variant<bool, Reply> Service::admittedVerify(const std::string& key, const std::string& client,
                                                   std::string_view password, std::string_view stored,
                                                   std::string_view where) {
  if (auto refused = admitCheck(key, client, where)) return *refused;
  auto v = verify(password, stored.empty() ? std::string_view(dummyHash_) : stored);
  if (!v) {
    checked(key, client, Checked::notRun);
    if (isError(v.error(), ErrBusy)) return busy();
    return internal(where, v.error());
  }
  return !stored.empty() && *v;
}

std::variant<bool, Reply> Service::checkPassword(const std::string& key, const std::string& client,
                                                 std::string_view password, std::string_view stored) {
  std::string from = client.empty() ? std::string("-") : client;
  auto ok = admittedVerify(key, from, password, stored, "password check");
  if (auto* right = std::get_if<bool>(&ok)) checked(key, from, *right ? Checked::right : Checked::wrong);
  return ok;
}

Reply Service::login(const Fields& f, const std::string& client) {
  std::string raw = field(f, "phone");
  std::string phone = text::digitsOnly(raw);
  std::string password = field(f, "password");
  // A request that cannot name a shop is refused before anything is stored for it.
  if (!numberText(raw) || !mobilePhone(phone) || password.empty() || text::codePoints(password) > 128)
    return error(401, msg::wrongLogin);
  auto shop = storage_.shop(phone);
  if (!shop) return internal("pos-login", shop.error());
  // Unknown phones are checked against a hash as well, so that refusals take alike long.
  auto ok = checkPassword(phone, client, password, *shop ? std::string_view((*shop)->passwordHash) : std::string_view());
  if (auto* refusal = std::get_if<Reply>(&ok)) return *refusal;
  if (!std::get<bool>(ok)) return error(401, msg::wrongLogin);
  rehash(phone, password, (*shop)->passwordHash);

  auto token = newToken();
  if (!token) return internal("pos-login", token.error());
  if (auto r = storage_.addToken(phone, tokenHash(*token), now(), opt_.maxTokens); !r)
    return internal("pos-login", r.error());
  Reply out;
  out.body["status"] = "ok";
  out.body["posStatus"] = (*shop)->status;
  out.body["shopName"] = (*shop)->shopName;
  out.body["relayToken"] = *token;
  return out;
}

Reply Service::status(const Fields& f) {
  // Only the shop's own PC, which holds one of its tokens, hears anything of the shop, so that
  // nobody learns who signed up or how far: without a token every phone is one without a
  // sign-up, and with a token that is not the phone's every phone is refused the token alike.
  // (A PC whose token was revoked keeps its shop and is asked to log in again.)
  std::string phone = text::digitsOnly(field(f, "phone")), token = field(f, "token");
  if (phone.empty() || token.empty()) return error(404, msg::noShop);
  auto state = storage_.state(phone, opt_.maxAlerts);
  if (!state) return internal("pos-status", state.error());
  if (!*state || !tokenMatches(token, (*state)->access.tokenHashes)) return error(401, msg::auth);
  const Shop& s = (*state)->access.shop;
  bool approved = s.status == wire::statusApproved;
  Reply out;
  out.body["status"] = "ok";
  out.body["posStatus"] = s.status;
  out.body["shopName"] = s.shopName;
  out.body["next"] = opt_.nextSeconds;
  out.body["posRead"] = approved && s.reading;
  if (approved) out.body["relay"] = viewJson((*state)->view);
  return out;
}

// ---- relay actions ----------------------------------------------------------------------

Result<ShopAccess> Service::relayShop(const Fields& f, Reply& refusal) {
  // On failure the reply to send is in refusal and the returned error is only a marker; the preset
  // 401 serves the early exit. The phone is used as sent, without digitsOnly, so it must already
  // be bare digits, as signUp stores it.
  std::string phone = field(f, "phone"), token = field(f, "token");
  refusal = error(401, msg::auth);
  if (phone.empty() || token.empty()) return fail("refused");
  auto access = storage_.access(phone);
  if (!access) {
    refusal = internal("relay", access.error());
    return fail("refused");
  }
  if (auto no = relayRefusal(*access ? &**access : nullptr, token)) {
    refusal = *no;
    return fail("refused");
  }
  return std::move(**access);
}

std::optional<Reply> Service::refusesBody(std::string_view phone, std::string_view token) {
  if (phone.empty() || token.empty()) return error(401, msg::shopUnnamed);
  auto access = storage_.access(std::string(phone));
  if (!access) return internal("relay", access.error());
  return relayRefusal(*access ? &**access : nullptr, std::string(token));
}

// An unknown phone and a wrong token get the same 401. The status is looked at only after the
// token matched, so the 403 and its reason reach only a holder of one of the shop's tokens.
std::optional<Reply> Service::relayRefusal(const ShopAccess* a, const std::string& token) {
  if (token.empty() || !a || !tokenMatches(token, a->tokenHashes)) return error(401, msg::auth);
  if (a->shop.status != wire::statusApproved) return error(403, refusalFor(a->shop.status));
  return std::nullopt;
}

json::Value Service::viewJson(const ViewData& data) {
  relay::View v;
  v.Ready = data.hasEnvelope;
  // Only link states this server knows from a read of the account's saved version: the PC
  // applies whatever the view says, and a "waiting" made up here would erase a refusal that the
  // PC recorded itself (say, the read ended "credentials" but its report did not arrive).
  for (const auto& acc : data.accounts)
    for (const auto& l : data.links)
      if (l.platform == acc.platform && l.savedAt == acc.savedAt) v.Accounts.push_back({acc.platform, acc.savedAt, l.link, l.reason});
  for (const auto& r : data.alerts)
    v.Alerts.push_back(
        {r.platform, r.rating, r.author, r.rating <= 3 ? "low" : "partner", r.createdAt, r.shopId, r.shopName});
  v.CommentsTag = data.commentsTag;
  return json::toJson(v);
}

Reply Service::put(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  std::string blob = text::trim(field(f, "blob"));
  auto plain = relay::Open(adminKey_, shop->shop.phone, blob);
  if (!plain) {
    if (isError(plain.error(), relay::ErrNotOpened)) return error(400, msg::notOpened);
    return internal("relay-put", plain.error());
  }
  auto env = json::decode<relay::Envelope>(*plain);
  if (!env || env->V != 1) return error(400, msg::badEnvelope);
  if (env->Phone != shop->shop.phone) return error(400, msg::mismatch);

  AccountEnvelope rec;
  rec.sealed = blob;
  rec.sentAt = env->At;
  std::set<std::string> seen;
  for (const auto& a : env->Accounts) {
    if (!platforms::isKey(a.Platform) || !seen.insert(a.Platform).second) return error(400, msg::badEnvelope);
    rec.accounts.push_back({a.Platform, a.SavedAt, !a.ID.empty() && !a.Password.empty()});
  }
  if (env->Reply) {
    rec.hasReply = true;
    rec.reply = *env->Reply;
    rec.reply.PersonaCode = wire::personaCode(rec.reply.PersonaCode).value_or(std::string(wire::personaCheerful));
    for (auto* g : {&rec.reply.GoodbyeBaemin, &rec.reply.GoodbyeCoupangeats, &rec.reply.GoodbyeYogiyo})
      *g = text::trim(*g);
    // A shop's own greeting, under "platform/shopId"; an empty one leaves the platform's.
    std::map<std::string, std::string> own;
    for (const auto& [key, g] : rec.reply.ShopGoodbyes) {
      auto slash = key.find('/');
      std::string greeting = text::trim(g);
      if (slash == std::string::npos || slash + 1 == key.size() || !platforms::isKey(key.substr(0, slash)) ||
          greeting.empty())
        continue;
      own[key] = std::move(greeting);
    }
    rec.reply.ShopGoodbyes = std::move(own);
  }
  if (auto r = storage_.putEnvelope(shop->shop.phone, rec, now()); !r) return internal("relay-put", r.error());
  // A style that now allows partner-only replies may leave reviews to answer, and a new wording
  // leaves the comments not yet posted to write again.
  queueComments(shop->shop.phone);
  Reply out;
  out.body["status"] = "ok";
  return out;
}

Reply Service::get(const Fields& f) {
  std::string phone = field(f, "phone");
  if (phone.empty()) return error(401, msg::auth);
  auto state = storage_.state(phone, opt_.maxAlerts);
  if (!state) return internal("relay-get", state.error());
  if (auto no = relayRefusal(*state ? &(*state)->access : nullptr, field(f, "token")))
    return *no;
  Reply out;
  // The view replaces the whole body, so the status has to be set after it.
  out.body = viewJson((*state)->view);
  out.body["status"] = "ok";
  return out;
}

Reply Service::reviews(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  std::string platform = field(f, "platform");
  if (!platforms::isKey(platform)) return error(400, msg::badPlatform);
  auto plain = relay::Open(adminKey_, shop->shop.phone, text::trim(field(f, "blob")));
  if (!plain) {
    if (isError(plain.error(), relay::ErrNotOpened)) return error(400, msg::notOpened);
    return internal("relay-reviews", plain.error());
  }
  auto env = json::decode<relay::ReadEnvelope>(*plain);
  if (!env || env->V != 1) return error(400, msg::badEnvelope);
  if (env->Phone != shop->shop.phone || env->Platform != platform) return error(400, msg::mismatch);
  if (!wire::linkPairOK(env->Link, env->Reason)) return error(400, msg::badEnvelope);

  ReadResult rr;
  rr.platform = platform;
  rr.savedAt = env->SavedAt;
  rr.link = env->Link;
  rr.reason = env->Reason;
  rr.read = env->Read;
  rr.partial = env->Read && env->Partial;
  // Only the known words travel on to the console; any other is taken as no word.
  if (!env->Read && wire::readFailureWord(env->Failure)) rr.failure = env->Failure;
  if (!env->Read)
    if (auto next = timefmt::parse(env->NextAt))
      rr.nextAt = std::chrono::duration_cast<std::chrono::milliseconds>(next->time_since_epoch()).count();
  // Only a day written YYYY-MM-DD bounds what a partial read may mark answered; any other text
  // marks nothing.
  if (rr.partial && dayText(env->ReadTo)) rr.readTo = env->ReadTo;
  rr.rows = std::max<std::int64_t>(0, env->Rows);
  rr.listed = std::max<std::int64_t>(0, env->Listed);
  std::set<std::string> shopIds;
  for (const auto& sh : env->Shops) {
    PlatformShopRead one;
    one.id = text::trim(sh.PlatformShopID);
    if (one.id.empty() || !shopIds.insert(one.id).second) return error(400, msg::badEnvelope);
    one.name = text::trim(sh.PlatformShopName);
    one.read = env->Read && sh.Read;
    one.partial = one.read && sh.Partial;
    if (one.partial && dayText(sh.ReadTo)) one.readTo = sh.ReadTo;
    one.rows = std::max<std::int64_t>(0, sh.Rows);
    one.listed = std::max<std::int64_t>(0, sh.Listed);
    if (!one.read && wire::readFailureWord(sh.Failure)) one.failure = sh.Failure;
    rr.shops.push_back(std::move(one));
  }
  if (env->Read) {
    rr.reviews.reserve(env->Reviews.size());
    for (const auto& r : env->Reviews) {
      std::string id = text::trim(r.PlatformReviewID);
      if (id.empty() || r.Rating < 1 || r.Rating > 5) continue;  // nothing to answer or alert
      StoredReview s;
      s.platform = platform;
      s.reviewId = id;
      // Without a list of shops every review is the account's one shop's.
      if (!rr.shops.empty()) s.shopId = text::trim(r.PlatformShopID);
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
    // Concerns are read from the review each time, so that they follow the reader's latest
    // understanding also for comments written earlier.
    json::Value item = json::toJson(relay::Comment{c.platform, c.reviewId, c.sentence, c.candidates,
                                                   replies::concernsOf(c.content, c.rating), c.shopId});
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

Reply Service::posted(const Fields& f) {
  Reply refusal;
  auto shop = relayShop(f, refusal);
  if (!shop) return refusal;
  PostReport p;
  p.platform = field(f, "platform");
  if (!platforms::isKey(p.platform)) return error(400, msg::badPlatform);
  p.reviewId = text::trim(field(f, "platformReviewId"));
  // Older PCs name no shop: the review is then the one of this ID within the platform.
  p.shopId = text::trim(field(f, "platformShopId"));
  std::string outcome = field(f, "outcome");
  p.posted = outcome == relay::postedWord;
  p.reason = text::trim(field(f, "reason"));
  p.text = text::trim(field(f, "sentence"));
  // Which candidate went out unchanged; any other word counts as the owner's own text.
  if (std::string cand = field(f, "candidate"); cand == "1" || cand == "2" || cand == "3") p.candidate = cand;
  if (p.reviewId.empty() || (!p.posted && outcome != relay::refusedWord) || p.text.empty() ||
      text::codePoints(p.text) > maxPostedText || text::codePoints(p.reason) > maxPostReason)
    return error(400, msg::badRequest);
  auto kept = storage_.reviewShop(shop->shop.phone, p.platform, p.shopId, p.reviewId);
  if (!kept) return internal("relay-posted", kept.error());
  if (*kept) p.shopId = **kept;
  // What the owner changed in the reply before posting it is how they like to write.
  if (p.posted && p.candidate.empty()) learnFromPost(shop->shop, p);
  // A review this server never heard of is answered all the same: the PC has nothing to send again.
  if (auto r = storage_.takePost(shop->shop.phone, p, now()); !r) return internal("relay-posted", r.error());
  Reply out;
  out.body["status"] = "ok";
  return out;
}

// ---- comments ---------------------------------------------------------------------------

void Service::learnFromPost(const Shop& shop, const PostReport& p) {
  auto had = storage_.commentOf(shop.phone, p.platform, p.shopId, p.reviewId);
  auto env = storage_.envelope(shop.phone);
  Status r = !had ? fail(had.error()) : !env ? fail(env.error()) : Status{};
  if (r && *had) {
    const auto& [comment, review] = **had;
    std::string goodbye = *env ? (*env)->reply.Goodbye(p.platform, p.shopId) : std::string();
    r = storage_.learnVoice(shop.phone, replies::editOf(p.text, comment.candidates, review.author, review.orderedMenu, goodbye),
                            now());
  }
  // The post itself goes on: a lesson missed costs nothing the owner sees.
  if (!r && log_) log_("relay-posted: the owner's words: " + r.error().text());
}

Status Service::writeComments(const std::string& phone) {
  auto pending = storage_.pendingComments(phone);
  if (!pending) return fail(pending.error());
  auto voice = storage_.ownerVoice(phone);
  if (!voice) return fail(voice.error());
  // The day's replies of the shop, read once: the new ones are worded apart from them.
  constexpr std::int64_t day = 24 * 60 * 60 * 1000;
  auto recent = storage_.recentReplies(phone, now() - day);
  if (!recent) return fail(recent.error());
  // Each shop of the owner's on a platform is worded apart from the others: it takes its own
  // share of the phrase tables (by its place among the shops listed, in the order of their
  // numbers, so that the share stays while the list does), and keeps clear of what the others
  // said today.
  auto shops = storage_.platformShops(phone);
  if (!shops) return fail(shops.error());
  std::map<std::string, std::vector<std::string>> listed;  // platform → shop numbers
  for (const auto& s : *shops)
    if (s.listed && !s.id.empty()) listed[s.platform].push_back(s.id);
  for (auto& [platform, ids] : listed) std::sort(ids.begin(), ids.end());
  replies::OwnerDay today;
  for (const auto& r : *recent) today.add(r.platform, r.shopId, r.text, r.author);
  // A writer racing on the same shop may take a sentence first; the refused ones go again.
  for (int round = 0; round < 3 && !pending->empty(); ++round) {
    auto hashes = storage_.sentenceHashes(phone);
    if (!hashes) return fail(hashes.error());
    std::unordered_set<std::string> used(hashes->begin(), hashes->end());
    std::vector<NewComment> made;
    for (const auto& p : *pending) {
      replies::CommentInput in;
      // The account's one shop keeps the wordings it had; every other shop starts elsewhere.
      in.shopKey = p.review.shopId.empty() ? phone : phone + "/" + p.review.platform + "/" + p.review.shopId;
      in.platform = p.review.platform;
      in.reviewId = p.review.reviewId;
      in.rating = p.review.rating;
      in.author = p.review.author;
      in.orderedMenu = p.review.orderedMenu;
      in.content = p.review.content;
      in.partnerOnly = p.review.partnerOnly;
      in.persona = p.style.PersonaCode;
      in.goodbye = p.style.Goodbye(p.review.platform, p.review.shopId);
      in.voice = *voice;
      in.said = &today.all();
      in.elsewhere = today.elsewhere(p.review.platform, p.review.shopId);
      if (auto it = listed.find(p.review.platform); it != listed.end() && it->second.size() > 1)
        if (auto at = std::find(it->second.begin(), it->second.end(), p.review.shopId); at != it->second.end()) {
          in.shopPart = static_cast<std::size_t>(at - it->second.begin());
          in.shopParts = it->second.size();
        }
      auto fresh = [&](const std::string& text) { return used.contains(sentenceHash(text)); };
      auto d = replies::writeUnique(writer_, in, fresh);
      // The owner's few openings leave fewer wordings: when those are used up, the tables' own.
      if (!d && !in.voice.empty()) {
        in.voice = {};
        d = replies::writeUnique(writer_, in, fresh);
      }
      if (!d) {
        if (log_) log_("comment for " + p.review.platform + " review: " + d.error().text());
        continue;
      }
      used.insert(sentenceHash(d->first()));
      today.add(p.review.platform, p.review.shopId, d->first(), in.author);
      made.push_back({p.review.platform, p.review.reviewId, d->first(),
                      std::vector<std::string>(d->candidates.begin(), d->candidates.end()), p.review.shopId});
    }
    auto taken = storage_.addComments(phone, made, now());
    if (!taken) return fail(taken.error());
    std::vector<PendingComment> again;
    for (const auto& t : *taken)
      for (const auto& p : *pending)
        if (p.review.platform == t.platform && p.review.shopId == t.shopId && p.review.reviewId == t.reviewId)
          again.push_back(p);
    *pending = std::move(again);
  }
  return {};
}

}  // namespace pelora::manager
