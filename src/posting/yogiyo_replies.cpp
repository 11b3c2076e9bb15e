#include "posting/yogiyo_replies.h"

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace pelora::posting {
namespace {

constexpr int pageSize = 50;
constexpr int maxPages = 80;
constexpr std::size_t bodyLimit = 4 * 1024 * 1024;

struct Got {
  int status = 0;
  std::string body;
};

std::optional<Got> exchange(const Context& ctx, std::chrono::milliseconds limit, http::Request req) {
  auto bounded = ctx.withTimeout(limit);
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(bounded.remaining());
  req.maxBody = bodyLimit;
  req.stopAtMax = true;
  if (bounded.done() || req.timeout.count() <= 0) return std::nullopt;
  auto got = http::send(req, bounded);
  if (!got || got->truncated) return std::nullopt;
  return Got{got->status, std::move(got->body)};
}

bool ok(int status) { return status >= 200 && status <= 299; }

std::string idText(const json::Value* v) {
  if (!v || v->is_null()) return "";
  if (v->is_string()) return text::trim(v->get<std::string>());
  if (v->is_number_integer()) return json::compact(*v);
  return "";
}

// The text between the first pair of quotes (straight or curly, double or single).
std::string quotedWord(std::string_view s) {
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"\"", "\""}, {"“", "”"}, {"'", "'"}, {"‘", "’"}}) {
    auto a = s.find(open);
    if (a == std::string_view::npos) continue;
    auto b = s.find(close, a + open.size());
    if (b == std::string_view::npos) continue;
    return text::trim(s.substr(a + open.size(), b - a - open.size()));
  }
  return "";
}

}  // namespace

YogiyoReplies::YogiyoReplies(std::string origin, std::chrono::milliseconds exchangeLimit)
    : origin_(std::move(origin)), limit_(exchangeLimit) {}

Answer YogiyoReplies::open(const Context& ctx, const wire::Account& account) {
  json::Value credentials = json::Value::object();
  credentials["password"] = account.Password;
  credentials["username"] = account.ID;
  http::Request login;
  login.method = "POST";
  login.url = origin_ + "/login/";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = json::compact(credentials);
  auto got = exchange(ctx, limit_, std::move(login));
  if (!got) return {Said::failed, "", "login unreachable"};
  if (got->status == 401 || got->status == 400) return {Said::login, "", "credentials"};
  if (got->status == 403) {
    std::string detail = got->body;
    if (detail.find("잠금") != std::string::npos) return {Said::login, "", "locked"};
    return {Said::login, "", "captcha"};
  }
  if (!ok(got->status)) return {Said::failed, "", "login " + std::to_string(got->status)};
  std::string token;
  if (auto v = json::parse(got->body); v && v->is_object()) {
    token = text::trim(json::text(json::find(*v, "access_token")).value_or(""));
    if (token.empty()) token = text::trim(json::text(json::find(*v, "token")).value_or(""));
  }
  if (token.empty()) return {Said::failed, "", "no token"};
  authorization_ = token.starts_with("Bearer ") ? token : "Bearer " + token;

  http::Request vendors;
  vendors.url = origin_ + "/vendor/?is_contracted=1";
  vendors.headers = {{"Accept", "application/json"}, {"Authorization", authorization_}};
  auto list = exchange(ctx, limit_, std::move(vendors));
  if (!list || !ok(list->status)) return {Said::failed, "", "no vendors"};
  auto v = json::parse(list->body);
  const json::Value* rows = nullptr;
  if (v && v->is_array()) rows = &*v;
  else if (v && v->is_object()) {
    rows = json::find(*v, "data");
    if (!rows || !rows->is_array()) rows = json::find(*v, "results");
  }
  vendors_.clear();
  for (std::size_t i = 0; rows && rows->is_array() && i < rows->size(); ++i) {
    if (!(*rows)[i].is_object()) continue;
    std::string id = idText(json::find((*rows)[i], "id"));
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) vendors_.push_back(std::move(id));
  }
  if (vendors_.empty()) return {Said::failed, "", "no store"};
  return {Said::posted, "", ""};
}

