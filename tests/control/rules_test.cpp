// The owner's posting rule, "보이는 답변 모두 등록" and its cancel, over real HTTP with the
// moved clock: what the rule says of each kind of review, when it hands a reply to the queue,
// its daily cap, and the board's counts as replies go up.
#include <mutex>
#include <set>

#include "browser/profiles.h"
#include "control/auto_post.h"
#include "fixture.h"
#include "reading/review.h"

namespace pelora::control::testing {
namespace {

// ---- the rule itself ----------------------------------------------------------------------

TEST(PostRule, WhatItSaysOfEachReview) {
  const Time now = timefmt::parse("2026-03-04T05:00:00Z").value();
  relay::Comment quiet{"yogiyo", "1", "감사합니다", {"감사합니다", "김치찌개 맛있게 드셨다니 기뻐요", "또 뵐게요"}, std::vector<std::string>{}};
  relay::Comment complains = quiet;
  complains.Concerns = std::vector<std::string>{"complaint"};
  relay::Comment asks = quiet;
  asks.Concerns = std::vector<std::string>{"request"};
  relay::Comment oldServer{"yogiyo", "1", "감사합니다", {}, std::nullopt};
  relay::Comment blank{"yogiyo", "1", "", {}, std::vector<std::string>{}};
  const store::PostRules on{true, 3, 2};
  const store::PostRules off{false, 3, 2};
  const auto seen = [&](auto ago) { return std::optional<Time>(now - ago); };

  struct Case {
    const char* name;
    store::PostRules rules;
    RuleReview review;
    std::size_t today;
    RuleSays want;
  } const cases[] = {
      {"5 stars, nothing asked, past the hours", on, {5, false, &quiet, false, seen(3h)}, 0, RuleSays::post},
      {"4 stars likewise", on, {4, false, &quiet, false, seen(5h)}, 1, RuleSays::post},
      {"rule off", off, {5, false, &quiet, false, seen(30h)}, 0, RuleSays::off},
      {"3 stars", on, {3, false, &quiet, false, seen(30h)}, 0, RuleSays::rating},
      {"1 star", on, {1, false, &quiet, false, seen(30h)}, 0, RuleSays::rating},
      {"no rating", on, {0, false, &quiet, false, seen(30h)}, 0, RuleSays::rating},
      {"a complaint in a 5 star review", on, {5, false, &complains, false, seen(30h)}, 0, RuleSays::concerns},
      {"a request", on, {5, false, &asks, false, seen(30h)}, 0, RuleSays::concerns},
      {"partner-only", on, {5, true, &quiet, false, seen(30h)}, 0, RuleSays::partner},
      {"older server: concerns never read", on, {5, false, &oldServer, false, seen(30h)}, 0, RuleSays::unread},
      {"no reply yet", on, {5, false, nullptr, false, seen(30h)}, 0, RuleSays::noReply},
      {"an empty reply", on, {5, false, &blank, false, seen(30h)}, 0, RuleSays::noReply},
      {"pressed or tried already", on, {5, false, &quiet, true, seen(30h)}, 0, RuleSays::pressed},
      {"not yet the hours", on, {5, false, &quiet, false, seen(2h + 59min)}, 0, RuleSays::wait},
      {"never seen before", on, {5, false, &quiet, false, std::nullopt}, 0, RuleSays::wait},
      {"the day's cap reached", on, {5, false, &quiet, false, seen(3h)}, 2, RuleSays::cap},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.rules, c.review, now, c.today), c.want) << c.name;

