// "/api/reviews" over real HTTP: the board of the last read with a scripted shop read that
// keeps its lists where the real one does, and the comments of the fake management server.
#include "browser/profiles.h"
#include "fixture.h"
#include "reading/review.h"

namespace pelora::control::testing {
namespace {

const std::string reviewsPath = "/api/reviews";

reading::review::Review kept(std::string platform, std::string id, int rating, std::string content) {
  reading::review::Review r;
  r.Platform = std::move(platform);
  r.PlatformReviewID = std::move(id);
  r.Rating = rating;
  r.Content = std::move(content);
  r.Author = "손님";
  r.CreatedAt = "2026-03-03";
  return r;
}

// One platform's board as the page reads it: result, its words, and "id:reply" per review.
struct Board {
  std::string platform;
  std::string result;
  std::string words;
  std::vector<std::string> reviews;

  bool operator==(const Board&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Board& b) {
    os << b.platform << " [" << b.result << "] " << b.words << " {";
    for (const auto& r : b.reviews) os << r << "; ";
    return os << "}";
  }
};

std::vector<Board> boards(const json::Value& body) {
  std::vector<Board> out;
  for (const auto& p : body.at("platforms")) {
    Board b{p.at("platform"), p.at("result"), p.at("resultText"), {}};
    for (const auto& r : p.at("reviews"))
      b.reviews.push_back(r.at("platformReviewId").get<std::string>() + ":" + r.at("reply").get<std::string>());
    out.push_back(std::move(b));
  }
  return out;
}

class ReviewsTest : public ControlTest {
protected:
  void SetUp() override {
    ControlTest::SetUp();
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
    ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
    ASSERT_TRUE(st->SavePlatform("coupangeats", "ce-id", "ce-pw"));
    ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw"));
    restartWith([this](Server::Options& o) { o.readShop = read(); });
    session().setLoggedIn(true);
    reader().setReading(shopPhone, true);
  }

  // The shop read of these tests: notes, lets the test look while it runs, keeps the lists
  // in `lists` where the real read keeps them and answers `results`.
  reading::ReadShop read() {
    return [this](const std::filesystem::path& dir, std::string_view phone, const std::vector<reading::Account>&,
                  const reading::Note& note) {
      note("배민 리뷰 읽는 중");
      if (during) during();
      for (const auto& [platform, list] : lists)
        EXPECT_TRUE(reading::review::Save(browser::ProfileDir(dir, phone), platform, list));
      return results;
    };
  }
  void keep(const std::string& platform, std::vector<reading::review::Review> list) {
    EXPECT_TRUE(reading::review::Save(browser::ProfileDir(reader().dir(), shopPhone), platform, list));
  }

  std::map<std::string, std::vector<reading::review::Review>> lists;
  std::vector<reading::Result> results;
  std::function<void()> during;
};

TEST_F(ReviewsTest, BoardBeforeDuringAndAfterAPass) {
  // Before any pass: every registered platform, nothing read, no time.
  auto before = get(reviewsPath);
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(before.text("readAt"), "");
  EXPECT_EQ(before.json.at("running"), false);
  EXPECT_EQ(boards(before.json), (std::vector<Board>{{"baemin", "", "", {}}, {"coupangeats", "", "", {}}, {"yogiyo", "", "", {}}}));

  // Yogiyo has a list from an earlier pass that this one fails to replace; Coupang Eats none.
  keep("yogiyo", {kept("yogiyo", "y1", 5, "맛있어요")});
  lists["baemin"] = {kept("baemin", "b1", 2, "식었어요"), kept("baemin", "b2", 5, "최고")};
  results = {
      {.Platform = "baemin", .Link = "연동확인", .Read = true, .Reviews = std::vector<reading::Review>(2)},
      {.Platform = "coupangeats", .Link = "연동불가", .Reason = "credentials"},
      {.Platform = "yogiyo", .Link = "연동확인"},
  };
  Reply running;
  during = [&] { running = get(reviewsPath); };
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":"t1"})");
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t1","comments":[)"
                              R"({"platform":"baemin","platformReviewId":"b1","sentence":"죄송합니다. 다음엔 따뜻하게 보내드릴게요."},)"
                              R"({"platform":"yogiyo","platformReviewId":"b2","sentence":"다른 플랫폼의 같은 번호"},)"
                              R"({"platform":"yogiyo","platformReviewId":"y1","sentence":"감사합니다!"}]})");
  ASSERT_TRUE(sync().pull(true));
  reader().turn(clock.now());

  // While the pass ran: its note, and the boards as they were.
  ASSERT_EQ(running.status, 200) << running.body;
  EXPECT_EQ(running.json.at("running"), true);
  EXPECT_EQ(running.text("note"), "배민 리뷰 읽는 중");

