// The pipe's framing and dispatch against an in-process stand-in for Chrome's end: messages
// split anywhere or several in one read, replies out of order with events between them, a
// message over the bound, Chrome ending in the middle of a message, a session detached.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "browser/pipe.h"
#include "core/json.h"
#include "peer.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using test::FakeChrome;

Context bg() { return Context::background(); }

// Waits until the stand-in has received `n` commands.
bool received(const FakeChrome& c, std::size_t n) {
  for (int i = 0; i < 200; ++i) {
    if (c.commands().size() >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Pipe, CommandsAreNulTerminatedJSONWithTheirOwnIDs) {
  FakeChrome chrome([](FakeChrome& c, const json::Value& cmd) { c.reply(cmd, "{}"); });
  ASSERT_TRUE(chrome.pipe()->call(bg(), "S9", "Page.enable", nullptr, 1000ms));
  nlohmann::json params = {{"a", 1}};
  ASSERT_TRUE(chrome.pipe()->call(bg(), "", "Target.getTargets", &params, 1000ms));
  auto cmds = chrome.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0]["sessionId"], "S9");
  EXPECT_FALSE(cmds[1].contains("sessionId"));
  EXPECT_NE(cmds[0]["id"], cmds[1]["id"]);
}

TEST(Pipe, MessagesSplitAnywhereOrSharingAReadAreWhole) {
  FakeChrome chrome;
  auto pipe = chrome.pipe();
  std::vector<Result<json::Value>> got(3, fail("not yet"));
  std::vector<std::thread> calls;
  for (int i = 0; i < 3; ++i)
    calls.emplace_back([&, i] { got[i] = pipe->call(bg(), "", "M" + std::to_string(i), nullptr, 3000ms); });
  ASSERT_TRUE(received(chrome, 3));
  std::map<std::string, long long> ids;
  for (const auto& c : chrome.commands()) ids[c["method"]] = c["id"].get<long long>();
  auto answer = [&](const char* method, const std::string& value) {
    return R"({"id":)" + std::to_string(ids[method]) + R"(,"result":{"v":")" + value + R"("}})";
  };
  // The first reply one byte per read, with an event before it; the other two in one read, the
  // last of them ending in a read of its own.
  std::string first = R"({"method":"Page.loadEventFired","params":{}})" + std::string(1, '\0') + answer("M0", "zero");
  for (char ch : first) chrome.send(std::string(1, ch));
  chrome.send(std::string(1, '\0'));
  std::string m1 = answer("M1", "one");
  chrome.send(answer("M2", "two") + '\0' + m1.substr(0, 10));
  chrome.send(m1.substr(10) + '\0');
  for (auto& t : calls) t.join();
  ASSERT_TRUE(got[0]) << got[0].error().text();
  ASSERT_TRUE(got[1]) << got[1].error().text();
  ASSERT_TRUE(got[2]) << got[2].error().text();
  EXPECT_EQ((*got[0])["result"]["v"], "zero");
  EXPECT_EQ((*got[1])["result"]["v"], "one");
  EXPECT_EQ((*got[2])["result"]["v"], "two");
}

TEST(Pipe, RepliesOutOfOrderWithEventsBetweenReachTheirCallers) {
  // Every command is answered in reverse order once four have come, events in between.
  std::mutex mu;
  std::vector<json::Value> held;
  FakeChrome chrome([&](FakeChrome& c, const json::Value& cmd) {
    std::lock_guard lock(mu);
    held.push_back(cmd);
    if (held.size() < 4) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      c.message(R"({"method":"Runtime.consoleAPICalled","params":{"id":1},"sessionId":"S1"})");
      c.reply(*it, R"({"echo":)" + (*it)["method"].dump() + "}");
    }
  });
  std::vector<std::string> echoed(4);
  std::vector<std::thread> calls;
  for (int i = 0; i < 4; ++i)
    calls.emplace_back([&, i] {
      auto r = chrome.pipe()->call(bg(), "S1", "M" + std::to_string(i), nullptr, 3000ms);
      echoed[i] = r ? (*r)["result"]["echo"].get<std::string>() : r.error().text();
    });
  for (auto& t : calls) t.join();
  EXPECT_EQ(echoed, (std::vector<std::string>{"M0", "M1", "M2", "M3"}));
}

