// DevTools commands against an in-process stand-in for the login Chrome's end of the pipe.
#include <gtest/gtest.h>

#include <thread>

#include "browser/cdp.h"
#include "core/json.h"
#include "peer.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using test::FakeChrome;

// Sends `messages` one after another as the answer to any command, "#" standing for its id.
FakeChrome::Answer answer(std::vector<std::string> messages) {
  return [messages](FakeChrome& c, const json::Value& cmd) {
    for (auto m : messages) {
      if (auto at = m.find('#'); at != std::string::npos) m.replace(at, 1, cmd["id"].dump());
      c.message(m);
    }
  };
}

Context bg() { return Context::background(); }

TEST(CdpMessage, KeysSortedAtEveryLevelAndOnlyWhereGiven) {
  nlohmann::json params = {{"returnByValue", true}, {"expression", "1<2 && \"x\""}, {"awaitPromise", false}};
  EXPECT_EQ(cdpMessage(7, "Runtime.evaluate", &params, "S1"),
            R"({"id":7,"method":"Runtime.evaluate","params":{"awaitPromise":false,"expression":"1\u003c2 \u0026\u0026 \"x\"","returnByValue":true},"sessionId":"S1"})");
  EXPECT_EQ(cdpMessage(1, "Browser.close", nullptr), R"({"id":1,"method":"Browser.close"})");
  nlohmann::json empty = nlohmann::json::object();
  EXPECT_EQ(cdpMessage(2, "Page.bringToFront", &empty), R"({"id":2,"method":"Page.bringToFront","params":{}})");
}

TEST(CdpEvaluate, ValuesAreUnwrappedAndOtherMessagesSkipped) {
  struct Case {
    std::string result;  // the reply's "result" member
    std::string want;
  };
  const Case cases[] = {
      {R"({"result":{"type":"string","value":"abc"}})", "abc"},
      {R"({"result":{"type":"number","value":42}})", "42"},
      {R"({"result":{"type":"object","value":{"a":[1,2],"b":"x"}}})", R"({"a":[1,2],"b":"x"})"},
      {R"({"result":{"type":"string","value":""}})", ""},
      {R"({"result":{"type":"string","value":"  kept  "}})", "  kept  "},
      {R"({"result":{"type":"boolean","value":true}})", "true"},
      {R"({"result":{"type":"object","subtype":"null","value":null}})", "null"},
      {R"({"result":{"type":"undefined"}})", ""},
      {R"({"result":{"type":"object","subtype":"error"},"exceptionDetails":{"text":"Uncaught"}})", ""},
  };
  for (const auto& c : cases) {
    FakeChrome chrome(answer({R"({"method":"Runtime.consoleAPICalled","params":{},"sessionId":"S1"})", "not json",
                              R"({"id":999,"result":{}})", R"({"id":"#","result":{}})", R"({"id":#,"result":)" + c.result + "}"}));
    auto got = cdpEvaluate(bg(), chrome.page(), "whatever()");
    ASSERT_TRUE(got) << c.result << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.result;
  }
}

TEST(CdpEvaluate, SendsTheExpressionAndPromiseFlagToThePagesSession) {
  FakeChrome chrome(answer({R"({"id":#,"result":{"result":{"type":"number","value":1}}})"}));
  ASSERT_TRUE(cdpEvaluateAwaitMax(bg(), chrome.page(), "await f()", 2s, true));
  auto cmd = chrome.commands().at(0);
  EXPECT_EQ(cmd["method"], "Runtime.evaluate");
  EXPECT_EQ(cmd["sessionId"], "S1");
  EXPECT_EQ(cmd["params"]["expression"], "await f()");
  EXPECT_EQ(cmd["params"]["awaitPromise"], true);
  EXPECT_EQ(cmd["params"]["returnByValue"], true);
}

TEST(CdpEvaluate, TheLimitAndTheEndOfThePipe) {
  // A reply after 300 ms comes within a 2-second limit.
  FakeChrome late([](FakeChrome& c, const json::Value& cmd) {
    std::thread([&c, cmd] {
      std::this_thread::sleep_for(300ms);
      c.reply(cmd, R"({"result":{"type":"string","value":"late"}})");
    }).detach();
  });
  auto got = cdpEvaluateAwaitMax(bg(), late.page(), "x", 2s, false);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "late");
  std::this_thread::sleep_for(50ms);

  // A silent page: the limit is kept to the moment.
  FakeChrome silent;
  auto start = Steady::now();
  auto none = cdpEvaluateAwaitMax(bg(), silent.page(), "x", 1s, false);
  auto took = Steady::now() - start;
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "cdp evaluate timeout");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1500ms);

  // A context that ends earlier ends the wait as no reply; a cancelled one with its own error.
  auto shortCtx = bg().withTimeout(200ms);
  auto cut = cdpEvaluateAwaitMax(shortCtx, silent.page(), "x", 5s, false);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(isError(cut.error(), ErrEvalTimeout));
  auto cancelled = bg().withCancel();
  std::thread([cancelled] {
    std::this_thread::sleep_for(100ms);
    cancelled.cancel();
  }).detach();
  start = Steady::now();
  auto stopped = cdpEvaluateAwaitMax(cancelled, silent.page(), "x", 5s, false);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(isError(stopped.error(), ErrCanceled)) << stopped.error().text();
  EXPECT_LT(Steady::now() - start, 1s);

  // Chrome's end closes while the command waits.
  FakeChrome dying([](FakeChrome& c, const json::Value&) { c.end(); });
  auto gone = cdpEvaluate(bg(), dying.page(), "x");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isError(gone.error(), ErrPipeClosed)) << gone.error().text();
}

