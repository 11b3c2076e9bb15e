// The calls that the review screens of the several-shop logins make from inside the page
// (several_shops.h). Like the real ones they answer only the signed-in owner's own page:
//   Baemin self-service API (each GET signed by the page: X-Self-Signature over path and query)
//     GET /v1/session/profile                   → {code, data: {shopOwnerNumber, name}}
//     GET /v4/store/shops/search?shopOwnerNo=…&lastOffsetId=…&pageSize=N
//                                               → {contents: [{shopNo, name, serviceType, status,
//                                                  categoryName}], hasNext, nextOffsetId}; at most
//                                                  two shops a page, whatever pageSize asks
//     GET /v1/review/shops/{shopNo}/reviews     → {code, data: {shopNo, reviews: […]}} (several-shop
//                                                  logins only); the failing shop answers 500
//   Coupang Eats store site
//     GET /api/v1/merchant/web/stores           → {code: "SUCCESS", data: [{id, name, bizNo, categories}]}
//     GET /api/v1/merchant/reviews/search?storeId=…&dateFrom=…&dateTo=…&pageNumber=1&pageSize=5
//                                               → {code, data: {storeId, total, pageNumber, content: […]}}
//                                                  (several-shop logins only)
// A one-shop login's profile and shop list name its one shop (Baemin's "baemin.shop", Coupang
// Eats' store 771234), so that a script may list the shops of every login the same way.
#include <httplib.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/sites/owner_sites.h"
#include "support/sites/several_shops.h"

