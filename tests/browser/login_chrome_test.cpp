// The login Chrome itself, with Debian's Chromium in headless mode (through the extra-arguments
// setting), driven over its pipe: no TCP port is open in its process tree.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

#include "browser/cdp.h"
#include "browser/login_chrome.h"
#include "browser/profiles.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/settings.h"
#include "platform/process.h"
#include "listening_ports.h"
#include "support/chromium.h"
#include "support/needs.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Chromium;
using test::listeningPorts;

// Whether anything answers DevTools' HTTP on 127.0.0.1:9334, the login Chrome's former port.
bool portAnswers() {
  http::Request req;
  req.url = "http://127.0.0.1:9334/json/list";
  req.timeout = 1s;
  return http::send(req).has_value();
}

// Signal 0 delivers nothing and only checks that the pid exists. An exited child that nobody has
// waited for still counts as existing, so a true here also means that it was reaped. The loop
// gives up after 100 rounds of 50 ms, about 5 s.
bool gone(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A missing or unreadable file and broken JSON all give a null value, so the caller's comparison
// fails instead of this helper.
json::Value prefs(const fs::path& profile) {
  auto body = files::readFile(profile / "Default" / "Preferences");
  if (!body) return {};
  auto doc = json::parse(*body);
  return doc ? *doc : json::Value();
}

class RealLoginChrome : public ::testing::Test {
protected:
  void SetUp() override {
    PELORA_NEED(!Chromium::binary().empty(), "Chromium");
    saved_ = settings::current();
    settings::Settings s = saved_;
    s.chromePath = Chromium::binary().string();
    s.chromeArgs = Chromium::quietFlags();
    settings::install(s);
  }
  void TearDown() override {
    chrome_.StopLoginChrome();
    settings::install(saved_);
  }
  ChromeProcessOps ops() {
    ChromeProcessOps o = systemChromeOps();
    o.findChromeEXE = [this] {
      ++finds_;
      return systemChromeOps().findChromeEXE();
    };
    return o;
  }
  files::TempDir data_;
  settings::Settings saved_;
  int finds_ = 0;
  LoginChrome chrome_{ops()};
};

// The helper below sees a DevTools port when there is one: a Chromium started with a port.
TEST(ListeningPorts, SeeAChromiumWithAPort) {
  PELORA_NEED(!Chromium::binary().empty(), "Chromium");
  files::TempDir profile;
  std::vector<std::string> args = {"--remote-debugging-port=0", "--user-data-dir=" + profile.path().string()};
  for (const auto& f : Chromium::quietFlags()) args.push_back(f);
  args.push_back("about:blank");
  auto child = platform::spawn({.exe = Chromium::binary(), .args = args, .ownGroup = true});
  ASSERT_TRUE(child) << child.error().text();
  std::set<int> ports;
  for (int i = 0; i < 200 && ports.empty(); ++i) {
    ports = listeningPorts((*child)->pid());
    if (ports.empty()) std::this_thread::sleep_for(50ms);
  }
  platform::killProcessTree((*child)->pid());
  (void)(*child)->wait();
  EXPECT_FALSE(ports.empty());
}

TEST_F(RealLoginChrome, StartReuseAndCloseWithoutAnyPort) {
  auto profile = ensureProfile(data_.path(), "01011112222");
  ASSERT_TRUE(profile) << profile.error().text();
  auto pipe = chrome_.startPOSChrome(Context::background(), *profile);
  ASSERT_TRUE(pipe) << pipe.error().text();
  int pid = chrome_.loginChromePID();
  ASSERT_GT(pid, 0);
  bool listed = false;
  for (const auto& p : listChromeProcesses())
    listed = listed || (p.PID == pid && chrome::IsLoginChrome(p.CommandLine) &&
                        p.CommandLine.find("--remote-debugging-pipe") != std::string::npos &&
                        p.CommandLine.find("remote-debugging-port") == std::string::npos);
  EXPECT_TRUE(listed);
  // A page is loaded and working, and still no process of the Chrome listens on TCP.
  auto targets = cdpListTargets(Context::background(), *pipe);
  ASSERT_TRUE(targets) << targets.error().text();
  ASSERT_FALSE(targets->empty());
  auto page = cdpAttach(Context::background(), *pipe, targets->front().ID);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(cdpEvaluate(Context::background(), *page, "6 * 7").value_or(""), "42");
  EXPECT_EQ(listeningPorts(pid), std::set<int>{});
  EXPECT_FALSE(portAnswers());

  // A second login (another shop) reuses the running one; nothing is started.
  int finds = finds_;
  auto again = chrome_.startPOSChrome(Context::background(), ProfileDir(data_.path(), "01033334444"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *pipe);
  EXPECT_EQ(finds_, finds);
  EXPECT_EQ(chrome_.loginChromePID(), pid);

  // Closing asks the browser to close and waits for the end of its pipe.
  auto start = Steady::now();
  chrome_.closeLoginChrome();
  EXPECT_LT(Steady::now() - start, 9s);
  EXPECT_TRUE((*pipe)->closed());
  EXPECT_EQ(chrome_.loginChromePID(), 0);
  EXPECT_TRUE(gone(pid));
  // A cleanly closed Chrome kept our preferences.
  auto doc = prefs(*profile);
  EXPECT_EQ(doc["credentials_enable_service"], false);
  EXPECT_EQ(doc["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(doc["profile"]["exit_type"], "Normal");
}

// A login Chrome that this value did not start (an earlier run's, here with a DevTools port as
// earlier versions opened it) is never attached to: it is stopped and a Chrome of our own starts.
TEST_F(RealLoginChrome, OneStartedElsewhereIsStoppedNotUsed) {
  fs::path profile = data_.path() / "chrome-login" / "shops" / "elsewhere";
  ASSERT_TRUE(files::makeDirs(profile));
  std::vector<std::string> args = {"--remote-debugging-port=9334", "--user-data-dir=" + profile.string()};
  for (const auto& f : Chromium::quietFlags()) args.push_back(f);
  auto child = platform::spawn({.exe = Chromium::binary(), .args = args, .ownGroup = true});
  ASSERT_TRUE(child) << child.error().text();
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = portAnswers();
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up);

  auto pipe = chrome_.startPOSChrome(Context::background(), ProfileDir(data_.path(), "010"));
  ASSERT_TRUE(pipe) << pipe.error().text();
  EXPECT_GT(chrome_.loginChromePID(), 0);
  EXPECT_NE(chrome_.loginChromePID(), (*child)->pid());
  (void)(*child)->wait();
  EXPECT_FALSE(portAnswers());
  chrome_.StopLoginChrome();
}

TEST_F(RealLoginChrome, KilledChromeIsMarkedCleanAtShutdownAndStartsAgain) {
  auto profile = ensureProfile(data_.path(), "01055556666");
  ASSERT_TRUE(profile);
  auto pipe = chrome_.startPOSChrome(Context::background(), *profile);
  ASSERT_TRUE(pipe) << pipe.error().text();
  // Let Chrome take the profile over, then kill it without asking.
  auto targets = cdpListTargets(Context::background(), *pipe);
  ASSERT_TRUE(targets && !targets->empty());
  auto page = cdpAttach(Context::background(), *pipe, targets->front().ID);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_TRUE(cdpEvaluate(Context::background(), *page, "1"));
  int pid = chrome_.loginChromePID();
  chrome_.StopLoginChrome();
  ASSERT_TRUE(gone(pid));
  // Chrome writes its preferences lazily; leave what a crashed session leaves on disk.
  auto crashed = prefs(*profile);
  ASSERT_TRUE(crashed.is_object());
  crashed["profile"]["exit_type"] = "Crashed";
  crashed["profile"]["exited_cleanly"] = false;
  ASSERT_TRUE(files::writeFile(*profile / "Default" / "Preferences", json::compact(crashed)));

  chrome_.CloseForShutdown(data_.path());
  auto doc = prefs(*profile);
  EXPECT_EQ(doc["profile"]["exit_type"], "Normal");
  EXPECT_EQ(doc["profile"]["exited_cleanly"], true);

  // The marked profile starts as usual, and a shop pass closes it at its end.
  chrome_.BeginShopChrome();
  auto again = chrome_.startPOSChrome(Context::background(), *profile);
  ASSERT_TRUE(again) << again.error().text();
  chrome_.setLoginChromePipe(*again);
  chrome_.FinishShopChrome();
  EXPECT_TRUE(chrome_.closeAfterRead());
  EXPECT_EQ(chrome_.loginChromePipe(), nullptr);
  EXPECT_TRUE((*again)->closed());
  doc = prefs(*profile);
  EXPECT_EQ(doc["profile"]["exit_type"], "Normal");
  EXPECT_EQ(doc["credentials_enable_service"], false);
}

}  // namespace
}  // namespace pelora::browser
