// The login Chrome's decisions without a Chrome: process and tab choice, profile marks,
// process listings, the kill and close roads with replaced operations.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "browser/chrome_choice.h"
#include "browser/clicks.h"
#include "browser/login_chrome.h"
#include "core/files.h"
#include "core/json.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using chrome::Proc;
using chrome::Tab;

const std::string loginCmd = "chrome.exe --remote-debugging-pipe --user-data-dir=C:\\data\\reader\\Chrome-Login\\shops\\ab";

// A login Chrome whose operations record what they were asked.
class FakeOps : public ::testing::Test {
protected:
  // Each operation reads the fixture's member at the moment it is called, so a test can change
  // procs or replace findWindow and placeWindow after `chrome` was built.
  ChromeProcessOps ops() {
    ChromeProcessOps o;
    o.listProcs = [this] { return procs; };
    o.kill = [this](int pid) { killed.push_back(pid); };
    o.findWindow = [this](const std::vector<int>& pids) { return findWindow(pids); };
    o.placeWindow = [this](std::uintptr_t w) { placeWindow(w); };
    return o;
  }
  std::vector<Proc> procs;
  std::vector<int> killed;
  // 0 stands for "no window found", so by default nothing is raised.
  std::function<std::uintptr_t(const std::vector<int>&)> findWindow = [](const std::vector<int>&) { return 0; };
  std::function<void(std::uintptr_t)> placeWindow = [](std::uintptr_t) {};
  LoginChrome chrome{ops()};
};

// The login PIDs above zero are 300, 200 and 400: 200 is kept and the others are closed in list
// order. PID 100 is lower but has no login command line, and 0 and -5 are never candidates. Among
// the tabs T1 is the first page; T3 has an empty type and counts as a page too, so it is closed,
// while the service worker and the browser UI are neither kept nor closed.
TEST(ChromeChoice, KeepsTheLowestLoginPIDAndTheFirstPage) {
  std::vector<Proc> procs = {{300, loginCmd}, {200, loginCmd}, {0, loginCmd}, {100, "chrome.exe --type=renderer"},
                             {400, loginCmd}, {-5, loginCmd}};
  std::vector<Tab> tabs = {{"T1", "page", 1, "about:blank"}, {"SW", "service_worker", 0, ""}, {"T3", "", 0, ""},
                           {"UI", "browser_ui", 0, ""}};
  auto c = chrome::Choose(procs, tabs);
  EXPECT_EQ(c.KeepPID, 200);
  EXPECT_EQ(c.ClosePIDs, (std::vector<int>{300, 400}));
  EXPECT_EQ(c.KeepTab, "T1");
  EXPECT_EQ(c.CloseTabs, (std::vector<std::string>{"T3"}));

  std::vector<int> killed;
  std::vector<std::string> closed;
  auto s = chrome::Settle(procs, tabs, [&](int pid) { killed.push_back(pid); },
                          [&](const std::string& id) { closed.push_back(id); });
  EXPECT_EQ(s.KeepPID, 200);
  EXPECT_EQ(killed, (std::vector<int>{300, 400}));
  EXPECT_EQ(closed, (std::vector<std::string>{"T3"}));
  // Without actions it only chooses.
  EXPECT_EQ(chrome::Settle(procs, tabs, nullptr, nullptr).ClosePIDs.size(), 2u);

  // With nothing to choose from, PID 0 and an empty tab id mean "none".
  auto none = chrome::Choose({}, {});
  EXPECT_EQ(none.KeepPID, 0);
  EXPECT_EQ(none.KeepTab, "");
}

TEST(ChromeChoice, WindowsCandidates) {
  std::map<std::string, std::string> env;
  // Behaves like the C getenv: null for an unset name, which is not the same as an empty string.
  auto getenv = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(windowsChromeCandidates(getenv),
            (std::vector<std::string>{"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"}));
  env["ProgramFiles"] = "D:\\Apps";
  env["ProgramFiles(x86)"] = "D:\\Apps86";
  // The folders from the environment come first and add to the list, which grows from two paths to
  // four.
  auto all = windowsChromeCandidates(getenv);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], "D:\\Apps\\Google\\Chrome\\Application\\chrome.exe");
  EXPECT_EQ(all[1], "D:\\Apps86\\Google\\Chrome\\Application\\chrome.exe");
}

