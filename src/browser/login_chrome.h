#pragma once
// The login Chrome: one Chrome per agent process with a user-data directory per shop, driven
// over its DevTools pipe (no port: nothing else on the computer can reach it). Started or
// reused, and closed politely first, by closing its tabs next and by killing it last. The
// process operations are passed in (ChromeProcessOps).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/chrome_choice.h"
#include "browser/pipe.h"
#include "core/context.h"
#include "core/error.h"
#include "core/settings.h"
#include "platform/process.h"

namespace pelora::browser {

// What the login Chrome needs from the system, passed in so that its logic runs without it.
struct ChromeProcessOps {
  // The Chrome executable; empty when there is none.
  std::function<std::filesystem::path()> findChromeEXE;
  // Starts a process.
  std::function<Result<std::unique_ptr<platform::Child>>(const platform::SpawnOptions&)> open;
  // Every running Chrome process (login Chrome or not: callers filter with IsLoginChrome).
  std::function<std::vector<chrome::Proc>()> listProcs;
  // Ends a process with everything it started; a pid below 1 does nothing.
  std::function<void(int)> kill;
  // The desktop window of one of the processes (0 when none), and bringing it to the front.
  std::function<std::uintptr_t(const std::vector<int>&)> findWindow;
  std::function<void(std::uintptr_t)> placeWindow;
};
// The operations of this system.
ChromeProcessOps systemChromeOps();

// The Chrome's standard error as it comes: at most `max` bytes, the oldest dropped first.
class tailBuffer {
public:
  explicit tailBuffer(std::size_t max) : max_(max) {}
  std::size_t write(std::string_view p);
  std::string text() const;

private:
  mutable std::mutex mu_;
  std::size_t max_;
  std::string b_;
};

// The twelve fixed arguments of the login Chrome.
std::vector<std::string> chromeLoginArgs(const std::filesystem::path& userDataDir);
// The extra Chrome arguments of the settings without those that would open a DevTools port or
// another DevTools pipe.
std::vector<std::string> extraChromeArgs(const std::vector<std::string>& setting);
// The message for a Chrome that ended while starting, from what it printed.
std::string chromeExitMessage(std::string_view stderrText);

// The login Chrome of one agent process. Its state (the pipe of the Chrome it started, the
// latest login's, the process, whether logins close it, the window raised for clicks) is its
// own; every member may be called from any thread, and a login or a shop's pass runs one at a
// time. Only a Chrome this value started is ever driven: one found running (a leftover of an
// earlier run) is stopped, never attached to.
class LoginChrome {
public:
  explicit LoginChrome(ChromeProcessOps ops = systemChromeOps());
  LoginChrome(const LoginChrome&) = delete;
  LoginChrome& operator=(const LoginChrome&) = delete;

  // Reuses the login Chrome this value started while it runs, or starts one on `dataDir` (a
  // shop profile) and waits up to 8 seconds for it to answer on its pipe. Returns the pipe.
  Result<std::shared_ptr<CdpPipe>> startPOSChrome(const Context& ctx, const std::filesystem::path& dataDir);
  // Closes the login Chrome: Browser.close, then its tabs, then a kill.
  void closeLoginChrome();
  // Kills the login Chrome processes without asking.
  void StopLoginChrome();
  // Brackets of a shop's reading pass: the Chrome stays open between its logins.
  void BeginShopChrome();
  void FinishShopChrome();
  // At shutdown: closes the login Chrome and marks every shop profile under the reader
  // directory `dataDir` as cleanly closed.
  void CloseForShutdown(const std::filesystem::path& dataDir);

  // The pipe of the login Chrome opened by the latest login; null when none.
  std::shared_ptr<CdpPipe> loginChromePipe() const;
  void setLoginChromePipe(std::shared_ptr<CdpPipe> pipe);
  // The process id of the Chrome this agent started; 0 when none is known.
  int loginChromePID() const;
  // Records a Chrome started elsewhere in this process as ours.
  void setLoginChromePID(int pid);
  // While true (the default), every login closes the login Chrome when it is done.
  bool closeAfterRead() const;

  // The running Chrome processes and the kill, as passed in.
  std::vector<chrome::Proc> listLoginProcs() const;
  void killLoginProc(int pid) const;

  // Brings the login Chrome's window to the front of the desktop (where the desktop allows
  // it); the window found is remembered until resetRaisedLoginWindow (or a shop bracket).
  bool raiseCoupangWindow();
  void resetRaisedLoginWindow();

private:
  struct State;

  ChromeProcessOps ops_;
  // Shared with the task that waits for a started Chrome to end.
  std::shared_ptr<State> state_;
};

// Chrome executables and processes.
// Candidates under the Program Files folders.
std::vector<std::string> windowsChromeCandidates(const settings::Getenv& getenv);
std::filesystem::path findWindowsChrome();
// The Chrome path setting, else "chromium" or "google-chrome" on the PATH.
std::filesystem::path findLinuxChrome();
// Every running Chrome or Chromium process (chrome.exe on Windows), from the system's process
// list; empty when the listing fails.
std::vector<chrome::Proc> listChromeProcesses();
// Kills the process with everything it started; a pid below 1 does nothing.
void killLoginPID(int pid);

}  // namespace pelora::browser
