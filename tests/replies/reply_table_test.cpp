// Reviews as customers write them, with what every reply to them must and must not say: for
// both personas and all three candidates. The words decide what is answered, the stars only
// colour it: praise under low stars is thanked, a complaint under five stars is answered, a
// request in its own words, the rider's conduct as the rider's.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "replies/review_reading.h"
#include "replies/writer.h"
#include "sentences.h"

namespace pelora::replies {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Any = std::vector<std::string>;  // at least one of these appears

struct Row {
  int rating;
  std::string text;
  std::vector<std::string> concerns;
  std::vector<Any> must = {};
  std::vector<std::string> mustNot = {};
  bool mayApologise = true;
};

// Words that show a reply took a point up, whichever persona wrote it.
const Any again = {"다시 찾", "또 주문", "또 오신"};
const Any regular = {"단골", "꾸준히", "자주 찾"};
const Any wishes = {"번창", "응원"};
const Any rider = {"배달을 맡은 곳"};
const Any question = {"궁금", "문의"};
const Any contact = {"연락"};
const Any lowStars = {"별점이 아쉬", "별점에 아쉬", "부족한 점이 있으셨다면"};
const Any warmStart = {"Thank"};
const Any coldFood = {"식은", "따뜻", "온도"};
const Any sweet = {"달게", "단맛"};
const Any portion = {"양이", "양을", "양까지", "양 넉넉", "푸짐"};
const Any kindness = {"응대", "가게 식구", "대접"};
const Any emoji = {"이모티콘"};
const Any spicy = {"맵기", "매우"};
const Any salty = {"짜", "짰", "간을", "간이", "간부터"};

const std::vector<std::string> noSorry = {"죄송", "사과", "실망을", "직원들과", "살펴보았", "살펴봤"};

using testing::sentences;

const std::vector<Row>& rows() {
  static const std::vector<Row> t = {
      // Praise under low stars: thanked, never apologised for.
      {2, "최고예요~~ 또 시킬게요", {"complaint"}, {again, lowStars}, noSorry, false},
      {1, "맛있어요 최고", {"complaint"}, {{"맛"}, lowStars}, noSorry, false},
      {1, "너무 맛있게 먹었습니다 그 뒤로 단골이에요 늘 감사합니다", {"complaint"}, {regular}, noSorry, false},
      {3, "12회 주문 고객입니다 ㅎㅎ 최고", {"complaint"}, {regular, lowStars}, {"별점을 약", "죄송"}, false},
      {2, "양 많고 맛있어요!!", {"complaint"}, {portion}, noSorry, false},
      {1, "배달 빠르고 음식도 따끈했어요", {"complaint"}, {{"배달", "도착", "따끈", "따뜻", "온도"}}, noSorry, false},
      // A complaint under four or five stars is answered.
      {5, "양념이 조금 달았어요", {"complaint"}, {sweet}, {"맛있게 드셨다니", "기쁩니다"}},
      {5, "튀김옷이 눅눅했어요", {"complaint"}, {{"눅눅"}}, {"맛있게 드셨다니"}},
      {5, "맛있는데 다 식어서 왔어요", {"complaint"}, {coldFood}},
      {4, "맛은 있는데 양이 적어요", {"complaint"}, {portion}, {"양이 넉넉하셨다니", "푸짐하게 드셨다니"}},
      {5, "별점은 5점 드리지만 음식이 다 식어서 왔어요", {"complaint"}, {coldFood}, {"별 다섯", "별점이 아쉬"}},
      {4, "배달이 너무 늦었어요", {"complaint"}, {{"배달", "기다리"}}, {"배달이 빨라"}},
      {5, "맛있는데 좀 짜요", {"complaint"}, {salty}},
      {4, "다 좋은데 양념이 조금 달아요", {"complaint"}, {sweet}},
      {4, "친절하지 않은 건 아쉽지만 맛있어요", {"complaint"}, {{"친절", "응대"}}},
      // Requests, answered in their own words.
      {5, "다음엔 덜 맵게 해주세요", {"request"}, {{"맵기를 줄여"}}, {"솔직한 별점", "별점", "죄송"}},
      {4, "다음엔 덜 짜게 부탁드려요", {"request"}, {{"간을 조금 더 약하게"}}, {"죄송"}},
      {4, "맛있는데 다음엔 덜 맵게 해주세요", {"request"}, {{"맵기를 줄여"}}, {"죄송"}},
      {3, "양념 더 넣어주세요", {"complaint", "request"}, {{"소스", "양념"}}},
      {5, "소스 많이 주세요~", {"request"}, {{"소스"}}, {"죄송"}},
      {5, "더 맵게 해주세요 매운 거 좋아해요", {"request"}, {{"더 맵게"}}},
      {5, "덜 달게 해주시면 좋겠어요", {"request"}, {{"덜 달게"}}},
      {4, "양이 좀 더 많았으면 좋겠어요", {"complaint", "request"}, {portion}},
      {2, "너무 짜서 먹기 힘들었어요 다음엔 덜 짜게 해주세요", {"complaint", "request"}, {salty, {"약하게"}}},
      // Salt, named as salt.
      {2, "너무 짜서 먹기 힘들었어요", {"complaint"}, {salty}, {"맛이 기대에"}},
      {2, "간이 너무 세요", {"complaint"}, {salty}},
      {1, "Too salty", {"complaint"}, {salty}},
      // Regulars and good wishes are answered; nobody is thanked for kindness they did not name.
      {5, "단골이에요 항상 맛있게 먹어요", {}, {regular}, noSorry, false},
      {5, "벌써 세 번째 주문이에요", {}, {regular}, noSorry, false},
      {4, "자주 시켜 먹어요 늘 맛있어요", {}, {regular}, noSorry, false},
      {5, "또 시켜 먹을게요 사장님 번창하세요", {}, {wishes}, {"친절", "응대"}, false},
      {5, "번창하세요~~", {}, {wishes}, {"친절", "응대"}, false},
      {5, "사장님 대박나세요!", {}, {wishes}, {"친절"}, false},
      {4, "맛있어요 화이팅!", {}, {wishes}, {"친절"}, false},
      // The rider's conduct is the rider's.
      {3, "배달 기사님이 불친절했어요", {"complaint"}, {rider},
       {"친절하지 못했던", "직원 모두", "반성", "배달이 늦어", "되풀이되지 않도록", "같은 일"}},
      {1, "라이더가 너무 무례했어요", {"complaint"}, {rider}, {"직원 모두", "반성", "되풀이되지 않도록", "같은 일"}},
      {5, "기사님이 친절하셨어요", {}, {{"기사님"}}, {"친절하지 못", "응대까지"}, false},
      {2, "음식은 맛있는데 배달 기사님이 반말했어요", {"complaint"}, {rider}, {"반성"}},
      // Questions.
      {5, "맛있어요 혹시 포장 주문도 되나요?", {"question"}, {question}},
      {4, "이 메뉴 언제 다시 나오나요", {"question"}, {question}},
      {3, "매운맛 조절 가능한가요", {"complaint", "question"}, {question}},
      // Serious complaints: sober, with an invitation to contact the shop.
      {1, "머리카락 나왔어요. 위생 신경 좀 쓰세요", {"complaint"}, {contact}, {"♥", "!!", "ㅋ", "~"}},
      {2, "콜라 누락됐어요", {"complaint"}, {contact, {"누락", "빠지", "주문하신"}}, {"♥", "!!"}},
      {5, "맛있는데 벌레가 나왔어요", {"complaint"}, {contact}, {"♥", "맛있게 드셨다니"}},
      {1, "곰팡이 핀 빵이 왔어요", {"complaint"}, {contact}, {"♥"}},
      {2, "요청사항 무시하셨네요", {"complaint"}, {contact}},
      // Plain complaints.
      {1, "음식이 다 식어서 왔어요", {"complaint"}, {coldFood}, {"따뜻하게 드셨다니", "따끈하게 드셨다니", "기쁩니다"}},
      {2, "배달이 한시간 넘게 걸렸어요 ㅡㅡ", {"complaint"}, {{"배달"}}, {"배달이 빨라"}},
      {1, "국물이 다 쏟아져서 왔네요", {"complaint"}, {{"포장"}}, {"꼼꼼한 포장"}},
      {1, "맛없어요", {"complaint"}, {{"맛"}}, {"맛있게 드셨다니", "♥"}},
      {2, "사장님 안 친절하시네요", {"complaint"}, {{"친절", "응대"}}, {"친절하게 느끼", "친절하다고 해"}},
      {2, "양이 너무 적고 비싸요", {"complaint"}, {portion}},
      {1, "치킨이 눅눅하고 식었어요", {"complaint"}, {{"눅눅"}}},
      {2, "많이 매워요", {"complaint"}, {spicy}, {"매콤한 맛을 좋아", "매콤한 맛 좋아"}},
      {1, "진짜 최악이에요", {"complaint"}, {}, {"기쁩니다", "♥", "행복"}},
      {3, "맛은 그저 그래요", {"complaint"}, {{"맛"}}},
      {3, "soso 그냥 그래요", {"complaint"}},
      // Mixed.
      {3, "배달 빠르고 맛은 평범해요", {"complaint"}, {{"맛"}}},
      {2, "맛은 있지만 너무 비싸요", {"complaint"}, {{"가격"}}},
      {2, "배달은 빨랐는데 음식이 식어서 왔어요", {"complaint"}, {coldFood}, {"배달이 늦어"}},
      // Praise.
      {5, "양이 진짜 많아요 배불러요", {}, {portion}, {"양이 부족"}, false},
      {5, "존맛탱 ㅋㅋㅋ", {}, {{"맛"}}, noSorry, false},
      {5, "사장님이 너무 친절하세요", {}, {kindness}, noSorry, false},
      {5, "가성비 최고예요", {}, {{"가격", "가성비"}}, noSorry, false},
      {5, "아이들이 너무 잘 먹었어요", {}, {}, noSorry, false},
      {5, "별로 안 짜요 딱 좋아요", {}, {}, {"짜게 느껴", "간이 짰"}, false},
      {4, "포장이 꼼꼼해서 하나도 안 샜어요", {}, {{"포장"}}, {"새거나"}, false},
      {5, "매콤하고 맛있어요", {}, {}, {"너무 매우"}, false},
      // Pictures and nothing at all.
      {5, "👍👍👍", {}, {emoji}, noSorry, false},
      {5, "😍😍🍗", {}, {emoji}, noSorry, false},
      {1, "😡😡", {"complaint"}, {}, {"이모티콘", "기쁩니다", "♥"}},
      {5, "", {}, {}, noSorry, false},
      {1, "", {"complaint"}, {{"죄송"}}, {"기쁩니다", "♥"}},
      {5, "ㅋㅋㅋㅋ 굿굿", {}, {}, noSorry, false},
      // Words nothing was read from count as a concern when they hint at displeasure.
      {5, "치킨이 왜 이래", {"complaint"}, {}, {"기쁩니다"}},
      {5, "오늘은 그냥 그랬어요", {"complaint"}},
      // English.
      {5, "Delicious! will order again", {}, {warmStart}, noSorry, false},
      {5, "So good, will order again!", {}, {warmStart}, noSorry, false},
      {1, "It was cold and late", {"complaint"}, {{"letting us know", "sorry", "telling us"}, coldFood}},
  };
  return t;
}

int count(const std::string& s, const std::string& word) {
  int n = 0;
  for (auto p = s.find(word); p != std::string::npos; p = s.find(word, p + 1)) ++n;
  return n;
}

TEST(ReplyTable, EveryCandidateOfBothPersonasSaysWhatTheReviewCallsFor) {
  ASSERT_GE(rows().size(), 60u);
  TemplateWriter w;
  int n = 0;
  for (const auto& row : rows()) {
    EXPECT_EQ(concernsOf(row.text, row.rating), row.concerns) << row.rating << "★ " << row.text;
    bool kindWords = row.text.find("친절") != std::string::npos;
    for (const char* persona : {"yukwae", "ogul"})
      for (const char* platform : {"baemin", "coupangeats"})
        for (int variant = 0; variant < 2; ++variant) {
          CommentInput in;
          in.shopKey = "01012345678";
          in.platform = platform;
          in.reviewId = "t" + std::to_string(n++);
          in.rating = row.rating;
          in.author = "리뷰왕";
          in.orderedMenu = "김치찌개, 공기밥";
          in.content = row.text;
          in.persona = persona;
          auto d = w.draft(in);
          ASSERT_TRUE(d) << d.error().text();
          const auto& c = d->candidates;
          EXPECT_NE(c[0], c[1]) << row.text;
          EXPECT_NE(c[1], c[2]) << row.text;
          EXPECT_NE(c[0], c[2]) << row.text;
          EXPECT_THAT(c[1], HasSubstr("김치찌개")) << "the second candidate names the dish: " << c[1];
          // No sentence is said in two of the candidates.
          std::set<std::string> said;
          for (const auto& reply : c)
            for (const auto& sentence : replySentences(reply, in.author))
              EXPECT_TRUE(said.insert(sentence).second) << "twice: " << sentence << " in " << ::testing::PrintToString(c);
          for (std::size_t k = 0; k < c.size(); ++k) {
            const std::string& reply = c[k];
            std::string where = std::string(persona) + " #" + std::to_string(k + 1) + " " + std::to_string(row.rating) +
                                "★ " + row.text + " → " + reply;
            EXPECT_LE(text::codePoints(reply), replyLimit(platform)) << where;
            EXPECT_THAT(reply, HasSubstr("리뷰왕님")) << where;
            for (const auto& any : row.must) {
              bool found = std::any_of(any.begin(), any.end(), [&](const std::string& m) { return reply.find(m) != std::string::npos; });
              EXPECT_TRUE(found) << "needs one of " << ::testing::PrintToString(any) << ": " << where;
            }
            for (const auto& word : row.mustNot) EXPECT_THAT(reply, Not(HasSubstr(word))) << where;
            // Nothing claimed that did not happen, nothing against the stars, one apology at most.
            for (const char* claim : {"살펴보았", "살펴봤", "함께 살펴", "별점을 약"}) EXPECT_THAT(reply, Not(HasSubstr(claim))) << where;
            std::vector<std::string> never;
            if (!kindWords) never.insert(never.end(), {"친절하게 느끼", "친절하다고"});
            if (row.rating >= 4) never.insert(never.end(), {"별 다섯", "별점이 아쉬", "별점에 아쉬", "솔직한 별점"});
            if (row.rating <= 3) never.insert(never.end(), {"만족스러우셨다니", "마음에 드셨다니"});
            if (!row.mayApologise) never.insert(never.end(), {"죄송", "사과드"});
            for (const auto& word : never) EXPECT_THAT(reply, Not(HasSubstr(word))) << where;
            EXPECT_LE(count(reply, "죄송") + count(reply, "사과드"), 1) << where;
            for (const char* bad : {"{", "}", "  ", "을(를)"}) EXPECT_THAT(reply, Not(HasSubstr(bad))) << where;
            for (const auto& sentence : sentences(reply)) {
              if (std::string(persona) == "yukwae") {
                EXPECT_TRUE(!sentence.ends_with("요") || sentence.ends_with("세요")) << "not -습니다: " << sentence;
              } else {
                EXPECT_FALSE(sentence.ends_with("니다")) << "not -요: " << sentence;
              }
            }
          }
        }
  }
}

TEST(ReplyTable, ComplaintsLeadTheWorstFirstAndTheRiderIsNotTheShop) {
  auto low = readReview("맛은 있는데 배달이 늦었고 콜라가 빠졌어요", 2);
  ASSERT_EQ(low.points.size(), 3u);
  EXPECT_EQ(low.points[0], (ReviewPoint{Aspect::order, Tone::complaint})) << "the missing item leads";
  EXPECT_EQ(low.points[1], (ReviewPoint{Aspect::delivery, Tone::complaint}));
  EXPECT_EQ(low.points[2], (ReviewPoint{Aspect::taste, Tone::praise}));
  auto high = readReview("조금 늦게 왔지만 맛있어요", 5);
  ASSERT_EQ(high.points.size(), 2u);
  EXPECT_EQ(high.points[0], (ReviewPoint{Aspect::delivery, Tone::complaint})) << "a complaint under five stars is answered";
  auto rude = readReview("배달 기사님이 불친절했어요", 1);
  EXPECT_TRUE(rude.has(Aspect::rider, Tone::complaint));
  EXPECT_FALSE(rude.has(Aspect::service)) << "the rider's manners are not the shop's";
  EXPECT_FALSE(rude.has(Aspect::delivery));
  auto asks = readReview("다음엔 덜 짜게, 소스는 많이 주세요", 4);
  EXPECT_EQ(asks.asks, (std::vector<Ask>{Ask::lessSalt, Ask::moreSauce}));
}

}  // namespace
}  // namespace pelora::replies
