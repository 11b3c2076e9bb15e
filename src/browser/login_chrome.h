#pragma once
// The login Chrome: one Chrome per agent process on the DevTools port 127.0.0.1:9334 with a
// user-data directory per shop. Started or reused, and closed politely first, by closing its
// tabs next and by killing it last.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/chrome_choice.h"
#include "core/context.h"
#include "core/error.h"
#include "core/settings.h"

namespace pelora::browser {

inline constexpr std::string_view loginDebugPort = "9334";
// "http://127.0.0.1:9334"
std::string loginDebugBase();

// The base address of the login Chrome opened by the latest login; empty when none.
std::string loginChromeBase();
void setLoginChromeBase(std::string base);
// The process id of the Chrome this agent started; 0 when none is known.
int loginChromePID();
void setLoginChromePID(int pid);
// While true (the default), every login closes the login Chrome when it is done.
bool closeAfterRead();

// Replaceable operations, set once at start (tests put in their own).
extern std::function<Result<std::string>(const Context&, const std::filesystem::path&)> openLoginChrome;
extern std::function<std::vector<chrome::Proc>()> listLoginProcs;
extern std::function<void(int)> killLoginProc;
extern std::function<std::filesystem::path()> findChromeEXE;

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
std::vector<std::string> chromeLoginArgs(const std::filesystem::path& userDataDir, std::string_view port);
// The message for a Chrome that ended while starting, from what it printed.
std::string chromeExitMessage(std::string_view stderrText);

// Reuses the login Chrome on the port, or starts one on `dataDir` (a shop profile) and waits up
// to 8 seconds for its DevTools port. Returns the base address.
Result<std::string> startPOSChrome(const Context& ctx, const std::filesystem::path& dataDir);
// Closes the login Chrome reachable at `base`: Browser.close, then its tabs, then a kill.
void closeLoginChrome(std::string_view base);
// Kills the login Chrome processes without asking.
void StopLoginChrome();
// Brackets of a shop's reading pass: the Chrome stays open between its logins.
void BeginShopChrome();
void FinishShopChrome();
// At shutdown: closes the login Chrome and marks every shop profile under the reader
// directory `dataDir` as cleanly closed.
void CloseForShutdown(const std::filesystem::path& dataDir);

// Chrome executables and processes.
// Candidates under Program Files: the two taken from the environment (when set), then the
// two fixed paths.
std::vector<std::string> windowsChromeCandidates(const settings::Getenv& getenv);
std::filesystem::path findWindowsChrome();
// The Chrome path setting, else "chromium" or "google-chrome" on the PATH.
std::filesystem::path findLinuxChrome();
// Every running chrome.exe, from PowerShell; empty when the listing fails.
std::vector<chrome::Proc> listWindowsLoginChrome();
// Lines of "<pid><TAB><command line>"; malformed lines are skipped.
std::vector<chrome::Proc> parseProcListing(std::string_view output);
// Every running Chrome or Chromium process, from /proc.
std::vector<chrome::Proc> listLinuxLoginChrome();
// Kills the process with everything it started; a pid below 1 does nothing.
void killLoginPID(int pid);

// Puts every package value back to its state at start (tests).
void resetLoginChromeState();

}  // namespace pelora::browser
