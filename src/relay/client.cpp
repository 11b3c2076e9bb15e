#include "relay/client.h"

#include <chrono>

namespace pelora::relay {
namespace {

constexpr std::chrono::milliseconds exchangeTimeout{15000};

// The two members every reply carries.
struct Head {
  std::string Status;
  std::string Message;
};
// The pointer argument only selects the overload by type and is not read.
constexpr auto jsonFields(const Head*) {
  return std::make_tuple(json::field("status", &Head::Status), json::field("message", &Head::Message));
}

// The members of a "relay-comments" reply; the comments stay raw until checked.
struct CommentsBody {
  std::string CommentsTag;
  std::vector<json::Value> Comments;
};
constexpr auto jsonFields(const CommentsBody*) {
  return std::make_tuple(json::field("commentsTag", &CommentsBody::CommentsTag),
                         json::field("comments", &CommentsBody::Comments));
}

// Gives each unusable reply the same outer text, msgRead, with the particular cause wrapped
// inside.
std::unexpected<Error> readError(const Error& cause) { return fail(cause.wrapAs(std::string(msgRead))); }

// The presence of the key is enough: "id": null or an empty "password" counts as well.
bool carriesCredentials(const json::Value& obj) { return obj.contains("password") || obj.contains("id"); }

// The relay token travels with every request, so it only goes out over TLS, or in the clear
// to this machine (the local management server and tests).
bool allowedURL(std::string_view url) {
  std::string s = http::scheme(url);
  return s == "https" || (s == "http" && http::isLoopbackURL(url));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> shopHeaders(std::string_view phone, std::string_view token) {
  if (phone.empty() || token.empty()) return {};
  return {{std::string(phoneHeader), std::string(phone)}, {"Authorization", "Bearer " + std::string(token)}};
}

Result<json::Value> Client::post(std::string_view action, const std::map<std::string, std::string>& body,
                                 HTTPStatus httpStatus) const {
  nlohmann::json fields = nlohmann::json::object();  // sorted keys
  for (const auto& [k, v] : body) fields[k] = v;

  if (!allowedURL(URL))
    return fail(Error("management API URL must be https (http only to a loopback address)")
                    .wrapAs(std::string(msgConnect)));

  http::Request req;
  req.method = "POST";
  req.url = URL + "?action=" + http::urlEscape(action);
  auto phone = body.find("phone"), token = body.find("token");
  if (phone != body.end() && token != body.end()) req.headers = shopHeaders(phone->second, token->second);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = json::compact(fields);
  req.timeout = exchangeTimeout;
  req.maxBody = maxReply;
  req.stopAtMax = true;

  auto resp = HTTP ? HTTP(req) : http::send(req);
  if (!resp) {
    if (isError(resp.error(), http::ErrBodyRead)) return readError(resp.error());
    return fail(resp.error().wrapAs(std::string(msgConnect)));
  }
  // A reply over the cap is cut there; what is left is not the whole reply.
  if (resp->truncated) return readError(Error("reply longer than " + std::to_string(maxReply) + " bytes"));

  auto parsed = json::parse(resp->body);
  if (!parsed) return readError(parsed.error());
  if (!parsed->is_object()) return readError(Error("reply is not a JSON object"));
  if (httpStatus == HTTPStatus::errorRefuses && resp->status >= 400) {
    auto message = parsed->find("message");
    if (message == parsed->end() || message->is_null()) return fail(std::string(msgRefused));
  }
  return std::move(*parsed);
}

// `out` is written only on "ok"; after any error it keeps its former value.
Status Client::call(std::string_view action, const std::map<std::string, std::string>& body,
                    json::Value* out) const {
  auto reply = post(action, body, HTTPStatus::ignored);
  if (!reply) return fail(reply.error());
  // Head gets its own copies of the two texts, so the reply can be moved into `out` afterwards.
  Head head;
  if (auto r = json::fromJson(*reply, head); !r) return readError(r.error());

  if (head.Status == "ok") {
    if (out) *out = std::move(*reply);
    return {};
  }
  // This comparison must come before the general message case. Otherwise a refused token would be
  // an ordinary text error and callers could not recognise it as ErrAuth.
  if (head.Message == ErrAuth.text()) return fail(ErrAuth);
  if (!head.Message.empty()) return fail(head.Message);
  return fail(std::string(msgRefused));
}

// Success here means only that a reply object arrived. It may still hold a refusal, which the
// caller finds in its "status".
Result<json::Value> Client::SignUp(const Signup& form) const {
  return post("pos-signup", {{"bizNo", form.BizNo},
                             {"shopName", form.ShopName},
                             {"ownerName", form.OwnerName},
                             {"phone", form.Phone},
                             {"password", form.Password},
                             {"approvalCode", form.ApprovalCode}},
              HTTPStatus::errorRefuses);
}

Result<json::Value> Client::Login(std::string_view phone, std::string_view password) const {
  return post("pos-login", {{"phone", std::string(phone)}, {"password", std::string(password)}},
              HTTPStatus::errorRefuses);
}

Result<json::Value> Client::PosStatus(std::string_view phone, std::string_view token) const {
  std::map<std::string, std::string> body{{"phone", std::string(phone)}};
  // Without a token the key is left out instead of being sent as an empty text, and the request
  // still goes out.
  if (!token.empty()) body["token"] = std::string(token);
  return post("pos-status", body, HTTPStatus::errorRefuses);
}

Status Client::Put(std::string_view phone, std::string_view token, std::string_view blob) const {
  return call("relay-put", {{"phone", std::string(phone)}, {"token", std::string(token)}, {"blob", std::string(blob)}});
}

Status Client::Reviews(std::string_view phone, std::string_view token, std::string_view platform,
                       std::string_view blob) const {
  // Decided locally, so that no request is made that lacks its token.
  if (token.empty()) return fail(ErrNoToken);
  return call("relay-reviews", {{"phone", std::string(phone)},
                                {"token", std::string(token)},
                                {"platform", std::string(platform)},
                                {"blob", std::string(blob)}});
}

Status Client::Posted(std::string_view phone, std::string_view token, const PostOutcome& o) const {
  if (token.empty()) return fail(ErrNoToken);
  std::map<std::string, std::string> body = {{"phone", std::string(phone)},
                                             {"token", std::string(token)},
                                             {"platform", o.Platform},
                                             {"platformReviewId", o.PlatformReviewID},
                                             {"outcome", o.Outcome},
                                             {"reason", o.Reason},
                                             {"sentence", o.Sentence},
                                             {"candidate", o.Candidate}};
  // The review's shop under the login; older servers know the review by its number alone.
  if (!o.PlatformShopID.empty()) body["platformShopId"] = o.PlatformShopID;
  return call("relay-posted", body);
}

Result<CommentsReply> Client::Comments(std::string_view phone, std::string_view token) const {
  if (token.empty()) return fail(ErrNoToken);
  json::Value reply;
  if (auto r = call("relay-comments", {{"phone", std::string(phone)}, {"token", std::string(token)}}, &reply); !r)
    return fail(r.error());
  CommentsBody body;
  if (auto r = json::fromJson(reply, body); !r) return readError(r.error());

  CommentsReply out;
  out.CommentsTag = std::move(body.CommentsTag);
  out.Comments.reserve(body.Comments.size());
  for (const auto& item : body.Comments) {
    if (item.is_null()) {  // an entry without members is still a comment
      out.Comments.emplace_back();
      continue;
    }
    if (!item.is_object()) return readError(Error("comment is not an object"));
    if (carriesCredentials(item)) return readError(Error("comment carries credentials"));
    Comment c{json::textAt(item, "platform").value_or(""), json::textAt(item, "platformReviewId").value_or(""),
              json::textAt(item, "sentence").value_or(""), {}, {}};
    auto texts = [&](const char* key) -> std::optional<std::vector<std::string>> {
      auto it = item.find(key);
      if (it == item.end() || !it->is_array()) return std::nullopt;
      std::vector<std::string> out;
      for (const auto& t : *it)
        if (t.is_string()) out.push_back(t.get<std::string>());
      return out;
    };
    c.Candidates = texts("candidates").value_or(std::vector<std::string>{});
    c.Concerns = texts("concerns");
    // The review's shop under its login; older servers send none (the account's one shop).
    c.PlatformShopID = json::textAt(item, "platformShopId").value_or("");
    out.Comments.push_back(std::move(c));
  }
  return out;
}

Result<View> Client::Get(std::string_view phone, std::string_view token) const {
  if (token.empty()) return fail(ErrNoToken);
  json::Value raw;
  if (auto r = call("relay-get", {{"phone", std::string(phone)}, {"token", std::string(token)}}, &raw); !r)
    return fail(r.error());
  return ParseView(raw);
}

// The check runs on the raw JSON because View has no member for "password" or "id"; after
// decoding, such keys could no longer be seen.
Result<View> ParseView(const json::Value& raw) {
  if (hasSecretKey(raw)) return readError(Error("view carries credentials or is malformed"));
  View view;
  if (auto r = json::fromJson(raw, view); !r) return readError(r.error());
  return view;
}

Result<View> ParseView(std::string_view raw) {
  auto parsed = json::parse(raw);
  if (!parsed) return readError(parsed.error());
  // Hands over to the other overload, so text and parsed input follow the same rules.
  return ParseView(*parsed);
}

// For example, {"accounts":[{"id":"x"}]} and {"alerts":{}} give true, while {"accounts":null} and
// {"alerts":[null]} give false. A wrong shape counts like a secret, because its entries could not
// be checked.
bool hasSecretKey(const json::Value& raw) {
  if (!raw.is_object() || carriesCredentials(raw)) return true;
  for (const char* key : {"accounts", "alerts"}) {
    auto it = raw.find(key);
    if (it == raw.end() || it->is_null()) continue;
    if (!it->is_array()) return true;
    for (const auto& item : *it) {
      if (item.is_null()) continue;
      if (!item.is_object() || carriesCredentials(item)) return true;
    }
  }
  return false;
}

bool hasSecretKey(std::string_view raw) {
  auto parsed = json::parse(raw);
  // Text that does not parse is refused too. The order matters, as *parsed may be read only after
  // a successful parse.
  return !parsed || hasSecretKey(*parsed);
}

}  // namespace pelora::relay