  EXPECT_EQ(firstCandidate(quiet), "감사합니다");
  EXPECT_EQ(firstCandidate(oldServer), "감사합니다");
  // Which candidate a text is: unchanged (line breaks and spaces folded) or the owner's own.
  EXPECT_EQ(candidateOf(&quiet, "김치찌개 맛있게   드셨다니\n기뻐요 "), "2");
  EXPECT_EQ(candidateOf(&quiet, "또 뵐게요"), "3");
  EXPECT_EQ(candidateOf(&quiet, "또 뵐게요!"), "");
  EXPECT_EQ(candidateOf(&oldServer, "감사합니다"), "1");
  EXPECT_EQ(candidateOf(nullptr, "감사합니다"), "");
}

// ---- over the control server ----------------------------------------------------------------

reading::review::Review review(std::string id, int rating, bool partner = false) {
  reading::review::Review r;
  r.Platform = "yogiyo";
  r.PlatformReviewID = std::move(id);
  r.Rating = rating;
  r.Content = "리뷰 " + r.PlatformReviewID;
  r.Author = "손님";
  r.PartnerOnly = partner;
  return r;
}

// A Yogiyo site that has every review and keeps what is pressed, in order.
struct Pressed {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> list;  // id, text
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard l(mu);
    return list;
  }
};
class AnySite final : public posting::ReplySite {
public:
  explicit AnySite(std::shared_ptr<Pressed> p) : p_(std::move(p)) {}
  posting::Answer open(const Context&, const wire::Account&) override { return {posting::Said::posted, "", ""}; }
  pelora::Result<posting::Seen> look(const Context&, std::string_view, std::string_view id) override {
    std::lock_guard l(p_->mu);
    for (auto& [i, t] : p_->list)
      if (i == id) return posting::Seen{true, true, t};
    return posting::Seen{true, false, ""};
  }
  posting::Answer press(const Context&, std::string_view, std::string_view id, std::string_view text) override {
    std::lock_guard l(p_->mu);
    p_->list.emplace_back(id, text);
    return {posting::Said::posted, "", ""};
  }

private:
  std::shared_ptr<Pressed> p_;
};

class RulesTest : public ControlTest {
protected:
  void SetUp() override {
    ControlTest::SetUp();
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
    ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw"));
    wire();
    mgr.reply("relay-posted", R"({"status":"ok"})");
  }

  // A server over the data folder (again, as after a restart) posting to the test's site.
  void wire() {
    restartWith([this](Server::Options& o) {
      o.replySite = [p = pressed](std::string_view platform) -> std::unique_ptr<posting::ReplySite> {
        if (platform != "yogiyo") return nullptr;
        return std::make_unique<AnySite>(p);
      };
      o.chromeTurn = &chrome;
      o.postPace = 1ms;
      o.readTick = 24h;  // the queue asks the rule only when the test does
    });
    session().setLoggedIn(true);
    reader().setReading(shopPhone, true);
  }

  void keep(std::vector<reading::review::Review> list) {
    ASSERT_TRUE(reading::review::Save(browser::ProfileDir(reader().dir(), shopPhone), "yogiyo", list));
  }
  // The server's comments, fetched by the reader as it does after a view announces them.
  void comments(const std::string& items) {
    static int n = 0;
    std::string tag = "t" + std::to_string(++n);
    mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":")" + tag + R"("})");
    mgr.reply("relay-comments", R"({"status":"ok","commentsTag":")" + tag + R"(","comments":[)" + items + "]}");
    ASSERT_TRUE(sync().pull(true));
    reader().turn(clock.now());
  }
  json::Value card(const std::string& id) {
    auto got = get("/api/reviews");
    for (const auto& r : got.json.at("platforms").at(0).at("reviews"))
      if (r.at("platformReviewId") == id) return r;
    return nullptr;
  }
  std::size_t unanswered() { return get("/api/reviews").json.at("platforms").at(0).at("unanswered").get<std::size_t>(); }

  std::shared_ptr<Pressed> pressed = std::make_shared<Pressed>();
  std::mutex chrome;
};

const std::string quietComments =
    R"({"platform":"yogiyo","platformReviewId":"y1","sentence":"감사합니다","candidates":["감사합니다","김치찌개 맛있게 드셨다니 기뻐요","또 뵐게요"],"concerns":[]},)"
    R"({"platform":"yogiyo","platformReviewId":"y2","sentence":"죄송합니다","candidates":["죄송합니다","b","c"],"concerns":["complaint"]},)"
    R"({"platform":"yogiyo","platformReviewId":"y3","sentence":"아쉬우셨군요","concerns":[]},)"
    R"({"platform":"yogiyo","platformReviewId":"y4","sentence":"고맙습니다","concerns":[]},)"
    R"({"platform":"yogiyo","platformReviewId":"y5","sentence":"옛 서버의 답변"},)"
    R"({"platform":"yogiyo","platformReviewId":"y6","sentence":"또 오세요","candidates":["또 오세요","x","y"],"concerns":[]})";

