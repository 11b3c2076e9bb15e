#pragma once
// The update check: is there a newer release for this PC, is its file intact, may the agent
// restart now; if so, stage the file and start the swap. The agent runs one check before its
// window opens and one every hour after that.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/staging.h"

namespace pelora::update {

inline constexpr std::chrono::hours defaultWatchPeriod{1};

// What a check came to. `Reason` is one of "unreachable", "same", "older", "hash", "busy",
// "newer"; failures carry no text (they stay inside the check). `Restart`: the swap process
// runs and the caller must end now.
struct Outcome {
  bool Restart = false;
  std::string Reason;
  std::filesystem::path Staged;  // set only with Restart
};

// Whether the agent is in the middle of work that a restart would break.
using Busy = std::function<bool()>;

// The decision without staging, first matching row:
//   not reachable, or no version → "unreachable"; versions equal → "same";
//   the running one newer → "older"; hash wrong → "hash"; busy → "busy"; else "newer".
Outcome Decide(std::string_view local, const Doc& doc, bool reachable, bool hashOK, bool busy);

// A check without staging: the outcome, the chosen release, and its file when the outcome is
// "newer" (the release tool's verification stops here).
struct Verdict {
  Outcome outcome;
  Doc doc;
  std::string file;
  std::string error;  // why it is "unreachable", for tools; the agent never shows it
};
Verdict Evaluate(std::string_view local, const std::string& docURL, std::string_view releaseHost, const Busy& busy,
                 const Fetcher& fetch);

// A full check: Evaluate, then for "newer" stage the file beside `exe` and start `exe`
// "-apply-update" with `start`. Without a starter, or when it fails, the staged file is
// removed again and the outcome is "unreachable".
Outcome CheckWith(std::string_view local, const std::filesystem::path& exe, const std::string& docURL,
                  std::string_view releaseHost, const Busy& busy, const Fetcher& fetch, const Starter& start);

// The check on the process's settings (manifest URL, release host, public key) with the real
// downloads; `start` starts the swap process (the real detached start when empty).
Outcome Check(std::string_view local, const std::filesystem::path& exe, const Busy& busy, const Starter& start = {});

// Sleeps `d`; false when `stop` ends first. Background() never ends, so it waits the full time.
bool Wait(const Context& stop, std::chrono::nanoseconds d);

using Waiter = std::function<bool(const Context& stop, std::chrono::nanoseconds d)>;
// Runs `check` every `every` (below 1 ns: an hour) until a wait ends early; the first check
// comes one full period after the start. Without a waiter `Wait` is used.
void Watch(const Context& stop, std::chrono::nanoseconds every, const Waiter& wait, const std::function<void()>& check);

// The agent's watcher: a background task that checks every `every` for the life of the
// process, starting the swap process with `start` (as in Check), and calls `restart` once it
// runs (the agent must then end).
void StartWatcher(std::string local, std::filesystem::path exe, Busy busy, std::chrono::nanoseconds every,
                  Starter start, std::function<void()> restart);

}  // namespace pelora::update