TEST(CdpNavigate, ReplyPagesAreRefusedBeforeAnyContact) {
  FakeChrome chrome;
  for (const char* url : {"https://self.example/shop/reviews/REPLY?x", "https://a.example/Reviews/Comments/9",
                          "https://a.example/api/reply/7"}) {
    auto r = cdpPageNavigate(bg(), chrome.page(), url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(isError(r.error(), ErrBlockedPostURL));
    EXPECT_EQ(r.error().text(), "blocked-post-url");
  }
  EXPECT_TRUE(chrome.commands().empty());
}

TEST(CdpNavigate, ErrorMemberDecides) {
  struct Case {
    std::string reply;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":#,"result":{"frameId":"F"}})", true},
      {R"({"id":#,"result":{"frameId":"F","errorText":"net::ERR_NAME_NOT_RESOLVED"}})", true},
      {R"({"id":#,"error":null})", true},
      {R"({"id":#,"error":{"code":-32000,"message":"Cannot navigate"}})", false},
  };
  for (const auto& c : cases) {
    FakeChrome chrome(answer({R"({"method":"Page.frameStartedLoading","sessionId":"S1"})", c.reply}));
    auto r = cdpPageNavigate(bg(), chrome.page(), "https://a.example/login/reply/");
    EXPECT_EQ(r.has_value(), c.ok) << c.reply;
    if (!r) {
      EXPECT_EQ(r.error().text(), "로그인 페이지로 이동하지 못했습니다");
    }
    EXPECT_EQ(chrome.commands().at(0)["params"]["url"], "https://a.example/login/reply/");
  }
}

TEST(CdpCommand, ErrorObjectSilenceAndSuccess) {
  FakeChrome good(answer({R"({"id":#,"result":{}})"}));
  EXPECT_TRUE(cdpCommand(bg(), good.page(), "Input.dispatchMouseEvent", {{"type", "mousePressed"}, {"x", 1.5}}));
  EXPECT_EQ(good.commands().at(0)["params"]["x"], 1.5);

  FakeChrome refused(answer({R"({"id":#,"error":{"code":-32602,"message":"Invalid parameters"}})"}));
  auto r = cdpCommand(bg(), refused.page(), "Input.dispatchMouseEvent", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "브라우저 클릭을 보내지 못했습니다");

  FakeChrome silent;
  auto start = Steady::now();
  auto s = cdpCommand(bg(), silent.page(), "Page.bringToFront", nlohmann::json::object());
  ASSERT_FALSE(s);
  EXPECT_TRUE(isError(s.error(), ErrDeadlineExceeded)) << s.error().text();
  EXPECT_LT(Steady::now() - start, 3s);
}

