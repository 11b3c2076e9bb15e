// Starting the login Chrome with stand-ins on its fixed port 9334: another program on the port,
// no executable, a Chrome that ends at once. These tests hold the port's resource lock.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "browser/login_chrome.h"
#include "browser/net.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"
#include "peer.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Peer;
using test::PeerConn;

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

TEST_F(LoginPort, AnotherProgramOnThePortGetsNothingButTheProbe) {
  Peer other(
      [](PeerConn& c) {
        auto head = c.readHead();
        if (head.empty()) return;
        c.http(200, "[]");
      },
      9334);
  ASSERT_TRUE(other.listening()) << "port 9334 is taken";
  int finds = 0;
  findChromeEXE = [&] {
    ++finds;
    return fs::path("/bin/false");
  };
  std::vector<int> killed;
  killLoginProc = [&](int pid) { killed.push_back(pid); };
  listLoginProcs = [] { return std::vector<chrome::Proc>{{77, "chrome --user-data-dir=/x/chrome-login/y"}}; };
  auto r = chrome_.startPOSChrome(Context::background(), dir_.path() / "profile");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "로그인 크롬에 연결하지 못했습니다");
  EXPECT_EQ(finds, 0);
  EXPECT_EQ(chrome_.loginChromePID(), 0);
  EXPECT_EQ(other.accepted(), 1);  // the one target-list probe
  EXPECT_FALSE(fs::exists(dir_.path() / "profile"));

  // The same answer from a login Chrome on our port (by the process list) is reused as it is.
  listLoginProcs = [] {
    return std::vector<chrome::Proc>{{78, "chrome --remote-debugging-port=9334 --user-data-dir=/x/Chrome-Login/y"}};
  };
  auto reused = chrome_.startPOSChrome(Context::background(), dir_.path() / "profile");
  ASSERT_TRUE(reused) << reused.error().text();
  EXPECT_EQ(*reused, "http://127.0.0.1:9334");
  EXPECT_EQ(finds, 0);
  EXPECT_EQ(chrome_.loginChromePID(), 0);
  EXPECT_TRUE(killed.empty());
}

TEST_F(LoginPort, ShutdownSendsNothingToAnotherProgramOnThePort) {
  Peer other(
      [](PeerConn& c) {
        auto head = c.readHead();
        if (head.empty()) return;
        c.http(200, "{}");
      },
      9334);
  ASSERT_TRUE(other.listening()) << "port 9334 is taken";
  std::vector<int> killed;
  killLoginProc = [&](int pid) { killed.push_back(pid); };
  listLoginProcs = [] { return std::vector<chrome::Proc>{{79, "/usr/bin/other --remote-debugging-port=9334"}}; };
  chrome_.CloseForShutdown(dir_.path());
  EXPECT_EQ(other.accepted(), 0);
  EXPECT_TRUE(killed.empty());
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
  s.chromeArgs = {"--headless=new", "--no-sandbox"};
  settings::install(s);
  ASSERT_FALSE(chrome_.startPOSChrome(Context::background(), dir_.path() / "prof"));
  auto lines = text::split(text::trim(*files::readFile(out)), '\n');
  auto want = chromeLoginArgs(dir_.path() / "prof", "9334");
  want.push_back("--headless=new");
  want.push_back("--no-sandbox");
  EXPECT_EQ(lines, want);
}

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
  // The stand-in ends after a second and a half; meanwhile another program takes the port
  // and answers, so the start takes it for the new Chrome.
  fs::path exe = script("exec sleep 1.5");
  findChromeEXE = [exe] { return exe; };
  std::vector<int> killed;
  killLoginProc = [&](int pid) { killed.push_back(pid); };
  listLoginProcs = [] { return std::vector<chrome::Proc>{}; };
  std::unique_ptr<Peer> other;
  std::thread opener([&] {
    std::this_thread::sleep_for(500ms);
    other = std::make_unique<Peer>(
        [](PeerConn& c) {
          if (!c.readHead().empty()) c.http(200, "[]");
        },
        9334);
  });
  auto base = chrome_.startPOSChrome(Context::background(), dir_.path() / "prof");
  opener.join();
  ASSERT_TRUE(other->listening()) << "port 9334 is taken";
  ASSERT_TRUE(base) << base.error().text();
  int pid = chrome_.loginChromePID();
  ASSERT_GT(pid, 0);

  bool forgotten = false;
  for (int i = 0; i < 60 && !forgotten; ++i) {
    forgotten = chrome_.loginChromePID() == 0;
    if (!forgotten) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(forgotten);
  // Neither the old number nor the program now on the port is touched at shutdown.
  int probes = other->accepted();
  chrome_.CloseForShutdown(dir_.path());
  EXPECT_TRUE(killed.empty());
  EXPECT_EQ(other->accepted(), probes);
}

}  // namespace
}  // namespace pelora::browser
