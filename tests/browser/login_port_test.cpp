// Starting the login Chrome with stand-ins for Chrome (shell scripts that answer on the pipe's
// fd 4 without reading): another program on the former port 127.0.0.1:9334, no executable, a
// Chrome that ends at once or never answers.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "browser/login_chrome.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a stand-in writes on fd 4: the reply to the first command (the target list), or nothing.
const std::string answerFirst = "printf '{\"id\":1,\"result\":{\"targetInfos\":[]}}\\000' >&4";

// Another program on the former port, counting what reaches it.
class Squatter {
public:
  Squatter() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("[]", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    bound_ = server_.bind_to_port("127.0.0.1", 9334);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Squatter() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::atomic<int> requests{0};

private:
  httplib::Server server_;
  bool bound_ = false;
  std::thread thread_;
};

class LoginPort : public ::testing::Test {
protected:
  void SetUp() override { saved_ = settings::current(); }
  void TearDown() override {
    // Only what a test started is killed, with the real kill (the tests list made-up PIDs).
    killLoginPID(chrome_.loginChromePID());
    settings::install(saved_);
  }
  // A stand-in for Chrome: a shell script.
  fs::path script(const std::string& body) {
    fs::path p = dir_.path() / "fake-browser.sh";
    EXPECT_TRUE(files::writeFile(p, "#!/bin/sh\n" + body + "\n", fs::perms(0755)));
    return p;
  }
  // The system's operations, with the executable, the listing and the kill that a test sets.
  ChromeProcessOps ops() {
    ChromeProcessOps o = systemChromeOps();
    o.findChromeEXE = [this] { return findChromeEXE(); };
    o.listProcs = [this] { return listLoginProcs(); };
    o.kill = [this](int pid) { killLoginProc(pid); };
    return o;
  }
  files::TempDir dir_;
  settings::Settings saved_;
  std::function<fs::path()> findChromeEXE = [] { return fs::path(); };
  std::function<std::vector<chrome::Proc>()> listLoginProcs = [] { return std::vector<chrome::Proc>{}; };
  std::function<void(int)> killLoginProc = killLoginPID;
  LoginChrome chrome_{ops()};
};

TEST_F(LoginPort, AnotherProgramOnTheOldPortGetsNothing) {
  Squatter other;
  ASSERT_TRUE(other.bound()) << "port 9334 is taken";
  fs::path exe = script(answerFirst + "\nexec sleep 30");
  int finds = 0;
  findChromeEXE = [exe, &finds] {
    ++finds;
    return exe;
  };
  auto pipe = chrome_.startPOSChrome(Context::background(), dir_.path() / "prof");
  ASSERT_TRUE(pipe) << pipe.error().text();
  EXPECT_GT(chrome_.loginChromePID(), 0);
  // The next login reuses the Chrome this value started: nothing is started.
  auto again = chrome_.startPOSChrome(Context::background(), dir_.path() / "prof2");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *pipe);
  EXPECT_EQ(finds, 1);
  listLoginProcs = [] { return std::vector<chrome::Proc>{{79, "/usr/bin/other --remote-debugging-port=9334"}}; };
  chrome_.CloseForShutdown(dir_.path());
  EXPECT_EQ(other.requests, 0);
  EXPECT_EQ(chrome_.loginChromePID(), 0);
}

TEST_F(LoginPort, NoExecutable) {
  findChromeEXE = [] { return fs::path(); };
  auto r = chrome_.startPOSChrome(Context::background(), dir_.path() / "profile");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "chrome.exe 를 찾지 못했습니다");
}

TEST_F(LoginPort, ChromeThatEndsAtOnce) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"echo \"[1:1:ERROR:ozone_platform_x11.cc] Missing X server or \\$DISPLAY\" >&2\nexit 1",
       "로그인 크롬이 화면에 연결하지 못하고 꺼졌습니다(DISPLAY/XAUTHORITY 확인)"},
      {"exit 0", "로그인 크롬이 바로 꺼졌습니다"},
  };
  for (const auto& c : cases) {
    fs::path exe = script(c.body);
    findChromeEXE = [exe] { return exe; };
    auto start = Steady::now();
    auto r = chrome_.startPOSChrome(Context::background(), dir_.path() / "shops" / "p1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_EQ(chrome_.loginChromePID(), 0);
    EXPECT_LT(Steady::now() - start, 3s);
    EXPECT_EQ(fs::status(dir_.path() / "shops" / "p1").permissions() & fs::perms::all, fs::perms(0700));
  }
}

TEST_F(LoginPort, ArgumentsAreTheFixedOnesThenTheSetting) {
  fs::path out = dir_.path() / "args.txt";
  fs::path exe = script("for a in \"$@\"; do echo \"$a\"; done > '" + out.string() + "'\nexit 3");
  findChromeEXE = [exe] { return exe; };
  settings::Settings s = saved_;
  s.chromeArgs = {"--headless=new", "--remote-debugging-port=9334", "--no-sandbox"};
  settings::install(s);
  ASSERT_FALSE(chrome_.startPOSChrome(Context::background(), dir_.path() / "prof"));
  auto lines = text::split(text::trim(*files::readFile(out)), '\n');
  auto want = chromeLoginArgs(dir_.path() / "prof");
  want.push_back("--headless=new");
  want.push_back("--no-sandbox");
  EXPECT_EQ(lines, want);
}

// A Chrome that never answers on its pipe: the start gives up with the context (or after 8 s).
TEST_F(LoginPort, EndedContextLeavesTheProcessToStop) {
  fs::path exe = script("exec sleep 30");
  findChromeEXE = [exe] { return exe; };
  auto ctx = Context::background().withTimeout(400ms);
  auto r = chrome_.startPOSChrome(ctx, dir_.path() / "prof");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), ErrDeadlineExceeded)) << r.error().text();
  int pid = chrome_.loginChromePID();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  // Not a login Chrome by its command line, but the one this agent started: killed by its PID.
  chrome_.StopLoginChrome();
  EXPECT_EQ(chrome_.loginChromePID(), 0);
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;  // the waiter reaps it
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(LoginPort, PIDOfAStartedChromeThatEndedIsForgotten) {
  // The stand-in answers and ends a second later; its number must not be killed afterwards.
  fs::path exe = script(answerFirst + "\nexec sleep 1");
  findChromeEXE = [exe] { return exe; };
  std::vector<int> killed;
  killLoginProc = [&](int pid) { killed.push_back(pid); };
  auto pipe = chrome_.startPOSChrome(Context::background(), dir_.path() / "prof");
  ASSERT_TRUE(pipe) << pipe.error().text();
  ASSERT_GT(chrome_.loginChromePID(), 0);

  bool forgotten = false;
  for (int i = 0; i < 60 && !forgotten; ++i) {
    forgotten = chrome_.loginChromePID() == 0;
    if (!forgotten) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(forgotten);
  EXPECT_TRUE((*pipe)->waitClosed(2s));
  chrome_.CloseForShutdown(dir_.path());
  EXPECT_TRUE(killed.empty());
}

}  // namespace
}  // namespace pelora::browser
