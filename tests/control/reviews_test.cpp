// "/api/reviews" over real HTTP: the board of the last read with a scripted shop read that
// keeps its lists where the real one does, and the comments of the fake management server.
#include <algorithm>
#include <map>
#include <mutex>

#include "browser/profiles.h"
#include "core/files.h"
#include "fixture.h"
#include "posting/poster.h"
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
  EXPECT_FALSE(told[0].fields.contains("platformShopId")) << "a login's one shop is not named";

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

// ---- several shops under one login ----------------------------------------------------------

reading::review::Review ofShop(std::string id, std::string shop, std::string name = "") {
  auto r = kept("baemin", std::move(id), 4, "맛있어요");
  r.PlatformShopID = std::move(shop);
  r.PlatformShopName = std::move(name);
  return r;
}

// The last read's shops of the Baemin login, as the reader writes them beside the saved list.
void writeShops(const std::filesystem::path& readerDir, const std::string& body) {
  auto dir = browser::ProfileDir(readerDir, shopPhone) / reading::review::reviewsDirName;
  ASSERT_TRUE(files::makeDirs(dir));
  ASSERT_TRUE(files::writeAtomic(dir / "baemin.shops.json", body));
}

// Per shop of a platform's board: "id name | result words | unanswered/reviews | left out".
std::vector<std::string> shopLines(const json::Value& board) {
  std::vector<std::string> out;
  for (const auto& s : board.at("shops"))
    out.push_back(s.at("platformShopId").get<std::string>() + " " + s.at("platformShopName").get<std::string>() + " | " +
                  s.at("result").get<std::string>() + " " + s.at("resultText").get<std::string>() + " | " +
                  std::to_string(s.at("unanswered").get<int>()) + "/" + std::to_string(s.at("reviews").get<int>()) +
                  (s.at("leftOut").get<bool>() ? " | left out" : ""));
  return out;
}
// "shop/id:reply" per review of a platform's board.
std::vector<std::string> shopReviews(const json::Value& board) {
  std::vector<std::string> out;
  for (const auto& r : board.at("reviews"))
    out.push_back(r.at("platformShopId").get<std::string>() + "/" + r.at("platformReviewId").get<std::string>() + ":" +
                  r.at("reply").get<std::string>());
  return out;
}

