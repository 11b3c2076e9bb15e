// Where a request ends, judged from its head, for the bytes received so far.
#include "manager/http_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace pelora::manager {
namespace {

// The body limit by action that the tests hand to frameRequest. Two different values let the
// "action's own cap" case tell them apart: 100 bytes pass for relay-reviews but would be over the
// 10 of the others.
std::size_t capOf(std::string_view action) { return action == "relay-reviews" ? 100 : 10; }

// Builds a complete request head. Each header passed in must bring its own CRLF, because the one
// added at the end is the blank line that closes the head. The action is the second query
// parameter, so it has to be found by name and not by place.
std::string head(std::string_view action, std::string_view headers) {
  return "POST /manager/api.php?x=1&action=" + std::string(action) + " HTTP/1.1\r\nHost: m\r\n" +
         std::string(headers) + "\r\n";
}

TEST(FrameRequest, FindsTheEndOrTheFault) {
  const std::string chunked = head("pos-status", "Transfer-Encoding: chunked\r\n");
  struct Case {
    std::string name, in;
    Frame::Kind kind;
    std::size_t size = 0;  // of a whole request; 0: all of `in`
  };
  // The cap cases carry no body, so the verdict must come from the declared length: 10 is still
  // partial, 11 is already too large. Chunk sizes add up the same way: 6 + 5 = 11 passes the cap
  // at the second size line, before its data. In "chunk without its end" the size says 2, so after
  // "ab" a CRLF is due but "cd" stands there.
  const Case cases[] = {
      {"head still arriving", "POST /manager/api.php?action=pos-status HTTP/1.1\r\nHost:", Frame::partial},
      {"no body", head("pos-status", ""), Frame::whole},
      {"body arriving", head("pos-status", "Content-Length: 5\r\n") + "{}", Frame::partial},
      {"body whole", head("pos-status", "Content-Length: 2\r\n") + "{}", Frame::whole},
      {"next request behind", head("pos-status", "Content-Length: 2\r\n") + "{}POST /", Frame::whole,
       head("pos-status", "Content-Length: 2\r\n").size() + 2},
      {"at the cap", head("pos-status", "content-length: 10\r\n"), Frame::partial},
      {"a byte over the cap", head("pos-status", "Content-Length: 11\r\n"), Frame::tooLarge},
      {"the action's own cap", head("relay-reviews", "Content-Length: 100\r\n"), Frame::partial},
      {"length not digits", head("pos-status", "Content-Length: 1x\r\n"), Frame::bad},
      {"length negative", head("pos-status", "Content-Length: -1\r\n"), Frame::bad},
      {"two lengths that differ", head("pos-status", "Content-Length: 1\r\nContent-Length: 2\r\n"), Frame::bad},
      {"length and chunked", head("pos-status", "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n"), Frame::bad},
      {"other coding", head("pos-status", "Transfer-Encoding: gzip\r\n"), Frame::bad},
      {"header without colon", head("pos-status", "Broken\r\n"), Frame::bad},
      {"head too long", "POST /" + std::string(maxHead + 1, 'a'), Frame::bad},
      {"chunks whole", chunked + "4\r\nabcd\r\n2;ext=1\r\nef\r\n0\r\n\r\n", Frame::whole},
      {"chunks with a trailer", chunked + "1\r\na\r\n0\r\nX-T: 1\r\n\r\n", Frame::whole},
      {"chunk arriving", chunked + "4\r\nab", Frame::partial},
      {"last chunk arriving", chunked + "4\r\nabcd\r\n0\r\n", Frame::partial},
      {"chunks over the cap", chunked + "6\r\nabcdef\r\n5\r\n", Frame::tooLarge},
      {"chunk size not hex", chunked + "zz\r\n", Frame::bad},
      {"chunk without its end", chunked + "2\r\nabcd\r\n", Frame::bad},
  };
  for (const auto& c : cases) {
    Frame f = frameRequest(c.in, capOf);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    if (c.kind == Frame::whole) {
      // With another request behind it, the frame must stop two bytes after the head and leave
      // "POST /" in the buffer.
      EXPECT_EQ(f.size, c.size ? c.size : c.in.size()) << c.name;
    }
  }
}

TEST(FrameRequest, ReadsTheActionAndAnAwaitedContinue) {
  const std::string in = head("pos-login", "Expect: 100-Continue\r\nContent-Length: 3\r\n");
  Frame f = frameRequest(in, capOf);
  EXPECT_EQ(f.action, "pos-login");
  EXPECT_TRUE(f.headComplete);
  EXPECT_TRUE(f.expectsContinue);
  EXPECT_TRUE(checksPassword(f.action));
  EXPECT_FALSE(checksPassword("pos-status"));
  EXPECT_FALSE(frameRequest("POST /manager/api.php?action=pos-login HTTP/1.1\r\n", capOf).headComplete);
  EXPECT_EQ(frameRequest("GET /manager/api.php HTTP/1.1\r\n\r\n", capOf).action, "");
}

TEST(FrameRequest, ReadsTheTargetOnceAndRefusesOneThatReadsTwoWays) {
  auto at = [](std::string_view target) {
    return frameRequest("POST " + std::string(target) + " HTTP/1.1\r\nHost: m\r\n\r\n", capOf);
  };
  // An escaped name is the name: the request goes where the router sends it.
  Frame escaped = at("/manager/api.php?%61ction=pos-login");
  EXPECT_EQ(escaped.kind, Frame::whole);
  EXPECT_EQ(escaped.action, "pos-login");
  EXPECT_TRUE(checksPassword(escaped.action));
  EXPECT_EQ(at("/manager/api.php?action=relay%2Dreviews").action, "relay-reviews");
  EXPECT_EQ(at("/%63onsole/api?action=sign-in").path, "/console/api");
  for (const char* target : {"/manager/api.php?%61ction=pos-login&action=relay-get",
                             "/manager/api.php?action=relay-get&action=pos-login",
                             "/manager/api.php?action=pos-login&ac%74ion=relay-get",
                             "/console/api?action=me&%61ction=sign-in", "/manager/api.php?action=%zz",
                             "/manager/api.php?action=pos-login%", "/manager%2/api.php?action=pos-status"})
    EXPECT_EQ(at(target).kind, Frame::bad) << target;

  auto t = readTarget("/console/api?action=shops&q=%ED%96%89%EB%B3%B5+%EB%B6%84%EC%8B%9D&&page=2");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/console/api");
  EXPECT_EQ(t->query, (std::map<std::string, std::string>{{"action", "shops"}, {"q", "행복 분식"}, {"page", "2"}}));
}

TEST(FrameRequest, TellsALargeBodyAndTheShopItsHeadNames) {
  const std::string named = head("relay-reviews", "X-Pelora-Phone: 01012345678\r\nauthorization: Bearer  tok \r\n"
                                                  "Content-Length: 50\r\n");
  Frame f = frameRequest(named, capOf, 20);
  EXPECT_EQ(f.kind, Frame::partial);
  EXPECT_TRUE(f.largeBody);
  EXPECT_EQ(f.phone, "01012345678");
  EXPECT_EQ(f.token, "tok");
  EXPECT_FALSE(frameRequest(head("relay-reviews", "Content-Length: 20\r\n"), capOf, 20).largeBody);
  EXPECT_TRUE(frameRequest(head("relay-reviews", "Transfer-Encoding: chunked\r\n"), capOf, 20).largeBody);
  EXPECT_FALSE(frameRequest(head("pos-status", "Transfer-Encoding: chunked\r\n"), capOf, 10).largeBody)
      << "a small action's chunks are counted to its cap";
  EXPECT_EQ(frameRequest(head("relay-reviews", "Authorization: Basic eDp5\r\n"), capOf, 20).token, "");
  EXPECT_EQ(mediaType(" Application/JSON ; charset=utf-8"), "application/json");
}

}  // namespace
}  // namespace pelora::manager
