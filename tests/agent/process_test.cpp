// The real agent as a process: a copy of build/pelora in a folder of its own (so that its
// "data" folder lands there), without a display, on a free loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/http_client.h"
#include "support/control_entry.h"
#include "support/fake_manager.h"
#include "support/free_port.h"

extern char** environ;

namespace pelora::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::freePort;

// One started program; killed when the value goes if it still runs.
class Process {
public:
  Process(const fs::path& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& errFile) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const char* drop : {"DISPLAY", "WAYLAND_DISPLAY"}) merged.erase(drop);
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : merged) envs.push_back(k + "=" + v);

    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The exit code, or -(signal) when a signal ended it; nothing when it still runs at the end
  // of the wait.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (code_) return code_;
    auto until = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return code_;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

class AgentProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    exe = dir.path() / "pelora";
    std::error_code ec;
    fs::copy_file(PELORA_AGENT_EXE, exe, ec);
    ASSERT_FALSE(ec) << ec.message();
    port = freePort();
    // Without a display the agent opens its one-time address with xdg-open: this one records it.
    ASSERT_TRUE(testing::recordOpened(dir.path() / "tools", opened()));
  }

  fs::path opened() const { return dir.path() / "xdg-open.log"; }

  std::map<std::string, std::string> env() const {
    return {{"PELORA_LISTEN", listen.empty() ? "127.0.0.1:" + std::to_string(port) : listen},
            {"XDG_DATA_HOME", (dir.path() / "keys").string()},
            {"BROWSER", "true"},
            {"PATH", (dir.path() / "tools").string() + ":" + std::getenv("PATH")},
            {"PELORA_MANAGEMENT_URL", managementURL}};
  }

  std::unique_ptr<Process> start(const std::vector<std::string>& args = {}, const fs::path& errFile = {}) {
    return std::make_unique<Process>(exe, args, env(), errFile.empty() ? dir.path() / "stderr.txt" : errFile);
  }

  std::string errText(const fs::path& f = {}) const {
    auto t = files::readFile(f.empty() ? dir.path() / "stderr.txt" : f);
    return t ? *t : "";
  }

  // The cookie of the agent's one-time address, once the agent has opened one since `since`
  // addresses were recorded.
  std::string enter(std::size_t since = 0) const {
    for (int i = 0; i < 500; ++i) {
      if (openedCount() > since) return testing::enterControl(testing::lastOpened(opened().string()));
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }
  std::size_t openedCount() const {
    auto log = files::readFile(opened());
    return log ? static_cast<std::size_t>(std::count(log->begin(), log->end(), '\n')) : 0;
  }

  int statusOf(const std::string& path, const std::string& cookie = "") const {
    http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    if (!cookie.empty()) req.headers.emplace_back("Cookie", cookie);
    req.timeout = 2s;
    auto r = http::send(req);
    return r ? r->status : 0;
  }

  // Waits until the agent answers "/icon.png" with 200.
  bool serving(Process& p, std::chrono::milliseconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (statusOf("/icon.png") == 200) return true;
      if (p.wait(0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  files::TempDir dir{"pelora-agent"};
  fs::path exe;
  int port = 0;
  std::string listen;  // PELORA_LISTEN; "" for 127.0.0.1:port
  std::string managementURL = "http://127.0.0.1:1/manager/api.php";
};

TEST_F(AgentProcessTest, ServesAndEndsCleanlyOnAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::size_t since = openedCount();
    auto p = start();
    ASSERT_TRUE(p->started());
    ASSERT_TRUE(serving(*p)) << errText();
    EXPECT_TRUE(files::isDir(dir.path() / "data"));
    EXPECT_EQ(fs::status(dir.path() / "data").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(statusOf("/api/session"), 403);
    EXPECT_EQ(statusOf("/api/session", enter(since)), 200);
    p->signal(sig);
    EXPECT_EQ(p->wait(15s), 0);
    EXPECT_EQ(statusOf("/"), 0);  // the port is closed
  }
}

// The agent ends at once whatever is in flight: here a login that waits on a management server
// far slower than the agent may take to end.
TEST_F(AgentProcessTest, EndsAtOnceWhileARequestWaitsOnTheManagementServer) {
  pelora::testing::FakeManager mgr;
  pelora::testing::ManagerReply slow = pelora::testing::FakeManager::json(R"({"status":"error","message":"늦음"})");
  slow.delay = 8s;
  mgr.reply("pos-login", slow);
  managementURL = mgr.url();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    mgr.clearRequests();
    const std::size_t since = openedCount();
    auto p = start();
    ASSERT_TRUE(serving(*p)) << errText();
    const std::string cookie = enter(since);
    ASSERT_FALSE(cookie.empty());
    std::thread login([&] {
      http::Request req;
      req.method = "POST";
      req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/pos-login";
      req.headers = {{"Content-Type", "application/json"}, {"Cookie", cookie}};
      req.body = R"({"phone":"01012345678","password":"pw"})";
      req.timeout = 15s;
      (void)http::send(req);  // cut off when the agent ends
    });
    for (int i = 0; i < 500 && mgr.count("pos-login") == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(mgr.count("pos-login"), 1u);
    p->signal(sig);
    // A second stop while it ends is no kill.
    std::this_thread::sleep_for(100ms);
    p->signal(sig);
    // It ends within a second; the bound leaves room for a loaded machine, far below the
    // management server's eight.
    EXPECT_EQ(p->wait(4s), 0) << errText();
    login.join();
    EXPECT_EQ(statusOf("/"), 0);
  }
}

TEST_F(AgentProcessTest, ListenAddressMustBeLoopback) {
  for (std::string host : {"0.0.0.0", "192.0.2.1", "localhost"}) {
    SCOPED_TRACE(host);
    listen = host + ":" + std::to_string(port);
    auto p = start();
    EXPECT_EQ(p->wait(15s), 1);
    EXPECT_NE(errText().find("Pelora\n설정 화면을 열 수 없습니다.\nlisten tcp " + listen + ": not a loopback address"),
              std::string::npos)
        << errText();
    EXPECT_EQ(statusOf("/"), 0);
  }
}

TEST_F(AgentProcessTest, StopWhileStartingEndsCleanly) {
  // Stops that arrive at points of the start-up before and while the window is being opened.
  for (auto delay : {0ms, 1ms, 3ms, 10ms, 30ms}) {
    SCOPED_TRACE(delay.count());
    std::error_code ec;
    fs::remove_all(dir.path() / "data", ec);
    auto p = start();
    for (int i = 0; i < 1500 && !files::exists(dir.path() / "data"); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(delay);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(15s), 0) << errText();
  }
}

TEST_F(AgentProcessTest, ApplyUpdateLaterInTheArgumentsIsANormalRun) {
  auto p = start({"x", "-apply-update"});
  ASSERT_TRUE(serving(*p)) << errText();
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0);
}

TEST_F(AgentProcessTest, SecondCopyFailsToListen) {
  auto first = start();
  ASSERT_TRUE(serving(*first)) << errText();

  // A second copy in a folder of its own, on the same port.
  files::TempDir other{"pelora-agent"};
  fs::copy_file(exe, other.path() / "pelora");
  Process second(other.path() / "pelora", {}, env(), other.path() / "stderr.txt");
  EXPECT_EQ(second.wait(15s), 1);
  auto err = files::readFile(other.path() / "stderr.txt").value_or("");
  EXPECT_NE(err.find("Pelora\n설정 화면을 열 수 없습니다.\nlisten tcp 127.0.0.1:" + std::to_string(port) +
                     ": bind: Address already in use"),
            std::string::npos)
      << err;

  EXPECT_EQ(statusOf("/icon.png"), 200);  // the first copy is unharmed
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(15s), 0);
}

TEST_F(AgentProcessTest, DataFolderThatCannotBeMade) {
  ASSERT_TRUE(files::writeFile(dir.path() / "data", "a file in the way"));
  auto p = start();
  EXPECT_EQ(p->wait(15s), 1);
  EXPECT_NE(errText().find("Pelora\n저장 폴더를 만들지 못했습니다.\n"), std::string::npos) << errText();
  EXPECT_EQ(statusOf("/"), 0);
}

TEST_F(AgentProcessTest, BrokenSettingsFile) {
  ASSERT_TRUE(files::writeFile(dir.path() / "pelora.json", "{\"managementUrl\": "));
  auto p = start();
  EXPECT_EQ(p->wait(15s), 1);
  EXPECT_NE(errText().find("Pelora\n설정 파일(pelora.json)을 읽지 못했습니다.\n"), std::string::npos) << errText();
  EXPECT_FALSE(files::exists(dir.path() / "data"));
}

TEST_F(AgentProcessTest, ApplyUpdateOnlySwaps) {
  const std::string oldBody = files::readFile(exe).value();
  // The staged "release" notes how it was started.
  const fs::path marker = dir.path() / "started.txt";
  const std::string script = "#!/bin/sh\necho \"args=$#\" > '" + marker.string() + "'\n";
  ASSERT_TRUE(files::writeFile(dir.path() / "pelora.new", script, fs::perms(0700)));

  auto p = start({"-apply-update"});
  EXPECT_EQ(p->wait(15s), 0) << errText();
  EXPECT_EQ(files::readFile(exe).value_or(""), script);
  EXPECT_EQ(files::readFile(dir.path() / "pelora.bak").value_or(""), oldBody);
  EXPECT_FALSE(files::exists(dir.path() / "pelora.new"));
  for (int i = 0; i < 500 && !files::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(files::readFile(marker).value_or(""), "args=0\n");
  // Nothing else happened: no data folder, no server, no message.
  EXPECT_FALSE(files::exists(dir.path() / "data"));
  EXPECT_EQ(statusOf("/"), 0);
  EXPECT_EQ(errText(), "");
}

TEST_F(AgentProcessTest, ApplyUpdateWithNothingStagedFails) {
  const std::string oldBody = files::readFile(exe).value();
  auto p = start({"-apply-update", "ignored"});
  EXPECT_EQ(p->wait(15s), 1);
  EXPECT_EQ(files::readFile(exe).value_or(""), oldBody);
  EXPECT_FALSE(files::exists(dir.path() / "pelora.bak"));
  EXPECT_FALSE(files::exists(dir.path() / "data"));
  EXPECT_EQ(errText(), "");
}

TEST_F(AgentProcessTest, BackupOfAnEarlierUpdateIsRemovedAtStart) {
  ASSERT_TRUE(files::writeFile(dir.path() / "pelora.bak", "old executable"));
  auto p = start();
  ASSERT_TRUE(serving(*p)) << errText();
  for (int i = 0; i < 500 && files::exists(dir.path() / "pelora.bak"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(files::exists(dir.path() / "pelora.bak"));
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0);
}

}  // namespace
}  // namespace pelora::agent
