/*
 * Tests how a new agent executable replaces the old one on disk. Stage writes it beside the
 * executable, ApplyPending moves the old file to the backup path, moves the staged one into its
 * place and starts it, and RemoveBackup deletes the backup afterwards. The tests use real files in
 * a temporary folder, mostly with a starter that only records its calls. Failures come from a
 * non-empty folder at the backup path, which can be neither replaced nor deleted, or from a rename
 * function handed to detail::applyPending.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "helper.h"
#include "platform/detached.h"
#include "update/staging.h"

namespace pelora::update {
namespace {

using namespace std::chrono_literals;

// A file that cannot be read gives a marker text, so it shows up as a plain mismatch in the
// comparison.
std::string read(const fs::path& p) {
  auto r = files::readFile(p);
  return r ? *r : "<missing>";
}

fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

#ifdef _WIN32
// Windows runs programs by name, and a file's mode is only "read-only or not".
constexpr const char* agentName = "pelora.exe";
constexpr const char* nullStream = "null";
const fs::perms runnable = fs::perms(0666);
#else
constexpr const char* agentName = "pelora";
constexpr const char* nullStream = "/dev/null";
const fs::perms runnable = fs::perms(0700);
#endif

// A folder with the agent's executable in it.
class SwapTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(files::writeFile(exe, "old agent", fs::perms(0700))); }

  // Starts nothing; remembers what it was asked to start.
  Starter recorder(Status result = {}) {
    // The call is recorded before the result is returned, so a failing start leaves its trace too.
    // The lambda holds `this` and must not outlive the fixture.
    return [this, result](const fs::path& program, const std::vector<std::string>& args) -> Status {
      started.push_back(program);
      startArgs = args;
      return result;
    };
  }

  files::TempDir dir{"pelora-swap"};
  // Built from `dir`, which must stay declared above it because members are initialised in that
  // order.
  fs::path exe = dir.path() / agentName;
  std::vector<fs::path> started;
  // Starts with a marker so that an empty list proves the starter was called with no arguments.
  std::vector<std::string> startArgs{"<none>"};
};

TEST_F(SwapTest, StageWritesTheNewFileBesideTheExecutable) {
  auto staged = Stage(exe, "new agent");
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(*staged, dir.path() / (std::string(agentName) + ".new"));
  EXPECT_EQ(read(*staged), "new agent");
  EXPECT_EQ(mode(*staged), runnable);
  EXPECT_EQ(read(exe), "old agent");

  // An earlier staged file is replaced whole and made executable again.
  ASSERT_TRUE(files::writeFile(*staged, "a much longer earlier release"));
  // Takes away the execute permission, which writing over the file alone might not restore.
  fs::permissions(*staged, fs::perms(0600));
  ASSERT_TRUE(Stage(exe, "newer"));
  EXPECT_EQ(read(*staged), "newer");
  EXPECT_EQ(mode(*staged), runnable);
}

TEST_F(SwapTest, StageRefusesAnEmptyPathOrBody) {
  std::pair<fs::path, std::string> cases[] = {{fs::path(), "body"}, {fs::path("  "), "body"}, {exe, ""}};
  for (const auto& [path, body] : cases) {
    auto r = Stage(path, body);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(), "실행 파일이 없습니다");
  }
  EXPECT_FALSE(fs::exists(stagedPath(exe)));
  // The folder does not exist, and Stage does not create it.
  EXPECT_FALSE(Stage(dir.path() / "missing" / "pelora", "body")) << "a write error is returned";
}

TEST_F(SwapTest, ApplyPendingSwapsTheFilesAndStartsTheNewExecutable) {
  ASSERT_TRUE(Stage(exe, "new agent"));
  // An older backup must not block the swap; it is replaced by the executable now being moved
  // aside.
  ASSERT_TRUE(files::writeFile(backupPath(exe), "backup of an earlier update"));
  auto r = ApplyPending(exe, recorder());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(read(exe), "new agent");
  EXPECT_EQ(read(backupPath(exe)), "old agent");
  EXPECT_FALSE(fs::exists(stagedPath(exe)));
  EXPECT_EQ(started, std::vector<fs::path>{exe});
  EXPECT_TRUE(startArgs.empty());
}

TEST_F(SwapTest, NothingStagedChangesNothing) {
  // With nothing staged, the earlier backup has to survive, so it must not be cleared before the
  // staged file is known to exist.
  ASSERT_TRUE(files::writeFile(backupPath(exe), "earlier backup"));
  auto r = ApplyPending(exe, recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(read(exe), "old agent");
  EXPECT_EQ(read(backupPath(exe)), "earlier backup");
  EXPECT_TRUE(started.empty());
}

TEST_F(SwapTest, StartFailuresAreReturnedWithTheNewExecutableInPlace) {
  ASSERT_TRUE(Stage(exe, "new agent"));
  // Without a starter the swap is still carried out; only the start is reported as failed.
  auto r = ApplyPending(exe, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "다시 열지 못했습니다");
  EXPECT_EQ(read(exe), "new agent");

  ASSERT_TRUE(Stage(exe, "newer agent"));
  r = ApplyPending(exe, recorder(fail("no start")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no start");
  EXPECT_EQ(read(exe), "newer agent");
  EXPECT_EQ(read(backupPath(exe)), "new agent");
}

TEST_F(SwapTest, AnExecutableThatCannotBeMovedAsideIsLeftWithTheStagedFile) {
  ASSERT_TRUE(Stage(exe, "new agent"));
  // A backup that can be neither deleted nor replaced: a folder with something in it.
  ASSERT_TRUE(files::makeDirs(backupPath(exe) / "held"));
  auto begin = std::chrono::steady_clock::now();
  auto r = ApplyPending(exe, recorder(), Retry{5, 20ms});
  ASSERT_FALSE(r);
  // Five tries have four pauses of 20 ms between them, hence at least 80 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 80ms) << "paused between the tries";
  EXPECT_EQ(read(exe), "old agent");
  EXPECT_EQ(read(stagedPath(exe)), "new agent");
  EXPECT_TRUE(started.empty());
}

TEST_F(SwapTest, MovingAsideIsRetriedWhileTheOldAgentIsEnding) {
  ASSERT_TRUE(Stage(exe, "new agent"));
  int asideTries = 0;
  auto rename = [&](const fs::path& from, const fs::path& to) -> Status {
    // Counts only moves of the executable itself. The first three fail and the fourth goes through
    // to the real rename.
    if (from == exe && ++asideTries < 4) return fail("in use");
    return detail::renameFile(from, to);
  };
  ASSERT_TRUE(detail::applyPending(exe, recorder(), Retry{50, 1ms}, rename));
  EXPECT_EQ(asideTries, 4);
  EXPECT_EQ(read(exe), "new agent");

  // And given up after the last try.
  ASSERT_TRUE(Stage(exe, "newer agent"));
  asideTries = 0;
  auto never = [&](const fs::path& from, const fs::path& to) -> Status {
    if (from == exe) {
      ++asideTries;
      return fail("in use " + std::to_string(asideTries));
    }
    return detail::renameFile(from, to);
  };
  // Keeps the default number of tries but drops the pause, so all 50 run at once. The count in the
  // message shows that the last error is the one returned.
  auto r = detail::applyPending(exe, recorder(), Retry{renameRetry.tries, 0ms}, never);
  ASSERT_FALSE(r);
  EXPECT_EQ(asideTries, 50);
  EXPECT_EQ(r.error().text(), "in use 50");
  EXPECT_EQ(read(exe), "new agent");
}

TEST_F(SwapTest, TheOldExecutableIsMovedBackWhenTheNewOneCannotTakeItsPlace) {
  ASSERT_TRUE(Stage(exe, "new agent"));
  auto rename = [&](const fs::path& from, const fs::path& to) -> Status {
    // Only the move into place fails. Moving the backup back starts from another path and so
    // reaches the real rename.
    if (from == stagedPath(exe)) return fail("cannot move into place");
    return detail::renameFile(from, to);
  };
  auto r = detail::applyPending(exe, recorder(), renameRetry, rename);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cannot move into place");
  EXPECT_EQ(read(exe), "old agent");
  EXPECT_EQ(read(stagedPath(exe)), "new agent");
  EXPECT_TRUE(started.empty());
}

TEST_F(SwapTest, TheSwappedInProgramReallyStarts) {
  // The staged release is a real program that reports its start beside itself.
  ASSERT_TRUE(Stage(exe, read(DETACHED_HELPER)));
  auto r = ApplyPending(exe, platform::StartDetached);
  ASSERT_TRUE(r) << r.error().text();
  // The program runs detached, so its report is the only sign of its start and has to be waited
  // for.
  auto report = testing::waitForReport(dir.path() / (std::string(agentName) + ".ran"));
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["exe"], exe.string());
  EXPECT_TRUE(report->args.empty());
  EXPECT_EQ((*report)["fd1"], nullStream);
  EXPECT_EQ(read(backupPath(exe)), "old agent");
  EXPECT_TRUE(RemoveBackup(exe));
  EXPECT_FALSE(fs::exists(backupPath(exe)));
}

TEST_F(SwapTest, MissingBackupEndsRemoveBackupAtOnce) {
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(RemoveBackup(exe));
  // The limit lies below the default pause of 500 ms, so even one pause would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 400ms) << "no pause";
  ASSERT_TRUE(files::writeFile(backupPath(exe), "old"));
  EXPECT_TRUE(RemoveBackup(exe));
  EXPECT_FALSE(fs::exists(backupPath(exe)));
  EXPECT_EQ(read(exe), "old agent");
}

TEST_F(SwapTest, BackupHeldForAWhileIsRemovedByALaterTry) {
  // Held: a folder that cannot be deleted while something is in it; let go after ~1.2 s.
  fs::path held = backupPath(exe) / "in-use";
  ASSERT_TRUE(files::makeDirs(held));
  // The jthread joins when it goes out of scope, also after a failed ASSERT, so it never works on
  // a folder that the fixture has already removed.
  std::jthread release([&] {
    std::this_thread::sleep_for(1200ms);
    fs::remove(held);
  });
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(RemoveBackup(exe));  // the real schedule: every 500 ms for about 30 s
  auto took = std::chrono::steady_clock::now() - begin;
  // Tries at about 0, 500 and 1000 ms find the folder still held, and the one near 1500 ms
  // succeeds.
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(fs::exists(backupPath(exe)));
}

TEST_F(SwapTest, BackupHeldThroughEveryTryIsLeftWithTheLastError) {
  ASSERT_TRUE(files::makeDirs(backupPath(exe) / "in-use"));
  auto r = RemoveBackup(exe, Retry{4, 10ms});
  ASSERT_FALSE(r);
  // The content must still be there: RemoveBackup does not delete a folder recursively.
  EXPECT_TRUE(fs::exists(backupPath(exe) / "in-use"));
}

}  // namespace
}  // namespace pelora::update
