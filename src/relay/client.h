#pragma once
// The client of the management API ("/manager/api.php"): the account actions (sign-up, login,
// status) and the relay actions. Every action is a POST of a JSON object of text fields to
// URL + "?action=<name>"; the reply is one JSON object with a text "status" ("ok" on success)
// and, on refusal, a "message".
//
// The client keeps no state that changes: any number of threads may call it at once.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"

namespace pelora::relay {

// The management server refused the relay token (its "message" is exactly this text).
inline const Error ErrAuth = Error::sentinel("중간문 인증이 맞지 않습니다.");
// There is no relay token; the action was not sent.
inline const Error ErrNoToken = Error::sentinel("관리자페이지 연결을 위해 한 번 다시 로그인해 주세요.");

// Texts of the transport's errors.
inline constexpr std::string_view msgConnect = "관리자페이지에 연결하지 못했습니다.";  // nothing sent or no reply
inline constexpr std::string_view msgRead = "관리자페이지 응답을 읽지 못했습니다.";    // reply unreadable or refused
inline constexpr std::string_view msgRefused = "관리자페이지가 요청을 거절했습니다.";  // refusal without a message

// Replies are never read beyond this many bytes.
inline constexpr std::size_t maxReply = 1048576;

// The shop a request comes from, named in its head as well as in its body: the server takes a
// large body ("relay-reviews", "relay-put") only from a shop it has found by these, before the
// body is read.
inline constexpr std::string_view phoneHeader = "X-Pelora-Phone";
std::vector<std::pair<std::string, std::string>> shopHeaders(std::string_view phone, std::string_view token);

// The fields of "pos-signup", as the owner typed them.
struct Signup {
  std::string BizNo;
  std::string ShopName;
  std::string OwnerName;
  std::string Phone;
  std::string Password;
  std::string ApprovalCode;
};

constexpr auto jsonFields(const Signup*) {
  return std::make_tuple(json::field("bizNo", &Signup::BizNo), json::field("shopName", &Signup::ShopName),
                         json::field("ownerName", &Signup::OwnerName),
                         json::field("phone", &Signup::Phone), json::field("password", &Signup::Password),
                         json::field("approvalCode", &Signup::ApprovalCode));
}

// One generated reply comment.
struct Comment {
  std::string Platform;
  std::string PlatformReviewID;  // the review's ID on its platform, as sent in a ReadEnvelope
  std::string Sentence;          // the generated reply text (the first candidate)
  // The reply candidates the management server wrote, the first equal to Sentence; older
  // servers send none.
  std::vector<std::string> Candidates;
  // What the review asks of the shop beyond thanks, as the server read it: any of "complaint",
  // "request", "question"; an empty list for a review that only praises (or says nothing).
  // Nothing when the server did not say (older servers): the review may ask anything.
  std::optional<std::vector<std::string>> Concerns;
  // The shop of the review under its platform account, as the review was sent; empty for the
  // account's one shop (and from older servers).
  std::string PlatformShopID{};
};

// Link state of one platform account as the management server knows it.
struct LinkAccount {
  std::string Platform;
  std::string SavedAt;  // the savedAt the agent sent for the account
  std::string Link;
  std::string Reason;
};

// A review alert for the owner.
struct Alert {
  std::string Platform;
  int Rating = 0;
  std::string Author;
  std::string Kind;       // "low" or "partner"
  std::string CreatedAt;  // left out when empty
  // The shop the review belongs to, when the account holds several; left out when empty.
  std::string PlatformShopID{};
  std::string PlatformShopName{};
};

// The shop's status view as the management server sees it.
struct View {
  bool Ready = false;
  std::vector<LinkAccount> Accounts;
  std::vector<Alert> Alerts;
  std::string CommentsTag;  // changes whenever the server has new comments; left out when empty
};

constexpr auto jsonFields(const Comment*) {
  return std::make_tuple(json::field("platform", &Comment::Platform),
                         json::field("platformReviewId", &Comment::PlatformReviewID),
                         json::field("sentence", &Comment::Sentence),
                         json::field("candidates", &Comment::Candidates, json::Omit::empty),
                         json::field("concerns", &Comment::Concerns, json::Omit::empty),
                         json::field("platformShopId", &Comment::PlatformShopID, json::Omit::empty));
}
constexpr auto jsonFields(const LinkAccount*) {
  return std::make_tuple(json::field("platform", &LinkAccount::Platform), json::field("savedAt", &LinkAccount::SavedAt),
                         json::field("link", &LinkAccount::Link), json::field("reason", &LinkAccount::Reason));
}
constexpr auto jsonFields(const Alert*) {
  return std::make_tuple(json::field("platform", &Alert::Platform), json::field("rating", &Alert::Rating),
                         json::field("author", &Alert::Author), json::field("kind", &Alert::Kind),
                         json::field("createdAt", &Alert::CreatedAt, json::Omit::empty),
                         json::field("platformShopId", &Alert::PlatformShopID, json::Omit::empty),
                         json::field("platformShopName", &Alert::PlatformShopName, json::Omit::empty));
}
constexpr auto jsonFields(const View*) {
  return std::make_tuple(json::field("ready", &View::Ready), json::field("accounts", &View::Accounts),
                         json::field("alerts", &View::Alerts),
                         json::field("commentsTag", &View::CommentsTag, json::Omit::empty));
}

// What "relay-comments" hands back: the comments tag and the comments, in the server's order.
struct CommentsReply {
  std::string CommentsTag;
  std::vector<Comment> Comments;
};

// What became of a reply the owner approved on the board, for "relay-posted".
struct PostOutcome {
  std::string Platform;
  std::string PlatformReviewID;
  std::string Outcome;   // postedWord, or refusedWord when the platform would not take it
  std::string Reason;    // why it was refused, in the owner's words; empty when posted
  std::string Sentence;  // the text the owner approved (edited or as written)
  // Which candidate the owner posted unchanged, "1" to "3"; empty for a text the owner
  // wrote or edited.
  std::string Candidate;
  std::string PlatformShopID{};  // the review's shop; sent as "platformShopId" when not empty
};
inline constexpr std::string_view postedWord = "posted";
inline constexpr std::string_view refusedWord = "refused";

// Sends one HTTP exchange. The default is core's libcurl client (redirects not followed).
using Sender = std::function<Result<http::Response>(const http::Request&)>;

struct Client {
  // The management API URL without query: https, or http to a loopback address.
  std::string URL;
  // Optional sender; when empty each request goes through http::send with a 15 s time-out
  // for the whole exchange.
  Sender HTTP{};

