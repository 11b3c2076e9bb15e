// The login Chrome itself on its fixed port 9334, with Debian's Chromium in headless mode
// (through the extra-arguments setting). These tests hold the port's resource lock.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "browser/cdp.h"
#include "browser/login_chrome.h"
#include "browser/net.h"
#include "browser/profiles.h"
#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "platform/process.h"
#include "support/chromium.h"
#include "support/needs.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Chromium;

bool portAnswers() {
  return cdpListTargets(Context::background().withTimeout(1s), loginDebugBase()).has_value();
}

bool gone(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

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
    ASSERT_FALSE(portAnswers()) << "something already listens on 127.0.0.1:9334";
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

TEST_F(RealLoginChrome, StartReuseAndClose) {
  auto profile = ensureProfile(data_.path(), "01011112222");
  ASSERT_TRUE(profile) << profile.error().text();
  auto base = chrome_.startPOSChrome(Context::background(), *profile);
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_EQ(*base, "http://127.0.0.1:9334");
  int pid = chrome_.loginChromePID();
  ASSERT_GT(pid, 0);
  bool listed = false;
  for (const auto& p : listChromeProcesses())
    listed = listed || (p.PID == pid && chrome::IsLoginChrome(p.CommandLine) &&
                        p.CommandLine.find("--remote-debugging-port=9334") != std::string::npos);
  EXPECT_TRUE(listed);

  // A second login (another shop) reuses the running one; nothing is started.
  int finds = finds_;
  auto again = chrome_.startPOSChrome(Context::background(), ProfileDir(data_.path(), "01033334444"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *base);
  EXPECT_EQ(finds_, finds);
  EXPECT_EQ(chrome_.loginChromePID(), pid);

  // Closing asks the browser to close and waits for its port.
  auto start = Steady::now();
  chrome_.closeLoginChrome(*base);
  EXPECT_LT(Steady::now() - start, 9s);
  EXPECT_FALSE(portAnswers());
  EXPECT_EQ(chrome_.loginChromePID(), 0);
  EXPECT_TRUE(gone(pid));
  // A cleanly closed Chrome kept our preferences.
  auto doc = prefs(*profile);
  EXPECT_EQ(doc["credentials_enable_service"], false);
  EXPECT_EQ(doc["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(doc["profile"]["exit_type"], "Normal");
}

TEST_F(RealLoginChrome, OneStartedElsewhereIsReusedWithoutPIDAndStoppedThroughTheList) {
  fs::path profile = data_.path() / "chrome-login" / "shops" / "elsewhere";
  ASSERT_TRUE(files::makeDirs(profile));
  auto args = chromeLoginArgs(profile, loginDebugPort);
  for (const auto& f : Chromium::quietFlags()) args.push_back(f);
  auto child = platform::spawn({.exe = Chromium::binary(), .args = args, .ownGroup = true});
  ASSERT_TRUE(child) << child.error().text();
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = portAnswers();
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up);

  auto base = chrome_.startPOSChrome(Context::background(), ProfileDir(data_.path(), "010"));
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_EQ(chrome_.loginChromePID(), 0);

  chrome_.StopLoginChrome();
  (void)(*child)->wait();
  EXPECT_FALSE(portAnswers());
}

TEST_F(RealLoginChrome, KilledChromeIsMarkedCleanAtShutdownAndStartsAgain) {
  auto profile = ensureProfile(data_.path(), "01055556666");
  ASSERT_TRUE(profile);
  ASSERT_TRUE(chrome_.startPOSChrome(Context::background(), *profile));
  // Let Chrome take the profile over, then kill it without asking.
  auto ws = [&]() -> std::string {
    auto targets = cdpListTargets(Context::background(), loginDebugBase());
    if (targets)
      for (const auto& t : *targets)
        if (t.isPage()) return alignWS(t.WebSocketDebuggerURL, loginDebugBase());
    return "";
  }();
  ASSERT_FALSE(ws.empty());
  ASSERT_TRUE(cdpEvaluate(Context::background(), ws, "1"));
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
  auto base = chrome_.startPOSChrome(Context::background(), *profile);
  ASSERT_TRUE(base) << base.error().text();
  chrome_.setLoginChromeBase(*base);
  chrome_.FinishShopChrome();
  EXPECT_TRUE(chrome_.closeAfterRead());
  EXPECT_EQ(chrome_.loginChromeBase(), "");
  EXPECT_FALSE(portAnswers());
  doc = prefs(*profile);
  EXPECT_EQ(doc["profile"]["exit_type"], "Normal");
  EXPECT_EQ(doc["credentials_enable_service"], false);
}

}  // namespace
}  // namespace pelora::browser
