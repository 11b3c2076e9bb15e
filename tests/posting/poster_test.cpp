// Replies the owner approved, posted through the Yogiyo owner API of the local owner sites:
// once, checked on the site, with the platform's refusals as outcomes, and never twice when
// the agent ends between the press and the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "core/files.h"
#include "posting/poster.h"
#include "posting/yogiyo_replies.h"
#include "support/sites/owner_sites.h"

namespace pelora::posting {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view username = "yg-owner@pelora.test";
constexpr std::string_view password = "yg-pass-1234";

class PosterTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto started = testing::OwnerSites::start();
    ASSERT_TRUE(started) << started.error().text();
    sites_ = std::move(*started);
    sites_->addAccount("yogiyo", std::string(username), std::string(password));
  }

  std::unique_ptr<Poster> poster(std::string pw = std::string(password), std::mutex* turn = nullptr,
                                 std::function<std::vector<Press>(const Poster&)> due = {}) {
    Poster::Options o;
    o.due = std::move(due);
    o.pace = 50ms;
    o.maxQueue = 3;
    o.turn = turn;
    std::string origin = "http://127.0.0.1:" + std::to_string(sites_->port());
    o.site = [origin](std::string_view platform) -> std::unique_ptr<ReplySite> {
      if (platform != "yogiyo") return nullptr;
      return std::make_unique<YogiyoReplies>(origin);
    };
    o.account = [pw](std::string_view platform) -> std::optional<wire::Account> {
      if (platform != "yogiyo") return std::nullopt;
      return wire::Account{"yogiyo", std::string(username), pw, "s1"};
    };
    o.tell = [this](const relay::PostOutcome& out) {
      std::lock_guard lock(mu_);
      told_.push_back(out);
      return true;
    };
    return std::make_unique<Poster>(dir_.path() / std::string(postLogName), std::move(o));
  }

  // Reply posts the site received for a review.
  int posts(std::string_view id) const {
    int n = 0;
    for (const auto& r : sites_->requests())
      if (r.method == "POST" && r.path == "/vendor/1234/reviews/" + std::string(id) + "/reply/") ++n;
    return n;
  }
  int anyPosts() const {
    int n = 0;
    for (const auto& r : sites_->requests()) n += r.method == "POST" && r.path.find("/reply/") != std::string::npos;
    return n;
  }
  static std::optional<PostView> view(const Poster& p, std::string_view id) {
    for (auto v : p.views())
      if (v.PlatformReviewID == id) return v;
    return std::nullopt;
  }
  std::vector<relay::PostOutcome> told() {
    std::lock_guard lock(mu_);
    return told_;
  }

  files::TempDir dir_{"pelora-posting-test"};
  std::unique_ptr<testing::OwnerSites> sites_;
  std::mutex mu_;
  std::vector<relay::PostOutcome> told_;
};

TEST_F(PosterTest, APressPostsOnceChecksTheSiteAndTellsTheServer) {
  auto p = poster();
  ASSERT_TRUE(p->press({"요기요", "880000", "  맛있게 드셔 주셔서 감사합니다!\n또 뵐게요. ", true}));
  p->settle();
  auto v = view(*p, "880000");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->State, "posted") << v->Words;
  EXPECT_FALSE(v->At.empty());
  EXPECT_EQ(posts("880000"), 1);
  EXPECT_EQ(sites_->get("yogiyo.reply:880000"), "맛있게 드셔 주셔서 감사합니다!\n또 뵐게요.");
  ASSERT_EQ(told().size(), 1u);
  EXPECT_EQ(told()[0].Outcome, "posted");
  EXPECT_EQ(told()[0].Platform, "yogiyo");
  EXPECT_EQ(told()[0].Sentence, "맛있게 드셔 주셔서 감사합니다!\n또 뵐게요.");

  // A second press of the same review is refused here and never reaches the site.
  auto again = p->press({"yogiyo", "880000", "다른 답변", false});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), msg::done);
  auto log = PostLog(dir_.path() / std::string(postLogName)).find("yogiyo", "", "880000");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Told);
  EXPECT_TRUE(log->Edited);
  EXPECT_EQ(log->TextHash, textHash("맛있게 드셔 주셔서 감사합니다!\n또 뵐게요."));
  p->settle();
  EXPECT_EQ(posts("880000"), 1);
}