TEST(Pipe, AMessageOverTheBoundEndsThePipe) {
  FakeChrome chrome({}, 64);
  auto pipe = chrome.pipe();
  Result<json::Value> waiting = fail("not yet");
  std::thread call([&] { waiting = pipe->call(bg(), "", "Runtime.evaluate", nullptr, 3000ms); });
  ASSERT_TRUE(received(chrome, 1));
  // 65 bytes without their end, in two reads: the reader stops before taking more.
  chrome.send(std::string(40, 'x'));
  chrome.send(std::string(25, 'y'));
  call.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(isError(waiting.error(), ErrMessageTooLarge)) << waiting.error().text();
  EXPECT_TRUE(pipe->closed());
  EXPECT_TRUE(chrome.shut());
  auto later = pipe->call(bg(), "", "Target.getTargets", nullptr, 1000ms);
  ASSERT_FALSE(later);
  EXPECT_TRUE(isError(later.error(), ErrMessageTooLarge));
  EXPECT_FALSE(pipe->send("", "Target.getTargets", nullptr));

  // Exactly at the bound is taken.
  FakeChrome fits({}, 64);
  Result<json::Value> ok = fail("not yet");
  std::thread second([&] { ok = fits.pipe()->call(bg(), "", "X", nullptr, 3000ms); });
  ASSERT_TRUE(received(fits, 1));
  std::string reply = R"({"id":)" + fits.commands()[0]["id"].dump() + R"(,"result":{"pad":")";
  reply += std::string(64 - reply.size() - 3, 'p') + "\"}}";
  ASSERT_EQ(reply.size(), 64u);
  fits.message(reply);
  second.join();
  EXPECT_TRUE(ok) << ok.error().text();
}

TEST(Pipe, ChromeEndingMidMessageFailsTheWaitingCommands) {
  FakeChrome chrome;
  auto pipe = chrome.pipe();
  Result<json::Value> waiting = fail("not yet");
  auto start = Steady::now();
  std::thread call([&] { waiting = pipe->call(bg(), "S1", "Runtime.evaluate", nullptr, 10000ms); });
  ASSERT_TRUE(received(chrome, 1));
  chrome.send(R"({"id":)" + chrome.commands()[0]["id"].dump() + R"(,"result":{"res)");
  chrome.end();
  call.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(isError(waiting.error(), ErrPipeClosed)) << waiting.error().text();
  EXPECT_NE(waiting.error().text().find("cut short"), std::string::npos) << waiting.error().text();
  EXPECT_LT(Steady::now() - start, 2s);
  EXPECT_TRUE(pipe->waitClosed(100ms));
}

// Chrome's end gone before its first read: the read side has seen nothing yet, the write fails.
class DeadEnd final : public ByteStream {
public:
  Result<std::size_t> read(char*, std::size_t) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return down_; });
    return std::size_t{0};
  }
  Status write(std::string_view) override { return fail("Broken pipe"); }
  void shutdown() override {
    std::lock_guard lock(mu_);
    down_ = true;
    cv_.notify_all();
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool down_ = false;
};

TEST(Pipe, AFailedWriteEndsThePipe) {
  CdpPipe pipe(std::make_unique<DeadEnd>());
  auto first = pipe.call(bg(), "", "Target.getTargets", nullptr, 5000ms);
  ASSERT_FALSE(first);
  EXPECT_TRUE(isError(first.error(), ErrPipeClosed)) << first.error().text();
  EXPECT_TRUE(pipe.closed());
  auto second = pipe.send("", "Browser.close", nullptr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(isError(second.error(), ErrPipeClosed)) << second.error().text();
}

TEST(Pipe, ADetachedSessionFailsOnlyItsOwnCommands) {
  FakeChrome chrome;
  auto pipe = chrome.pipe();
  Result<json::Value> onGone = fail("not yet"), onKept = fail("not yet");
  std::thread a([&] { onGone = pipe->call(bg(), "S1", "Runtime.evaluate", nullptr, 3000ms); });
  std::thread b([&] { onKept = pipe->call(bg(), "S2", "Runtime.evaluate", nullptr, 3000ms); });
  ASSERT_TRUE(received(chrome, 2));
  chrome.message(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1","targetId":"T1"}})");
  a.join();
  ASSERT_FALSE(onGone);
  EXPECT_TRUE(isError(onGone.error(), ErrSessionGone));
  for (const auto& c : chrome.commands())
    if (c["sessionId"] == "S2") chrome.reply(c, "{}");
  b.join();
  EXPECT_TRUE(onKept) << onKept.error().text();
}

TEST(Pipe, NoReplyInTimeAndALateReplyIsDropped) {
  FakeChrome chrome;
  auto pipe = chrome.pipe();
  auto start = Steady::now();
  auto none = pipe->call(bg(), "", "Runtime.evaluate", nullptr, 300ms);
  ASSERT_FALSE(none);
  EXPECT_TRUE(isError(none.error(), ErrNoReply));
  EXPECT_GE(Steady::now() - start, 300ms);
  // Its reply, coming now, reaches nobody; the next command gets its own.
  chrome.reply(chrome.commands()[0], R"({"late":true})");
  Result<json::Value> next = fail("not yet");
  std::thread call([&] { next = pipe->call(bg(), "", "Next", nullptr, 3000ms); });
  ASSERT_TRUE(received(chrome, 2));
  chrome.reply(chrome.commands()[1], R"({"mine":true})");
  call.join();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_TRUE((*next)["result"].contains("mine"));
}

}  // namespace
}  // namespace pelora::browser
