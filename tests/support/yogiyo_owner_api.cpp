#include "support/yogiyo_owner_api.h"

#include <stdexcept>

#include <httplib.h>

#include "core/json.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace pelora::testing {
namespace {

struct Row {
  json::Value value;
  std::string day;
  bool answered;
};

// The shop's reviews, newest first: 57 waiting for an answer, 3 answered in between.
std::vector<Row> shopReviews() {
  static const char* comments[] = {"맛있어요~", "최고예요~~ 또 시킬게요", "ㅎㅎ", "좋아요", "배달이 늦었어요 😢",
                                   "2026년 3월에 먹은 것보다 맛있네요", "양이 적어요", "국물이 식어서 왔어요",
                                   "사장님 친절하세요 👍", "다음엔 덜 맵게 해주세요"};
  static const char* menus[] = {"김치찌개/1", "제육볶음/1, 공기밥/2", "된장찌개/1", "불고기 덮밥/1"};
  std::vector<Row> rows;
  Time now = Clock::system().now();
  int answered = 0;
  for (int i = 0; i < YogiyoOwnerApi::unanswered + 3; ++i) {
    bool isAnswered = i == 5 || i == 20 || i == 41;
    // Integer division sets the age in days: row 0 is 0 days old, row 59 is 59 * 170 / 60 = 167
    // days plus 59 * 37 minutes (about 36 hours), so still under 170.
    Time created = now - std::chrono::hours(24 * (i * 170 / 60)) - std::chrono::minutes(37 * i);
    std::string stamp = timefmt::utc(created);
    json::Value v = json::Value::object();
    v["id"] = 880000 + i;
    v["rating"] = i % 5 + 1;
    v["comment"] = comments[i % 10];
    v["nickname"] = "요기" + std::to_string(i) + "**";
    v["created_at"] = stamp.substr(0, 10) + " " + stamp.substr(11, 8);
    v["menu_summary"] = menus[i % 4];
    v["has_reply"] = isAnswered;
    v["can_reply"] = !isAnswered;
    v["reply"] = isAnswered ? json::Value{{"id", 1000 + answered}, {"comment", "감사합니다"}} : json::Value(nullptr);
    if (isAnswered) ++answered;
    rows.push_back({std::move(v), stamp.substr(0, 10), isAnswered});
  }
  return rows;
}

// Falls back when the parameter is missing, is no number or does not fit an int, since stoi throws
// for the last two. Trailing text passes: "12x" gives 12.
int intParam(const httplib::Request& in, const char* name, int fallback) {
  if (!in.has_param(name)) return fallback;
  try {
    return std::stoi(in.get_param_value(name));
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

// Names match without regard to case, as HTTP wants. A missing header gives the same "" as an
// empty one.
std::string ApiRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

YogiyoOwnerApi::YogiyoOwnerApi() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  auto handle = [this](const httplib::Request& in, httplib::Response& out) { serve(in, out); };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  // Binding comes before the thread starts, so port_ is set before a handler can read it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("yogiyo owner api: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

YogiyoOwnerApi::~YogiyoOwnerApi() {
  // Set before stop so that a stalled review page gives up within about 5 ms; otherwise the join
  // would wait out the rest of the stall.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string YogiyoOwnerApi::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void YogiyoOwnerApi::set(Behaviour b) {
  std::lock_guard lock(mu_);
  behaviour_ = std::move(b);
}

std::vector<ApiRequest> YogiyoOwnerApi::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void YogiyoOwnerApi::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

std::string YogiyoOwnerApi::reviewsPage(int page, int size, bool noReplyOnly, const std::string& from,
                                        const std::string& to) const {
  // Days compare as text, which works because YYYY-MM-DD sorts by date, and both ends count. An
  // empty from admits every day, but an empty to admits none, as any day sorts after "".
  json::Value picked = json::Value::array();
  for (auto& r : shopReviews())
    if ((!noReplyOnly || !r.answered) && r.day >= from && r.day <= to) picked.push_back(std::move(r.value));
  json::Value rows = json::Value::array();
  for (int i = page * size; i < static_cast<int>(picked.size()) && i < (page + 1) * size; ++i)
    rows.push_back(picked[static_cast<std::size_t>(i)]);
  json::Value body = json::Value::object();
  // The total before paging, so the same on each page: 57 for the unanswered rows, though page 1
  // holds just rows 50 to 56.
  body["count"] = picked.size();
  body["reviews"] = std::move(rows);
  return json::compact(body);
}

void YogiyoOwnerApi::serve(const httplib::Request& in, httplib::Response& out) {
  ApiRequest req{in.method, in.path, "", {}, in.body};
  if (auto q = in.target.find('?'); q != std::string::npos) req.query = in.target.substr(q + 1);
  for (const auto& [k, v] : in.headers) req.headers.emplace(k, v);
  Behaviour b;
  {
    // The lock covers the record and the copy, not the answer, so a set made meanwhile applies
    // from the next request on.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    b = behaviour_;
  }
  // The lambda shares its name with the json namespace; json::parse below still works because a
  // name before :: is looked up among namespaces and types.
  auto json = [&](int status, std::string body) {
    out.status = status;
    out.set_content(std::move(body), "application/json");
  };
  auto redirect = [&](std::string to) {
    // 307 makes the client repeat the method and body, so a redirected login stays a POST with its
    // credentials.
    out.status = 307;
    out.set_header("Location", std::move(to));
  };
  bool authorised = req.header("Authorization") == "Bearer " + token();

  if (req.path.find("/reply/") != std::string::npos) return json(403, R"({"detail":"replies are not for readers"})");

  // Login, possibly behind a few hops: /login/ → /login/1/ → /login/2/ …
  if (req.method == "POST" && req.path.starts_with("/login/")) {
    // "/login/2/" without its first 7 characters gives 2. With loginRedirects = 2, hops 0 and 1
    // redirect and /login/2/ answers.
    int hop = req.path == "/login/" ? 0 : std::atoi(req.path.substr(7).c_str());
    if (b.loginRedirectsToReply) return redirect("/vendor/" + std::string(storeId) + "/reviews/1/reply/");
    if (hop < b.loginRedirects) return redirect(origin() + "/login/" + std::to_string(hop + 1) + "/");
    auto sent = json::parse(in.body);
    bool right = sent && sent->is_object() && sent->value("username", "") == username &&
                 sent->value("password", "") == password;
    // A set status wins over a set body, and either one skips the credential check.
    if (b.loginStatus) return json(b.loginStatus, b.loginBody.empty() ? R"({"detail":"no"})" : b.loginBody);
    if (!b.loginBody.empty()) return json(200, b.loginBody);
    if (!right) return json(401, R"({"detail":"아이디 또는 비밀번호가 올바르지 않습니다."})");
    return json(200, R"({"access_token":")" + token() + R"(","token_type":"bearer","expires_in":3600})");
  }

  if (req.method == "GET" && req.path == "/vendor/") {
    // The redirected request names localhost as its Host, so it fails this test and cannot loop.
    if (b.redirectAcrossHosts && in.get_header_value("Host").starts_with("127.0.0.1"))
      return redirect("http://localhost:" + std::to_string(port_) + "/vendor/?is_contracted=1");
    if (!authorised) return json(401, R"({"detail":"Authentication credentials were not provided."})");
    if (!b.vendorsBody.empty()) return json(200, b.vendorsBody);
    return json(200, R"([{"id":)" + std::string(storeId) + R"(,"name":"한식당 본점","is_contracted":true}])");
  }

  std::string prefix = "/vendor/" + std::string(storeId) + "/reviews/v2/";
  if (req.method == "GET" && req.path == prefix) {
    if (!authorised) return json(401, R"({"detail":"Authentication credentials were not provided."})");
    if (b.reviewStatus) return json(b.reviewStatus, R"({"detail":"error"})");
    int page = intParam(in, "page", 0);
    if (page == 0 && b.pageZeroBytes > 0) {
      std::string head = R"({"reviews":[],"padding":")";
      // The frame takes 25 bytes before the padding and 2 after it: 100 bytes wanted means 73 of
      // fill. Up to 27, the fill is 0, which keeps the unsigned subtraction from wrapping.
      std::size_t fill = b.pageZeroBytes > head.size() + 2 ? b.pageZeroBytes - head.size() - 2 : 0;
      return json(200, head + std::string(fill, 'x') + "\"}");
    }
    if (page == 0 && !b.pageZeroBody.empty()) return json(200, b.pageZeroBody);
    // "9999" sorts after the rows' days, so all 60 qualify and each page number gets the same
    // first 50.
    if (b.endless) return json(200, reviewsPage(0, 50, false, "", "9999"));
    std::string body = reviewsPage(page, intParam(in, "page_size", 50), in.get_param_value("no_reply_only") == "true",
                                   in.get_param_value("create_from"), in.get_param_value("create_to"));
    if (b.stall.count() <= 0) return json(200, std::move(body));
    out.status = 200;
    // The provider runs after serve has returned, so it owns a copy of the body. The full length
    // is announced, half is sent, and returning false after the wait drops the connection with the
    // body incomplete.
    out.set_content_provider(body.size(), "application/json",
                             [this, body, hold = b.stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !sink.write(body.data(), body.size() / 2)) return false;
                               auto until = std::chrono::steady_clock::now() + hold;
                               while (!stopping_ && std::chrono::steady_clock::now() < until)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return false;
                             });
    return;
  }
  json(404, R"({"detail":"Not found."})");
}

}  // namespace pelora::testing
