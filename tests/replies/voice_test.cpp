// The owner's own voice: what an edited post teaches, and candidates that speak with the
// owner's openings and closings and leave out what the owner keeps deleting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "replies/voice.h"
#include "replies/writer.h"

namespace pelora::replies {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(OwnerVoice, AnEditTeachesTheOwnersSentencesAndWhatTheyCut) {
  std::vector<std::string> candidates = {
      "리뷰왕님, 안녕하세요! 맛있게 드셨다니 무엇보다 기쁩니다. 또 뵐 날을 기다리겠습니다. 오늘도 행복한 하루 보내세요!",
      "리뷰왕님, 반갑습니다! 맛있게 드셨다니 무엇보다 기쁩니다. 김치찌개를 주문해 주셔서 감사합니다. 좋은 하루 되세요, 감사합니다!",
      "안녕하세요, 리뷰왕님! 맛을 좋게 봐 주셔서 감사합니다. 늘 처음 마음 그대로 조리하겠습니다. 편안한 저녁 보내세요!"};
  auto e = editOf("리뷰왕님, 늘 찾아 주셔서 든든합니다. 맛있게 드셨다니 무엇보다 기쁩니다. 김치찌개 오늘도 정성껏 끓였어요. "
                  "오늘도 행복한 하루 보내세요! 행복분식 사장 드림. 배민에서 또 만나요!",
                  candidates, "리뷰왕", "김치찌개, 공기밥", "배민에서 또 만나요!");
  EXPECT_THAT(e.openings, ElementsAre("{name}, 늘 찾아 주셔서 든든합니다."));
  EXPECT_THAT(e.phrases, ElementsAre("{dish} 오늘도 정성껏 끓였어요."));
  EXPECT_THAT(e.closings, ElementsAre("행복분식 사장 드림."));
  EXPECT_THAT(e.deleted, ElementsAre("{name}, 안녕하세요!", "또 뵐 날을 기다리겠습니다."))
      << "the first candidate was the one edited";

  // Sentences about this review alone are not the owner's habit; braces never reach a phrase.
  auto only = editOf("배달이 늦어 죄송합니다. {고객}님 또 오세요~ 사장 드림.", candidates, "", "", "");
  EXPECT_TRUE(only.openings.empty()) << "a complaint's answer fits no other review";
  EXPECT_THAT(only.phrases, ElementsAre("고객님 또 오세요~"));
  EXPECT_TRUE(editOf("", candidates, "리뷰왕", "", "").empty());
}

TEST(OwnerVoice, CandidatesSpeakWithTheOwnersWordsAndDropWhatTheyCut) {
  TemplateWriter w;
  CommentInput in;
  in.shopKey = "01012345678";
  in.platform = "baemin";
  in.rating = 5;
  in.author = "리뷰왕";
  in.orderedMenu = "김치찌개";
  in.content = "맛있어요";
  in.persona = "yukwae";
  in.voice.openings = {"{name}, 늘 찾아 주셔서 든든합니다."};
  in.voice.closings = {"행복분식 사장 드림."};
  in.voice.phrases = {"{dish} 오늘도 정성껏 끓였어요."};
  in.voice.avoid = {"맛있게 드셨다니 무엇보다 기쁩니다.", "{name}, 반갑습니다!"};
  for (int i = 0; i < 50; ++i) {
    in.reviewId = "v" + std::to_string(i);
    auto d = w.draft(in);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->candidates[0].starts_with("리뷰왕님, 늘 찾아 주셔서 든든합니다.")) << d->candidates[0];
    EXPECT_TRUE(d->candidates[0].ends_with("행복분식 사장 드림.")) << d->candidates[0];
    EXPECT_THAT(d->candidates[2], HasSubstr("김치찌개 오늘도 정성껏 끓였어요.")) << d->candidates[2];
    for (const auto& c : d->candidates) {
      EXPECT_THAT(c, Not(HasSubstr("맛있게 드셨다니 무엇보다 기쁩니다."))) << c;
      EXPECT_THAT(c, Not(HasSubstr("리뷰왕님, 반갑습니다!"))) << c;
    }
  }
  // An apology keeps the tables' sober words.
  in.rating = 1;
  in.content = "다 식어서 왔어요";
  EXPECT_THAT(*w.write(in), Not(HasSubstr("든든합니다")));
}

}  // namespace
}  // namespace pelora::replies
