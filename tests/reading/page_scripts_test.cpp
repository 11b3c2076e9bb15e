// The review scripts as the agent hands them out: complete, and safe to give to the page.
#include <gtest/gtest.h>

#include "browser/cdp.h"
#include "browser/service_popup.h"
#include "embedded/scripts.h"

namespace pelora {
namespace {

TEST(PageScripts, AreCompleteAndNameOnlyTheirOwnClickFlags) {
  struct Case {
    std::string name;
    std::string script;
    bool popups;        // carries the pop-up dismisser
    std::string flag;   // the click flag it raises ("" for none)
    std::string other;  // a flag it must not mention
    std::vector<std::string> origins;  // the origins (and the shop) it is handed out with
  };
  const Case cases[] = {
      {"baemin", std::string(embedded::scripts_baemin_reviews_js_text()), true, "__vantoBaeminTab", "__vantoCoupangQuery",
       {"\"@baeminLogin@\"", "\"@shop@\""}},
      {"coupangeats", std::string(embedded::scripts_coupangeats_reviews_js_text()), true, "__vantoCoupangQuery",
       "__vantoBaeminTab", {"\"@coupangStore@\"", "\"@shop@\""}},
      {"yogiyo", std::string(embedded::scripts_yogiyo_reviews_js_text()), false, "", "__vanto",
       {"\"@yogiyoSite@\"", "\"@yogiyoApi@\"", "\"@shop@\""}},
      // The shop lists need no trusted click: they raise no flag the host would watch.
      {"baemin shops", std::string(embedded::scripts_baemin_shops_js_text()), true, "", "__vantoBaeminTab",
       {"\"@baeminLogin@\""}},
      {"coupangeats shops", std::string(embedded::scripts_coupangeats_shops_js_text()), true, "__vantoCoupangQuery",
       "__vantoBaeminTab", {"\"@coupangStore@\""}},
      {"yogiyo shops", std::string(embedded::scripts_yogiyo_shops_js_text()), false, "", "__vanto",
       {"\"@yogiyoSite@\"", "\"@yogiyoApi@\""}},
  };
  const std::string popup(browser::dismissChangedPopupSource());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& s = c.script;
    // One self-invoking async function, its includes taken in when it was built in.
    EXPECT_NE(s.find("(async () => {"), std::string::npos);
    EXPECT_TRUE(s.ends_with("})()\n")) << s.substr(s.size() - 20);
    EXPECT_EQ(s.find("/*@include"), std::string::npos);
    // The host refuses any script that touches the reply pages.
    EXPECT_TRUE(browser::rejectCommentURL(s));
    if (c.popups) {
      // The function body begins with the pop-up dismisser, word for word.
      auto body = s.find("(async () => {");
      auto at = s.find(popup);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(s.substr(body, at - body).find_first_not_of("(async () => {\n "), std::string::npos);
      EXPECT_NE(s.find("function clearPopups()"), std::string::npos);
      EXPECT_NE(s.find("function stamp("), std::string::npos);
    } else {
      EXPECT_EQ(s.find("dismissChangedPopup"), std::string::npos);
    }
    if (!c.flag.empty()) {
      EXPECT_NE(s.find(c.flag), std::string::npos);
    }
    EXPECT_EQ(s.find(c.other), std::string::npos);
    for (const auto& o : c.origins) EXPECT_NE(s.find(o), std::string::npos) << o;
  }
}

}  // namespace
}  // namespace pelora
