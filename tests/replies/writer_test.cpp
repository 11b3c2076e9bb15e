// The reply-comment writer: wording per persona and rating band, names and menus worked in,
// the shop's closing greeting, and no sentence twice within a shop.
#include <set>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "replies/writer.h"
#include "sentences.h"
#include "core/text.h"
#include "replies/korean.h"
#include "replies/reply_phrases.h"
#include "replies/review_reading.h"

namespace pelora::replies {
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

TEST(Comments, ParticlesFollowTheFinalSound) {
  struct Case {
    const char* word;
    const char* obj;  // 을/를
    const char* dir;  // 으로/로
  } cases[] = {{"김치찌개", "를", "로"},      {"떡볶이", "를", "로"},   {"불고기 정식", "을", "으로"},
               {"치킨(순살)", "을", "로"},   {"갈비탕!", "을", "으로"}, {"콜라 2", "를", "로"},
               {"세트 3", "을", "으로"},      {"피자 1", "을", "로"},    {"1+10", "을", "으로"},
               {"콜라 1.25L", "을", "로"},  {"BBQ", "를", "로"},     {"치킨 M", "을", "으로"},
               {"Pizza", "", ""},            {"Coke", "", ""},         {"", "", ""},
               {"ㅋㅋ", "", ""},             {"김밥 등", "을", "으로"}};
  for (const auto& c : cases) {
    EXPECT_EQ(korean::particle(c.word, "을"), c.obj) << c.word;
    EXPECT_EQ(korean::particle(c.word, "으로"), c.dir) << c.word;
  }
  EXPECT_EQ(korean::particle("짜장면", "이"), "이");
  EXPECT_EQ(korean::particle("피자", "은"), "는");
  EXPECT_EQ(korean::particle("라면", "과"), "과");
}

TEST(Comments, NamesAndMenusAreWorkedInSensibly) {
  EXPECT_EQ(honorific("  맛집  탐방 "), "맛집 탐방님");
  EXPECT_EQ(honorific("단골손님"), "단골손님") << "no second 님";
  EXPECT_EQ(honorific("홍길동님"), "홍길동님");
  EXPECT_EQ(honorific("김**"), "김**님");
  for (std::string absurd : {std::string(), std::string("   "), std::string("***"), std::string(21, 'a'),
                             std::string("\x01\x02\x7f"), std::string("\u202e\u200b")})
    EXPECT_EQ(honorific(absurd), "고객님") << absurd;
  EXPECT_EQ(honorific("맛\u202e집\n"), "맛집님") << "hidden characters are dropped";

  using V = std::vector<std::string>;
  EXPECT_EQ(korean::menuItems("김치찌개, 공기밥"), (V{"김치찌개", "공기밥"}));
  EXPECT_EQ(korean::menuItems(" 김치찌개 "), (V{"김치찌개"}));
  EXPECT_EQ(korean::menuItems("치킨(순살) x2, 콜라 1.25L 1개, 떡볶이 × 3, [사이드] 감자튀김*2"),
            (V{"치킨", "콜라 1.25L", "떡볶이", "감자튀김"}));
  EXPECT_EQ(korean::menuItems("불고기 덮밥/1, 공기밥/2, 치킨 1/2"), (V{"불고기 덮밥", "공기밥", "치킨 1/2"}));
  EXPECT_EQ(korean::menuItems(" , (2), x3"), V{});
  EXPECT_EQ(korean::menuItems(""), V{});
  // Counts with their units go, spaced or run in, also before the slash form.
  EXPECT_EQ(korean::menuItems("후라이드치킨 1마리, 양념치킨1마리, 떡볶이 2인분/1, 콜라2캔, 치킨 1+1세트"),
            (V{"후라이드치킨", "양념치킨", "떡볶이", "콜라", "치킨 1+1세트"}));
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

TEST(Comments, TheSecondCandidateNamesTheDishWithoutASign) {
  TemplateWriter w;
  int mentioned = 0;
  for (int i = 0; i < 100; ++i) {
    auto in = input(5);
    in.reviewId = "m" + std::to_string(i);
    in.orderedMenu = "제육볶음";
    auto d = *w.draft(in);
    if (d.candidates[1].find("제육볶음") != std::string::npos) ++mentioned;
    for (const auto& s : d.candidates) EXPECT_THAT(s, Not(HasSubstr("제육볶음를")));
    in.orderedMenu = "";
    auto plain = w.draft(in);
    ASSERT_TRUE(plain);
    for (const auto& s : plain->candidates) EXPECT_THAT(s, Not(HasSubstr("  ")));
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
        ASSERT_TRUE(used.insert(s->first()).second) << "repeated: " << s->first();
      }
    }
}

TEST(Comments, TheGreetingCountsAsItsWordingWithoutTheName) {
  EXPECT_EQ(replySentences("맛집탐방님, 안녕하세요! 맛있게 드셨다니 기쁩니다. 맛집탐방님 또 만나요~", "맛집탐방"),
            (std::vector<std::string>{"{name}, 안녕하세요!", "맛있게 드셨다니 기쁩니다.", "{name} 또 만나요~"}));
  // A name or a cry alone is no sentence of its own.
  EXPECT_EQ(replySentences("꺄~ 단골님!! 사랑해요♥", "단골님"), (std::vector<std::string>{"꺄~ {name}!! 사랑해요♥"}));
  EXPECT_EQ(replySentences("고객님, 감사합니다.", "***"), (std::vector<std::string>{"{name}, 감사합니다."}));
}

// A busy day of alike five-star reviews: each sentence is said again only once every other
// wording of its place has been said as often, and a reply is written for every review also
// when the tables have long run out.
TEST(Comments, ADaysRepliesRepeatASentenceOnlyWhenTheTablesRunOut) {
  TemplateWriter w;
  const auto& ph = yukwaePhrases();
  // The places of the short reply to plain praise of the taste.
  const std::vector<const Phrases*> places = {&ph.greet[warm], &ph.ack[0][0], &ph.promise[warm], &ph.signoff[warm]};
  SaidSentences said;
  std::unordered_set<std::string> used;
  for (int i = 0; i < 300; ++i) {
    auto in = input(5);
    in.reviewId = "day-" + std::to_string(i);
    in.author = "손님" + std::to_string(i);
    in.content = i % 2 ? "맛있어요" : "정말 맛있게 잘 먹었습니다";
    in.said = &said;
    auto d = writeUnique(w, in, [&](const std::string& t) { return used.contains(t); });
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(used.insert(d->first()).second);
    countSentences(said, d->first(), in.author);
    if (i != 29) continue;
    for (const auto* list : places) {
      int least = 1 << 30, most = 0;
      for (auto phrase : *list) {
        std::string text(phrase);
        if (auto at = text.find("{name}"); at != std::string::npos) text.replace(at, 6, "단골님");
        auto key = replySentences(text, "단골님");
        ASSERT_EQ(key.size(), 1u) << phrase;
        int n = said.contains(key[0]) ? said.at(key[0]) : 0;
        least = std::min(least, n);
        most = std::max(most, n);
      }
      EXPECT_LE(most - least, 1) << "said unevenly: " << (*list)[0];
      EXPECT_GE(least, 30 / static_cast<int>(list->size())) << (*list)[0];
    }
  }
  // When every steered wording has been used by the shop, the others are tried as they come.
  auto in = input(5);
  in.content = "맛있어요";
  in.said = &said;
  int asked = 0;
  auto d = writeUnique(w, in, [&](const std::string&) { return ++asked <= 40; });
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(asked, 41);
}

TEST(Comments, AWriterOutOfWordingsSaysSo) {
  TemplateWriter w;
  auto in = input(3, "yukwae", "안녕히 가세요.");
  EXPECT_GT(w.wordings(in), 1000u);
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

using testing::sentences;

TEST(Comments, GrammarHoldsOverEveryPersonaBandAndMenu) {
  struct Menu {
    const char* ordered;
    std::vector<std::string> wrong;  // forms that must never appear
  } menus[] = {
      {"김치찌개", {"김치찌개을", "김치찌개은", "김치찌개이 "}},
      {"불고기 정식", {"불고기 정식를", "불고기 정식는"}},
      {"떡볶이 1+1", {"1+1를", "1+1는"}},
      {"콜라 2", {"콜라 2", "콜라을", "콜라은"}},
      {"Coke", {"Coke을", "Coke를", "Coke은", "Coke는"}},
      {"KFC", {"KFC을", "KFC은"}},
      {"치킨 L", {"치킨 L를", "치킨 L는"}},
      {"후라이드치킨, 콜라", {" 외", "등를", "등는", "콜라"}},
      {"치킨(순살) x2, 콜라", {"(순살)", "x2", "치킨 등를"}},
      {"", {}},
  };
  const char* contents[] = {"", "맛있어요 또 시킬게요", "음식이 식어서 왔어요", "머리카락 나왔어요", "맛은 있는데 양이 적어요",
                            "배달도 늦고 불친절하고 포장도 다 샜어요"};
  TemplateWriter w;
  int id = 0;
  for (const auto& m : menus)
    for (const char* persona : {"yukwae", "ogul"})
      for (int rating = 1; rating <= 5; ++rating)
        for (const char* content : contents)
          for (int k = 0; k < 3; ++k) {
            auto in = input(rating, persona);
            in.orderedMenu = m.ordered;
            in.content = content;
            in.reviewId = "g" + std::to_string(id++);
            auto s = w.write(in);
            ASSERT_TRUE(s) << s.error().text();
            const std::string& reply = *s;
            for (const auto& bad : m.wrong) EXPECT_THAT(reply, Not(HasSubstr(bad))) << reply;
            for (const char* bad : {"을(를)", "{", "}", "  "}) EXPECT_THAT(reply, Not(HasSubstr(bad))) << reply;
            EXPECT_LE(text::codePoints(reply), replyLimit(in.platform));
            int sorry = 0, apologise = 0;
            for (const auto& sentence : sentences(reply)) {
              sorry += sentence.find("죄송") != std::string::npos;
              apologise += sentence.find("사과") != std::string::npos;
              if (std::string(persona) == "yukwae")
                EXPECT_TRUE(!sentence.ends_with("요") || sentence.ends_with("세요")) << "not -습니다: " << sentence;
              else
                EXPECT_FALSE(sentence.ends_with("니다")) << "not -요: " << sentence;
            }
            EXPECT_LE(sorry, 1) << reply;
            EXPECT_LE(apologise, 1) << reply;
          }
}

TEST(Comments, TheGreetingAlwaysFitsAndAnOverlongOneIsLeftOut) {
  TemplateWriter w;
  std::string longest;
  for (std::size_t i = 0; i < maxGoodbye; ++i) longest += "감";
  for (int rating = 1; rating <= 5; ++rating)
    for (const char* content : {"", "맛은 있는데 양이 적고 배달도 늦었어요", "머리카락이 나왔고 콜라도 빠졌어요"}) {
      auto in = input(rating, "ogul", longest);
      in.content = content;
      in.orderedMenu = "아주아주긴이름의특제모둠해물누룽지탕, 콜라";
      auto s = w.write(in);
      ASSERT_TRUE(s);
      EXPECT_TRUE(s->ends_with(" " + longest));
      EXPECT_LE(text::codePoints(*s), replyLimit(in.platform)) << *s;
      EXPECT_GT(w.wordings(in), 10u);
      in.goodbye = longest + "감";
      s = w.write(in);
      ASSERT_TRUE(s);
      EXPECT_THAT(*s, Not(HasSubstr(longest))) << "a greeting over the limit is not the shop's to send";
    }
}

TEST(Comments, BadInputGivesASoundReply) {
  std::string huge;
  for (int i = 0; i < 2000; ++i) huge += "맛있어요 ";
  const std::string contents[] = {"", huge, "😍😍😍🍗🍗", "So good, will order again!", "맛\x01있\x02어\x7f요\r\n",
                                  "\xff\xfe\xfd", "ㅋㅋㅋㅋㅋㅋ", "ㅠㅠㅠㅠ"};
  const std::string authors[] = {"", "\x1b[31m해커", std::string(300, 'x'), "<script>", "\u202e되집기"};
  const std::string menus[] = {",,,", "((((", "x2", "치킨(순살) x2, 콜라", std::string(200, 'M')};
  TemplateWriter w;
  int id = 0;
  for (const auto& content : contents)
    for (const auto& author : authors)
      for (const auto& menu : menus)
        for (int rating : {1, 3, 5}) {
          auto in = input(rating, id % 2 ? "ogul" : "yukwae");
          in.reviewId = "bad" + std::to_string(id++);
          in.content = content;
          in.author = author;
          in.orderedMenu = menu;
          auto s = w.write(in);
          ASSERT_TRUE(s) << s.error().text();
          EXPECT_TRUE(text::validUtf8(*s));
          EXPECT_TRUE(std::none_of(s->begin(), s->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
          EXPECT_THAT(*s, Not(HasSubstr("\u202e")));
          EXPECT_THAT(*s, Not(HasSubstr("{")));
          EXPECT_LE(text::codePoints(*s), replyLimit(in.platform));
        }
}

// What an owner's other shops on a platform said is told apart from the shop's own and from
// other platforms'; a one-shop owner has no other shop.
TEST(OwnerDay, ElsewhereIsTheOtherShopsOfThePlatform) {
  OwnerDay day;
  day.add("baemin", "", "고객님, 감사합니다. 또 오세요!", "");
  EXPECT_EQ(day.elsewhere("baemin", ""), nullptr);
  day.add("baemin", "A", "맛있게 드셔 주셔서 감사합니다.", "");
  day.add("yogiyo", "Y", "요기요에서 또 만나요.", "");
  const SaidSentences* forB = day.elsewhere("baemin", "B");
  ASSERT_NE(forB, nullptr);
  EXPECT_TRUE(forB->contains("맛있게 드셔 주셔서 감사합니다."));
  EXPECT_TRUE(forB->contains("또 오세요!"));
  EXPECT_FALSE(forB->contains("요기요에서 또 만나요."));
  const SaidSentences* forA = day.elsewhere("baemin", "A");
  ASSERT_NE(forA, nullptr);
  EXPECT_FALSE(forA->contains("맛있게 드셔 주셔서 감사합니다.")) << "a shop's own sentences are its own";
  EXPECT_EQ(day.all().size(), 4u);
}

// Two shops with their shares of the tables write the same review with no sentence alike,
// whatever the wording asked for.
TEST(OwnerDay, ShopsWithTheirSharesOfTheTablesNeverMeet) {
  TemplateWriter w;
  std::set<std::string> first, second;
  for (std::size_t attempt = 0; attempt < 40; ++attempt)
    for (std::size_t part : {0u, 1u}) {
      CommentInput in;
      in.shopKey = "01012345678/baemin/" + std::to_string(part);
      in.platform = "baemin";
      in.reviewId = "r" + std::to_string(attempt);
      in.rating = 5;
      in.author = "단골";
      in.content = "양념치킨 맛있어요. 배달도 빨랐어요";
      in.orderedMenu = "양념치킨";
      in.persona = "yukwae";
      in.attempt = attempt;
      in.shopPart = part;
      in.shopParts = 2;
      auto d = w.draft(in);
      ASSERT_TRUE(d) << d.error().text();
      for (const auto& c : d->candidates)
        for (auto& s : replySentences(c, in.author)) (part == 0 ? first : second).insert(std::move(s));
    }
  for (const auto& s : first) EXPECT_FALSE(second.contains(s)) << s;
  EXPECT_GT(first.size(), 5u);
}

}  // namespace
}  // namespace pelora::replies