TEST(ChromeChoice, FixedArgumentsAndExitMessages) {
  auto args = chromeLoginArgs("/data/reader/chrome-login/shops/ab");
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[0], "--remote-debugging-pipe");
  for (const auto& a : args) EXPECT_EQ(a.find("remote-debugging-port"), std::string::npos) << a;
  EXPECT_EQ(args[1], "--user-data-dir=/data/reader/chrome-login/shops/ab");
  EXPECT_EQ(args[7], "--disable-features=PasswordManager,CalculateNativeWinOcclusion");
  EXPECT_EQ(args[8], "--window-size=1280,900");
  EXPECT_EQ(args[11], "about:blank");

  EXPECT_EQ(chromeExitMessage("[1:1] Missing X server or $DISPLAY\n"),
            "로그인 크롬이 화면에 연결하지 못하고 꺼졌습니다(DISPLAY/XAUTHORITY 확인)");
  EXPECT_EQ(chromeExitMessage("ozone: platform failed to initialize"),
            "로그인 크롬이 화면에 연결하지 못하고 꺼졌습니다(DISPLAY/XAUTHORITY 확인)");
  EXPECT_EQ(chromeExitMessage("Segmentation fault"), "로그인 크롬이 바로 꺼졌습니다");
}

// The extra-arguments setting cannot open a DevTools port (or a second pipe) beside the pipe.
TEST(ChromeChoice, ExtraArgumentsNeverOpenADevToolsPort) {
  EXPECT_EQ(extraChromeArgs({"--headless=new", "--remote-debugging-port=9334", " --REMOTE-DEBUGGING-ADDRESS=0.0.0.0",
                             "--remote-debugging-pipe", "--no-sandbox"}),
            (std::vector<std::string>{"--headless=new", "--no-sandbox"}));
}

// With room for 8 bytes, "abc" plus 8 more makes 11, and the first three drop out. A single write
// of 10 keeps its last 8, yet still returns 10, so the writer never sees a short write.
TEST(ChromeChoice, TailBufferKeepsTheLastBytes) {
  tailBuffer t(8);
  EXPECT_EQ(t.write("abc"), 3u);
  EXPECT_EQ(t.write("defghijk"), 8u);
  EXPECT_EQ(t.text(), "defghijk");
  EXPECT_EQ(t.write("0123456789"), 10u);
  EXPECT_EQ(t.text(), "23456789");
}

TEST(MarkClean, LeavesMissingAndCleanProfilesAloneAndKeepsOtherContent) {
  files::TempDir dir;
  // No Preferences: nothing written.
  ASSERT_TRUE(chrome::MarkClean(dir.path() / "p0"));
  EXPECT_FALSE(files::exists(dir.path() / "p0"));

  auto prefsOf = [&](const std::string& p) { return dir.path() / p / "Default" / "Preferences"; };
  // An ASSERT in here leaves only the lambda, so the test itself goes on after a failed write.
  auto put = [&](const std::string& p, const std::string& body) {
    ASSERT_TRUE(files::makeDirs(prefsOf(p).parent_path()));
    ASSERT_TRUE(files::writeFile(prefsOf(p), body));
  };
  const std::string clean = R"({"a":1,"profile":{"exit_type":"Normal","exited_cleanly":true,"name":"x"}})";
  put("clean", clean);
  auto before = fs::last_write_time(prefsOf("clean"));
  ASSERT_TRUE(chrome::MarkClean(dir.path() / "clean"));
  EXPECT_EQ(*files::readFile(prefsOf("clean")), clean);
  // Equal bytes alone would also fit a rewrite with the same content; the unchanged time shows
  // that the file was not written at all.
  EXPECT_EQ(fs::last_write_time(prefsOf("clean")), before);

  put("crashed", R"({"z":{"k":[1,2]},"profile":{"exit_type":"Crashed","exited_cleanly":false,"name":"x"},"b":"<"})");
  ASSERT_TRUE(chrome::MarkClean(dir.path() / "crashed"));
  auto doc = json::parse(*files::readFile(prefsOf("crashed")));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["profile"]["exit_type"], "Normal");
  EXPECT_EQ((*doc)["profile"]["exited_cleanly"], true);
  EXPECT_EQ((*doc)["profile"]["name"], "x");
  EXPECT_EQ((*doc)["z"]["k"][1], 2);
  EXPECT_EQ((*doc)["b"], "<");
  // The new content goes through a temporary file next to the target, and none may be left behind.
  EXPECT_FALSE(files::exists(prefsOf("crashed").string() + ".vanto-tmp"));
  // Preferences hold personal data, so the rewritten file is readable and writable by its owner
  // only.
  EXPECT_EQ(fs::status(prefsOf("crashed")).permissions() & fs::perms::all, fs::perms(0600));

  // A "profile" that is not an object can't hold the marks, so it is replaced by one.
  put("noprofile", R"({"profile":"odd"})");
  ASSERT_TRUE(chrome::MarkClean(dir.path() / "noprofile"));
  doc = json::parse(*files::readFile(prefsOf("noprofile")));
  EXPECT_EQ((*doc)["profile"]["exit_type"], "Normal");

  // Text that does not parse and a top level that is not an object are both reported as failures.
  put("broken", "{not json");
  EXPECT_FALSE(chrome::MarkClean(dir.path() / "broken"));
  put("array", "[1]");
  EXPECT_FALSE(chrome::MarkClean(dir.path() / "array"));

  // MarkAll walks the directories only and goes past the broken ones.
  put("second", R"({"profile":{"exit_type":"Crashed"}})");
  ASSERT_TRUE(files::writeFile(dir.path() / "a-file", "x"));
  // The "broken" and "array" profiles from above are still in this directory, next to a plain
  // file. One bad profile must not keep the others from being marked.
  chrome::MarkAll(dir.path());
  doc = json::parse(*files::readFile(prefsOf("second")));
  // The "second" profile had no such key before, so a missing mark is added and not just
  // corrected.
  EXPECT_EQ((*doc)["profile"]["exited_cleanly"], true);
  chrome::MarkAll(dir.path() / "missing");
}

