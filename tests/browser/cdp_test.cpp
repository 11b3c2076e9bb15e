// DevTools commands and endpoints against an in-process peer that plays Chrome's part.
#include <gtest/gtest.h>

#include "browser/cdp.h"
#include "browser/net.h"
#include "core/json.h"
#include "peer.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using test::FakeDevTools;
using test::Frame;
using test::Peer;
using test::PeerConn;
using test::textFrame;

// Sends `frames` one after another as the answer to any command.
std::function<void(PeerConn&, const json::Value&)> answer(std::vector<std::string> frames) {
  return [frames](PeerConn& c, const json::Value&) {
    for (const auto& f : frames) c.send(textFrame(f));
    c.waitClosed();
  };
}

Context bg() { return Context::background(); }

TEST(CdpMessage, KeysSortedAtEveryLevelAndOnlyWhereGiven) {
  nlohmann::json params = {{"returnByValue", true}, {"expression", "1<2 && \"x\""}, {"awaitPromise", false}};
  EXPECT_EQ(cdpMessage("Runtime.evaluate", &params),
            R"({"id":1,"method":"Runtime.evaluate","params":{"awaitPromise":false,"expression":"1\u003c2 \u0026\u0026 \"x\"","returnByValue":true}})");
  EXPECT_EQ(cdpMessage("Browser.close", nullptr), R"({"id":1,"method":"Browser.close"})");
  nlohmann::json empty = nlohmann::json::object();
  EXPECT_EQ(cdpMessage("Page.bringToFront", &empty), R"({"id":1,"method":"Page.bringToFront","params":{}})");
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
    FakeDevTools dt;
    dt.ws = answer({R"({"method":"Runtime.consoleAPICalled","params":{}})", "not json", R"({"id":2,"result":{}})",
                    R"({"id":"1","result":{}})", R"({"id":1,"result":)" + c.result + "}"});
    auto got = cdpEvaluate(bg(), dt.wsURL(), "whatever()");
    ASSERT_TRUE(got) << c.result << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.result;
  }
}

TEST(CdpEvaluate, SendsTheExpressionAndPromiseFlag) {
  FakeDevTools dt;
  dt.ws = answer({R"({"id":1,"result":{"result":{"type":"number","value":1}}})"});
  ASSERT_TRUE(cdpEvaluateAwaitMax(bg(), dt.wsURL(), "await f()", 2s, true));
  auto cmd = json::parse(dt.commands().at(0));
  ASSERT_TRUE(cmd);
  EXPECT_EQ((*cmd)["method"], "Runtime.evaluate");
  EXPECT_EQ((*cmd)["params"]["expression"], "await f()");
  EXPECT_EQ((*cmd)["params"]["awaitPromise"], true);
  EXPECT_EQ((*cmd)["params"]["returnByValue"], true);
}

TEST(CdpEvaluate, ReadTimeoutsReadAgainUntilTheOverallLimit) {
  // A reply after 3.3 s: the first 3-second read times out and the next one gets it.
  FakeDevTools late;
  late.ws = [](PeerConn& c, const json::Value&) {
    std::this_thread::sleep_for(3300ms);
    c.send(textFrame(R"({"id":1,"result":{"result":{"type":"string","value":"late"}}})"));
    c.waitClosed();
  };
  auto got = cdpEvaluateAwaitMax(bg(), late.wsURL(), "x", 5s, false);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "late");

  // A silent page with a 1-second limit: the read in progress runs its 3 seconds first.
  FakeDevTools silent;
  auto start = Steady::now();
  auto none = cdpEvaluateAwaitMax(bg(), silent.wsURL(), "x", 1s, false);
  auto took = Steady::now() - start;
  ASSERT_FALSE(none);
  EXPECT_TRUE(isError(none.error(), ErrEvalTimeout));
  EXPECT_EQ(none.error().text(), "cdp evaluate timeout");
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4500ms);
}