  auto after = get(reviewsPath);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.json.at("running"), false);
  EXPECT_EQ(after.text("note"), "");  // the note belongs to a running pass
  EXPECT_EQ(after.text("readAt"), timefmt::local(clock.now()));
  EXPECT_EQ(boards(after.json),
            (std::vector<Board>{
                {"baemin", "read", "2건 읽음", {"b1:죄송합니다. 다음엔 따뜻하게 보내드릴게요.", "b2:"}},
                {"coupangeats", "refused", "로그인 거부: 아이디 또는 비밀번호가 맞지 않음 · 계정을 다시 입력하세요", {}},
                {"yogiyo", "kept", "읽기 실패, 이전 목록 유지 · 다음 시도 " + timefmt::local(clock.now() + 20min).substr(11, 5),
                 {"y1:감사합니다!"}},
            }));
  const auto& b1 = after.json.at("platforms").at(0).at("reviews").at(0);
  EXPECT_EQ(b1.at("rating"), 2);
  EXPECT_EQ(b1.at("content"), "식었어요");
  EXPECT_EQ(b1.at("author"), "손님");
  EXPECT_EQ(b1.at("createdAt"), "2026-03-03");

  // After a restart the kept lists and the pace's time remain; this run has no results yet.
  clock.advance(5min);
  restartWith([](Server::Options&) {});
  auto restarted = get(reviewsPath);
  EXPECT_EQ(restarted.text("readAt"), timefmt::local(clock.now() - 5min));
  EXPECT_EQ(boards(restarted.json), (std::vector<Board>{{"baemin", "", "", {"b1:", "b2:"}},
                                                        {"coupangeats", "", "", {}},
                                                        {"yogiyo", "", "", {"y1:"}}}));
}

// A reply site that shows one review and keeps what is pressed for it, as a platform would.
class KeptSite final : public posting::ReplySite {
public:
  explicit KeptSite(std::shared_ptr<std::vector<std::string>> pressed) : pressed_(std::move(pressed)) {}
  posting::Answer open(const Context&, const wire::Account&) override { return {posting::Said::posted, "", ""}; }
  pelora::Result<posting::Seen> look(const Context&, std::string_view, std::string_view id) override {
    if (id != "y1") return posting::Seen{};
    return posting::Seen{true, !pressed_->empty(), pressed_->empty() ? "" : pressed_->back()};
  }
  posting::Answer press(const Context&, std::string_view, std::string_view, std::string_view text) override {
    pressed_->push_back(std::string(text));
    return {posting::Said::posted, "", ""};
  }

private:
  std::shared_ptr<std::vector<std::string>> pressed_;
};

TEST_F(ReviewsTest, TheBoardIsSentWhenChangedAndAPressIsPostedOnceAndShown) {
  auto pressed = std::make_shared<std::vector<std::string>>();
  restartWith([&](Server::Options& o) {
    o.replySite = [pressed](std::string_view) { return std::make_unique<KeptSite>(pressed); };
  });
  session().setLoggedIn(true);
  keep("yogiyo", {kept("yogiyo", "y1", 5, "맛있어요")});
  auto first = get(reviewsPath);
  std::string tag = first.text("tag");
  ASSERT_FALSE(tag.empty());
  auto same = get(reviewsPath + "?tag=" + tag);
  EXPECT_EQ(same.json.at("same"), true);
  EXPECT_FALSE(same.json.contains("platforms")) << "nothing is sent again while nothing changed";

  mgr.reply("relay-posted", R"({"status":"ok"})");
  auto r = post("/api/replies", R"({"platform":"yogiyo","platformReviewId":"y1","text":"감사합니다!","edited":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.text("message"), "등록 대기열에 넣었습니다.");
  poster().settle();
  EXPECT_EQ(*pressed, std::vector<std::string>{"감사합니다!"});
  auto told = mgr.requests("relay-posted");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].fields.at("outcome"), "posted");
  EXPECT_EQ(told[0].fields.at("sentence"), "감사합니다!");

  auto after = get(reviewsPath + "?tag=" + tag);
  ASSERT_TRUE(after.json.contains("platforms")) << "the board changed";
  const auto& y1 = after.json.at("platforms").at(2).at("reviews").at(0);
  EXPECT_EQ(y1.at("post").at("state"), "posted");
  EXPECT_EQ(y1.at("post").at("text"), "감사합니다!");
  EXPECT_EQ(after.json.at("platforms").at(2).at("limit"), 1000);

  // Refused before anything is queued: pressed again, empty, and for a PC not logged in.
  struct Case {
    std::string body;
    std::string message;
  } const cases[] = {
      {R"({"platform":"yogiyo","platformReviewId":"y1","text":"또 감사합니다"})", "이미 등록한 답변입니다."},
      {R"({"platform":"yogiyo","platformReviewId":"y2","text":"  "})", "답변을 입력해 주세요."},
      {R"({"platform":"coupangeats","platformReviewId":"c1","text":")" + std::string(301, 'a') + R"("})",
       "답변이 너무 깁니다 (301/300자)."},
      {R"({"platform":"yogiyo","platformReviewId":"y3","text":")" + std::string(1001, 'a') + R"("})",
       "답변이 너무 깁니다 (1001/1000자)."},
  };
  for (const auto& c : cases) {
    auto refused = post("/api/replies", c.body);
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_EQ(refused.text("message"), c.message) << c.body;
  }
  session().setLoggedIn(false);
  auto out = post("/api/replies", R"({"platform":"yogiyo","platformReviewId":"y2","text":"감사합니다"})");
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(out.text("message"), "승인된 가게로 로그인한 뒤 등록할 수 있습니다.");
  poster().settle();
  EXPECT_EQ(pressed->size(), 1u);
}

