// The service pop-up script in a real headless Chromium: which control it presses on pages
// built like the owner sites' notice layers, and what it reports.
#include <gtest/gtest.h>

#include "browser/cdp.h"
#include "browser/service_popup.h"
#include "support/chromium.h"

namespace pelora::browser {
namespace {

using testing::Chromium;

// Every element with an id records a click on itself in window.__pressed.
constexpr std::string_view recorder = R"JS(
  window.__pressed = [];
  for (const el of document.querySelectorAll('[id]'))
    el.addEventListener('click', (e) => { if (e.currentTarget === el) window.__pressed.push(el.id); });
  ''
)JS";

// A fixed, centred layer as the sites draw their notices.
std::string layer(const std::string& attrs, const std::string& inner) {
  // The fixed width and height give the layer a real box whatever inner holds. attrs is pasted in
  // as it stands and must not carry a style attribute: HTML keeps the first of two equal
  // attributes, so this position and size would be dropped.
  return "<div " + attrs +
         " style=\"position:fixed;left:100px;top:80px;width:420px;height:300px;background:#fff\">" + inner +
         "</div>";
}

class ServicePopupChromium : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto c = Chromium::start();
    ASSERT_TRUE(c) << c.error().text();
    chrome = std::move(*c).release();
  }
  static void TearDownTestSuite() {
    delete chrome;
    chrome = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(chrome, nullptr);
    auto ws = chrome->pageWS();
    ASSERT_TRUE(ws) << ws.error().text();
    ws_ = *ws;
  }
  void page(const std::string& html) {
    nlohmann::json body = html;
    ASSERT_TRUE(cdpEvaluate(ctx_, ws_, "document.body.innerHTML = " + body.dump() + "; ''"));
    ASSERT_TRUE(cdpEvaluate(ctx_, ws_, recorder));
  }
  std::string pressed() {
    auto r = cdpEvaluate(ctx_, ws_, "window.__pressed.join(',')");
    return r ? *r : "<error>";
  }

  static Chromium* chrome;
  Context ctx_ = Context::background();
  cdpPage ws_;
};
Chromium* ServicePopupChromium::chrome = nullptr;

TEST_F(ServicePopupChromium, PressesTheRightControlOrReportsWhatIsInTheWay) {
  // state is the expected answer of dismissServicePopup, and pressed is the expected result of
  // pressed().
  struct Case {
    const char* name;
    std::string html;
    const char* state;
    const char* pressed;
  };
  // Many pages hold a decoy next to the right control, so the recorded id shows which one won:
  // "today" beats "close" in the same footer, and of two plain footers the shorter text wins.
  // "blocked" means a visible pop-up without a control that may be pressed, "absent" that no
  // visible pop-up was found. Icons without text get an explicit size, as they would otherwise
  // have no box.
  const Case cases[] = {
      {"today footer anywhere on the page",
       "<div class=\"Notice_footer__x1\"><button id=\"today\">오늘 하루 보지 않기</button>"
       "<button id=\"close\">닫기</button></div>",
       "closed", "today"},
      {"today footer written together, as a link",
       "<a id=\"today\" href=\"#\">오늘하루 그만 보기</a>", "closed", "today"},
      {"close inside a dialog",
       "<div role=\"dialog\" style=\"width:300px;height:200px\"><p>공지</p><button id=\"close\">닫기</button></div>",
       "closed", "close"},
      {"close outside any pop-up is left alone",
       "<main><button id=\"close\">닫기</button></main>", "absent", ""},
      {"later before a promotion in a layer",
       layer("class=\"PromotionLayer_wrap__a8\"",
             "<button id=\"coupon\">쿠폰 받기</button><button id=\"later\">나중에</button>"),
       "closed", "later"},
      {"an × inside a modal",
       layer("class=\"sc-modal-3fa\"", "<h2>새 기능 안내</h2><button id=\"x\">×</button>"), "closed", "x"},
      {"an unlabelled close icon by its aria-label",
       layer("class=\"popup\"", "<span id=\"icon\" role=\"button\" aria-label=\"팝업 닫기\" style=\"display:inline-block;width:24px;height:24px\"></span>"), "closed", "icon"},
      {"the dialog close-button class on a plain div",
       "<div class=\"dialog-modal-wrapper\"><div class=\"dialog-modal-wrapper__body\">안내"
       "<div id=\"cb\" class=\"dialog-modal-wrapper__body--close-button\" style=\"width:24px;height:24px\"></div></div></div>",
       "closed", "cb"},
      {"the shortest plain footer of a modal",
       layer("class=\"dialog-modal-wrapper\"",
             "<div id=\"long\" role=\"button\">네, 모두 알겠습니다</div><div id=\"ok\" role=\"button\">알겠어요</div>"),
       "closed", "ok"},
      {"a confirmation in a pop-up that asks for input is not pressed",
       layer("role=\"dialog\"", "<input id=\"code\" value=\"\"><button id=\"confirm\">확인</button>"), "blocked", ""},
      {"a pop-up with only a real link stays",
       layer("class=\"modal\"", "<a id=\"more\" href=\"/notice/12\">자세히 보기</a>"), "blocked", ""},
      {"a floating notice iframe",
       "<iframe class=\"event-popup\" style=\"position:fixed;left:0;top:0;width:300px;height:300px\"></iframe>",
       "blocked", ""},
      {"a hidden dialog is not in the way",
       "<div role=\"dialog\" style=\"display:none;width:300px;height:300px\"><button id=\"close\">닫기</button></div>",
       "absent", ""},
      {"nothing at all", "<main><h1>사장님 홈</h1></main>", "absent", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page(c.html);
    auto state = dismissServicePopup(ctx_, ws_);
    // A script error ends the whole test, while a wrong state or press below is only recorded and
    // the remaining cases still run.
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(*state, c.state);
    EXPECT_EQ(pressed(), c.pressed);
  }
}

TEST_F(ServicePopupChromium, TheFunctionWorksWhenCarriedByAnotherScript) {
  page(layer("role=\"dialog\"", "<button id=\"close\">닫기</button>"));
  // The source is appended after the return statement and is still callable, because JavaScript
  // hoists function declarations. It must therefore stay a declaration named dismissChangedPopup;
  // a function assigned to a variable would not be set yet when the calls run.
  std::string script = "(() => { const first = dismissChangedPopup(); return first + '/' + dismissChangedPopup(); " +
                       std::string(dismissChangedPopupSource()) + " })()";
  auto r = cdpEvaluate(ctx_, ws_, script);
  ASSERT_TRUE(r) << r.error().text();
  // The second call still sees the dialog: pressing does not remove it by itself.
  EXPECT_EQ(*r, "closed/closed");
  EXPECT_EQ(pressed(), "close,close");
}

// Surrounding white space is trimmed, but the match is exact in case, so "Closed" counts as
// unknown and becomes "absent", just like an empty answer. This test needs no browser.
TEST(ServicePopup, StateIsClosedBlockedOrAbsent) {
  EXPECT_EQ(popupState(" closed\n"), "closed");
  EXPECT_EQ(popupState("blocked"), "blocked");
  EXPECT_EQ(popupState(""), "absent");
  EXPECT_EQ(popupState("Closed"), "absent");
  EXPECT_NE(servicePopupExpr().find("// service-popup-close"), std::string::npos);
}

}  // namespace
}  // namespace pelora::browser