TEST_F(RulesTest, TheRulePostsQuietGoodReviewsAfterItsHoursWithinItsDailyCap) {
  keep({review("y1", 5), review("y2", 5), review("y3", 2), review("y4", 5, true), review("y5", 4), review("y6", 4)});
  comments(quietComments);

  // Off by default: nothing is posted, whatever the time.
  auto rules = get("/api/post-rules");
  ASSERT_EQ(rules.status, 200) << rules.body;
  EXPECT_EQ(rules.json.at("rules"), json::parse(R"({"autoPost":false,"hours":3,"dailyCap":20,"today":0})").value());
  clock.advance(30h);
  EXPECT_EQ(poster().pressDue(), 0u);
  EXPECT_FALSE(std::filesystem::exists(st->Dir() / "post-rules.json"));

  // Values the page does not offer are refused in words and change nothing.
  for (auto [body, words] : {std::pair{R"({"autoPost":true,"hours":0})", "자동 등록까지의 시간은 1시간부터 72시간까지 정할 수 있습니다."},
                             std::pair{R"({"autoPost":true,"dailyCap":101})", "하루 자동 등록 건수는 1건부터 100건까지 정할 수 있습니다."}}) {
    auto refused = post("/api/post-rules", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.text("message"), words);
  }
  auto saved = post("/api/post-rules", R"({"autoPost":true,"hours":2,"dailyCap":1})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.text("message"), "자동 등록 규칙을 저장했습니다.");
  EXPECT_EQ(st->Rules().value(), (store::PostRules{true, 2, 1}));

  // The hours count from the first look after the rule was turned on, also across a restart.
  EXPECT_EQ(poster().pressDue(), 0u);
  EXPECT_EQ(st->RepliesSeenAt().size(), 2u) << "y1 and y6 wait; nothing else can be posted by rule";
  EXPECT_EQ(card("y1").value("autoPost", ""), "waiting");
  EXPECT_EQ(card("y1").value("autoAt", ""), timefmt::local(clock.now() + 2h));
  EXPECT_FALSE(card("y2").contains("autoPost"));
  clock.advance(1h);
  wire();
  EXPECT_EQ(poster().pressDue(), 0u) << "an hour left, and the replies not fetched again yet";
  ASSERT_NO_FATAL_FAILURE(comments(quietComments));
  EXPECT_EQ(poster().pressDue(), 0u) << "an hour left";
  clock.advance(1h);

  // Due: one of the two, the day's cap; the first candidate, marked as the rule's.
  EXPECT_EQ(poster().pressDue(), 1u);
  poster().settle();
  EXPECT_EQ(pressed->all(), (std::vector<std::pair<std::string, std::string>>{{"y1", "감사합니다"}}));
  auto y1 = card("y1");
  EXPECT_EQ(y1.at("post").at("state"), "posted");
  EXPECT_EQ(y1.at("post").at("auto"), true);
  EXPECT_EQ(y1.at("post").at("candidate"), "1");
  EXPECT_EQ(card("y6").value("autoPost", ""), "cap");
  auto told = mgr.requests("relay-posted");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].fields.at("candidate"), "1");
  EXPECT_EQ(told[0].fields.at("outcome"), "posted");
  EXPECT_EQ(get("/api/post-rules").json.at("rules").at("today"), 1);

  // A new day, a new cap: the other one goes up, and nothing else ever.
  clock.advance(24h);
  EXPECT_EQ(poster().pressDue(), 1u);
  poster().settle();
  EXPECT_EQ(poster().pressDue(), 0u);
  poster().settle();
  ASSERT_EQ(pressed->all().size(), 2u);
  EXPECT_EQ(pressed->all()[1], (std::pair<std::string, std::string>{"y6", "또 오세요"}));
  EXPECT_EQ(unanswered(), 4u);

  // Off again: nothing waits any more.
  ASSERT_EQ(post("/api/post-rules", R"({"autoPost":false})").status, 200);
  EXPECT_EQ(poster().pressDue(), 0u);
  EXPECT_TRUE(st->RepliesSeenAt().empty());
}

