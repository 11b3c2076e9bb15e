// The one rule both sides apply to a link state and its reason, and the persona names.
#include <gtest/gtest.h>

#include "wire/vocabulary.h"

namespace pelora::wire {
namespace {

TEST(LinkPair, OneRuleForEveryPair) {
  struct Case {
    std::string_view link;
    std::string_view reason;
    bool ok;
  } cases[] = {
      {linkOK, "", true},
      {linkOK, reasonOther, false},
      {linkBlocked, reasonCredentials, true},
      {linkBlocked, reasonCaptcha, true},
      {linkBlocked, reasonLocked, true},
      {linkBlocked, reasonForm, true},
      {linkBlocked, reasonOther, false},
      {linkBlocked, "", false},
      {linkBlocked, "Credentials", false},
      {linkWaiting, reasonOther, true},
      {linkWaiting, "", false},  // what a stored account not tried yet holds; it never travels
      {linkWaiting, reasonCredentials, false},
      {"연동완료", "", false},
      {"", "", false},
      {" 연동확인", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + "/" + std::string(c.reason));
    EXPECT_EQ(linkPairOK(c.link, c.reason), c.ok);
  }
}

// Outer spaces and letter case don't matter, an inner space does, and an empty name gets a code
// while an unknown one gets none.
TEST(Persona, NamesAndTheirCodes) {
  std::pair<const char*, const char*> cases[] = {
      {"", "yukwae"},       {"  ", "yukwae"},    {"yukwae", "yukwae"}, {"POLITE", "yukwae"}, {" Cheerful ", "yukwae"},
      {"유쾌", "yukwae"},   {"정중", "yukwae"},  {"유쾌정중", "yukwae"}, {"ogul", "ogul"},   {"OGUL", "ogul"},
      {"오글", "ogul"},     {" 오글오글 ", "ogul"}, {"rude", nullptr},   {"유쾌 정중", nullptr}, {"yukwae!", nullptr},
  };
  for (auto [name, code] : cases) {
    auto got = personaCode(name);
    if (code) EXPECT_EQ(got.value_or("-"), code) << name;
    else EXPECT_FALSE(got) << name;
  }
}

}  // namespace
}  // namespace pelora::wire