TEST(CdpClearOrigin, ReplyContentIsNotExamined) {
  FakeChrome chrome(answer({R"({"id":#,"error":{"code":-32000,"message":"bad origin"}})"}));
  ASSERT_TRUE(cdpClearOrigin(bg(), chrome.page(), "https://self.example"));
  auto cmd = chrome.commands().at(0);
  EXPECT_EQ(cmd["method"], "Storage.clearDataForOrigin");
  EXPECT_EQ(cmd["params"]["origin"], "https://self.example");
  EXPECT_EQ(cmd["params"]["storageTypes"], "cookies,local_storage,indexeddb");

  FakeChrome silent;
  auto r = cdpClearOrigin(bg(), silent.page(), "https://self.example");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "사이트 자료를 지우지 못했습니다");
}

TEST(CdpTargets, ListAttachAndClose) {
  FakeChrome chrome([](FakeChrome& c, const json::Value& cmd) {
    std::string method = cmd.value("method", "");
    if (method == "Target.getTargets")
      c.reply(cmd, R"({"targetInfos":[{"targetId":"A","type":"page","title":"t","url":"about:blank","attached":false},)"
                   R"({"targetId":"B","type":"browser_ui","url":"chrome://x"},{"targetId":"C"}]})");
    else if (method == "Target.attachToTarget")
      c.reply(cmd, R"({"sessionId":"S-)" + cmd["params"].value("targetId", "") + R"("})");
    else
      c.reply(cmd, "{}");
  });
  auto list = cdpListTargets(bg(), chrome.pipe());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "A");
  EXPECT_EQ((*list)[0].Title, "t");
  EXPECT_EQ((*list)[0].URL, "about:blank");
  EXPECT_TRUE((*list)[0].isPage());
  EXPECT_FALSE((*list)[1].isPage());
  EXPECT_TRUE((*list)[2].isPage());

  auto page = cdpAttach(bg(), chrome.pipe(), "A");
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->sessionID, "S-A");
  EXPECT_EQ(page->targetID, "A");
  cdpDetach(*page);
  closeCDPTab(chrome.pipe(), "  \t");
  closeCDPTab(chrome.pipe(), "T1");
  auto cmds = chrome.commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[1]["params"]["flatten"], true);
  EXPECT_FALSE(cmds[0].contains("sessionId"));  // target commands go to the browser
  EXPECT_EQ(cmds[2]["method"], "Target.detachFromTarget");
  EXPECT_EQ(cmds[2]["params"]["sessionId"], "S-A");
  EXPECT_EQ(cmds[3]["method"], "Target.closeTarget");
  EXPECT_EQ(cmds[3]["params"]["targetId"], "T1");

  FakeChrome broken(answer({R"({"id":#,"error":{"code":-32000,"message":"no"}})"}));
  auto r = cdpListTargets(bg(), broken.pipe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "크롬 탭 목록을 읽지 못했습니다");
  EXPECT_FALSE(cdpAttach(bg(), broken.pipe(), "A"));
}

TEST(CdpBrowserClose, SucceedsWhenChromeGoesAwayBeforeReplying) {
  FakeChrome chrome([](FakeChrome& c, const json::Value&) { c.end(); });
  ASSERT_TRUE(cdpBrowserClose(bg(), chrome.pipe()));
  EXPECT_EQ(chrome.commands().at(0)["method"], "Browser.close");
  EXPECT_TRUE(chrome.pipe()->waitClosed(1s));
  EXPECT_FALSE(cdpBrowserClose(bg(), nullptr));
}

TEST(CdpGuards, RejectCommentURL) {
  struct Case {
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"https://self.example/shops/1/reviews", false},
      {"https://self.example/shops/1/REVIEWS/COMMENTS", true},
      {"fetch('/api/reviews/reply', {method:'POST'})", true},
      {"https://a.example/v1/reply/12", true},
      {"https://a.example/login/reply/12", false},
      {"https://a.example/reply/12?next=/LOGIN", false},
  };
  for (const auto& c : cases) {
    auto r = rejectCommentURL(c.text);
    EXPECT_EQ(!r.has_value(), c.refused) << c.text;
  }
}

}  // namespace
}  // namespace pelora::browser