TEST_F(ReviewsTest, EachShopOfALoginWithItsCountsResultAndTheOwnersChoice) {
  // b0 was kept before reviews knew their shop: it belongs to the first shop found.
  keep("baemin", {kept("baemin", "b0", 5, "좋아요"), ofShop("b1", "101", "치킨집"), ofShop("b2", "101", "치킨집"),
                  ofShop("b3", "303", "야식집")});
  writeShops(reader().dir(), R"([{"platformShopId":"101","platformShopName":"치킨집","read":true},)"
                             R"({"platformShopId":"202","platformShopName":"떡볶이집","read":true},)"
                             R"({"platformShopId":"303","platformShopName":"야식집","read":false,"failure":"site-changed"}])");
  // Replies by shop; one from a server that does not know shops is found by the review number,
  // and another shop's reply to the same number is not this review's.
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":"t1"})");
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t1","comments":[)"
                              R"({"platform":"baemin","platformReviewId":"b1","platformShopId":"101","sentence":"치킨 감사"},)"
                              R"({"platform":"baemin","platformReviewId":"b2","platformShopId":"202","sentence":"다른 가게"},)"
                              R"({"platform":"baemin","platformReviewId":"b3","sentence":"야식 감사"}]})");
  ASSERT_TRUE(sync().pull(true));
  lists.clear();
  results = {{.Platform = "baemin", .Link = "연동확인", .Read = true}};
  reader().turn(clock.now());

  auto got = get(reviewsPath);
  ASSERT_EQ(got.status, 200) << got.body;
  const auto& bm = got.json.at("platforms").at(0);
  EXPECT_EQ(shopReviews(bm), (std::vector<std::string>{"101/b0:", "101/b1:치킨 감사", "101/b2:", "303/b3:야식 감사"}));
  EXPECT_EQ(bm.at("reviews").at(0).at("platformShopName"), "치킨집");
  EXPECT_EQ(shopLines(bm), (std::vector<std::string>{
                               "101 치킨집 | read 3건 읽음 | 3/3",
                               "202 떡볶이집 | read 0건 읽음 | 0/0",
                               "303 야식집 | kept 읽기 실패: 리뷰 화면이 달라져 읽지 못했습니다, 이전 목록 유지 | 1/1",
                           }));
  EXPECT_EQ(bm.at("unanswered"), 4);
  // A login whose reads never listed shops is one shop without a number, as before.
  EXPECT_EQ(shopLines(got.json.at("platforms").at(1)), (std::vector<std::string>{"  |   | 0/0"}));

  // The owner leaves the third shop out: its reviews leave the board, the reader gets the
  // choice with the account, and the management server with the accounts.
  const auto puts = mgr.count("relay-put");
  auto out = post("/api/shop-choice", R"({"platform":"baemin","platformShopId":" 303 ","leftOut":true})");
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.text("message"), "이 가게는 이제 읽지 않습니다.");
  auto handoff = st->Handoff();
  ASSERT_TRUE(handoff);
  ASSERT_EQ(handoff->Accounts.size(), 3u);
  EXPECT_EQ(handoff->Accounts[0].LeftOutShops, std::vector<std::string>{"303"});
  EXPECT_EQ(handoff->Accounts[1].LeftOutShops, std::vector<std::string>{});
  EXPECT_GT(mgr.count("relay-put"), puts);
  auto sent = json::parse(mgr.last("relay-put").opened);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->at("accounts").at(0).at("leftOutShops"), json::Value::array({"303"}));
  auto left = get(reviewsPath).json.at("platforms").at(0);
  EXPECT_EQ(shopReviews(left), (std::vector<std::string>{"101/b0:", "101/b1:치킨 감사", "101/b2:"}));
  EXPECT_EQ(shopLines(left).at(2), "303 야식집 | left-out 읽지 않는 가게 | 0/0 | left out");
  EXPECT_EQ(left.at("unanswered"), 3);
  auto refused = post("/api/replies", R"({"platform":"baemin","platformShopId":"303","platformReviewId":"b3","text":"감사"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.text("message"), "읽지 않기로 한 가게의 리뷰입니다. 가게를 다시 읽게 한 뒤 등록해 주세요.");
  EXPECT_EQ(post("/api/shop-choice", R"({"platform":"baemin","platformShopId":"303","leftOut":true})").text("message"),
            "이미 그렇게 되어 있습니다.");

  struct Bad {
    std::string body, message;
  } const bad[] = {
      {R"({"platform":"naver","platformShopId":"303","leftOut":true})", "지원하지 않는 배달앱입니다."},
      {R"({"platform":"baemin","platformShopId":"  ","leftOut":true})", "가게를 확인해 주세요."},
      {R"({"platform":"baemin","platformShopId":")" + std::string(41, '9') + R"(","leftOut":true})", "가게를 확인해 주세요."},
  };
  for (const auto& b : bad) {
    auto r = post("/api/shop-choice", b.body);
    EXPECT_EQ(r.status, 400) << b.body;
    EXPECT_EQ(r.text("message"), b.message) << b.body;
  }

  // Taken back: read again, shown again, and nothing left of the choice in the file.
  auto back = post("/api/shop-choice", R"({"platform":"baemin","platformShopId":"303","leftOut":false})");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_TRUE(back.text("message").starts_with("이 가게를 다시 읽습니다.")) << back.text("message");
  EXPECT_EQ(st->Handoff()->Accounts[0].LeftOutShops, std::vector<std::string>{});
  EXPECT_EQ(files::readFile(st->Dir() / store::shopChoiceFile).value_or("<none>"), "{}");
  EXPECT_EQ(shopReviews(get(reviewsPath).json.at("platforms").at(0)).size(), 4u);

  // Before approval there is no choice to make.
  saveProfile("대기");
  EXPECT_EQ(post("/api/shop-choice", R"({"platform":"baemin","platformShopId":"303","leftOut":true})").status, 400);
}

// The replies a several-shop login took, by review; the poster's thread writes them while the
// test reads them.
struct ShopReplies {
  std::map<std::string, std::string> all() const {
    std::lock_guard lock(mu);
    return byReview;
  }
  mutable std::mutex mu;
  std::map<std::string, std::string> byReview;
};

