#pragma once
// A headless Chromium for tests: Debian's binary on a temporary profile, in a process group of
// its own, driven over its DevTools pipe like the login Chrome (no port).
//
//   auto chrome = pelora::testing::Chromium::start();   // ASSERT_TRUE(chrome) << chrome.error().text();
//   auto page = (*chrome)->pageWS();                     // the first page, attached on a session
//   ... (*chrome)->pipe() is the browser's pipe
//
// The value kills the browser (the whole group) and removes the profile when it goes.
// Profiles live under a folder whose name never contains "chrome-login", so that login-Chrome
// code never takes a fixture browser for its own.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/cdp.h"
#include "core/error.h"

namespace pelora::platform {
class Child;
}

namespace pelora::testing {

class Chromium {
public:
  // The Chromium binary (the real one, not Debian's wrapper script); empty when none.
  static std::filesystem::path binary();
  // Headless, no sandbox (root in CI), and quiet: nothing reaches out to the network.
  static std::vector<std::string> quietFlags();

  // Starts a browser on a fresh profile and waits (up to 15 s) for it to answer on its pipe.
  static Result<std::unique_ptr<Chromium>> start(const std::vector<std::string>& extraArgs = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  const std::shared_ptr<browser::CdpPipe>& pipe() const { return pipe_; }
  int pid() const;
  const std::filesystem::path& profile() const { return profile_; }

  // The first page target on a session of its own.
  Result<browser::cdpPage> pageWS() const;
  // Opens a new tab on `url`, attached on a session.
  Result<browser::cdpPage> newPage(const std::string& url = "about:blank") const;
  // Kills the browser now (SIGKILL to its group) and waits for it.
  void kill();

private:
  Chromium() = default;
  std::unique_ptr<platform::Child> child_;
  std::filesystem::path profile_;
  std::shared_ptr<browser::CdpPipe> pipe_;
  bool killed_ = false;
};

}  // namespace pelora::testing
