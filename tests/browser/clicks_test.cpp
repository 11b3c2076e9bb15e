// Trusted-click attempts against a fake DevTools peer: what is sent, in which order, and what
// a failure leaves behind.
#include <gtest/gtest.h>

#include "browser/clicks.h"
#include "browser/login_chrome.h"
#include "peer.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using test::FakeChrome;

// parsePoint accepts a point only when "ok" is the boolean true and both x and y are JSON numbers.
// A 1 in place of true, "1" in place of 1, a null and a missing x are all refused, and so are
// blank text, broken JSON and an array.
TEST(ClickPoint, FoundOnlyForOkAndFiniteNumbers) {
  struct Case {
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"not json", false},
      {R"({"ok":true,"x":10.5,"y":20})", true},
      {R"({"ok":true,"key":"Escape","x":0,"y":0})", true},
      {R"({"ok":false,"x":1,"y":2})", false},
      {R"({"ok":1,"x":1,"y":2})", false},
      {R"({"ok":true,"x":"1","y":2})", false},
      {R"({"ok":true,"x":null,"y":2})", false},
      {R"({"ok":true,"y":2})", false},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) {
    clickPoint p;
    EXPECT_EQ(parsePoint(c.text, p), c.found) << c.text;
  }
  clickPoint p;
  // The key travels with the point, so a caller can tell a key request from a click; the
  // coordinates are still read.
  ASSERT_TRUE(parsePoint(R"({"ok":true,"key":"Escape","x":3,"y":4})", p));
  EXPECT_EQ(p.key, "Escape");
  EXPECT_EQ(p.x, 3);
}

TEST(ClickAttempt, FailedPressSendsNoReleaseAndLeavesTheFlag) {
  std::mutex mu;
  std::vector<std::string> sent;
  FakeChrome dt([&](FakeChrome& c, const json::Value& cmd) {
    std::string method = cmd.value("method", "");
    std::string what = method;
    if (method == "Input.dispatchMouseEvent") what = cmd["params"].value("type", "");
    if (method == "Runtime.evaluate") {
      std::string expr = cmd["params"].value("expression", "");
      what = expr.find("= 0") != std::string::npos ? "lower" : "point";
    }
    {
      std::lock_guard lock(mu);
      sent.push_back(what);
    }
    if (what == "point")
      c.reply(cmd, R"({"result":{"type":"string","value":"{\"ok\":true,\"x\":5,\"y\":6}"}})");
    else if (what == "mousePressed")
      c.reply(cmd, R"({"code":-32000,"message":"no"})", true);
    else
      c.reply(cmd, "{}");
  });
  auto start = Steady::now();
  EXPECT_FALSE(clickBaeminTab(Context::background(), dt.page()));
  EXPECT_GE(Steady::now() - start, 700ms);  // 200 ms between the readings, 500 ms after the failure
  std::lock_guard lock(mu);
  EXPECT_EQ(sent, (std::vector<std::string>{"point", "Page.bringToFront", "point", "mousePressed"}));
}

TEST(ClickAttempt, EndedContextStopsBetweenTheReadings) {
  FakeChrome dt([](FakeChrome& c, const json::Value& cmd) {
    c.reply(cmd, R"({"result":{"type":"string","value":"{\"ok\":true,\"x\":5,\"y\":6}"}})");
  });
  auto ctx = Context::background().withTimeout(150ms);
  LoginChrome chrome{ChromeProcessOps{}};
  EXPECT_FALSE(clickCoupangQuery(ctx, dt.page(), chrome));
  EXPECT_FALSE(waitQuery(ctx, 1s));
  EXPECT_TRUE(waitQuery(Context::background(), 10ms));
}

}  // namespace
}  // namespace pelora::browser
