// Which way a Yogiyo reply goes: the owner API while it lets the agent in, the logged-in owner
// site where the API turns the agent away before anything was posted, and never the site after
// an answer that may mean the reply arrived.
#include <gtest/gtest.h>

#include "posting/yogiyo_fallback.h"

namespace pelora::posting {
namespace {

// A site that answers what it is told and counts what it was asked.
class Scripted final : public ReplySite {
public:
  Answer opens{Said::posted, "", ""};
  Answer presses{Said::posted, "", ""};
  int opened = 0, pressed = 0, closed = 0;

  Answer open(const Context&, const wire::Account&) override {
    ++opened;
    return opens;
  }
  Result<Seen> look(const Context&, std::string_view, std::string_view) override { return Seen{true, false, ""}; }
  Answer press(const Context&, std::string_view, std::string_view, std::string_view) override {
    ++pressed;
    return presses;
  }
  void close() override { ++closed; }
};

TEST(YogiyoFallback, TheSiteOnlyWhereTheAPITurnedTheAgentAwayBeforeAnythingWasPosted) {
  struct Case {
    const char* name;
    Answer apiOpen, apiPress;
    Said said;            // the press's answer
    int siteOpens, sitePresses;
  };
  const Answer ok{Said::posted, "", ""};
  const Case cases[] = {
      {"the API lets the agent in", ok, ok, Said::posted, 0, 0},
      {"wrong credentials: the site would refuse them too", {Said::login, "", "credentials"}, ok, Said::login, 0, 0},
      {"a locked account", {Said::login, "", "locked"}, ok, Said::login, 0, 0},
      {"a robot check at the API's login", {Said::login, "", "captcha"}, ok, Said::posted, 1, 1},
      {"no answer, no token or store at the API's login", {Said::failed, "", "no token"}, ok, Said::posted, 1, 1},
      {"the token refused at the reply", ok, {Said::login, "", "credentials"}, Said::posted, 1, 1},
      {"the reply forbidden", ok, {Said::failed, "", "reply 403"}, Said::posted, 1, 1},
      // The reply may have arrived: the queue looks again before anything more happens.
      {"no answer to the reply", ok, {Said::failed, "", "reply unreachable"}, Said::failed, 0, 0},
      {"a server error at the reply", ok, {Said::failed, "", "reply 502"}, Said::failed, 0, 0},
      {"the platform's own answer", ok, {Said::banned, "배민", ""}, Said::banned, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = std::make_unique<Scripted>();
    auto site = std::make_unique<Scripted>();
    api->opens = c.apiOpen;
    api->presses = c.apiPress;
    Scripted& siteRef = *site;
    YogiyoFallback sites(std::move(api), std::move(site));
    const auto ctx = Context::background();
    Answer opened = sites.open(ctx, {"yogiyo", "owner@yogiyo.test", "pw", ""});
    if (opened.said != Said::posted) {
      EXPECT_EQ(opened.said, c.said);
    } else {
      ASSERT_TRUE(sites.look(ctx, "880001"));
      EXPECT_EQ(sites.press(ctx, "880001", "감사합니다").said, c.said);
    }
    EXPECT_EQ(siteRef.opened, c.siteOpens);
    EXPECT_EQ(siteRef.pressed, c.sitePresses);
    sites.close();
    EXPECT_EQ(siteRef.closed, c.siteOpens > 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace pelora::posting
