#pragma once
// A headless Chromium for tests: Debian's binary on a temporary profile, in a process group of
// its own, with its DevTools port picked by Chromium itself and read back from the profile.
//
//   auto chrome = pelora::testing::Chromium::start();   // ASSERT_TRUE(chrome) << chrome.error().text();
//   auto ws = (*chrome)->pageWS();                       // the first page's WebSocket address
//   ... (*chrome)->base() is "http://127.0.0.1:<port>"
//
// The value kills the browser (the whole group) and removes the profile when it goes.
// Profiles live under a folder whose name never contains "chrome-login", so that login-Chrome
// code never takes a fixture browser for its own.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

  // Starts a browser on a fresh profile and waits (up to 15 s) for its DevTools port.
  static Result<std::unique_ptr<Chromium>> start(const std::vector<std::string>& extraArgs = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  const std::string& base() const { return base_; }
  int port() const { return port_; }
  int pid() const;
  const std::filesystem::path& profile() const { return profile_; }

  // The WebSocket address of the first page target.
  Result<std::string> pageWS() const;
  // Opens a new tab on `url` and returns its WebSocket address.
  Result<std::string> newPage(const std::string& url = "about:blank") const;
  // Kills the browser now (SIGKILL to its group) and waits for it.
  void kill();

private:
  Chromium() = default;
  std::unique_ptr<platform::Child> child_;
  std::filesystem::path profile_;
  std::string base_;
  int port_ = 0;
  bool killed_ = false;
};

}  // namespace pelora::testing
