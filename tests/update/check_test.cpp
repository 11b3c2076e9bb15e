// The check's decisions and staging over scripted downloads, and the watcher's timing.
#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/files.h"
#include "core/text.h"
#include "update/check.h"

namespace pelora::update {
namespace {

using namespace std::chrono_literals;

const std::string docURL = "https://rel.example.com/vanto/update/pos/manifest.json";
const std::string releaseHost = "rel.example.com";
const std::string releaseBody = "new agent";

// A scripted pair of downloads that records which files were asked for.
struct Script {
  // Hash and size are those of releaseBody (9 bytes), so an unchanged Script passes the file
  // checks.
  Result<Doc> doc = Doc{"1.2.0", text::hex(crypto::sha256(releaseBody)), static_cast<std::int64_t>(releaseBody.size()),
                        "pelora-1.2.0"};
  Result<std::string> file = releaseBody;
  bool withFile = true;
  std::vector<std::string> asked;

  // The lambdas hold this and read doc and file when called, so the Script must outlive the
  // Fetcher. Without withFile, File stays an empty function.
  Fetcher fetcher() {
    Fetcher f;
    f.Doc = [this] { return doc; };
    if (withFile)
      f.File = [this](const std::string& url) {
        asked.push_back(url);
        return file;
      };
    return f;
  }
};

class CheckTest : public ::testing::Test {
protected:
  // Each test starts with a known program on disk, whose unchanged content later shows that the
  // check did not swap it itself.
  void SetUp() override { ASSERT_TRUE(files::writeFile(exe, "old agent", fs::perms(0700))); }

  // Records the call before giving the result, so started is filled even when the start is
  // scripted to fail. Nothing is really run.
  Starter starter(Status result = {}) {
    return [this, result](const fs::path& program, const std::vector<std::string>& args) -> Status {
      started.push_back(program.string());
      startArgs = args;
      return result;
    };
  }

