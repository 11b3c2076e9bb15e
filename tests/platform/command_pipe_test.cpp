// A child's command pipe of Chrome's kind (fds 3 and 4 on Linux, inherited handles named on the
// command line on Windows) with a stand-in child that echoes the pipe: the DevTools pipe's
// framing over the real pipe, and pipe ends that no other child inherits.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "browser/pipe.h"
#include "platform/process.h"

namespace pelora::platform {
namespace {

using namespace std::chrono_literals;

const std::string pipeSwitch = "--remote-debugging-io-pipes=";

Result<std::unique_ptr<Child>> startEcho() {
  return spawn({.exe = PIPE_ECHO_HELPER, .args = {}, .ownGroup = true, .commandPipe = true, .pipeHandlesArg = pipeSwitch});
}

// Waits for the child's end at most `d`; its exit code, or -1 when it still runs.
int exitWithin(Child& child, std::chrono::milliseconds d) {
  auto done = std::async(std::launch::async, [&child] { return child.wait(); });
  if (done.wait_for(d) != std::future_status::ready) {
    killProcessTree(child.pid());
    (void)done.get();
    return -1;
  }
  auto code = done.get();
  return code ? *code : -2;
}

TEST(CommandPipe, CommandsComeBackWholeThroughTheChild) {
  auto child = startEcho();
  ASSERT_TRUE(child) << child.error().text();
  auto ends = (*child)->takeCommandPipe();
  ASSERT_TRUE(ends);
  EXPECT_FALSE((*child)->takeCommandPipe());  // taken once
  auto pipe = std::make_shared<browser::CdpPipe>(browser::commandPipeStream(std::move(ends)));

  // Several at once from several threads, one of them far larger than a pipe's buffer.
  std::vector<std::string> sizes = {"", "x", std::string(3 * 1024 * 1024, 'y'), "한글"};
  std::vector<std::string> back(sizes.size());
  std::vector<std::thread> calls;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    calls.emplace_back([&, i] {
      nlohmann::json params = {{"text", sizes[i]}};
      auto r = pipe->call(Context::background(), "S" + std::to_string(i), "Echo", &params, 20000ms);
      back[i] = r ? (*r)["params"]["text"].get<std::string>() + "|" + (*r)["sessionId"].get<std::string>()
                  : "error: " + r.error().text();
    });
  for (auto& t : calls) t.join();
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(back[i], sizes[i] + "|S" + std::to_string(i)) << i;

  // Our end's shutdown is the child's end of input: it ends, and the pipe with it.
  pipe->shutdown();
  EXPECT_EQ(exitWithin(**child, 10s), 0);
  EXPECT_TRUE(pipe->waitClosed(5s));
}

// The child's end of the input only comes when no other process holds our end: a child started
// while the pipe is open (a bystander) must not have inherited it.
TEST(CommandPipe, AnotherChildInheritsNoEnd) {
  auto child = startEcho();
  ASSERT_TRUE(child) << child.error().text();
  auto ends = (*child)->takeCommandPipe();
  ASSERT_TRUE(ends);
  auto bystander = spawn({.exe = PIPE_ECHO_HELPER, .args = {"--sleep-ms", "30000"}, .ownGroup = true});
  ASSERT_TRUE(bystander) << bystander.error().text();
  ASSERT_TRUE(ends->write(std::string("{\"id\":1}") + '\0'));
  char buf[16];
  std::string got;
  while (got.size() < 9) {
    auto n = ends->read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, std::string("{\"id\":1}") + '\0');
  ends.reset();  // closed, not shut down: only the end of every copy ends the child's input
  EXPECT_EQ(exitWithin(**child, 10s), 0);
  killProcessTree((*bystander)->pid());
  (void)(*bystander)->wait();
}

}  // namespace
}  // namespace pelora::platform