// PID 500 is both recorded and listed but is killed once, and 501 is found through the listing
// alone. The ordinary Chrome at 600 is spared, and PID 0 is skipped; on POSIX, a kill with pid 0
// would reach the caller's whole process group.
TEST_F(FakeOps, StopKillsTheRecordedAndListedLoginChromesOnce) {
  procs = {{500, loginCmd}, {501, loginCmd}, {600, "chrome.exe --profile-directory=Default"}, {0, loginCmd}};
  chrome.setLoginChromePID(500);
  chrome.StopLoginChrome();
  EXPECT_EQ(killed, (std::vector<int>{500, 501}));
  EXPECT_EQ(chrome.loginChromePID(), 0);
}

TEST_F(FakeOps, ShopBracketsAndCloseRoads) {
  EXPECT_TRUE(chrome.closeAfterRead());
  chrome.BeginShopChrome();
  EXPECT_FALSE(chrome.closeAfterRead());
  // With no Chrome of our own the end of the pass still kills any login Chrome listed.
  procs = {{700, loginCmd}};
  chrome.FinishShopChrome();
  EXPECT_TRUE(chrome.closeAfterRead());
  EXPECT_EQ(chrome.loginChromePipe(), nullptr);
  EXPECT_EQ(killed, (std::vector<int>{700}));

  killed.clear();
  chrome.closeLoginChrome();
  EXPECT_EQ(killed, (std::vector<int>{700}));
}

// A login Chrome found running is never used: a start stops it first. Without an executable
// nothing else happens.
TEST_F(FakeOps, AStartStopsALoginChromeItDidNotStart) {
  procs = {{800, loginCmd}, {801, "chrome.exe --remote-debugging-port=9334"}};
  auto r = chrome.startPOSChrome(Context::background(), "/nonexistent/profile");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "chrome.exe 를 찾지 못했습니다");
  EXPECT_EQ(killed, (std::vector<int>{800}));
}

TEST_F(FakeOps, RaisedWindowIsRememberedUntilReset) {
  int searches = 0;
  std::vector<std::uintptr_t> placed;
  std::vector<int> asked;
  findWindow = [&](const std::vector<int>& pids) -> std::uintptr_t {
    ++searches;
    asked = pids;
    return 0xABC;
  };
  placeWindow = [&](std::uintptr_t w) { placed.push_back(w); };

  // Only the window of the Chrome this agent started: none started, no search at all, whatever
  // the listing shows.
  procs = {{42, loginCmd}, {43, "chrome.exe --user-data-dir=x\\chrome-login\\y"}, {44, "other.exe"}};
  EXPECT_FALSE(chrome.raiseCoupangWindow());
  EXPECT_EQ(searches, 0);

  chrome.setLoginChromePID(43);
  EXPECT_TRUE(chrome.raiseCoupangWindow());
  EXPECT_TRUE(chrome.raiseCoupangWindow());
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(asked, (std::vector<int>{43}));
  EXPECT_EQ(placed, (std::vector<std::uintptr_t>{0xABC, 0xABC}));

  chrome.BeginShopChrome();  // forgets the window
  EXPECT_TRUE(chrome.raiseCoupangWindow());
  EXPECT_EQ(searches, 2);

  chrome.resetRaisedLoginWindow();
  findWindow = [&](const std::vector<int>&) -> std::uintptr_t {
    ++searches;
    return 0;
  };
  EXPECT_FALSE(chrome.raiseCoupangWindow());
  EXPECT_EQ(placed.size(), 3u);
}

}  // namespace
}  // namespace pelora::browser