  // How a reply's HTTP status counts: not at all for the relay actions (the reply's "status"
  // alone decides, so a 5xx that says "ok" is a success), and for the account actions an HTTP
  // error whose reply gives no "message" is a refusal.
  enum class HTTPStatus { ignored, errorRefuses };
  // The transport: POSTs `body` (a JSON object, keys in ascending order) to URL?action=<action>
  // and hands back the reply object, whatever its "status". Errors: msgConnect (URL refused,
  // nothing sent or no reply), msgRead (reply cut off, over maxReply, not a JSON object), and
  // with HTTPStatus::errorRefuses, msgRefused for an HTTP error status without a "message".
  Result<json::Value> post(std::string_view action, const std::map<std::string, std::string>& body,
                           HTTPStatus httpStatus) const;
  // post (the HTTP status ignored), and a reply whose "status" is not "ok" made an error:
  // ErrAuth, the server's own message, or msgRefused. On "ok" the whole reply is stored in
  // `out` when given.
  Status call(std::string_view action, const std::map<std::string, std::string>& body,
              json::Value* out = nullptr) const;

  // The account actions hand back the reply object as it came (post): the caller reads the
  // refusal's message and the approval status itself.
  // "pos-signup".
  Result<json::Value> SignUp(const Signup& form) const;
  // "pos-login" with the phone as typed.
  Result<json::Value> Login(std::string_view phone, std::string_view password) const;
  // "pos-status"; the relay token goes along when there is one.
  Result<json::Value> PosStatus(std::string_view phone, std::string_view token) const;

  // "relay-put" with a sealed Envelope.
  Status Put(std::string_view phone, std::string_view token, std::string_view blob) const;
  // "relay-reviews" with a sealed ReadEnvelope; ErrNoToken without a token.
  Status Reviews(std::string_view phone, std::string_view token, std::string_view platform,
                 std::string_view blob) const;
  // "relay-comments": the comments tag and the comments; ErrNoToken without a token.
  // A reply whose comments carry an "id" or "password" key is refused as a whole.
  Result<CommentsReply> Comments(std::string_view phone, std::string_view token) const;
  // "relay-posted": a reply the owner approved was posted (or refused); ErrNoToken without a token.
  Status Posted(std::string_view phone, std::string_view token, const PostOutcome& outcome) const;
  // "relay-get": the status view; ErrNoToken without a token.
  Result<View> Get(std::string_view phone, std::string_view token) const;
};

// Turns the raw JSON of a status view into a View; a view that carries credentials
// (hasSecretKey) or does not decode gives msgRead.
Result<View> ParseView(std::string_view raw);
Result<View> ParseView(const json::Value& raw);

// True when the raw JSON must be refused: not an object, a top-level "password" or "id",
// "accounts" or "alerts" present but not a list of objects (null counts as empty), or an
// object in either list with a "password" or "id" key. Keys are compared exactly.
bool hasSecretKey(std::string_view raw);
bool hasSecretKey(const json::Value& raw);

}  // namespace pelora::relay