TEST(CdpEvaluate, OtherReadErrorsAreReturned) {
  FakeDevTools dt;
  dt.ws = [](PeerConn& c, const json::Value&) { c.send(test::serverFrame(0x88, "")); };
  auto got = cdpEvaluate(bg(), dt.wsURL(), "x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(isError(got.error(), ErrEOF)) << got.error().text();

  auto refused = cdpEvaluate(bg(), "ws://127.0.0.1:1/devtools/page/x", "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("connect"), std::string::npos) << refused.error().text();
}

TEST(CdpNavigate, ReplyPagesAreRefusedBeforeAnyContact) {
  FakeDevTools dt;
  for (const char* url : {"https://self.example/shop/reviews/REPLY?x", "https://a.example/Reviews/Comments/9",
                          "https://a.example/api/reply/7"}) {
    auto r = cdpPageNavigate(bg(), dt.wsURL(), url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(isError(r.error(), ErrBlockedPostURL));
    EXPECT_EQ(r.error().text(), "blocked-post-url");
  }
  EXPECT_EQ(dt.accepted(), 0);
}

TEST(CdpNavigate, ErrorMemberDecides) {
  struct Case {
    std::string reply;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":1,"result":{"frameId":"F"}})", true},
      {R"({"id":1,"result":{"frameId":"F","errorText":"net::ERR_NAME_NOT_RESOLVED"}})", true},
      {R"({"id":1,"error":null})", true},
      {R"({"id":1,"error":{"code":-32000,"message":"Cannot navigate"}})", false},
  };
  for (const auto& c : cases) {
    FakeDevTools dt;
    dt.ws = answer({R"({"method":"Page.frameStartedLoading"})", c.reply});
    auto r = cdpPageNavigate(bg(), dt.wsURL(), "https://a.example/login/reply/");
    EXPECT_EQ(r.has_value(), c.ok) << c.reply;
    if (!r) {
      EXPECT_EQ(r.error().text(), "로그인 페이지로 이동하지 못했습니다");
    }
    auto cmd = json::parse(dt.commands().at(0));
    EXPECT_EQ((*cmd)["params"]["url"], "https://a.example/login/reply/");
  }
}

TEST(CdpCommand, ErrorObjectSilenceAndSuccess) {
  FakeDevTools good;
  good.ws = answer({R"({"id":1,"result":{}})"});
  EXPECT_TRUE(cdpCommand(bg(), good.wsURL(), "Input.dispatchMouseEvent", {{"type", "mousePressed"}, {"x", 1.5}}));
  auto cmd = json::parse(good.commands().at(0));
  EXPECT_EQ((*cmd)["params"]["x"], 1.5);

  FakeDevTools refused;
  refused.ws = answer({R"({"id":1,"error":{"code":-32602,"message":"Invalid parameters"}})"});
  auto r = cdpCommand(bg(), refused.wsURL(), "Input.dispatchMouseEvent", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "브라우저 클릭을 보내지 못했습니다");

  FakeDevTools silent;
  auto start = Steady::now();
  auto s = cdpCommand(bg(), silent.wsURL(), "Page.bringToFront", nlohmann::json::object());
  ASSERT_FALSE(s);
  EXPECT_TRUE(isError(s.error(), ErrDeadlineExceeded)) << s.error().text();
  EXPECT_LT(Steady::now() - start, 3500ms);
}

TEST(CdpClearOrigin, ReplyContentIsNotExamined) {
  FakeDevTools dt;
  dt.ws = answer({R"({"id":1,"error":{"code":-32000,"message":"bad origin"}})"});
  ASSERT_TRUE(cdpClearOrigin(bg(), dt.wsURL(), "https://self.example"));
  auto cmd = json::parse(dt.commands().at(0));
  EXPECT_EQ((*cmd)["method"], "Storage.clearDataForOrigin");
  EXPECT_EQ((*cmd)["params"]["origin"], "https://self.example");
  EXPECT_EQ((*cmd)["params"]["storageTypes"], "cookies,local_storage,indexeddb");

  FakeDevTools silent;
  auto r = cdpClearOrigin(bg(), silent.wsURL(), "https://self.example");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "사이트 자료를 지우지 못했습니다");
}

TEST(CdpTargets, ListDecodesAndRefusesBadAnswers) {
  FakeDevTools dt;
  dt.http = [](PeerConn& c, const std::string& path) {
    if (path == "/json/list")
      c.http(200, R"([{"description":"","id":"A","type":"page","title":"t","url":"about:blank","webSocketDebuggerUrl":"ws://localhost:1/devtools/page/A"},)"
                  R"({"id":"B","type":"browser_ui","url":"chrome://x"},{"id":"C"}])");
    else
      c.http(404, "");
  };
  auto list = cdpListTargets(bg(), dt.base() + "//");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "A");
  EXPECT_EQ((*list)[0].Title, "t");
  EXPECT_EQ((*list)[0].WebSocketDebuggerURL, "ws://localhost:1/devtools/page/A");
  EXPECT_TRUE((*list)[0].isPage());
  EXPECT_FALSE((*list)[1].isPage());
  EXPECT_TRUE((*list)[2].isPage());
  EXPECT_EQ(dt.requests().at(0), "GET /json/list HTTP/1.1");

  FakeDevTools broken;
  broken.http = [](PeerConn& c, const std::string&) { c.http(500, "[]"); };
  auto r = cdpListTargets(bg(), broken.base());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "크롬 탭 목록을 읽지 못했습니다");

  FakeDevTools huge;
  huge.http = [](PeerConn& c, const std::string&) {
    std::string body = R"([{"id":"A","title":")" + std::string(1024 * 1024, 'x') + R"("}])";
    c.http(200, body);
  };
  EXPECT_FALSE(cdpListTargets(bg(), huge.base()));
}

