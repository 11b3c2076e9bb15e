#pragma once
// Which login-Chrome processes and tabs to keep, and marking Chrome profiles as cleanly closed.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::browser::chrome {

struct Proc {
  int PID = 0;
  std::string CommandLine;
};

struct Tab {
  std::string ID;
  std::string Type;
  int WindowID = 0;
  std::string URL;
};

struct Choice {
  int KeepPID = 0;
  std::string KeepTab;
  std::vector<int> ClosePIDs;
  std::vector<std::string> CloseTabs;
};

// A Chrome running on a login profile: its command line names the "chrome-login" folder.
bool IsLoginChrome(std::string_view commandLine);

// Keeps the lowest login-Chrome PID and the first page tab; everything else is to be closed.
Choice Choose(const std::vector<Proc>& procs, const std::vector<Tab>& tabs);
// Choose, then kill the PIDs and close the tabs to be closed (either action may be empty).
Choice Settle(const std::vector<Proc>& procs, const std::vector<Tab>& tabs, const std::function<void(int)>& killPID,
              const std::function<void(const std::string&)>& closeTab);

// Marks the Chrome profile (a user-data directory) as cleanly closed, so that the next start
// shows no crash-restore prompt. A profile without "Default/Preferences" is left alone.
Status MarkClean(const std::filesystem::path& profileDir);
// MarkClean on every directory directly inside `root`, ignoring each result.
void MarkAll(const std::filesystem::path& root);

}  // namespace pelora::browser::chrome