TEST_F(PosterTest, ThePlatformsAnswersAreOutcomesInTheOwnersWords) {
  sites_->set("yogiyo.deadline", "880002");
  std::mutex chrome;
  std::unique_lock pass(chrome);  // a read pass holds the Chrome while the owner presses
  auto p = poster(std::string(password), &chrome);
  ASSERT_TRUE(p->press({"yogiyo", "880001", "배민보다 맛있다니 기쁩니다", false}));
  ASSERT_TRUE(p->press({"yogiyo", "880005", "감사합니다", false}));  // answered already on the site
  ASSERT_TRUE(p->press({"yogiyo", "880002", "감사합니다", false}));
  auto full = p->press({"yogiyo", "880003", "감사합니다", false});
  pass.unlock();
  p->settle();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), msg::queueFull);

  struct Want {
    const char* id;
    const char* state;
    std::string words;
    int posts;
  } const wants[] = {
      {"880001", "refused", "금지어가 있어 등록되지 않았습니다: '배민'. 고친 뒤 다시 눌러 주세요.", 1},
      {"880005", "already", std::string(msg::already), 0},
      {"880002", "deadline", std::string(msg::deadline), 1},
  };
  for (const auto& w : wants) {
    auto v = view(*p, w.id);
    ASSERT_TRUE(v) << w.id;
    EXPECT_EQ(v->State, w.state) << w.id;
    EXPECT_EQ(v->Words, w.words) << w.id;
    EXPECT_EQ(posts(w.id), w.posts) << w.id;
  }
  EXPECT_TRUE(sites_->get("yogiyo.reply:880001").empty()) << "nothing was kept";
  auto refused = told();
  ASSERT_EQ(refused.size(), 2u) << "the banned word and the closed period";
  EXPECT_EQ(refused[0].Outcome, "refused");
  EXPECT_NE(refused[0].Reason.find("배민"), std::string::npos);

  // Edited and pressed again, the reply goes up.
  ASSERT_TRUE(p->press({"yogiyo", "880001", "맛있게 드셨다니 기쁩니다", true}));
  p->settle();
  EXPECT_EQ(view(*p, "880001")->State, "posted");
  EXPECT_EQ(posts("880001"), 2);

  // Refused before anything is sent.
  auto tooLong = p->press({"yogiyo", "880003", std::string(1001, 'a'), false});
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text(), "답변이 너무 깁니다 (1001/1000자).");
  EXPECT_EQ(p->press({"yogiyo", "880003", " \n ", false}).error().text(), msg::empty);
  EXPECT_EQ(p->press({"coupangeats", "c1", std::string(301, 'a'), false}).error().text(), msg::notYet);
}

TEST_F(PosterTest, ARefusedLoginAndAMissingReviewAreSaidAndNothingIsPosted) {
  auto p = poster("wrong-password");
  ASSERT_TRUE(p->press({"yogiyo", "880000", "감사합니다", false}));
  p->settle();
  EXPECT_EQ(view(*p, "880000")->Words, "요기요 로그인이 거부되었습니다: 아이디 또는 비밀번호가 맞지 않음.");
  p.reset();

  p = poster();
  ASSERT_TRUE(p->press({"yogiyo", "123", "감사합니다", false}));
  auto baemin = p->press({"baemin", "2026121401000001", "감사합니다", false});  // no Baemin reply site yet
  ASSERT_FALSE(baemin);
  EXPECT_EQ(baemin.error().text(), msg::notYet);
  p->settle();
  EXPECT_EQ(view(*p, "123")->Words, msg::noCard);
  EXPECT_EQ(anyPosts(), 0);
  EXPECT_TRUE(told().empty());
}

TEST_F(PosterTest, AnAgentEndedBetweenPressAndCheckFindsTheOutcomeOnTheSiteAndNeverPostsTwice) {
  // The site keeps the reply and holds its answer back; the agent ends meanwhile.
  sites_->set("yogiyo.replyDelayMs", "3000");
  auto p = poster();
  ASSERT_TRUE(p->press({"yogiyo", "880010", "늘 찾아 주셔서 감사합니다", false}));
  for (int i = 0; i < 200 && sites_->get("yogiyo.reply:880010").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(sites_->get("yogiyo.reply:880010").empty()) << "the site kept the reply";
  p.reset();
  for (int i = 0; i < 300 && posts("880010") == 0; ++i) std::this_thread::sleep_for(20ms);  // logged once answered
  ASSERT_EQ(posts("880010"), 1);
  auto left = PostLog(dir_.path() / std::string(postLogName)).find("yogiyo", "", "880010");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->State, "pressing") << "written before the press, not completed";
  sites_->set("yogiyo.replyDelayMs", "0");

  // After the restart the entry is looked at first and found posted, without a second post.
  p = poster();
  p->resume();
  p->settle();
  EXPECT_EQ(view(*p, "880010")->State, "posted");
  EXPECT_EQ(posts("880010"), 1);
  ASSERT_EQ(told().size(), 1u);
  EXPECT_EQ(told()[0].Outcome, "posted");

  // An unfinished entry whose reply never reached the site is not pressed again by itself.
  PostLog log(dir_.path() / std::string(postLogName));
  ASSERT_TRUE(log.put({"yogiyo", "880011", textHash("고맙습니다"), "고맙습니다", false, "pressing", "", "2026-12-14T01:00:00Z", ""}));
  p->resume();
  p->settle();
  EXPECT_EQ(view(*p, "880011")->State, "failed");
  EXPECT_EQ(view(*p, "880011")->Words, msg::notThere);
  EXPECT_EQ(posts("880011"), 0);
}

