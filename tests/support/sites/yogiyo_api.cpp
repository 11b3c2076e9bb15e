// The Yogiyo owner API (see yogiyo_api.h).
#include "support/sites/yogiyo_api.h"

#include <algorithm>
#include <regex>
#include <thread>

#include <fmt/core.h>

#include <httplib.h>

#include "core/json.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "support/sites/owner_sites.h"
#include "support/sites/several_shops.h"

namespace pelora::testing {
namespace {

constexpr std::string_view platform = "yogiyo";
// setYogiyoApi stores the whole behaviour as one JSON text under this switch and behaviourOf reads
// it back, so both must use the same key.
constexpr std::string_view switchKey = "yogiyoApi";

struct Row {
  json::Value value;
  // The first ten characters of the row's UTC stamp; reviewsPage filters by comparing them as
  // text.
  std::string day;
  bool answered;
};

// The shop's reviews, newest first: 57 waiting for an answer, 3 answered in between.
// A reply posted through the API or the site, kept under this switch per review ("" : none).
std::string replyKey(std::string_view id) { return "yogiyo.reply:" + std::string(id); }

std::vector<Row> shopReviews(const OwnerSites* sites = nullptr) {
  static const char* comments[] = {"맛있어요~", "최고예요~~ 또 시킬게요", "ㅎㅎ", "좋아요", "배달이 늦었어요 😢",
                                   "2026년 3월에 먹은 것보다 맛있네요", "양이 적어요", "국물이 식어서 왔어요",
                                   "사장님 친절하세요 👍", "다음엔 덜 맵게 해주세요"};
  static const char* menus[] = {"김치찌개/1", "제육볶음/1, 공기밥/2", "된장찌개/1", "불고기 덮밥/1"};
  std::vector<Row> rows;
  Time now = Clock::system().now();
  for (int i = 0; i < yogiyoUnanswered + 3; ++i) {
    bool answered = i == 5 || i == 20 || i == 41;
    std::string posted = sites ? sites->get(replyKey(std::to_string(880000 + i))) : "";
    if (!posted.empty()) answered = true;
    std::string stamp = timefmt::utc(now - std::chrono::hours(24 * (i * 170 / 60)) - std::chrono::minutes(37 * i));
    json::Value v = json::Value::object();
    v["id"] = 880000 + i;
    v["rating"] = i % 5 + 1;
    v["comment"] = comments[i % 10];
    v["nickname"] = "요기" + std::to_string(i) + "**";
    v["created_at"] = stamp.substr(0, 10) + " " + stamp.substr(11, 8);
    v["menu_summary"] = menus[i % 4];
    v["has_reply"] = answered;
    v["can_reply"] = !answered;
    v["reply"] = answered ? json::Value{{"id", 1000 + i}, {"comment", posted.empty() ? "감사합니다" : posted}}
                          : json::Value(nullptr);
    rows.push_back({std::move(v), stamp.substr(0, 10), answered});
  }
  return rows;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

// A several-shop login's vendor, its reviews written the way the API writes them.
std::vector<Row> vendorReviews(const OwnerSites& sites, std::string_view account, const several::Shop& vendor) {
  std::vector<Row> rows;
  for (const auto& r : several::reviews(sites, platform, account, vendor)) {
    std::string day = several::dayBack(r.daysBack);
    int minute = 1439 - r.minutes;
    json::Value v = json::Value::object();
    v["id"] = std::stoll(r.id);
    v["rating"] = r.rating;
    v["comment"] = joined(r.lines, "\n");
    v["nickname"] = r.nickname;
    v["created_at"] = day + fmt::format(" {:02}:{:02}:00", minute / 60, minute % 60);
    v["menu_summary"] = joined(r.menus, ", ");
    v["has_reply"] = r.answered;
    v["can_reply"] = !r.answered;
    v["reply"] = r.answered ? json::Value{{"id", 2000000 + std::stoll(r.id) % 1000000}, {"comment", r.reply}}
                            : json::Value(nullptr);
    rows.push_back({std::move(v), day, r.answered});
  }
  return rows;
}

std::string reviewsPage(std::vector<Row> rows, int page, int size, bool noReplyOnly, const std::string& from,
                        const std::string& to) {
  json::Value picked = json::Value::array();
  for (auto& r : rows)
    if ((!noReplyOnly || !r.answered) && r.day >= from && r.day <= to) picked.push_back(std::move(r.value));
  json::Value out = json::Value::array();
  for (int i = page * size; i >= 0 && i < static_cast<int>(picked.size()) && i < (page + 1) * size; ++i)
    out.push_back(picked[static_cast<std::size_t>(i)]);
  json::Value body = json::Value::object();
  body["total_count"] = picked.size();
  body["reviews"] = std::move(out);
  body["next"] = (page + 1) * size < static_cast<int>(picked.size()) ? json::Value(page + 1) : json::Value(nullptr);
  return json::compact(body);
}

// Text that is no number or doesn't fit an int gives the fallback; std::stoi ignores anything
// after leading digits, so "12x" reads as 12.
int intParam(const httplib::Request& in, const char* name, int fallback) {
  if (!in.has_param(name)) return fallback;
  try {
    return std::stoi(in.get_param_value(name));
  } catch (const std::exception&) {
    return fallback;
  }
}

YogiyoApiBehaviour behaviourOf(const OwnerSites& sites) {
  YogiyoApiBehaviour b;
  auto v = json::parse(sites.get(switchKey));
  if (!v || !v->is_object()) return b;
  b.loginStatus = v->value("loginStatus", 0);
  b.loginBody = v->value("loginBody", "");
  b.loginRedirects = v->value("loginRedirects", 0);
  b.loginRedirectsToReply = v->value("loginRedirectsToReply", false);
  b.redirectAcrossHosts = v->value("redirectAcrossHosts", false);
  b.vendorsBody = v->value("vendorsBody", "");
  b.reviewStatus = v->value("reviewStatus", 0);
  b.pageZeroBytes = v->value("pageZeroBytes", std::size_t{0});
  b.pageZeroBody = v->value("pageZeroBody", "");
  b.stall = std::chrono::milliseconds(v->value("stallMs", 0));
  b.endless = v->value("endless", false);
  b.repliesOpen = v->value("repliesOpen", true);
  b.directLoginStatus = v->value("directLoginStatus", 0);
  b.directReplyStatus = v->value("directReplyStatus", 0);
  b.pagesOnOwnHost = v->value("pagesOnOwnHost", false);
  return b;
}

// One reply post: the review must be the shop's, unanswered and within the reply period (the
// switch "yogiyo.deadline" lists review IDs past it), the comment at most 1000 characters
// without a banned word ("yogiyo.banned", comma-separated; "배민" and "쿠팡" by default).
// A switch "yogiyo.replyDelayMs" holds the answer back after the reply is kept.
void answerReply(SiteCall& c, const std::string& id, std::vector<Row> rows, std::string shop) {
  auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.value.at("id").dump() == id; });
  if (row == rows.end()) return sendJson(c, R"({"detail":"리뷰를 찾을 수 없습니다."})", 404);
  auto sent = json::parse(c.req.body);
  std::string comment = sent && sent->is_object() ? sent->value("comment", "") : "";
  auto say = [&](int status, std::string detail) {
    json::Value v = json::Value::object();
    v["detail"] = std::move(detail);
    sendJson(c, json::compact(v), status);
  };
  if (text::trim(comment).empty()) return say(400, "댓글을 입력해 주세요.");
  if (row->answered) return say(400, "이미 댓글이 등록된 리뷰입니다.");
  for (const auto& past : text::split(c.sites.get("yogiyo.deadline"), ','))
    if (text::trim(past) == id) return say(400, "댓글 작성 기간이 지난 리뷰입니다.");
  if (text::codePoints(comment) > 1000) return say(400, "댓글은 1000자까지 입력할 수 있습니다.");
  std::string banned = c.sites.get("yogiyo.banned");
  for (const auto& word : text::split(banned.empty() ? std::string("배민,쿠팡") : banned, ','))
    if (!text::trim(word).empty() && comment.find(text::trim(word)) != std::string::npos)
      return say(400, "요기요 운영 정책에 따라 이 단어는 작성할 수 없어요. \"" + text::trim(word) + "\"");
  c.sites.set(replyKey(id), comment);
  c.sites.keepReply(platform, id, comment, std::move(shop));
  if (int hold = std::atoi(c.sites.get("yogiyo.replyDelayMs").c_str()); hold > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  sendJson(c, R"({"id":)" + std::to_string(7000000 + std::stoi(id) % 1000000) + "}", 201);
}

void answer(SiteCall& c) {
  const auto& in = c.req;
  auto& out = c.res;
  YogiyoApiBehaviour b = behaviourOf(c.sites);
  std::string origin = in.get_header_value("Origin");
  if (!origin.empty() && b.pagesOnOwnHost && c.host != sitehost::yogiyoApi) {
    out.status = 403;
    return;
  }
  if (!origin.empty()) {  // the owner site's pages call with their cookies
    out.set_header("Access-Control-Allow-Origin", origin);
    out.set_header("Access-Control-Allow-Credentials", "true");
    out.set_header("Vary", "Origin");
  }
  if (in.method == "OPTIONS") {
    out.status = 204;
    out.set_header("Access-Control-Allow-Methods", "GET, POST");
    out.set_header("Access-Control-Allow-Headers", "Authorization, Accept, Content-Type");
    return;
  }
  auto redirect = [&](std::string to) {
    out.status = 307;
    out.set_header("Location", std::move(to));
  };
  std::string authorization = in.get_header_value("Authorization");
  std::string account =
      authorization.starts_with("Bearer ") ? c.sites.sessionAccount(platform, authorization.substr(7)) : "";
  bool authorised = !account.empty();
  // A login with several vendors (several_shops.h) has its own list, reviews and replies.
  const bool manyShops = several::holdsSeveral(account);
  auto vendors = manyShops ? several::held(c.sites, platform, account) : std::vector<several::Shop>{};
  static const std::regex vendorReviewsPath(R"(/vendor/(\d+)/reviews/v2/)");
  std::string self = "http://" + in.get_header_value("Host");

  // Replies: POST /vendor/1234/reviews/<id>/reply/ {"comment"} from a logged-in owner.
  static const std::regex replyPath(R"(/vendor/(\d+)/reviews/(\d+)/reply/)");
  std::smatch m;
  const bool direct = origin.empty();
  if (in.method == "POST" && std::regex_match(in.path, m, replyPath) && b.repliesOpen) {
    if (direct && b.directReplyStatus)
      return sendJson(c, R"({"detail":"비정상적인 접근이 감지되었습니다."})", b.directReplyStatus);
    if (!authorised) return sendJson(c, R"({"detail":"Authentication credentials were not provided."})", 401);
    if (manyShops) {
      const auto* vendor = several::heldShop(vendors, m[1].str());
      if (!vendor) return sendJson(c, R"({"detail":"You do not have permission to perform this action."})", 403);
      return answerReply(c, m[2].str(), vendorReviews(c.sites, account, *vendor), vendor->id);
    }
    if (m[1].str() != yogiyoStoreId) return sendJson(c, R"({"detail":"Not found."})", 404);
    answerReply(c, m[2].str(), shopReviews(&c.sites), "");
    return;
  }
  if (in.path.find("/reply/") != std::string::npos)
    return sendJson(c, R"({"detail":"replies are not for readers"})", 403);

  // The login, possibly behind a few hops: /login/ → /login/1/ → /login/2/ …
  if (in.method == "POST" && in.path.starts_with("/login/")) {
    int hop = in.path == "/login/" ? 0 : std::atoi(in.path.substr(7).c_str());
    if (b.loginRedirectsToReply) return redirect("/vendor/" + std::string(yogiyoStoreId) + "/reviews/1/reply/");
    if (hop < b.loginRedirects) return redirect(self + "/login/" + std::to_string(hop + 1) + "/");
    if (b.loginStatus) return sendJson(c, b.loginBody.empty() ? R"({"detail":"no"})" : b.loginBody, b.loginStatus);
    if (direct && b.directLoginStatus)
      return sendJson(c, R"({"detail":"로봇이 아닙니다 확인을 완료한 뒤 다시 시도해 주세요."})", b.directLoginStatus);
    if (!b.loginBody.empty()) return sendJson(c, b.loginBody);
    auto sent = json::parse(in.body);
    if (!sent || !sent->is_object()) return sendJson(c, R"({"detail":"잘못된 요청입니다."})", 400);
    std::string id = sent->value("username", ""), pw = sent->value("password", "");
    auto refuse = [&](int status, std::string_view detail) {
      json::Value v = json::Value::object();
      v["detail"] = detail;
      sendJson(c, json::compact(v), status);
    };
    switch (judgeLogin(c.sites, platform, id, pw)) {
      case LoginOutcome::captcha:
        return refuse(403, "로그인 시도가 너무 많습니다. 로봇이 아닙니다 확인을 완료한 뒤 다시 시도해 주세요.");
      case LoginOutcome::locked:
        return refuse(403, "로그인에 여러 번 실패하여 계정이 잠금 상태입니다. 고객센터로 문의해 주세요.");
      case LoginOutcome::wrong:
        return refuse(401, "아이디 또는 비밀번호가 틀렸습니다. 다시 확인해 주세요.");
      case LoginOutcome::silent:
        return sendJson(c, "{}", 500);
      case LoginOutcome::ok:
        break;
    }
    json::Value token = json::Value::object();
    token["access_token"] = c.sites.newSession(platform, id);
    token["token_type"] = "bearer";
    token["expires_in"] = 3600;
    return sendJson(c, json::compact(token));
  }

  if (in.method == "GET" && in.path == "/vendor/") {
    if (b.redirectAcrossHosts && c.host == "127.0.0.1")
      return redirect("http://localhost:" + std::to_string(c.sites.port()) + "/vendor/?is_contracted=1");
    if (!authorised) return sendJson(c, R"({"detail":"Authentication credentials were not provided."})", 401);
    if (!b.vendorsBody.empty()) return sendJson(c, b.vendorsBody);
    if (manyShops) {
      json::Value list = json::Value::array();
      for (const auto& v : vendors) {
        json::Value one = json::Value::object();
        one["id"] = std::stoll(v.id);
        one["name"] = v.name;
        one["is_contracted"] = true;
        one["category"] = v.category;
        list.push_back(std::move(one));
      }
      return sendJson(c, json::compact(list));
    }
    return sendJson(c, R"([{"id":)" + std::string(yogiyoStoreId) + R"(,"name":"한식당 본점","is_contracted":true}])");
  }

  const bool reviewList = in.method == "GET" && std::regex_match(in.path, m, vendorReviewsPath);
  if (reviewList && (manyShops || m[1].str() == yogiyoStoreId)) {
    if (!authorised) return sendJson(c, R"({"detail":"Authentication credentials were not provided."})", 401);
    std::vector<Row> rows;
    if (manyShops) {
      const auto* vendor = several::heldShop(vendors, m[1].str());
      if (!vendor) return sendJson(c, R"({"detail":"You do not have permission to perform this action."})", 403);
      if (several::failing(c.sites, platform, account, vendor->id))
        return sendJson(c, R"({"detail":"A server error occurred."})", 500);
      rows = vendorReviews(c.sites, account, *vendor);
    } else {
      rows = shopReviews(&c.sites);
    }
    if (b.reviewStatus) return sendJson(c, R"({"detail":"error"})", b.reviewStatus);
    int page = intParam(in, "page", 0);
    if (page == 0 && b.pageZeroBytes > 0) {
      std::string head = R"({"reviews":[],"padding":")";
      std::size_t fill = b.pageZeroBytes > head.size() + 2 ? b.pageZeroBytes - head.size() - 2 : 0;
      return sendJson(c, head + std::string(fill, 'x') + "\"}");
    }
    if (page == 0 && !b.pageZeroBody.empty()) return sendJson(c, b.pageZeroBody);
    if (b.endless) return sendJson(c, reviewsPage(std::move(rows), 0, 50, false, "", "9999"));
    std::string body = reviewsPage(std::move(rows), page, intParam(in, "page_size", 50), in.get_param_value("no_reply_only") == "true",
                                   in.get_param_value("create_from"), in.get_param_value("create_to"));
    if (b.stall.count() <= 0) return sendJson(c, std::move(body));
    out.status = 200;
    out.set_content_provider(body.size(), "application/json",
                             [body, hold = b.stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !sink.write(body.data(), body.size() / 2)) return false;
                               auto until = std::chrono::steady_clock::now() + hold;
                               while (sink.is_writable() && std::chrono::steady_clock::now() < until)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return false;
                             });
    return;
  }
  sendJson(c, R"({"detail":"Not found."})", 404);
}

