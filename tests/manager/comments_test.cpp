// The reply-comment writer: wording per persona and rating band, names and menus worked in,
// the shop's closing greeting, and no sentence twice within a shop.
#include <set>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/comments.h"

namespace pelora::manager {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

CommentInput input(int rating, std::string persona = "yukwae", std::string goodbye = "") {
  CommentInput in;
  in.shopKey = "01012345678";
  in.platform = "baemin";
  in.reviewId = "r-100";
  in.rating = rating;
  in.author = "맛집탐방";
  in.orderedMenu = "김치찌개, 공기밥";
  in.persona = std::move(persona);
  in.goodbye = std::move(goodbye);
  return in;
}

TEST(Comments, KoreanParticlesFollowTheLastSound) {
  struct Case {
    const char* word;
    const char* particle;
  } cases[] = {{"김치찌개", "를"}, {"떡볶이", "를"}, {"불고기 정식", "을"}, {"치킨(순살)", "을"},
               {"콜라 2", "를"},   {"세트 3", "을"},  {"Pizza", "을(를)"},     {"", "을(를)"},
               {"김밥 외", "를"}};
  for (const auto& c : cases) EXPECT_EQ(objectParticle(c.word), c.particle) << c.word;
}

TEST(Comments, NamesAndMenusAreWorkedInSensibly) {
  EXPECT_EQ(honorific("  맛집  탐방 "), "맛집 탐방님");
  EXPECT_EQ(honorific("단골손님"), "단골손님") << "no second 님";
  EXPECT_EQ(honorific("홍길동님"), "홍길동님");
  EXPECT_EQ(honorific(""), "고객님");
  EXPECT_EQ(honorific(std::string(21, 'a')), "고객님");
  EXPECT_EQ(menuPhrase("김치찌개, 공기밥"), "김치찌개 외");
  EXPECT_EQ(menuPhrase(" 김치찌개 "), "김치찌개");
  EXPECT_EQ(menuPhrase(" , "), "");
  EXPECT_EQ(menuPhrase(""), "");
}

TEST(Comments, EveryPersonaAndBandWritesAFullSentenceEndingWithTheGreeting) {
  TemplateWriter w;
  for (const char* persona : {"yukwae", "ogul"})
    for (int rating = 1; rating <= 5; ++rating)
      for (bool partner : {false, true}) {
        auto in = input(rating, persona, "  배민에서 또 만나요!  ");
        in.partnerOnly = partner;
        auto s = w.write(in);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_TRUE(s->ends_with(" 배민에서 또 만나요!")) << *s;
        EXPECT_THAT(*s, HasSubstr("맛집탐방님")) << *s;
        EXPECT_THAT(*s, Not(HasSubstr("{"))) << *s;
        EXPECT_EQ(*w.write(in), *s) << "the same review gets the same wording";
      }
}

TEST(Comments, WordingFollowsTheRatingBandAndPersona) {
  TemplateWriter w;
  // Over many reviews: low ratings apologise and never gush; good ones thank; ogul gushes.
  auto texts = [&](int rating, const char* persona) {
    std::vector<std::string> out;
    for (int i = 0; i < 60; ++i) {
      auto in = input(rating, persona);
      in.reviewId = "r" + std::to_string(i);
      out.push_back(*w.write(in));
    }
    return out;
  };
  auto count = [](const std::vector<std::string>& list, const char* word) {
    return std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.find(word) != std::string::npos; });
  };
  auto low = texts(1, "yukwae"), good = texts(5, "yukwae"), gushing = texts(5, "ogul"), lowOgul = texts(2, "ogul");
  EXPECT_GT(count(low, "죄송") + count(low, "사과"), 30);
  EXPECT_EQ(count(low, "♥"), 0);
  EXPECT_EQ(count(low, "기쁩니다"), 0);
  EXPECT_EQ(count(good, "죄송"), 0);
  EXPECT_GT(count(good, "감사"), 20);
  EXPECT_GT(count(gushing, "♥") + count(gushing, "!!"), 40);
  EXPECT_EQ(count(good, "♥"), 0);
  EXPECT_EQ(count(lowOgul, "♥"), 0);
  EXPECT_GT(count(lowOgul, "ㅠㅠ"), 20);
}

TEST(Comments, TheMenuIsMentionedWhenThereIsOneAndWithoutASign) {
  TemplateWriter w;
  int mentioned = 0;
  for (int i = 0; i < 100; ++i) {
    auto in = input(5);
    in.reviewId = "m" + std::to_string(i);
    in.orderedMenu = "제육볶음";
    auto s = *w.write(in);
    if (s.find("제육볶음") != std::string::npos) ++mentioned;
    EXPECT_THAT(s, Not(HasSubstr("제육볶음를")));
    in.orderedMenu = "";
    EXPECT_THAT(*w.write(in), Not(HasSubstr("  ")));
  }
  EXPECT_EQ(mentioned, 100);
}

TEST(Comments, NoSentenceRepeatsOverHundredsOfAlikeReviews) {
  TemplateWriter w;
  for (const char* persona : {"yukwae", "ogul"})
    for (const char* goodbye : {"", "또 만나요!"}) {
      std::unordered_set<std::string> used;
      for (int i = 0; i < 600; ++i) {
        auto in = input(4, persona, goodbye);
        in.reviewId = std::to_string(1000 + i);
        auto s = writeUnique(w, in, [&](const std::string& t) { return used.contains(t); });
        ASSERT_TRUE(s) << s.error().text();
        ASSERT_TRUE(used.insert(*s).second) << "repeated: " << *s;
      }
    }
}

TEST(Comments, AWriterOutOfWordingsSaysSo) {
  TemplateWriter w;
  auto in = input(3, "yukwae", "안녕히 가세요.");
  EXPECT_EQ(w.wordings(in), 8u * 8 * 8 * 8);
  auto s = writeUnique(w, in, [](const std::string&) { return true; });
  EXPECT_FALSE(s);
  // Every attempt below the number of wordings gives a different text.
  std::set<std::string> all;
  for (std::size_t a = 0; a < w.wordings(in); ++a) {
    in.attempt = a;
    all.insert(*w.write(in));
  }
  EXPECT_EQ(all.size(), w.wordings(in));
}

TEST(Comments, RatingsOutsideOneToFiveHaveNoReply) {
  TemplateWriter w;
  EXPECT_FALSE(w.write(input(0)));
  EXPECT_FALSE(w.write(input(6)));
  EXPECT_EQ(w.wordings(input(0)), 0u);
}

}  // namespace
}  // namespace pelora::manager
