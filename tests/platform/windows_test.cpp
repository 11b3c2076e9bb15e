// The platform layer on Windows: DPAPI protection, detached start, the process list and
// killing a process tree, against real processes (the helper program).
#include <windows.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/files.h"
#include "helper.h"
#include "platform/detached.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "support/wine.h"

namespace pelora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelora::testing::waitForReport;

const fs::path helper = DETACHED_HELPER;

TEST(WindowsSecret, RoundTripsAnyBytesAndRefusesDamagedBlobs) {
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const auto& plain : {std::string("relay-token-123"), std::string("비밀번호 ☕"), std::string("\0a\0b\xff", 5), big}) {
    auto enc = secret::Protect(plain);
    ASSERT_TRUE(enc) << enc.error().text();
    auto back = secret::Open(*enc);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, plain);
  }
  EXPECT_NE(secret::Protect("same").value(), secret::Protect("same").value()) << "every protection is fresh";

  // The damage is done to the decoded blob, which is then encoded again, so that apart from "@@@@"
  // the cases are still valid Base64.
  std::string raw = base64::decode(secret::Protect("secret value").value()).value();
  std::string flipped = raw;
  flipped[raw.size() / 2] = static_cast<char>(flipped[raw.size() / 2] ^ 0x01);
  std::vector<std::pair<const char*, std::string>> damaged = {
      {"truncated", base64::encode(raw.substr(0, raw.size() - 1))},
      {"random bytes", base64::encode(std::string(60, 'k'))},
      {"not base64", "@@@@"},
  };
  // The changed byte is tried only outside Wine; the other three cases run in both places.
  if (!testing::underWine()) damaged.push_back({"a byte changed", base64::encode(flipped)});
  for (const auto& [name, text] : damaged) EXPECT_FALSE(secret::Open(text)) << name;
  EXPECT_EQ(secret::Protect("").error().text(), "empty");
  EXPECT_EQ(secret::Open("").error().text(), "empty");
}

TEST(WindowsDetached, RunsWithNullStreamsAndItsArgumentsUnchanged) {
  files::TempDir dir("pelora-detached");
  fs::path marker = dir.path() / "report";
  // Windows hands a program one command line, so these must survive quoting and splitting: an
  // empty argument needs its own quotes, a quote needs a backslash before it, and a backslash
  // before a closing quote has to be doubled or it would escape that quote.
  std::vector<std::string> args = {"--marker", marker.string(), "two words", "", "quote\"and\\slash", "trail\\",
                                   "한글"};
  auto begin = std::chrono::steady_clock::now();
  auto r = StartDetached(helper, args);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2000ms) << "not waited for";
  auto report = waitForReport(marker);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["fd0"], "null");
  EXPECT_EQ((*report)["fd1"], "null");
  EXPECT_EQ((*report)["fd2"], "null");
  EXPECT_EQ(report->args, (std::vector<std::string>{"two words", "", "quote\"and\\slash", "trail\\", "한글"}));
}

TEST(WindowsDetached, ProgramKeepsRunningAfterItsStarterEnds) {
  files::TempDir dir("pelora-detached");
  fs::path marker = dir.path() / "report";
  // The helper started here starts a second one and ends; the report comes from the second, so it
  // shows that this one outlived its starter.
  ASSERT_TRUE(StartDetached(helper, {"--spawn", marker.string()}));
  auto report = waitForReport(marker);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["starterAlive"], "0");
}

TEST(WindowsDetached, StartFailuresAreReported) {
  files::TempDir dir("pelora-detached");
  // The file begins with MZ, the signature of a Windows program, but has no valid headers behind
  // it.
  ASSERT_TRUE(files::writeFile(dir.path() / "garbage.exe", "MZ nonsense"));
  std::pair<const char*, fs::path> cases[] = {
      {"missing", dir.path() / "missing.exe"},
      {"a folder", dir.path()},
      {"not a program", dir.path() / "garbage.exe"},
      {"empty", fs::path()},
  };
  for (const auto& [name, exe] : cases) EXPECT_FALSE(StartDetached(exe, {})) << name;
}

// The listed process whose command line holds `word`, waiting up to ten seconds for it.
std::optional<ProcessInfo> findListed(const std::string& word) {
  // A new process may not be listed at once, so the list is taken afresh about every 50 ms.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    auto procs = listProcesses();
    // A failed listing ends the search at once and looks the same to the caller as nothing found.
    if (!procs) return std::nullopt;
    // The first match is returned, so the word has to be unique among the running processes.
    for (const auto& p : *procs)
      if (p.commandLine.find(word) != std::string::npos) return p;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool endsWithin(int pid, DWORD ms) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;  // already gone
  // A timeout gives WAIT_TIMEOUT and so false: the process is still running.
  bool ended = ::WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

TEST(WindowsProcesses, ListFindsAStartedChildByItsCommandLine) {
  files::TempDir dir("pelora-processes");
  // The tick count sets this run's word apart from that of a helper left over from an earlier run.
  std::string word = "listed-" + std::to_string(::GetTickCount64());
  // The minute of waiting keeps the child alive while it is looked for; the test ends it itself.
  auto child = spawn({.exe = helper, .args = {"--wait-ms", "60000", "--marker", (dir.path() / "report").string(),
                                              "the word", word}});
  ASSERT_TRUE(child) << child.error().text();
  auto found = findListed(word);
  ASSERT_TRUE(found) << "not listed";
  EXPECT_EQ(found->pid, (*child)->pid());
  EXPECT_EQ(found->name, helper.filename().string());
  // The argument with a space is quoted and the plain word after it is not, as in "the word"
  // listed-123.
  EXPECT_NE(found->commandLine.find("\"the word\" " + word), std::string::npos) << found->commandLine;
  killProcessTree((*child)->pid());
  auto code = (*child)->wait();
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
}

TEST(WindowsProcesses, KillEndsTheProcessAndWhatItStarted) {
  std::string word = "tree-" + std::to_string(::GetTickCount64());
  auto parent = spawn({.exe = helper, .args = {"--tree", word}});
  ASSERT_TRUE(parent) << parent.error().text();
  // The grandchild carries the word alone; the parent's line has "--tree" before it.
  std::optional<ProcessInfo> grandchild;
  // The loop ends once the grandchild is found; its pid has to be known before the kill, or there
  // would be nothing left to check.
  for (auto end = std::chrono::steady_clock::now() + 10s; !grandchild && std::chrono::steady_clock::now() < end;) {
    auto list = listProcesses();  // kept: value() of a temporary would dangle in the loop
    ASSERT_TRUE(list) << list.error().text();
    // "60000 tree-5" matches while "--tree tree-5" does not, so the parent is not taken for its
    // child.
    for (const auto& p : *list)
      if (p.commandLine.find("60000 " + word) != std::string::npos) grandchild = p;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(grandchild) << "the helper's own child did not start";

  killProcessTree((*parent)->pid());
  EXPECT_TRUE(endsWithin((*parent)->pid(), 5000));
  // Killing the parent alone would leave the grandchild in its pause, and this wait would time out
  // after five seconds.
  EXPECT_TRUE(endsWithin(grandchild->pid, 5000)) << "the grandchild outlived the kill";
}

}  // namespace
}  // namespace pelora::platform