TEST_F(PosterTest, PostsWaitForAReadPassHoldingTheChrome) {
  std::mutex chrome;
  std::unique_lock pass(chrome);
  auto p = poster(std::string(password), &chrome);
  ASSERT_TRUE(p->press({"yogiyo", "880012", "감사합니다", false}));
  for (int i = 0; i < 200 && !p->progress().waiting; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(p->progress().waiting);
  EXPECT_EQ(p->progress().note, msg::waitRead);
  EXPECT_EQ(view(*p, "880012")->State, "queued");
  EXPECT_EQ(anyPosts(), 0);
  pass.unlock();
  p->settle();
  EXPECT_EQ(view(*p, "880012")->State, "posted");
}

TEST_F(PosterTest, TheCandidateAndTheRulesMarkGoThroughTheLogAndOlderLogsStillRead) {
  // A post log written before candidates and rules existed.
  ASSERT_TRUE(files::writeAtomic(dir_.path() / std::string(postLogName), R"([
  {"platform": "yogiyo", "platformReviewId": "880020", "textHash": "x", "text": "감사합니다", "edited": false,
   "state": "posted", "at": "2026-12-14T01:00:00Z", "doneAt": "2026-12-14T01:00:05Z", "told": true}
])"));
  std::vector<Press> due;
  auto p = poster(std::string(password), nullptr, [&](const Poster&) { return std::exchange(due, {}); });
  auto old = view(*p, "880020");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->State, "posted");
  EXPECT_EQ(old->Candidate, "");
  EXPECT_FALSE(old->Auto);

  ASSERT_TRUE(p->press({"yogiyo", "880021", "주문 감사합니다", false, "2", false}));
  due = {{"yogiyo", "880023", "또 뵐게요", false, "1", false}};
  EXPECT_EQ(p->pressDue(), 1u);
  EXPECT_EQ(p->pressDue(), 0u) << "nothing more is due";
  p->settle();
  PostLog log(dir_.path() / std::string(postLogName));
  EXPECT_EQ(log.find("yogiyo", "", "880021")->Candidate, "2");
  EXPECT_FALSE(log.find("yogiyo", "", "880021")->Auto);
  EXPECT_EQ(log.find("yogiyo", "", "880023")->Candidate, "1");
  EXPECT_TRUE(log.find("yogiyo", "", "880023")->Auto) << "a rule's reply is marked as such, whatever it said";
  EXPECT_TRUE(view(*p, "880023")->Auto);
  EXPECT_EQ(p->autoOnDay(Clock::system().now()), 1u);
  EXPECT_EQ(p->autoOnDay(Clock::system().now() + 48h), 0u);
  auto out = told();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Candidate, "2");
  EXPECT_EQ(out[1].Candidate, "1");
  EXPECT_EQ(log.find("yogiyo", "", "880020")->State, "posted") << "the old entry is kept as it was";
}

TEST_F(PosterTest, RepliesStillWaitingAreTakenBackAndNeverPosted) {
  std::mutex chrome;
  std::unique_lock pass(chrome);
  auto p = poster(std::string(password), &chrome);
  ASSERT_TRUE(p->press({"yogiyo", "880030", "감사합니다", false}));
  ASSERT_TRUE(p->press({"yogiyo", "880031", "감사합니다", false}));
  for (int i = 0; i < 200 && !p->progress().waiting; ++i) std::this_thread::sleep_for(10ms);
  // The turn waits for the Chrome before it takes its first reply: both are taken back.
  EXPECT_EQ(p->cancelQueued(), 2u);
  EXPECT_EQ(p->cancelQueued(), 0u);
  EXPECT_FALSE(view(*p, "880031"));
  EXPECT_EQ(p->progress().queued, 0u);
  pass.unlock();
  p->settle();
  EXPECT_EQ(anyPosts(), 0);
  // Taken back, it may be pressed again.
  ASSERT_TRUE(p->press({"yogiyo", "880031", "감사합니다", false}));
  p->settle();
  EXPECT_EQ(posts("880031"), 1);
}

}  // namespace
}  // namespace pelora::posting
