// The owner sites' reply calls, made by their review screens when the owner presses "등록":
//   Baemin       POST self-api /v1/review/shops/{shopNo}/reviews/comments  {contents, reviewId, shopNo}
//   Coupang Eats POST store /api/v1/merchant/reviews/reply                 {storeId, orderReviewId, comment}
// Like the real ones they refuse calls the page did not sign (a header the page computes from the
// body), answer "already replied" and "reply period over", refuse banned words with the message
// the page shows in its pop-up, and keep every reply they take (OwnerSites::posted), which the
// review screens show from then on. Switches, each a comma-separated list of review numbers:
//   <platform>.repliedElsewhere  answered meanwhile by someone else (the page does not show it)
//   <platform>.deadline          the reply period is over
// and <platform>.replyDelayMs, which holds the answer back after the reply is kept.
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/sites/owner_sites.h"
#include "support/sites/several_shops.h"

namespace pelora::testing {
namespace {

bool listed(const OwnerSites& s, std::string_view key, std::string_view id) {
  for (const auto& part : text::split(s.get(key), ','))
    if (text::trim(part) == id) return true;
  return false;
}

// Where a reply goes on a several-shop login (several_shops.h): the shop must be one the login
// holds and the review one of the shop's. On a one-shop login every review passes, for no shop.
struct ShopCheck {
  std::string refusal;    // "" when the reply may go on
  std::string shop;       // the shop it goes to ("" on a one-shop login)
  bool answered = false;  // the site shows a reply on the review already
};
ShopCheck checkShop(SiteCall& c, std::string_view platform, const std::string& shopId, std::string_view id) {
  std::string account = c.sites.sessionAccount(platform, OwnerSites::cookie(c.req, sessionCookie(platform)));
  if (!several::holdsSeveral(account)) return {};
  auto held = several::held(c.sites, platform, account);
  const auto* shop = several::heldShop(held, shopId);
  if (!shop) return {"권한이 없는 가게입니다.", "", false};
  for (const auto& r : several::reviews(c.sites, platform, account, *shop))
    if (r.id == id) return {"", shopId, r.answered};
  return {"리뷰를 찾을 수 없습니다.", "", false};
}

// Keeps the reply, then holds the answer back as long as the platform's switch says.
void keepReply(SiteCall& c, std::string_view platform, std::string id, std::string text, std::string shop = "") {
  c.sites.keepReply(platform, std::move(id), std::move(text), std::move(shop));
  if (int hold = std::atoi(c.sites.get(std::string(platform) + ".replyDelayMs").c_str()); hold > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
}

// The first of the words that the text holds, or "".
std::string bannedIn(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return std::string(w);
  return "";
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void allowSelf(SiteCall& c) {
  std::string origin = c.sites.origin(sitehost::baeminSelf);
  c.res.set_header("Access-Control-Allow-Origin", origin);
  c.res.set_header("Access-Control-Allow-Credentials", "true");
  c.res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept, X-Self-Signature");
  c.res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  c.res.set_header("Vary", "Origin");
}

void addReplies(OwnerSites& s) {
  constexpr auto baeminPath = R"(/v1/review/shops/(\d+)/reviews/comments)";
  s.page("OPTIONS", sitehost::baeminSelfApi, baeminPath, [](SiteCall& c) {
    allowSelf(c);
    c.res.status = 204;
  });
  s.page("POST", sitehost::baeminSelfApi, baeminPath, [](SiteCall& c) {
    allowSelf(c);
    auto answer = [&](int status, std::string_view code, std::string_view message) {
      sendJson(c, nlohmann::json{{"code", code}, {"message", message}}.dump(), status);
    };
    if (!signedIn(c, "baemin")) return answer(401, "UNAUTHORIZED", "로그인이 필요합니다.");
    if (c.req.get_header_value("X-Self-Signature") != pageSignature(c.req.body))
      return answer(403, "FORBIDDEN", "허용되지 않은 요청입니다.");
    auto body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_object() || !body["contents"].is_string() || !body["reviewId"].is_string())
      return answer(400, "BAD_REQUEST", "잘못된 요청입니다.");
    std::string id = body["reviewId"], contents = body["contents"];
    auto to = checkShop(c, "baemin", c.match[1].str(), id);
    if (!to.refusal.empty()) return answer(400, "NOT_FOUND", to.refusal);
    if (to.answered || !c.sites.reply("baemin", id).empty() || listed(c.sites, "baemin.repliedElsewhere", id))
      return answer(409, "ALREADY_EXIST", "이미 사장님 댓글이 등록된 리뷰입니다.");
    if (listed(c.sites, "baemin.deadline", id)) return answer(400, "EXPIRED", "댓글 작성 기간이 지난 리뷰입니다.");
    if (auto w = bannedIn(contents, {"요기요", "쿠팡이츠"}); !w.empty())
      return answer(400, "BANNED_WORD", "'" + w + "' 키워드는 입력하실 수 없습니다. 다른 문구로 변경해 주세요.");
    keepReply(c, "baemin", id, contents, to.shop);
    sendJson(c, nlohmann::json{{"code", "SUCCESS"}, {"data", {{"commentId", c.sites.posted().size()}}}}.dump());
  });

  // Answers come with HTTP 200 and a code, as the real API's do.
  s.page("POST", sitehost::coupangStore, "/api/v1/merchant/reviews/reply", [](SiteCall& c) {
    auto answer = [&](std::string_view code, std::string_view message, int status = 200) {
      sendJson(c, nlohmann::json{{"code", code}, {"message", message}}.dump(), status);
    };
    if (!signedIn(c, "coupangeats")) return answer("UNAUTHORIZED", "로그인이 필요합니다.", 401);
    if (c.req.get_header_value("X-Eats-Signature") != pageSignature(c.req.body))
      return answer("BLOCKED", "비정상적인 접근입니다.", 403);
    auto body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_object() || !body["orderReviewId"].is_string() || !body["comment"].is_string())
      return answer("40000", "잘못된 요청입니다.");
    std::string id = body["orderReviewId"], comment = body["comment"];
    std::string store = body["storeId"].is_number() ? std::to_string(body["storeId"].get<long long>())
                        : body["storeId"].is_string() ? body["storeId"].get<std::string>() : "";
    auto to = checkShop(c, "coupangeats", store, id);
    if (!to.refusal.empty()) return answer("40400", to.refusal);
    if (to.answered || !c.sites.reply("coupangeats", id).empty() || listed(c.sites, "coupangeats.repliedElsewhere", id))
      return answer("50001", "이미 등록된 사장님 댓글이 있습니다.");
    if (listed(c.sites, "coupangeats.deadline", id)) return answer("20051", "댓글 작성 기간이 지났습니다.");
    if (codePoints(comment) > 300) return answer("40001", "댓글은 300자까지 입력할 수 있습니다.");
    if (auto w = bannedIn(comment, {"배민", "요기요"}); !w.empty())
      return answer("40002", "댓글에 다음 단어를 포함할 수 없습니다 : '" + w + "'");
    keepReply(c, "coupangeats", id, comment, to.shop);
    sendJson(c, nlohmann::json{{"code", "SUCCESS"}, {"data", {{"orderReviewReplyId", 9000 + c.sites.posted().size()}}}}
                    .dump());
  });
}
const SitePages replies(addReplies);

}  // namespace
}  // namespace pelora::testing
