/*
 * Runs tables of inputs through the functions that choose alert reviews, find the day of a review
 * and join menu names. In the tables an empty expected text stands for no alert or no day found. A
 * day can come from a review's date text or from the leading digits of its number.
 */
#include <gtest/gtest.h>

#include "reading/days.h"
#include "reading/review.h"

namespace pelora::reading::review {
namespace {

// Only id, rating and partner mark differ between the reviews; the fixed texts come back in the
// expected Alert below.
Review rated(std::string id, int rating, bool partner = false) {
  Review r;
  r.Platform = "baemin";
  r.PlatformReviewID = std::move(id);
  r.Rating = rating;
  r.Author = "손님";
  r.Content = "맛있어요~";
  r.PartnerOnly = partner;
  r.CreatedAt = "2024-05-03";
  return r;
}

TEST(Alerts, KindByRatingAndPartnerMark) {
  struct Case { int rating; bool partner; const char* kind; };
  // Ratings 1 to 3 are "low", and a partner mark does not change that, as {2, true} shows. 4 and 5
  // count only when marked; 0, 6 and -1 lie outside the range and give nothing.
  for (auto c : {Case{1, false, "low"}, Case{2, true, "low"}, Case{3, false, "low"}, Case{4, false, ""},
                 Case{4, true, "partner"}, Case{5, true, "partner"}, Case{5, false, ""}, Case{0, true, ""},
                 Case{6, true, ""}, Case{-1, false, ""}}) {
    auto alerts = SelectAlerts({rated("1", c.rating, c.partner)});
    if (std::string(c.kind).empty()) {
      EXPECT_TRUE(alerts.empty()) << c.rating << " " << c.partner;
    } else {
      ASSERT_EQ(alerts.size(), 1u) << c.rating << " " << c.partner;
      EXPECT_EQ(alerts[0].Kind, c.kind) << c.rating << " " << c.partner;
    }
  }
}

TEST(Alerts, KeepReviewOrderAndCopyFields) {
  EXPECT_TRUE(SelectAlerts({}).empty());
  auto alerts = SelectAlerts({rated("a", 5), rated("b", 2), rated("c", 4, true), rated("d", 1)});
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0], (Alert{"b", 2, "손님", "맛있어요~", false, "low", "2024-05-03"}));
  EXPECT_EQ(alerts[1].PlatformReviewID, "c");
  EXPECT_TRUE(alerts[1].PartnerOnly);
  EXPECT_EQ(alerts[2].PlatformReviewID, "d");
  // The empty last field is left out of the JSON, while a false partnerOnly is written.
  EXPECT_EQ(json::encodeCompact(Alert{"x", 1, "a", "b", false, "low", ""}),
            R"({"platformReviewId":"x","rating":1,"author":"a","content":"b","partnerOnly":false,"kind":"low"})");
}

TEST(Days, Forms) {
  struct Case { const char* raw; const char* prefix; const char* day; };
  // DayPrefix takes a leading ten-character date after trimming and checks digits, not the
  // calendar, so 2024-13-45 passes. reviewDay also reads dates with 년, 월 and 일 and pads them, 5
  // and 3 giving 05-03, but refuses 1999 there; with dots, 2024.5.3 is too short.
  for (auto c : {
           Case{"2024-05-03T10:00:00+09:00", "2024-05-03", "2024-05-03"},
           Case{"  2024-05-03T10:00:00+09:00 ", "2024-05-03", "2024-05-03"},
           Case{"2024-5-03", "", ""},
           Case{"2024-13-45", "2024-13-45", "2024-13-45"},
           Case{"2024년 5월 3일", "", "2024-05-03"},
           Case{"작성 2023 년 12 월 1 일 오후", "", "2023-12-01"},
           Case{"2024년5월13일", "", "2024-05-13"},
           Case{"1999년 5월 3일", "", ""},
           Case{"2024/05/03", "", "2024-05-03"},
           Case{"2024.05.03 12:00", "", "2024-05-03"},
           Case{"2024.5.3", "", ""},
           Case{"", "", ""},
           Case{"2024-05-0x", "", ""},
           // \s is ASCII white space only: an ideographic space does not join a Korean date.
           Case{"2024\u3000년 5월 3일", "", ""},
       }) {
    EXPECT_EQ(DayPrefix(c.raw), c.prefix) << c.raw;
    EXPECT_EQ(reviewDay(c.raw), c.day) << c.raw;
  }
}

TEST(Days, FromReviewNumbers) {
  struct Case { const char* id; const char* day; };
  // Eight leading digits are needed: 2024050312345 gives 20240503 and so 2024-05-03, seven digits
  // are too few, and a leading space is not skipped.
  for (auto c : {Case{"2024050312345", "2024-05-03"}, Case{"20240503", "2024-05-03"}, Case{"2024050", ""},
                 Case{"2024a50312", ""}, Case{" 20240503", ""}, Case{"", ""}})
    EXPECT_EQ(dayFromDigits(c.id), c.day) << c.id;
}

TEST(Days, JoinedNames) {
  // Names are trimmed and blank ones dropped before joining, so no stray comma appears.
  EXPECT_EQ(joinedNames({"불고기 덮밥", "  ", " 콜라 "}), "불고기 덮밥, 콜라");
  EXPECT_EQ(joinedNames({}), "");
  EXPECT_EQ(joinedNames({" ", ""}), "");
}

}  // namespace
}  // namespace pelora::reading::review
