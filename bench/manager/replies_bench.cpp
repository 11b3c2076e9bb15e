// Reply writing beside review intake, for the agent's largest intake (4 000 reviews of one
// shop in one envelope):
//   - ReviewReading: reading 4 000 reviews for what they say;
//   - TemplateReplies: writing their replies for one shop, never repeating (as the comment task
//     does, without the database);
//   - Intake: "relay-reviews" with 4 000 new reviews, through the service on SQLite (opening the
//     envelope, storing, alerts) — what the agent waits for;
//   - IntakeThenReplies: the same followed by the comment task writing and storing all replies.
// Items per second are reviews per second (wall-clock time for the two that involve the
// service, whose comment task runs on a thread of its own).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "manager/admin_key.h"
#include "manager/auth.h"
#include "replies/writer.h"
#include "manager/db.h"
#include "replies/review_reading.h"
#include "manager/service.h"
#include "manager/storage.h"
#include "relay/envelope.h"

using namespace pelora;
using namespace pelora::manager;
using namespace pelora::replies;

namespace {

constexpr int reviewCount = 4000;

struct Sample {
  int rating;
  const char* text;
};
// Reviews as they come in: most short, some long, some empty.
constexpr Sample samples[] = {
    {5, "맛있어요 또 시킬게요"}, {5, "양이 진짜 많아요 배불러요 ㅋㅋ"}, {4, "맛은 있는데 양이 적어요"},
    {1, "음식이 다 식어서 왔어요 배달도 한시간 넘게 걸림"}, {5, ""}, {3, "맛은 괜찮은데 가격이 좀 비싸네요"},
    {2, "사장님 안 친절하시네요"}, {1, "머리카락 나왔어요"}, {5, "👍👍👍"}, {4, "포장이 꼼꼼해서 하나도 안 샜어요"},
    {5, "단골이에요 항상 맛있게 먹어요. 아이들이 특히 좋아해서 주말마다 시켜 먹는데 이번에도 역시나 "
        "바삭하고 양념도 딱 좋았어요. 배달도 생각보다 빨리 왔고 포장도 깔끔했습니다. 번창하세요!"},
    {2, "콜라 누락됐어요"}, {3, "배달이 너무 느려요"}, {5, "JMT! 가성비 최고"}, {1, "맛도 없고 불친절하고 다시는 안 시킵니다"},
};
constexpr const char* menus[] = {"후라이드치킨, 콜라 1.25L", "김치찌개, 공기밥", "치킨(순살) x2", "떡볶이 1+1", "Coke", ""};

CommentInput inputFor(int i) {
  const auto& s = samples[i % std::size(samples)];
  CommentInput in;
  in.shopKey = "01012345678";
  in.platform = "baemin";
  in.reviewId = fmt::format("rv-{}", i);
  in.rating = s.rating;
  in.author = fmt::format("손님{}", i % 37);
  in.orderedMenu = menus[i % std::size(menus)];
  in.content = s.text;
  in.persona = i % 2 ? "ogul" : "yukwae";
  in.goodbye = "배민에서 또 만나요!";
  return in;
}

void ReviewReading(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < reviewCount; ++i) benchmark::DoNotOptimize(readReview(samples[i % std::size(samples)].text, 3));
  state.SetItemsProcessed(state.iterations() * reviewCount);
}
BENCHMARK(ReviewReading)->Unit(benchmark::kMillisecond);

void TemplateReplies(benchmark::State& state) {
  TemplateWriter w;
  for (auto _ : state) {
    std::unordered_set<std::string> used;
    for (int i = 0; i < reviewCount; ++i) {
      auto s = writeUnique(w, inputFor(i), [&](const std::string& t) { return used.contains(t); });
      if (!s) state.SkipWithError(s.error().text().c_str());
      else used.insert(s->first());
    }
  }
  state.SetItemsProcessed(state.iterations() * reviewCount);
}
BENCHMARK(TemplateReplies)->Unit(benchmark::kMillisecond);

// One approved shop on a fresh SQLite database, and a service over it.
class BenchShop {
public:
  BenchShop() {
    auto pub = makeKeyFile(dir_.path() / "admin.key");
    auto priv = readKeyFile(dir_.path() / "admin.key");
    auto db = openDb("sqlite:" + (dir_.path() / "m.db").string(), 4);
    if (!pub || !priv || !db) std::abort();
    adminPublic_ = *pub;
    storage_ = std::make_unique<Storage>(std::move(*db));
    check(storage_->addManager({"01000000000", "벤치", 0}));
    pelora::manager::Shop s;
    s.phone = Phone;
    s.bizNo = "1234567890";
    s.shopName = "벤치가게";
    s.ownerName = "사장";
    s.managerPhone = "01000000000";
    s.passwordHash = *hashPassword("benchmark-password", {});
    token_ = *newToken();
    check(storage_->signUp(s, tokenHash(token_), 0));
    check(storage_->setStatus(Phone, wire::statusApproved, 0));
    AccountEnvelope env;
    env.sealed = "sealed";
    env.sentAt = "2026-12-14T00:00:00Z";
    env.hasReply = true;
    env.accounts = {{"baemin", "s1", false}};
    check(storage_->putEnvelope(Phone, env, 0));
    service_ = std::make_unique<Service>(*storage_, *priv, writer_, Clock::system());
  }
  // The fields of a "relay-reviews" call with 4 000 reviews not seen before.
  std::map<std::string, std::string> intake(int round) const {
    relay::ReadEnvelope e;
    e.Phone = Phone;
    e.Platform = "baemin";
    e.At = "2026-12-14T01:00:00Z";
    e.SavedAt = "s1";
    e.Link = "연동확인";
    e.Read = true;
    for (int i = 0; i < reviewCount; ++i) {
      auto in = inputFor(i);
      relay::ReadReview r;
      r.PlatformReviewID = fmt::format("{}-{}", round, i);
      r.Rating = in.rating;
      r.Content = in.content;
      r.Author = in.author;
      r.CreatedAt = "2026-12-13";
      r.OrderedMenu = in.orderedMenu;
      e.Reviews.push_back(std::move(r));
    }
    auto blob = relay::Seal(adminPublic_, Phone, json::encodeCompact(e));
    if (!blob) std::abort();
    return {{"phone", Phone}, {"token", token_}, {"platform", "baemin"}, {"blob", *blob}};
  }
  Service& service() { return *service_; }

private:
  inline static const std::string Phone = "01012345678";
  template <class R>
  static void check(const R& r) {
    if (!r) std::abort();
  }
  files::TempDir dir_{"pelora-replies-bench"};
  TemplateWriter writer_;
  std::string adminPublic_, token_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Service> service_;
};

void Intake(benchmark::State& state) {
  BenchShop shop;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fields = shop.intake(round++);
    state.ResumeTiming();
    auto reply = shop.service().run("relay-reviews", fields);
    state.PauseTiming();
    if (reply.status != 200) state.SkipWithError("intake refused");
    shop.service().settle();  // the replies are written outside the measured time
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * reviewCount);
}
BENCHMARK(Intake)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void IntakeThenReplies(benchmark::State& state) {
  BenchShop shop;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fields = shop.intake(round++);
    state.ResumeTiming();
    auto reply = shop.service().run("relay-reviews", fields);
    if (reply.status != 200) state.SkipWithError("intake refused");
    shop.service().settle();
  }
  state.SetItemsProcessed(state.iterations() * reviewCount);
}
BENCHMARK(IntakeThenReplies)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