TEST_F(ReviewsTest, ResultWordsOfEachOutcome) {
  struct Case {
    const char* name;
    reading::Result result;
    bool listBefore;
    std::string want;  // result and words
  };
  const std::vector<Case> cases = {
      {"read, empty list", {.Link = "연동확인", .Read = true}, false, "read 0건 읽음"},
      {"read in part", {.Link = "연동확인", .Read = true, .Partial = true, .Rows = 140, .Listed = 398}, false,
       "partial 일부만 읽음 (140 / 398)"},
      {"captcha", {.Link = "연동불가", .Reason = "captcha"}, true,
       "refused 로그인 거부: 보안문자 확인을 요구함 · 배달앱 사이트에서 직접 한 번 로그인한 뒤 계정을 다시 저장하세요"},
      {"locked", {.Link = "연동불가", .Reason = "locked"}, false,
       "refused 로그인 거부: 계정이 잠김 · 배달앱에서 잠금을 푼 뒤 계정을 다시 저장하세요"},
      {"form", {.Link = "연동불가", .Reason = "form"}, false,
       "refused 로그인 거부: 로그인 화면을 찾지 못함 · 잠시 뒤 계정을 다시 저장하세요"},
      {"refused without a reason", {.Link = "연동불가"}, false, "refused 로그인 거부"},
      {"no review screen, list kept", {.Link = "연동확인", .Failure = "no-screen"}, true,
       "kept 읽기 실패: 리뷰 화면을 찾지 못했습니다, 이전 목록 유지 · 다음 시도 {next}"},
      {"site changed, no list", {.Link = "연동확인", .Failure = "site-changed"}, false,
       "failed 읽기 실패: 리뷰 화면이 달라져 읽지 못했습니다 · 다음 시도 {next}"},
      {"pop-up", {.Link = "연동확인", .Failure = "popup"}, false,
       "failed 읽기 실패: 닫히지 않는 팝업이 화면을 가렸습니다 · 다음 시도 {next}"},
      {"login lost", {.Link = "연동확인", .Failure = "login"}, false, "failed 읽기 실패: 로그인이 풀렸습니다 · 다음 시도 {next}"},
      {"network, list kept", {.Link = "연동대기", .Reason = "other", .Failure = "network"}, true,
       "kept 읽기 실패: 배달앱 사이트가 응답하지 않았습니다 (인터넷 연결을 확인하세요), 이전 목록 유지 · 다음 시도 {next}"},
      {"without a known cause", {.Link = "연동대기", .Reason = "other"}, false, "failed 읽기 실패 · 다음 시도 {next}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(reader().dir());
    if (c.listBefore) keep("baemin", {kept("baemin", "b1", 1, "별로")});
    results = {c.result};
    results[0].Platform = "baemin";
    clock.advance(3h);  // a pass is due again
    reader().turn(clock.now());
    auto got = get(reviewsPath);
    ASSERT_EQ(got.status, 200) << got.body;
    const auto& board = got.json.at("platforms").at(0);
    std::string want = c.want;
    if (auto at = want.find("{next}"); at != std::string::npos)
      want.replace(at, 6, timefmt::local(clock.now() + 20min).substr(11, 5));
    EXPECT_EQ(board.at("result").get<std::string>() + " " + board.at("resultText").get<std::string>(), want);
    const std::string result = board.at("result");
    EXPECT_EQ(board.at("retry").get<bool>(), result == "kept" || result == "failed");
  }
}

TEST_F(ReviewsTest, NothingForAShopNotApprovedAndRefusedFromOtherSites) {
  keep("baemin", {kept("baemin", "b1", 1, "별로")});
  saveProfile("대기");
  auto got = get(reviewsPath);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.json.at("platforms"), json::Value::array());
  EXPECT_EQ(got.text("readAt"), "");

  auto foreign = call("GET", reviewsPath, "", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(call("POST", reviewsPath, "{}").status, 405);
}

}  // namespace
}  // namespace pelora::control::testing