std::string YogiyoReplies::vendorOf(std::string_view shopId) const {
  if (vendors_.empty()) return "";
  if (shopId.empty()) return vendors_.front();
  for (const auto& v : vendors_)
    if (v == shopId) return v;
  return "";
}

Result<Seen> YogiyoReplies::look(const Context& ctx, std::string_view shopId, std::string_view reviewId) {
  if (vendors_.empty()) return fail("not open");
  const std::string store = vendorOf(shopId);
  // A vendor the login no longer holds has none of its reviews to show.
  if (store.empty()) return Seen{};
  Time now = Clock::system().now();
  std::string to = timefmt::utc(now + std::chrono::hours(24)).substr(0, 10);
  std::string from = timefmt::utc(now - std::chrono::hours(190 * 24)).substr(0, 10);
  for (int page = 0; page < maxPages; ++page) {
    http::Request req;
    req.url = fmt::format("{}/vendor/{}/reviews/v2/?create_from={}&create_to={}&page_size={}&page={}", origin_, store,
                          from, to, pageSize, page);
    req.headers = {{"Accept", "application/json"}, {"Authorization", authorization_}};
    auto got = exchange(ctx, limit_, std::move(req));
    if (!got || !ok(got->status)) return fail("review list " + std::to_string(got ? got->status : 0));
    auto v = json::parse(got->body);
    if (!v || !v->is_object()) return fail("review list unreadable");
    const json::Value* rows = json::find(*v, "reviews");
    if (!rows || !rows->is_array()) rows = json::find(*v, "results");
    if (!rows || !rows->is_array()) return fail("review list unreadable");
    for (const auto& r : *rows) {
      if (!r.is_object() || idText(json::find(r, "id")) != reviewId) continue;
      Seen s;
      s.found = true;
      const json::Value* reply = json::find(r, "reply");
      if (reply && reply->is_object()) s.reply = json::text(json::find(*reply, "comment")).value_or("");
      const json::Value* has = json::find(r, "has_reply");
      s.replied = (has && has->is_boolean() && has->get<bool>()) || (reply && reply->is_object());
      return s;
    }
    if (rows->size() < static_cast<std::size_t>(pageSize)) break;
  }
  return Seen{};
}

Answer YogiyoReplies::refusal(int status, std::string_view body) {
  std::string detail;
  if (auto v = json::parse(body); v && v->is_object()) {
    detail = json::text(json::find(*v, "detail")).value_or("");
    if (detail.empty()) detail = json::text(json::find(*v, "message")).value_or("");
  }
  if (status == 401) return {Said::login, "", "credentials"};
  if (detail.find("작성할 수 없") != std::string::npos || detail.find("금지") != std::string::npos)
    return {Said::banned, quotedWord(detail), ""};
  if (detail.find("이미") != std::string::npos) return {Said::already, "", ""};
  if (detail.find("기간") != std::string::npos) return {Said::deadline, "", ""};
  if (detail.find("1000") != std::string::npos || detail.find("길이") != std::string::npos) return {Said::tooLong, "", ""};
  if (status == 404) return {Said::noCard, "", ""};
  return {Said::failed, "", "reply " + std::to_string(status)};
}

Answer YogiyoReplies::press(const Context& ctx, std::string_view shopId, std::string_view reviewId,
                            std::string_view text) {
  const std::string store = vendorOf(shopId);
  if (store.empty() || reviewId.find_first_not_of("0123456789") != std::string_view::npos)
    return {Said::noCard, "", ""};
  json::Value body = json::Value::object();
  body["comment"] = std::string(text);
  http::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/vendor/{}/reviews/{}/reply/", origin_, store, reviewId);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", authorization_}};
  req.body = json::compact(body);
  auto got = exchange(ctx, limit_, std::move(req));
  if (!got) return {Said::failed, "", "reply unreachable"};
  if (ok(got->status)) return {Said::posted, "", ""};
  return refusal(got->status, got->body);
}

}  // namespace pelora::posting
