#pragma once
// The actions of the management API ("/manager/api.php?action=…"): the shop's account actions
// "pos-signup", "pos-login", "pos-status" and the relay actions "relay-put", "relay-get",
// "relay-reviews", "relay-comments", "relay-posted" (what became of a reply the owner approved). Each takes a JSON object of text fields and answers one
// JSON object with "status" "ok", or "status" "error" and a Korean "message".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/json.h"
#include "core/timefmt.h"
#include "manager/attempts.h"
#include "manager/auth.h"
#include "replies/writer.h"
#include "manager/storage.h"

namespace pelora::manager {

// Messages of the API.
namespace msg {
inline constexpr std::string_view badRequest = "요청을 읽지 못했습니다.";
inline constexpr std::string_view unknownAction = "알 수 없는 요청입니다.";
inline constexpr std::string_view badMethod = "지원하지 않는 요청입니다.";
inline constexpr std::string_view tooLarge = "요청이 너무 큽니다.";
inline constexpr std::string_view jsonOnly = "JSON 요청(application/json)만 받습니다.";
inline constexpr std::string_view fromBrowser = "웹 페이지에서 보낸 요청은 받지 않습니다.";
// A large body whose head names no shop: only a program older than the relay's head sends one,
// and a token refusal would make it drop its token.
inline constexpr std::string_view shopUnnamed = "보낸 가게를 알 수 없습니다. 프로그램을 최신 버전으로 업데이트하세요.";
inline constexpr std::string_view internal = "관리자페이지에 잠시 문제가 있습니다. 잠시 뒤 다시 시도하세요.";
inline constexpr std::string_view bizNo = "사업자등록번호 10자리를 확인하세요.";
inline constexpr std::string_view shopName = "가게 이름을 입력하세요.";
inline constexpr std::string_view shopNameLong = "가게 이름이 너무 깁니다.";
inline constexpr std::string_view ownerName = "대표자 이름을 입력하세요.";
inline constexpr std::string_view ownerNameLong = "대표자 이름이 너무 깁니다.";
inline constexpr std::string_view phone = "휴대폰 번호를 확인하세요.";
inline constexpr std::string_view passwordShort = "비밀번호는 8자 이상으로 입력하세요.";
inline constexpr std::string_view passwordLong = "비밀번호가 너무 깁니다.";
inline constexpr std::string_view approvalCode = "승인 코드(중간관리자 전화번호)를 확인하세요.";
inline constexpr std::string_view alreadyApproved = "이미 승인된 가입입니다. 로그인하세요.";
inline constexpr std::string_view signUpStopped = "사용이 중지된 가입입니다. 중간관리자에게 문의하세요.";
inline constexpr std::string_view signedUp = "가입 신청을 받았습니다. 중간관리자 승인을 기다려 주세요.";
inline constexpr std::string_view wrongLogin = "전화번호 또는 비밀번호가 맞지 않습니다.";
inline constexpr std::string_view loginLocked = "로그인 시도가 너무 많습니다. 잠시 뒤 다시 시도하세요.";
// One answer for every sign-up refused for what only the owner may know: the phone has signed
// up already (with another password), or the approval code names no middle manager.
inline constexpr std::string_view signUpRefused =
    "가입할 수 없습니다. 승인 코드(중간관리자 전화번호)를 확인하세요. 이미 가입했다면 처음 입력한 비밀번호로 "
    "로그인하거나 중간관리자에게 문의하세요.";
inline constexpr std::string_view signUpsLimited = "가입 시도가 너무 많습니다. 잠시 뒤 다시 시도하세요.";
inline constexpr std::string_view busy = "요청이 많습니다. 잠시 뒤 다시 시도하세요.";
inline constexpr std::string_view noShop = "가입이 없습니다.";
inline constexpr std::string_view auth = "중간문 인증이 맞지 않습니다.";
inline constexpr std::string_view waiting = "중간관리자 승인을 기다리고 있습니다.";
inline constexpr std::string_view refused = "가입이 거절되었습니다.";
inline constexpr std::string_view stopped = "사용이 중지되었습니다.";
inline constexpr std::string_view badPlatform = "지원하지 않는 배달앱입니다.";
inline constexpr std::string_view notOpened = "보낸 내용을 열지 못했습니다.";
inline constexpr std::string_view badEnvelope = "보낸 내용을 읽지 못했습니다.";
inline constexpr std::string_view mismatch = "보낸 내용이 요청과 맞지 않습니다.";
}  // namespace msg

// Bounds of "relay-posted": the reply as the owner sent it, and the reason of a refusal.
inline constexpr std::size_t maxPostedText = 2000;
inline constexpr std::size_t maxPostReason = 300;

// Identity of "too many password checks are waiting"; answered 503 with Retry-After.
inline const Error ErrBusy = Error::sentinel("password checks are busy");

struct Options {
  int nextSeconds = 300;  // "next" of "pos-status": how often the shop's PC asks
  int maxTokens = 5;      // relay tokens kept per shop (one per PC)
  // Password checks are throttled per source address, per phone and address, and per phone
  // (see docs/manager.md). Counts cover `loginWindow`.
  int loginLimit = 5;     // failed checks of one phone from one address
  int addressLimit = 30;  // failed checks from one address, whatever the phone
  std::chrono::milliseconds loginWindow = std::chrono::minutes(15);
  // A phone with loginLimit failures from anywhere: addresses that failed on it already get
  // one check per `phonePace` between them; an address that has not failed on it is not slowed.
  std::chrono::milliseconds phonePace = std::chrono::seconds(2);
  PasswordCost passwordCost;
  // scrypt runs at the same time, each taking 128 MiB and a core; 0: half the cores, at least
  // one, so that a burst of logins leaves room for every other request.
  int hashingAtOnce = 0;
  int hashQueue = 16;     // password checks waiting for a turn; more are refused at once (503)
  // Sign-up attempts per source address (past the form's own checks) in `signUpWindow`; more
  // are answered 429. Counted in memory, for up to `signUpAddresses` addresses.
  std::size_t signUpLimit = 10;
  std::chrono::milliseconds signUpWindow = std::chrono::hours(1);
  std::size_t signUpAddresses = 100000;
  std::size_t maxAlerts = 3000;
  // The agent reads at most 1 MiB of a reply; a comments reply stays below this.
  std::size_t maxCommentBytes = 1000000;
};

// One answer: the HTTP status and the JSON object.
struct Reply {
  int status = 200;
  json::Value body;
  int retryAfter = 0;  // seconds; sent as Retry-After when set
};

class Service {
public:
  using Log = std::function<void(std::string_view)>;