  // Must stay above exe, whose initialiser uses the folder's path.
  files::TempDir dir{"pelora-check"};
  fs::path exe = dir.path() / "pelora";
  std::vector<std::string> started;
  std::vector<std::string> startArgs;
};

TEST_F(CheckTest, NewerReleaseIsStagedAndTheSwapStarted) {
  Script s;
  std::atomic<int> busyAsked{0};
  // The comma expression counts the question and answers "not busy"; the count below shows that it
  // is asked exactly once.
  Outcome o = CheckWith("1.1.15", exe, docURL, releaseHost, [&] { return ++busyAsked, false; }, s.fetcher(), starter());
  EXPECT_TRUE(o.Restart);
  EXPECT_EQ(o.Reason, "newer");
  EXPECT_EQ(o.Staged, stagedPath(exe));
  EXPECT_EQ(files::readFile(stagedPath(exe)).value_or(""), releaseBody);
  // The bare file name in the manifest resolves against the manifest's own folder.
  EXPECT_EQ(s.asked, std::vector<std::string>{"https://rel.example.com/vanto/update/pos/pelora-1.2.0"});
  EXPECT_EQ(started, std::vector<std::string>{exe.string()});
  EXPECT_EQ(startArgs, std::vector<std::string>{"-apply-update"});
  EXPECT_EQ(busyAsked.load(), 1);
  // The running program is still the old one: replacing it is left to the process started with
  // -apply-update.
  EXPECT_EQ(files::readFile(exe).value_or(""), "old agent");
}

// The downloads column fixes the order of the checks. Version and file URL are judged before the
// release is fetched; size, hash and busy stop it after the fetch. "1.1.9" counts as older than
// "1.1.15" because 9 < 15, although as text it would sort later.
TEST_F(CheckTest, EveryOtherOutcomeStagesNothing) {
  const std::string otherHash = text::hex(crypto::sha256("something else"));
  struct Case {
    const char* name;
    std::function<void(Script&)> script;
    bool busy;
    Status startResult;
    const char* want;
    bool downloads;  // whether the release file was asked for
  } cases[] = {
      {"same version", [](Script& s) { s.doc->Version = "1.1.15"; }, false, {}, "same", false},
      {"older release", [](Script& s) { s.doc->Version = "1.1.9"; }, false, {}, "older", false},
      {"manifest failed", [](Script& s) { s.doc = fail("상태 404"); }, false, {}, "unreachable", false},
      {"versionless release", [](Script& s) { s.doc->Version = " "; }, false, {}, "unreachable", false},
      {"file size differs", [](Script& s) { s.doc->Size = 4; }, false, {}, "hash", true},
      {"file hash differs", [&](Script& s) { s.doc->SHA256 = otherHash; }, false, {}, "hash", true},
      {"busy", [](Script&) {}, true, {}, "busy", true},
      {"file download failed", [](Script& s) { s.file = fail("파일이 너무 큽니다"); }, false, {}, "unreachable", true},
      {"file URL off the host", [](Script& s) { s.doc->File = "https://cdn.example.com/p"; }, false, {}, "unreachable",
       false},
      {"file URL over http", [](Script& s) { s.doc->File = "http://rel.example.com/p"; }, false, {}, "unreachable",
       false},
      {"release without a file", [](Script& s) { s.doc->File = ""; }, false, {}, "unreachable", false},
      {"no file download", [](Script& s) { s.withFile = false; }, false, {}, "unreachable", false},
      {"swap cannot start", [](Script&) {}, false, fail("exec failed"), "unreachable", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    c.script(s);
    // The cases share one fixture, so a start recorded by an earlier case would spoil the last
    // expectation.
    started.clear();
    Outcome o = CheckWith("1.1.15", exe, docURL, releaseHost, [&] { return c.busy; }, s.fetcher(), starter(c.startResult));
    EXPECT_EQ(o.Reason, c.want);
    EXPECT_FALSE(o.Restart);
    EXPECT_TRUE(o.Staged.empty());
    EXPECT_EQ(!s.asked.empty(), c.downloads);
    EXPECT_FALSE(files::exists(stagedPath(exe)));
    EXPECT_EQ(files::readFile(exe).value_or(""), "old agent");
    // A failing start is the one case that gets as far as the starter, and even there the staged
    // file must be gone afterwards.
    EXPECT_EQ(started.empty(), std::string(c.name) != "swap cannot start");
  }
}

// Empty functions must end as "unreachable" and not throw when called. A null busy question is
// accepted and does not block the update.
TEST_F(CheckTest, WithoutAStarterOrADocDownloadNothingStays) {
  Script s;
  Outcome o = CheckWith("1.1.15", exe, docURL, releaseHost, nullptr, s.fetcher(), nullptr);
  EXPECT_EQ(o.Reason, "unreachable");
  EXPECT_FALSE(files::exists(stagedPath(exe)));

  Fetcher none;
  EXPECT_EQ(CheckWith("1.1.15", exe, docURL, releaseHost, nullptr, none, starter()).Reason, "unreachable");
  EXPECT_TRUE(started.empty());
}

TEST_F(CheckTest, StagingFailureIsUnreachable) {
  Script s;
  // The staged file's place is taken by a folder.
  ASSERT_TRUE(files::makeDirs(stagedPath(exe)));
  Outcome o = CheckWith("1.1.15", exe, docURL, releaseHost, nullptr, s.fetcher(), starter());
  EXPECT_EQ(o.Reason, "unreachable");
  EXPECT_TRUE(started.empty());
}

// Outcome carries just the short reason, while Evaluate's Verdict also keeps the error text, here
// that of the failed manifest download.
TEST_F(CheckTest, EvaluateKeepsTheFailureForTools) {
  Script s;
  s.doc = fail("업데이트 목록 서명이 맞지 않습니다");
  Verdict v = Evaluate("1", docURL, releaseHost, nullptr, s.fetcher());
  EXPECT_EQ(v.outcome.Reason, "unreachable");
  EXPECT_EQ(v.error, "업데이트 목록 서명이 맞지 않습니다");
}

TEST(Watch, ChecksAfterEachFullPeriodUntilAWaitEnds) {
  std::vector<std::string> events;
  int waits = 0;
  // Stands in for real time: it logs the period and returns true twice, so the third wait ends the
  // loop.
  Waiter wait = [&](const Context&, std::chrono::nanoseconds d) {
    events.push_back("wait " + std::to_string(d.count()));
    return ++waits <= 2;
  };
  Watch(Context::background(), 5ms, wait, [&] { events.push_back("check"); });
  // A wait comes first, so nothing is checked at start-up, and a wait that ends with false brings
  // no check after it. 5ms is 5000000 ns.
  EXPECT_EQ(events, (std::vector<std::string>{"wait 5000000", "check", "wait 5000000", "check", "wait 5000000"}));

  events.clear();
  // The next call makes waits 3, so the first wait already ends the loop. Its logged length shows
  // that a period of 0 is replaced by one hour.
  waits = 2;
  Watch(Context::background(), 0ns, wait, [&] { events.push_back("check"); });
  const auto hour = std::to_string(std::chrono::nanoseconds(std::chrono::hours(1)).count());
  EXPECT_EQ(events, std::vector<std::string>{"wait " + hour});
}

TEST(Watch, DefaultWaitEndsWithTheStopSignal) {
  Context stop = Context::background().withCancel();
  std::atomic<int> checks{0};
  // The empty Waiter selects the default wait. Two checks prove that it loops, and the join
  // returns once cancel ends the wait.
  std::thread watcher([&] { Watch(stop, 10ms, {}, [&] { ++checks; }); });
  while (checks.load() < 2) std::this_thread::sleep_for(1ms);
  stop.cancel();
  watcher.join();
  EXPECT_GE(checks.load(), 2);

  EXPECT_TRUE(Wait(Context::background(), 1ms));
  // stop is already cancelled, so this must return false at once and not after the hour.
  EXPECT_FALSE(Wait(stop, std::chrono::hours(1)));
}

}  // namespace
}  // namespace pelora::update
