/*
 * Starts the helper program through StartDetached and judges the start from the report file the
 * helper writes. The path of that file travels as an argument after --marker or --spawn, and
 * waitForReport polls for it, because the starter has no child it could wait for. The checks cover
 * session, parent, standard streams, open descriptors and arguments. Failed starts are judged by
 * the returned error and by waitpid finding no child.
 */
#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "helper.h"
#include "platform/detached.h"

namespace pelora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelora::testing::waitForReport;

const fs::path helper = DETACHED_HELPER;

TEST(StartDetached, RunsTheProgramInItsOwnSessionWithNullStreamsAndNoInheritedDescriptors) {
  files::TempDir dir("pelora-detached");
  fs::path marker = dir.path() / "report";
  // A descriptor the helper would inherit by default; rep["fds"] below has to be empty all the
  // same.
  int leaked = ::open("/dev/zero", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  std::vector<std::string> args = {"--marker", marker.string(), "two words", "", "quote\"and\\slash", "한글"};
  auto r = StartDetached(helper, args);
  ::close(leaked);
  ASSERT_TRUE(r) << r.error().text();
  auto report = waitForReport(marker);
  ASSERT_TRUE(report);
  const auto& rep = *report;
  // A session of its own, whose leader (the ended middle process) leaves it no terminal.
  EXPECT_NE(rep["sid"], std::to_string(::getsid(0)));
  EXPECT_EQ(rep["pgid"], rep["sid"]);
  EXPECT_NE(rep["ppid"], std::to_string(::getpid())) << "not our child";
  EXPECT_EQ(rep["fd0"], "/dev/null");
  EXPECT_EQ(rep["fd1"], "/dev/null");
  EXPECT_EQ(rep["fd2"], "/dev/null");
  EXPECT_EQ(rep["fds"], "");
  EXPECT_EQ(rep.args, (std::vector<std::string>{"two words", "", "quote\"and\\slash", "한글"}));
  // Nothing is left for us to reap.
  errno = 0;
  // Without children waitpid gives -1 and ECHILD. A 0 would mean a child still running, and a pid
  // an ended one that was waiting to be reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, StreamsAreTheNullDeviceAlsoWhenTheStarterRunsWithoutThem) {
  files::TempDir dir("pelora-detached");
  // With descriptor 0 closed, the next open() returns 0, so whatever StartDetached opens can land
  // among the standard streams.
  const std::vector<std::vector<int>> closedSets = {{0}, {1}, {0, 1, 2}};
  for (std::size_t i = 0; i < closedSets.size(); ++i) {
    const auto& closed = closedSets[i];
    SCOPED_TRACE(i);
    fs::path marker = dir.path() / ("report" + std::to_string(i));
    // Our own streams are put aside for the start and restored right after it.
    std::vector<int> saved;
    for (int fd : closed) {
      // The copies go to 10 or higher, clear of 0 to 2, and are close-on-exec so that they do not
      // show up in the helper's "fds".
      saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
      ::close(fd);
    }
    auto started = StartDetached(helper, {"--marker", marker.string()});
    auto missing = StartDetached(dir.path() / "missing", {});
    // The streams come back before the first assertion, which may print or leave the test.
    for (std::size_t k = 0; k < closed.size(); ++k) {
      ::dup2(saved[k], closed[k]);
      ::close(saved[k]);
    }
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_FALSE(missing);  // the start error still comes back
    auto report = waitForReport(marker);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["fd0"], "/dev/null");
    EXPECT_EQ((*report)["fd1"], "/dev/null");
    EXPECT_EQ((*report)["fd2"], "/dev/null");
    EXPECT_EQ((*report)["fds"], "");
  }
}

TEST(StartDetached, ReturnsAtOnceWithoutWaitingForTheProgram) {
  files::TempDir dir("pelora-detached");
  fs::path marker = dir.path() / "report";
  auto begin = std::chrono::steady_clock::now();
  // The helper pauses 2500 ms, so a StartDetached that waited for it would overrun the 2000 ms
  // limit below.
  ASSERT_TRUE(StartDetached(helper, {"--wait-ms", "2500", "--marker", marker.string()}));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2000ms);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(waitForReport(marker));
}

TEST(StartDetached, ProgramKeepsRunningAfterItsStarterEnds) {
  files::TempDir dir("pelora-detached");
  fs::path marker = dir.path() / "report";
  // The helper starts itself detached (with a pause) and ends at once.
  ASSERT_TRUE(StartDetached(helper, {"--spawn", marker.string()}));
  auto report = waitForReport(marker);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["starterAlive"], "0");
  EXPECT_NE((*report)["sid"], std::to_string(::getsid(0)));
}

TEST(StartDetached, StartFailuresAreReported) {
  files::TempDir dir("pelora-detached");
  ASSERT_TRUE(files::writeFile(dir.path() / "plain", "#!/bin/sh\n", fs::perms(0600)));
  // The literal is split because E is a hex digit and would otherwise be read into the \x7f
  // escape.
  ASSERT_TRUE(files::writeFile(dir.path() / "garbage", "\x7f" "ELF nonsense", fs::perms(0700)));
  std::pair<const char*, fs::path> cases[] = {
      {"missing", dir.path() / "missing"},
      {"not executable", dir.path() / "plain"},
      {"a folder", dir.path()},
      {"not a program", dir.path() / "garbage"},
      {"empty", fs::path()},
  };
  for (const auto& [name, exe] : cases) {
    auto r = StartDetached(exe, {});
    ASSERT_FALSE(r) << name;
    // An empty path is found in every text, so the check would prove nothing.
    if (!exe.empty()) {
      EXPECT_NE(r.error().text().find(exe.string()), std::string::npos) << r.error().text();
    }
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace pelora::platform