void addYogiyoApi(OwnerSites& s) {
  // The loopback names serve clients that call the API without the host mapping. ".*" takes every
  // path, so pages registered later for these hosts and methods are never reached, except front
  // pages.
  for (std::string_view host : {sitehost::yogiyoApi, std::string_view("127.0.0.1"), std::string_view("localhost")})
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) s.page(method, host, ".*", answer);
}
const SitePages yogiyoApiPages(addYogiyoApi);

}  // namespace

void setYogiyoApi(OwnerSites& sites, const YogiyoApiBehaviour& b) {
  json::Value v = json::Value::object();
  v["loginStatus"] = b.loginStatus;
  v["loginBody"] = b.loginBody;
  v["loginRedirects"] = b.loginRedirects;
  v["loginRedirectsToReply"] = b.loginRedirectsToReply;
  v["redirectAcrossHosts"] = b.redirectAcrossHosts;
  v["vendorsBody"] = b.vendorsBody;
  v["reviewStatus"] = b.reviewStatus;
  v["pageZeroBytes"] = b.pageZeroBytes;
  v["pageZeroBody"] = b.pageZeroBody;
  v["stallMs"] = b.stall.count();
  v["endless"] = b.endless;
  v["repliesOpen"] = b.repliesOpen;
  v["directLoginStatus"] = b.directLoginStatus;
  v["directReplyStatus"] = b.directReplyStatus;
  v["pagesOnOwnHost"] = b.pagesOnOwnHost;
  sites.set(std::string(switchKey), json::compact(v));
}

}  // namespace pelora::testing
