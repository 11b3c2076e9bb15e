/*
 * Checks how the outcome of a login becomes a link state with a reason, and how Run tries the
 * accounts of an assignment one after the other. The login is a callback that gets platform, id
 * and password and returns an outcome kind; Run turns that into one Result per account it accepts.
 */
#include <gtest/gtest.h>

#include "reading/link.h"

namespace pelora::reading::link {
namespace {

TEST(Outcome, EntryKinds) {
  struct Case { const char* kind; const char* link; const char* reason; };
  // Kinds are trimmed but compared with their case: " ok " passes and "OK" does not. A kind that
  // is not known ends as 연동대기 with the reason "other".
  for (auto c : {Case{"ok", "연동확인", ""}, Case{" ok ", "연동확인", ""}, Case{"complete", "연동확인", ""},
                 Case{"OK", "연동대기", "other"}, Case{"credentials", "연동불가", "credentials"},
                 Case{"captcha", "연동불가", "captcha"}, Case{" locked", "연동불가", "locked"},
                 Case{"form", "연동불가", "form"}, Case{"other", "연동대기", "other"}, Case{"", "연동대기", "other"},
                 Case{"timeout", "연동대기", "other"}}) {
    auto [link, reason] = Outcome(c.kind);
    EXPECT_EQ(link, c.link) << c.kind;
    EXPECT_EQ(reason, c.reason) << c.kind;
  }
}

TEST(Run, VisitsPlatformsInOrderUnderTheirKeys) {
  // Platforms arrive under several names: " 배민 " and "BM" both mean baemin, "coupang" and "eats"
  // mean coupangeats. "baemim" matches none and is dropped, so six accounts give five results.
  Assignment a{"01012345678", "가게", "send-1",
               {{"yogiyo", "yg", "p1", "t1"}, {" 배민 ", "bm", "p2", "t2"}, {"baemim", "typo", "p3", "t3"},
                {"coupang", "c1", " p4 ", "t4"}, {"BM", "bm2", "p5", "t5"}, {"eats", "c2", "p6", "t6"}}};
  std::vector<std::string> calls;
  auto results = link::Run(a, [&](std::string_view platform, std::string_view id, std::string_view password) {
    calls.push_back(std::string(platform) + "/" + std::string(id) + "/" + std::string(password));
    return id == "c1" ? std::string("captcha") : id == "bm2" ? std::string("other") : std::string("ok");
  });
  // Accounts are grouped by platform and keep their order within it; the password " p4 " keeps its
  // spaces.
  EXPECT_EQ(calls, (std::vector<std::string>{"baemin/bm/p2", "baemin/bm2/p5", "coupangeats/c1/ p4 ",
                                             "coupangeats/c2/p6", "yogiyo/yg/p1"}));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], (Result{"01012345678", "baemin", "send-1", "t2", "연동확인", ""}));
  EXPECT_EQ(results[1], (Result{"01012345678", "baemin", "send-1", "t5", "연동대기", "other"}));
  EXPECT_EQ(results[2], (Result{"01012345678", "coupangeats", "send-1", "t4", "연동불가", "captcha"}));
  EXPECT_EQ(results[4].Platform, "yogiyo");
  EXPECT_EQ(json::encodeCompact(results[2]),
            R"({"phone":"01012345678","platform":"coupangeats","sendId":"send-1","savedAt":"t4","link":"연동불가","reason":"captcha"})");
}

TEST(Run, NoAccountsNoLogins) {
  int calls = 0;
  EXPECT_TRUE(link::Run({}, [&](auto, auto, auto) { ++calls; return std::string("ok"); }).empty());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pelora::reading::link
