// Reviews as customers write them, with what each says and what the reply must take up: the
// reading of the review (aspects, praise or complaint, negation and contrast) and the replies
// of both personas to it.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/comments.h"
#include "manager/review_reading.h"

namespace pelora::manager {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr Tone P = Tone::praise, C = Tone::complaint;
using A = Aspect;

// One review with the reading and the replies expected of it. `serious` is the flag the reading
// must give, and `mustNot` lists phrases that would contradict the customer, such as an apology
// for late delivery when the delivery was praised.
struct Row {
  int rating;
  std::string text;
  std::vector<ReviewPoint> points;  // everything the review says, in any order
  bool serious = false;
  std::vector<std::string> mustNot = {};
};

const std::vector<Row>& rows() {
  static const std::vector<Row> t = {
      {1, "음식이 다 식어서 왔어요", {{A::temperature, C}}, false, {"따끈하게", "따뜻하게 드셨다니", "따뜻할 때 받으셨다니"}},
      {2, "배달이 한시간 넘게 걸렸어요 ㅡㅡ", {{A::delivery, C}}, false, {"배달이 빨라"}},
      {1, "머리카락 나왔어요. 위생 신경 좀 쓰세요", {{A::hygiene, C}}, true},
      {1, "국물이 다 쏟아져서 왔네요", {{A::packaging, C}}, false, {"꼼꼼한 포장"}},
      {2, "콜라 누락됐어요", {{A::order, C}}, true},
      {5, "양이 진짜 많아요 배불러요", {{A::portion, P}}, false, {"양이 부족"}},
      {5, "존맛탱 ㅋㅋㅋ", {{A::taste, P}}},
      {4, "맛은 있는데 양이 적어요", {{A::taste, P}, {A::portion, C}}, false, {"양이 넉넉하셨다니", "푸짐하게 드셨다니"}},
      {4, "별로 안 짜요 딱 좋아요", {}, false, {"간과 맛을", "맛이 기대에", "맛이 아쉬우셨던"}},
      {2, "사장님 안 친절하시네요", {{A::service, C}}, false, {"친절하게 느끼셨다니", "친절하다고 해 주시니"}},
      {1, "맛없어요", {{A::taste, C}}, false, {"맛있게 드셨다니"}},
      {3, "맛은 그저 그래요", {{A::taste, C}}},
      {5, "사장님이 너무 친절하세요", {{A::service, P}}},
      {5, "배달 빨리 왔어요!!", {{A::delivery, P}}, false, {"배달이 늦어"}},
      {1, "벌레 나옴 ㅠㅠ 다시는 안 시켜요", {{A::hygiene, C}, {A::revisit, C}}, true},
      {2, "양이 너무 적고 비싸요", {{A::portion, C}, {A::price, C}}},
      {5, "가성비 최고예요", {{A::price, P}}},
      {4, "포장이 꼼꼼해서 하나도 안 샜어요", {{A::packaging, P}}, false, {"새거나 쏟아져"}},
      {5, "따끈따끈하게 잘 왔어요", {{A::temperature, P}}, false, {"식은 채로"}},
      {3, "미지근하게 와서 아쉬웠어요", {{A::temperature, C}}},
      {1, "주문한 거랑 다른 메뉴가 왔어요", {{A::order, C}}, true},
      {5, "단골이에요 항상 맛있게 먹어요", {{A::revisit, P}, {A::taste, P}}},
      {2, "너무 짜고 느끼해요", {{A::taste, C}}},
      {1, "치킨이 눅눅하고 식었어요", {{A::taste, C}, {A::temperature, C}}},
      {4, "양도 많고 맛도 좋아요", {{A::portion, P}, {A::taste, P}}},
      {2, "배달은 빨랐는데 음식이 식어서 왔어요", {{A::delivery, P}, {A::temperature, C}}, false, {"배달이 늦어"}},
      {5, "ㅋㅋㅋㅋ 굿굿", {}},
      {5, "👍👍👍", {}},
      {1, "", {}},
      {3, "맛은 괜찮은데 가격이 좀 비싸네요", {{A::taste, P}, {A::price, C}}},
      {4, "친절하시고 음식도 깔끔해요", {{A::service, P}}},
      {1, "안 익은 고기가 왔어요", {{A::taste, C}}},
      {2, "배탈 났어요", {{A::hygiene, C}}, true},
      {5, "재주문 각입니다", {{A::revisit, P}}},
      {5, "또 시켜 먹을게요 사장님 번창하세요", {{A::revisit, P}, {A::service, P}}},
      {4, "양념이 맛있어요", {{A::taste, P}}},
      {2, "다양한 메뉴가 있는데 맛이 별로예요", {{A::taste, C}}, false, {"양이"}},
      {1, "포장 용기가 터져서 왔어요", {{A::packaging, C}}},
      {3, "배달 기사님이 불친절했어요", {{A::service, C}}},
      {5, "JMT! 최고에요", {{A::taste, P}}},
      {1, "돈 아까워요", {{A::price, C}}},
      {2, "양이 적지는 않은데 맛이 없어요", {{A::taste, C}}, false, {"양이 부족", "양을 넉넉히"}},
      {4, "맛있는데 좀 늦게 왔어요", {{A::taste, P}, {A::delivery, C}}},
      {5, "늦은 시간에도 배달해 주셔서 감사해요", {{A::delivery, P}}, false, {"배달이 늦어"}},
      {1, "비닐 조각이 나왔어요", {{A::hygiene, C}}, true},
      {3, "soso 그냥 그래요", {}},
      {5, "Delicious! will order again", {{A::taste, P}, {A::revisit, P}}},
      {1, "It was cold and late", {{A::temperature, C}, {A::delivery, C}}},
      {2, "요청사항 무시하셨네요", {{A::order, C}}, true},
      {5, "맵기 조절 딱 좋고 맛있어요", {{A::spice, P}, {A::taste, P}}},
      {2, "많이 매워요", {{A::spice, C}}, false, {"맵기까지", "매콤한 맛"}},
      {5, "매콤하고 맛있어요", {{A::spice, P}, {A::taste, P}}},
      {5, "다음엔 덜 짜게 부탁드려요", {{A::request, C}}, false, {"간과 맛을"}},
      {4, "맛있는데 다음엔 덜 맵게 해주세요", {{A::taste, P}, {A::request, C}}},
      {3, "양념 더 넣어주세요", {{A::request, C}}},
      {4, "맛있어요 근데 양이 좀 아쉬워요", {{A::taste, P}, {A::portion, C}}},
      {1, "진짜 최악이에요", {}},
      {5, "아이들이 너무 잘 먹었어요", {}},
      {2, "간이 너무 세요", {{A::taste, C}}},
      {5, "국물이 뜨끈해서 좋았어요", {{A::temperature, P}}},
      {1, "곰팡이 핀 빵이 왔어요", {{A::hygiene, C}}, true},
      {4, "사장님 서비스 감사합니다 잘 먹었어요", {{A::service, P}}},
      {3, "배달이 너무 느려요", {{A::delivery, C}}},
      {2, "맛은 있지만 너무 비싸요", {{A::taste, P}, {A::price, C}}},
      {5, "번창하세요~~", {}},
      {1, "밥에서 돌 나왔어요", {{A::hygiene, C}}, true},
      {5, "먹어본 족발 중에 최고 ㅠㅠ 또 주문할게요", {{A::revisit, P}}},
      {2, "치킨이 너무 딱딱하고 퍽퍽해요", {{A::taste, C}}},
      {3, "배달 빠르고 맛은 평범해요", {{A::delivery, P}, {A::taste, C}}},
      {1, "맛도 없고 불친절하고 다시는 안 시킵니다", {{A::taste, C}, {A::service, C}, {A::revisit, C}}},
      {5, "맛있는데양도많고배달도빨라요", {{A::taste, P}, {A::portion, P}, {A::delivery, P}}},
      {4, "친절하지 않은 건 아쉽지만 맛있어요", {{A::service, C}, {A::taste, P}}},
      {2, "양이 많았으면 좋겠어요", {{A::portion, C}}, false, {"양이 넉넉하셨다니"}},
      {5, "별점은 5점 드리지만 음식이 다 식어서 왔어요", {{A::temperature, C}}},
      {4, "배달이 너무 늦었어요", {{A::delivery, C}}},
  };
  return t;
}

// Words that show a reply took up an aspect.
const std::vector<std::string>& markers(Aspect a) {
  static const std::vector<std::vector<std::string>> m = {
      {"맛"},
      {"양이", "양을", "양까지", "양 넉넉", "푸짐"},
      {"따뜻", "따끈", "식은", "온도"},
      {"배달", "도착"},
      {"포장", "용기"},
      {"친절", "응대", "대접"},
      {"가격", "가성비"},
      {"위생", "청결", "깨끗", "있어서는 안 될"},
      {"주문하신", "누락"},
      {"다시 찾", "단골", "또 주문", "다시 믿고"},
      {"맵기", "매콤", "매우"},
      {"요청", "부탁"},
  };
  return m[static_cast<std::size_t>(a)];
}

// Turns points into text for failure messages: each aspect's name, with + for praise and - for
// complaint.
std::string describe(const std::vector<ReviewPoint>& pts) {
  std::string s;
  for (const auto& p : pts) s += std::string(aspectName(p.aspect)) + (p.tone == P ? "+ " : "- ");
  return s;
}

TEST(ReplyTable, TheReviewIsReadAsTheCustomerMeantIt) {
  // Guards against a table that has lost its rows, which would let the loop pass without checking
  // much.
  ASSERT_GE(rows().size(), 60u);
  for (const auto& row : rows()) {
    auto r = readReview(row.text, row.rating);
    // Sets make the comparison independent of order, which the next test checks instead. They also
    // merge duplicates, so a point read twice does not fail here. The casts to int give pairs that
    // std::set can sort.
    std::set<std::pair<int, int>> got, want;
    for (const auto& p : r.points) got.insert({static_cast<int>(p.aspect), static_cast<int>(p.tone)});
    for (const auto& p : row.points) want.insert({static_cast<int>(p.aspect), static_cast<int>(p.tone)});
    EXPECT_EQ(got, want) << row.text << " read as " << describe(r.points);
    EXPECT_EQ(r.serious, row.serious) << row.text;
  }
}

// The order of the points matters because replies are built around a main point. In the two-star
// text the taste is praised first, yet it must come last, behind the missing cola and the late
// delivery. In the five-star text the delay comes first, yet the praise must lead.
TEST(ReplyTable, LowRatingsLeadWithTheWorstComplaintAndHighOnesWithPraise) {
  auto low = readReview("맛은 있는데 배달이 늦었고 콜라가 빠졌어요", 2);
  // An assertion, not an expectation, since the lines below index into the vector.
  ASSERT_EQ(low.points.size(), 3u);
  EXPECT_EQ(low.points[0], (ReviewPoint{A::order, C})) << "the missing item leads";
  EXPECT_EQ(low.points[1], (ReviewPoint{A::delivery, C}));
  EXPECT_EQ(low.points[2], (ReviewPoint{A::taste, P}));
  auto high = readReview("조금 늦게 왔지만 맛있어요", 5);
  ASSERT_EQ(high.points.size(), 2u);
  EXPECT_EQ(high.points[0], (ReviewPoint{A::taste, P}));
}

// Writes six replies for each row (two personas, three variants) and holds them to rules on what
// they must and must not say. The rules build on the reading as well as on the row, so a wrong
// reading can make this test fail too.
TEST(ReplyTable, EachReplyTakesUpWhatTheReviewSaid) {
  TemplateWriter w;
  int n = 0;
  for (const auto& row : rows())
    for (const char* persona : {"yukwae", "ogul"})
      for (int variant = 0; variant < 3; ++variant) {
        CommentInput in;
        in.shopKey = "01012345678";
        in.platform = "baemin";
        // `variant` itself is not passed on. Repeats for a persona differ only in this running id,
        // which is new for each reply.
        in.reviewId = "t" + std::to_string(n++);
        in.rating = row.rating;
        in.author = "리뷰왕";
        in.orderedMenu = "김치찌개, 공기밥";
        in.content = row.text;
        in.persona = persona;
        auto s = w.write(in);
        // Ends the whole test at the first reply that cannot be written, as there is no text to
        // check.
        ASSERT_TRUE(s) << s.error().text();
        const std::string& reply = *s;
        // Read again because the points in the row stand in any order, while the choice of the
        // main point depends on the order readReview gives.
        auto reading = readReview(row.text, row.rating);
        // The main point: the first complaint on a low rating or after a serious one,
        // otherwise the first point.
        const ReviewPoint* main = nullptr;
        // Keeps the first match. At two stars, fast delivery with cold food skips the praise and
        // picks the temperature. At four stars without a serious complaint the first point is
        // taken, whatever its tone. A low rating with praise alone leaves `main` null.
        for (const auto& p : reading.points)
          if (!main && (p.tone == C || (row.rating >= 3 && !reading.serious))) main = &p;
        // Null also when the review yields no point; then there is nothing that the reply has to
        // take up.
        if (main) {
          bool addressed = false;
          for (const auto& m : markers(main->aspect)) addressed = addressed || reply.find(m) != std::string::npos;
          EXPECT_TRUE(addressed) << row.text << " (" << aspectName(main->aspect) << ") → " << reply;
        }
        for (const auto& word : row.mustNot) EXPECT_THAT(reply, Not(HasSubstr(word))) << row.text;
        // Goes by the table's flag, not the reading's, so the rule applies even if the reading
        // misses the complaint.
        if (row.serious) {
          EXPECT_THAT(reply, HasSubstr("연락")) << "a serious complaint invites contact: " << reply;
          for (const char* cheer : {"♥", "~", "!!", "ㅋ", "ㅎㅎ"}) {
            EXPECT_THAT(reply, Not(HasSubstr(cheer))) << reply;
          }
        }
        // none_of is true for an empty list, so without the first condition a review that says
        // nothing would count as all complaints. The stars play no part: a four-star review that
        // only reports late delivery falls under this rule.
        bool onlyComplaints = !reading.points.empty() && std::none_of(reading.points.begin(), reading.points.end(),
                                                                      [](const ReviewPoint& p) { return p.tone == P; });
        if (onlyComplaints) {
          for (const char* cheer : {"♥", "!!", "최고예요", "기쁩니다"}) {
            EXPECT_THAT(reply, Not(HasSubstr(cheer))) << reply;
          }
        }
        // Applies whatever the points are: a two-star review that praises the taste but finds the
        // price too high must not get a delighted reply, nor must a one-star review without text.
        if (row.rating <= 2) {
          for (const char* glad : {"♥", "기쁩니다", "행복", "뿌듯"}) EXPECT_THAT(reply, Not(HasSubstr(glad))) << reply;
        }
      }
}

}  // namespace
}  // namespace pelora::manager