TEST_F(RulesTest, TheBoardPressedAtOnceIsQueuedCountedAndTakenBackWhileItWaits) {
  keep({review("y1", 5), review("y2", 5), review("y3", 2)});
  comments(quietComments);
  EXPECT_EQ(unanswered(), 3u);

  // A read pass holds the Chrome: the replies wait in the queue.
  std::unique_lock pass(chrome);
  auto all = post("/api/replies/all", R"({"replies":[
      {"platform":"yogiyo","platformReviewId":"y1","text":"김치찌개 맛있게 드셨다니 기뻐요"},
      {"platform":"yogiyo","platformReviewId":"y2","text":"죄송합니다. 다음엔 더 신경 쓰겠습니다"},
      {"platform":"yogiyo","platformReviewId":"y3","text":"  "}]})");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json.at("queued"), 2);
  EXPECT_EQ(all.text("message"), "답변 2건을 등록 대기열에 넣었습니다. 1건은 넣지 못했습니다.");
  EXPECT_EQ(all.json.at("refused").at(0).at("message"), "답변을 입력해 주세요.");
  for (int i = 0; i < 200 && !get("/api/reviews").json.at("posting").at("waiting").get<bool>(); ++i)
    std::this_thread::sleep_for(10ms);
  auto board = get("/api/reviews").json;
  EXPECT_EQ(board.at("posting").at("queued"), 2);
  EXPECT_EQ(board.at("platforms").at(0).at("unanswered"), 3) << "queued is not posted";

  auto cancelled = call("DELETE", "/api/replies", "{}");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json.at("cancelled"), 2);
  EXPECT_EQ(cancelled.text("message"), "등록 대기 2건을 취소했습니다.");
  EXPECT_EQ(call("DELETE", "/api/replies", "{}").text("message"), "취소할 등록 대기가 없습니다.");
  pass.unlock();
  poster().settle();
  EXPECT_TRUE(pressed->all().empty());
  EXPECT_FALSE(card("y1").contains("post"));

  // Pressed again and let through: posted once each, the candidate read off the text.
  ASSERT_EQ(post("/api/replies/all", R"({"replies":[
      {"platform":"yogiyo","platformReviewId":"y1","text":"김치찌개 맛있게 드셨다니 기뻐요"},
      {"platform":"yogiyo","platformReviewId":"y2","text":"죄송합니다. 다음엔 더 신경 쓰겠습니다"}]})").status, 200);
  poster().settle();
  EXPECT_EQ(pressed->all().size(), 2u);
  EXPECT_EQ(card("y1").at("post").at("candidate"), "2");
  EXPECT_EQ(card("y2").at("post").at("candidate"), "");
  EXPECT_EQ(card("y1").at("post").at("auto"), false);
  std::set<std::string> candidates;
  for (const auto& r : mgr.requests("relay-posted")) candidates.insert(r.fields.at("candidate"));
  EXPECT_EQ(candidates, (std::set<std::string>{"2", ""}));
  EXPECT_EQ(unanswered(), 1u);

  // A partner-only review is not posted while "비공개 리뷰 답변" is off, and is once it is on.
  keep({review("y1", 5), review("y2", 5), review("y3", 2), review("y7", 5, true)});
  const std::string partner = R"({"platform":"yogiyo","platformReviewId":"y7","text":"감사합니다"})";
  auto held = post("/api/replies", partner);
  EXPECT_EQ(held.status, 400);
  EXPECT_EQ(held.text("message"), "비공개 리뷰 답변이 꺼져 있습니다. 답변 설정에서 켠 뒤 등록해 주세요.");
  EXPECT_EQ(post("/api/replies/all", R"({"replies":[)" + partner + "]}").status, 400);
  ASSERT_TRUE(st->SaveReply({"yukwae", "", "", "", true}));
  ASSERT_EQ(post("/api/replies", partner).status, 200);
  poster().settle();
  EXPECT_EQ(pressed->all().size(), 3u);

  // Nothing left that can be queued: refused with the reason.
  auto again = post("/api/replies/all", R"({"replies":[{"platform":"yogiyo","platformReviewId":"y1","text":"또"}]})");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.text("message"), "이미 등록한 답변입니다.");
  EXPECT_EQ(post("/api/replies/all", R"({"replies":[]})").text("message"), "등록할 답변이 없습니다.");
}

}  // namespace
}  // namespace pelora::control::testing