namespace pelora::testing {
namespace {

std::string accountOf(const SiteCall& c, std::string_view platform) {
  return c.sites.sessionAccount(platform, OwnerSites::cookie(c.req, sessionCookie(platform)));
}

void answer(SiteCall& c, int status, std::string_view code, std::string_view message) {
  sendJson(c, nlohmann::json{{"code", code}, {"message", message}}.dump(), status);
}

// ---- Baemin ----------------------------------------------------------------------------------

void allowSelfPage(SiteCall& c) {
  c.res.set_header("Access-Control-Allow-Origin", c.sites.origin(sitehost::baeminSelf));
  c.res.set_header("Access-Control-Allow-Credentials", "true");
  c.res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept, X-Self-Signature");
  c.res.set_header("Access-Control-Allow-Methods", "GET, OPTIONS");
  c.res.set_header("Vary", "Origin");
}

// The signed-in owner of a signed call, or "" after answering the refusal.
std::string baeminCaller(SiteCall& c) {
  allowSelfPage(c);
  std::string account = accountOf(c, "baemin");
  if (account.empty()) {
    answer(c, 401, "UNAUTHORIZED", "로그인이 필요합니다.");
    return "";
  }
  std::string target = c.req.path;
  if (auto q = c.req.target.find('?'); q != std::string::npos) target += c.req.target.substr(q);
  if (c.req.get_header_value("X-Self-Signature") != pageSignature(target)) {
    answer(c, 403, "FORBIDDEN", "허용되지 않은 요청입니다.");
    return "";
  }
  return account;
}

std::string ownerNumber(std::string_view account) {
  return several::holdsSeveral(account) ? "202503140077" : "201911020031";
}

// The shops of a login in the search's form.
std::vector<nlohmann::json> baeminShops(const SiteCall& c, const std::string& account) {
  std::vector<nlohmann::json> out;
  if (several::holdsSeveral(account)) {
    for (const auto& s : several::held(c.sites, "baemin", account))
      out.push_back({{"shopNo", std::stoll(s.id)},
                     {"name", s.name},
                     {"serviceType", s.id == "14601288" ? "TAKEOUT" : "FOOD_DELIVERY"},
                     {"status", "OPEN"},
                     {"categoryName", s.category}});
    return out;
  }
  std::string shop = several::accountValue(c.sites, account, "baemin.shop");
  if (shop.empty()) shop = "100";
  static const std::map<std::string, std::string> names = {
      {"100", "페로라치킨 본점"}, {"200", "페로라치킨 2호점"}, {"300", "페로라치킨 3호점"}, {"400", "페로라치킨 4호점"}};
  auto name = names.find(shop);
  out.push_back({{"shopNo", std::atoll(shop.c_str())},
                 {"name", name == names.end() ? "페로라치킨" : name->second},
                 {"serviceType", "FOOD_DELIVERY"},
                 {"status", "OPEN"},
                 {"categoryName", "치킨"}});
  return out;
}

nlohmann::json baeminReview(const several::Review& r) {
  static const char* badges[] = {"알뜰배달", "한집배달", "가게배달"};
  std::string day = several::dayBack(r.daysBack);
  auto number = [](std::string_view digits) { return std::to_string(std::atoi(std::string(digits).c_str())); };
  nlohmann::json v = {{"id", r.id},
                      {"nickname", r.nickname},
                      {"date", day.substr(0, 4) + "년 " + number(day.substr(5, 2)) + "월 " + number(day.substr(8, 2)) + "일"},
                      {"rating", r.rating},
                      {"orders", r.orders},
                      {"text", r.lines},
                      {"menus", r.menus},
                      {"badge", badges[r.orders % 3]},
                      {"partnerOnly", false},
                      {"answered", r.answered}};
  if (r.answered) v["reply"] = r.reply;
  return v;
}

void addBaemin(OwnerSites& s) {
  for (auto path : {"/v1/session/profile", "/v4/store/shops/search", R"(/v1/review/shops/\d+/reviews)"})
    s.page("OPTIONS", sitehost::baeminSelfApi, path, [](SiteCall& c) {
      allowSelfPage(c);
      c.res.status = 204;
    });
  s.page("GET", sitehost::baeminSelfApi, "/v1/session/profile", [](SiteCall& c) {
    std::string account = baeminCaller(c);
    if (account.empty()) return;
    sendJson(c, nlohmann::json{{"code", "SUCCESS"},
                               {"data", {{"shopOwnerNumber", ownerNumber(account)}, {"memberId", account}, {"name", "김사장"}}}}
                    .dump());
  });
  s.page("GET", sitehost::baeminSelfApi, "/v4/store/shops/search", [](SiteCall& c) {
    std::string account = baeminCaller(c);
    if (account.empty()) return;
    if (c.req.get_param_value("shopOwnerNo") != ownerNumber(account))
      return answer(c, 403, "FORBIDDEN", "조회 권한이 없습니다.");
    auto all = baeminShops(c, account);
    std::string after = c.req.get_param_value("lastOffsetId");
    std::size_t from = 0;
    if (!after.empty())
      while (from < all.size() && std::to_string(all[from]["shopNo"].get<long long>()) != after) ++from;
    if (!after.empty()) ++from;
    int asked = std::atoi(c.req.get_param_value("pageSize").c_str());
    std::size_t size = static_cast<std::size_t>(asked > 0 ? std::min(asked, 2) : 2);
    nlohmann::json contents = nlohmann::json::array();
    for (std::size_t i = from; i < all.size() && i < from + size; ++i) contents.push_back(all[i]);
    bool more = from + size < all.size();
    sendJson(c, nlohmann::json{{"contents", contents},
                               {"hasNext", more},
                               {"nextOffsetId", more ? std::to_string(contents.back()["shopNo"].get<long long>()) : ""}}
                    .dump());
  });
  s.page("GET", sitehost::baeminSelfApi, R"(/v1/review/shops/(\d+)/reviews)", [](SiteCall& c) {
    std::string account = baeminCaller(c);
    if (account.empty()) return;
    if (!several::holdsSeveral(account)) return answer(c, 404, "NOT_FOUND", "찾을 수 없습니다.");
    auto held = several::held(c.sites, "baemin", account);
    const auto* shop = several::heldShop(held, c.match[1].str());
    if (!shop) return answer(c, 403, "FORBIDDEN", "가게 권한이 없습니다.");
    if (several::failing(c.sites, "baemin", account, shop->id))
      return answer(c, 500, "INTERNAL_SERVER_ERROR", "일시적인 오류가 발생했습니다.");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : several::reviews(c.sites, "baemin", account, *shop)) list.push_back(baeminReview(r));
    sendJson(c, nlohmann::json{{"code", "SUCCESS"}, {"data", {{"shopNo", std::stoll(shop->id)}, {"reviews", list}}}}.dump());
  });
}

// ---- Coupang Eats ----------------------------------------------------------------------------

void addCoupangEats(OwnerSites& s) {
  s.page("GET", sitehost::coupangStore, "/api/v1/merchant/web/stores", [](SiteCall& c) {
    std::string account = accountOf(c, "coupangeats");
    if (account.empty()) return answer(c, 401, "UNAUTHORIZED", "로그인이 필요합니다.");
    nlohmann::json data = nlohmann::json::array();
    if (several::holdsSeveral(account)) {
      for (const auto& st : several::held(c.sites, "coupangeats", account))
        data.push_back({{"id", std::stoll(st.id)}, {"name", st.name}, {"bizNo", "2208745512"}, {"categories", {st.category}}});
    } else {
      data.push_back({{"id", 771234}, {"name", "행복치킨 역삼점"}, {"bizNo", "1058712345"}, {"categories", {"치킨"}}});
    }
    sendJson(c, nlohmann::json{{"code", "SUCCESS"}, {"data", data}}.dump());
  });
  s.page("GET", sitehost::coupangStore, "/api/v1/merchant/reviews/search", [](SiteCall& c) {
    std::string account = accountOf(c, "coupangeats");
    if (account.empty()) return answer(c, 401, "UNAUTHORIZED", "로그인이 필요합니다.");
    if (!several::holdsSeveral(account)) return answer(c, 404, "40400", "찾을 수 없습니다.");
    auto held = several::held(c.sites, "coupangeats", account);
    const auto* store = several::heldShop(held, c.req.get_param_value("storeId"));
    if (!store) return answer(c, 403, "40300", "권한이 없는 매장입니다.");
    if (several::failing(c.sites, "coupangeats", account, store->id))
      return answer(c, 500, "INTERNAL_ERROR", "일시적인 오류가 발생했습니다.");
    std::string from = c.req.get_param_value("dateFrom"), to = c.req.get_param_value("dateTo");
    std::vector<nlohmann::json> rows;
    for (const auto& r : several::reviews(c.sites, "coupangeats", account, *store)) {
      std::string day = several::dayBack(r.daysBack);
      if ((!from.empty() && day < from) || (!to.empty() && day > to)) continue;
      nlohmann::json row = {{"orderReviewId", r.id},
                            {"storeId", std::stoll(store->id)},
                            {"customerName", r.nickname.substr(0, 3) + "**"},
                            {"orderCount", r.orders},
                            {"rating", r.rating},
                            {"createdAt", day},
                            {"orderedAt", several::dayBack(r.daysBack + 1)},
                            {"lines", r.lines},
                            {"menu", r.menus},
                            {"receive", r.orders % 3 == 0 ? "포장" : "배달"},
                            {"answered", r.answered}};
      if (r.answered) row["reply"] = r.reply;
      rows.push_back(std::move(row));
    }
    int number = std::max(1, std::atoi(c.req.get_param_value("pageNumber").c_str()));
    int size = std::atoi(c.req.get_param_value("pageSize").c_str());
    if (size <= 0 || size > 50) size = 5;
    nlohmann::json content = nlohmann::json::array();
    for (std::size_t i = static_cast<std::size_t>((number - 1) * size); i < rows.size() && i < static_cast<std::size_t>(number * size); ++i)
      content.push_back(rows[i]);
    sendJson(c, nlohmann::json{{"code", "SUCCESS"},
                               {"data",
                                {{"storeId", std::stoll(store->id)},
                                 {"total", rows.size()},
                                 {"pageNumber", number},
                                 {"content", content}}}}
                    .dump());
  });
}

void addPages(OwnerSites& s) {
  addBaemin(s);
  addCoupangEats(s);
}
const SitePages pages(addPages);

}  // namespace
}  // namespace pelora::testing