TEST(CdpTargets, CloseTabSendsNothingForABlankID) {
  FakeDevTools dt;
  dt.http = [](PeerConn& c, const std::string&) { c.http(200, "Target is closing", "text/plain"); };
  closeCDPTab(dt.base(), "  \t");
  closeCDPTab(dt.base() + "/", "T1");
  closeCDPTab("http://127.0.0.1:1", "T2");  // nothing listens: ignored
  auto reqs = dt.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], "GET /json/close/T1 HTTP/1.1");
}

TEST(CdpBrowserClose, GoesToTheBrowserTargetOnTheBasePort) {
  FakeDevTools dt;
  dt.http = [](PeerConn& c, const std::string& path) {
    if (path == "/json/version") c.http(200, R"({"Browser":"x","webSocketDebuggerUrl":"ws://localhost:1/devtools/browser/B1"})");
    else c.http(404, "");
  };
  dt.ws = [](PeerConn& c, const json::Value&) { c.close(); };  // Chrome goes away before replying
  ASSERT_TRUE(cdpBrowserClose(bg(), dt.base()));
  auto reqs = dt.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1], "GET /devtools/browser/B1 HTTP/1.1");
  EXPECT_EQ(dt.commands().at(0), R"({"id":1,"method":"Browser.close"})");

  for (std::string body : {std::string("{}"), std::string("not json"), std::string(R"({"webSocketDebuggerUrl":"http://x/y"})")}) {
    FakeDevTools bad;
    bad.http = [body](PeerConn& c, const std::string&) { c.http(200, body); };
    auto r = cdpBrowserClose(bg(), bad.base());
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().text(), "브라우저를 닫지 못했습니다");
  }
  FakeDevTools missing;
  auto r = cdpBrowserClose(bg(), missing.base());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "브라우저를 닫지 못했습니다");
}

TEST(CdpTargets, WaitDebugPortClosed) {
  {
    FakeDevTools dt;
    dt.http = [](PeerConn& c, const std::string&) { c.http(200, "[]"); };
    auto start = Steady::now();
    EXPECT_FALSE(waitDebugPortClosed(dt.base(), 500ms));
    EXPECT_GE(Steady::now() - start, 500ms);
  }
  auto start = Steady::now();
  EXPECT_TRUE(waitDebugPortClosed("http://127.0.0.1:1", 5s));
  EXPECT_LT(Steady::now() - start, 1s);
}

TEST(CdpGuards, LoopbackHTTP) {
  for (const char* yes : {"http://127.0.0.1:9334", "http://127.0.0.2:9334", "http://[::1]:9334", "http://localhost:9334",
                          " https://127.0.0.1/ ", "http://[::ffff:127.0.0.1]:1"})
    EXPECT_TRUE(loopbackHTTP(yes)) << yes;
  for (const char* no : {"ws://127.0.0.1:9334", "localhost", "localhost:9334", "http://192.168.0.10:9334",
                         "http://10.0.0.1", "http://example.com", "http://LOCALHOST:1", "http://localhost.example:1",
                         "http://127.000.0.1:1", "", "http://", "http://[::2]:1"})
    EXPECT_FALSE(loopbackHTTP(no)) << no;
}

TEST(CdpGuards, AlignWS) {
  EXPECT_EQ(alignWS("ws://localhost:9334/devtools/page/AB", "http://127.0.0.1:9334"),
            "ws://127.0.0.1:9334/devtools/page/AB");
  EXPECT_EQ(alignWS(" ws://127.0.0.1:40000/devtools/browser/x?y=1 ", "http://127.0.0.1:9334/"),
            "ws://127.0.0.1:9334/devtools/browser/x?y=1");
  EXPECT_EQ(alignWS("wss://h/p", "http://[::1]:5"), "wss://[::1]:5/p");
  EXPECT_EQ(alignWS("http://localhost:9334/devtools/page/AB", "http://127.0.0.1:9334"), "");
  EXPECT_EQ(alignWS("ws:///nohost", "http://127.0.0.1:9334"), "");
  EXPECT_EQ(alignWS("ws://localhost:9334/x", "127.0.0.1:9334"), "");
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