// A reply site that keeps each press under the shop it was pressed on, as a several-shop login does.
class ShopSite final : public posting::ReplySite {
public:
  explicit ShopSite(std::shared_ptr<ShopReplies> replies) : replies_(std::move(replies)) {}
  posting::Answer open(const Context&, const wire::Account&) override { return {posting::Said::posted, "", ""}; }
  pelora::Result<posting::Seen> look(const Context&, std::string_view shop, std::string_view id) override {
    // Each shop shows its own reviews only.
    if (!std::string_view(id).starts_with(std::string(shop) + "-")) return posting::Seen{};
    std::lock_guard lock(replies_->mu);
    auto it = replies_->byReview.find(std::string(id));
    return posting::Seen{true, it != replies_->byReview.end(), it == replies_->byReview.end() ? "" : it->second};
  }
  posting::Answer press(const Context&, std::string_view shop, std::string_view id, std::string_view text) override {
    if (!std::string_view(id).starts_with(std::string(shop) + "-")) return {posting::Said::noCard, "", ""};
    std::lock_guard lock(replies_->mu);
    replies_->byReview[std::string(id)] = std::string(text);
    return {posting::Said::posted, "", ""};
  }

private:
  std::shared_ptr<ShopReplies> replies_;
};

TEST_F(ReviewsTest, APressGoesToTheReviewsShopAndThePostLogAndTheServerKnowIt) {
  auto replies = std::make_shared<ShopReplies>();
  restartWith([&](Server::Options& o) {
    o.replySite = [replies](std::string_view) { return std::make_unique<ShopSite>(replies); };
  });
  session().setLoggedIn(true);
  keep("baemin", {ofShop("101-a", "101"), ofShop("202-a", "202"), ofShop("202-b", "202")});
  // An entry of the post log written while the login was one shop: the review's, now under its shop.
  ASSERT_TRUE(files::writeAtomic(st->Dir() / std::string(posting::postLogName),
                                 R"([{"platform":"baemin","platformReviewId":"202-b","textHash":"","text":"예전 답변",)"
                                 R"("edited":false,"state":"failed","reason":"등록하지 못했습니다. 다시 시도해 주세요.",)"
                                 R"("at":"2026-03-01T00:00:00Z","told":false}])"));
  mgr.reply("relay-posted", R"({"status":"ok"})");

  auto r = post("/api/replies", R"({"platform":"baemin","platformShopId":"202","platformReviewId":"202-a","text":"고맙습니다"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // A press without its shop (an older page) goes to the screen as it opens, where this review is not.
  auto old = post("/api/replies", R"({"platform":"baemin","platformReviewId":"101-a","text":"감사합니다"})");
  ASSERT_EQ(old.status, 200) << old.body;
  poster().settle();
  EXPECT_EQ(replies->all(), (std::map<std::string, std::string>{{"202-a", "고맙습니다"}}));

  auto told = mgr.requests("relay-posted");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].fields.at("platformReviewId"), "202-a");
  EXPECT_EQ(told[0].fields.at("platformShopId"), "202");
  auto log = posting::PostLog(st->Dir() / std::string(posting::postLogName));
  auto entry = log.find("baemin", "202", "202-a");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->PlatformShopID, "202");
  EXPECT_EQ(entry->State, "posted");
  EXPECT_FALSE(log.find("baemin", "101", "202-a")) << "another shop's review of that number is not this one";

  auto board = get(reviewsPath).json.at("platforms").at(0).at("reviews");
  ASSERT_EQ(board.size(), 3u);
  // The shopless press was looked for on the screen as it opens: the card says it was not found there.
  EXPECT_EQ(board.at(0).at("post").at("words"), posting::msg::noCard);
  EXPECT_EQ(board.at(1).at("post").at("state"), "posted");
  EXPECT_EQ(board.at(2).at("post").at("state"), "failed") << "the older entry shows on its review";
  EXPECT_EQ(board.at(2).at("post").at("text"), "예전 답변");

  // Pressed again, the older entry goes on under the review's shop.
  ASSERT_EQ(post("/api/replies", R"({"platform":"baemin","platformShopId":"202","platformReviewId":"202-b","text":"또 오세요"})")
                .status,
            200);
  poster().settle();
  auto all = log.all();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& e) { return e.PlatformReviewID == "202-b"; }), 1);
  EXPECT_EQ(log.find("baemin", "202", "202-b")->PlatformShopID, "202");
  EXPECT_EQ(replies->all()["202-b"], "또 오세요");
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
