#pragma once
// Staging a new release beside the executable and swapping it in.
//
// A running executable cannot be overwritten in place on Windows, so an update takes three
// processes: the running agent stages "<exe>.new" and starts itself with "-apply-update"; that
// swap process moves "<exe>" to "<exe>.bak", "<exe>.new" to "<exe>" and starts it; the new
// agent removes "<exe>.bak" once the ending swap process lets go of it. The retry loops below
// are the only synchronisation between these processes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::update {

namespace fs = std::filesystem;

// How often and how patiently a file step is tried.
struct Retry {
  int tries;
  std::chrono::milliseconds pause;  // after each failed try
};

inline constexpr Retry renameRetry{50, std::chrono::milliseconds(100)};  // moving the old executable aside
inline constexpr int backupTries = 60;
inline constexpr std::chrono::milliseconds backupGap{500};
inline constexpr Retry backupRetry{backupTries, backupGap};               // deleting the backup

// Starts a program detached (platform::StartDetached in the agent).
using Starter = std::function<Status(const fs::path& exe, const std::vector<std::string>& args)>;

fs::path stagedPath(const fs::path& exe);  // exe + ".new"
fs::path backupPath(const fs::path& exe);  // exe + ".bak"

// Writes `body` to exe + ".new" (0700) and returns that path. An empty path or body is the
// error "실행 파일이 없습니다".
Result<fs::path> Stage(const fs::path& exe, std::string_view body);

// The swap: moves the executable aside to ".bak" (retried), the staged ".new" into its place
// (moving the old one back when that fails), then starts it without arguments with `start`.
// Without a starter the error is "다시 열지 못했습니다". Nothing changes when nothing is staged.
Status ApplyPending(const fs::path& exe, const Starter& start, Retry retry = renameRetry);

// Deletes exe + ".bak", retrying while it is still in use. A missing backup is no error; the
// last error is returned after the last try.
Status RemoveBackup(const fs::path& exe, Retry retry = backupRetry);

namespace detail {
// The file moves ApplyPending makes, replaceable so that a failed move can be tested.
using RenameFn = std::function<Status(const fs::path& from, const fs::path& to)>;
Status renameFile(const fs::path& from, const fs::path& to);
Status applyPending(const fs::path& exe, const Starter& start, Retry retry, const RenameFn& rename);
}  // namespace detail

}  // namespace pelora::update