  // `adminPrivateKey`: standard Base64 of the admin's X25519 private key.
  Service(Storage& storage, std::string adminPrivateKey, const replies::CommentWriter& writer, const Clock& clock,
          Options options = {}, Log log = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Decodes `body` (a JSON object of text fields) and runs the action. `client`: the address
  // the request came from, which login throttling counts against.
  Reply handle(std::string_view action, std::string_view body, std::string_view client = {});
  Reply run(std::string_view action, const std::map<std::string, std::string>& fields, std::string_view client = {});
  // Whether a body over the small bound may be taken from the shop a request's head names: the
  // refusal when `phone` and `token` do not name an approved shop, else nothing.
  std::optional<Reply> refusesBody(std::string_view phone, std::string_view token);

  // Writes comments for every unanswered review of the shop that needs one.
  Status writeComments(const std::string& phone);
  // Comments are written by a background task after review intake, so that a large intake is
  // answered quickly (and a slower writer never holds up the shop's PC). Queues every shop
  // that has reviews without comments, e.g. after a restart.
  Status queuePendingComments();
  // Waits until the comment task has nothing left to do.
  void settle();

  // A password check of someone other than a shop (the web console's staff), throttled and
  // counted like the shops' logins, with `key` in place of the phone: the refusal (429, 503 or
  // 500) when it may not run, else whether `password` matches `stored`. An empty `stored`
  // never matches, and takes as long as a check.
  std::variant<bool, Reply> checkPassword(const std::string& key, const std::string& client,
                                          std::string_view password, std::string_view stored);
  // The stored form of a new password, in the shops' cost; takes its turn like a check (ErrBusy).
  Result<std::string> newPasswordHash(std::string_view password) { return hash(password); }
  // Whether a stored hash was made at another cost than new ones (and is to be made anew).
  bool outdated(std::string_view stored) const { return needsRehash(stored, opt_.passwordCost); }

  static Reply error(int status, std::string_view message);
  static Reply busy();

private:
  Reply signUp(const std::map<std::string, std::string>& f, const std::string& client);
  Reply login(const std::map<std::string, std::string>& f, const std::string& client);
  Reply status(const std::map<std::string, std::string>& f);
  Reply put(const std::map<std::string, std::string>& f);
  Reply get(const std::map<std::string, std::string>& f);
  Reply reviews(const std::map<std::string, std::string>& f);
  Reply comments(const std::map<std::string, std::string>& f);
  Reply posted(const std::map<std::string, std::string>& f);
  void learnFromPost(const Shop& shop, const PostReport& p);

  // The approved shop that `phone` and `token` name, or the refusal to send.
  Result<ShopAccess> relayShop(const std::map<std::string, std::string>& f, Reply& refusal);
  // The refusal of a relay request with `token` for the shop, or nothing when it may go on.
  static std::optional<Reply> relayRefusal(const ShopAccess* a, const std::string& token);
  static json::Value viewJson(const ViewData& data);
  Reply internal(std::string_view where, const Error& e);
  Result<std::string> hash(std::string_view password);
  Result<bool> verify(std::string_view password, std::string_view stored);
  void rehash(const std::string& phone, std::string_view password, const std::string& stored);
  // Throttling of password checks: counts the check of `phone` from `client` before it runs,
  // or answers the refusal. checked() settles the count once the outcome is known.
  std::optional<Reply> admitCheck(const std::string& phone, const std::string& client, std::string_view where);
  // The check of `password` against `stored` (the dummy hash when empty, which never matches),
  // admitted by admitCheck: the refusal, or whether it matched. The caller settles the count.
  std::variant<bool, Reply> admittedVerify(const std::string& key, const std::string& client, std::string_view password,
                                           std::string_view stored, std::string_view where);
  enum class Checked { right, wrong, notRun };
  void checked(const std::string& phone, const std::string& client, Checked outcome);
  void pruneLogins(std::int64_t now);
  std::int64_t now() const;

  Storage& storage_;
  std::string adminKey_;
  const replies::CommentWriter& writer_;
  const Clock& clock_;
  Options opt_;
  Log log_;
  std::counting_semaphore<64> hashing_;
  std::atomic<int> hashWaiting_{0};
  std::atomic<std::int64_t> prunedAt_{0};
  std::string dummyHash_;  // checked for unknown phones so that refusals take alike long
  AttemptLimit signUps_;

  void queueComments(const std::string& phone);
  void commentLoop(std::stop_token stop);
  std::mutex queueMu_;
  std::condition_variable_any queueCv_;
  std::deque<std::string> queue_;
  std::set<std::string> queued_;
  bool writing_ = false;
  std::jthread commentTask_;  // last: started after everything it uses
};

}  // namespace pelora::manager
