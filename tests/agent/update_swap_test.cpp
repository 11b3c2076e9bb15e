// The whole update across three processes: the running agent finds a newer release published
// with pelora-release on a local HTTPS host, stages it and starts the swap; the swap process
// moves the new executable into place and starts it; the new agent serves on the same port,
// keeps the owner logged in and removes the old executable.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/control_entry.h"
#include "support/fake_manager.h"
#include "support/free_port.h"
#include "support/release_host.h"
#include "support/scoped_env.h"

namespace pelora::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

const std::string manifestPath = "/vanto/update/pos/manifest.json";
const std::string shopPhone = "01012345678";

using testing::freePort;

// Runs pelora-release; its standard output.
std::string release(const std::vector<std::string>& args) {
  auto out = platform::runOutput(PELORA_RELEASE_EXE, args);
  EXPECT_TRUE(out) << args.at(0) << ": " << (out ? "" : out.error().text());
  return out ? text::trim(*out) : "";
}

class UpdateSwapTest : public ::testing::Test {
protected:
  void SetUp() override {
    exe = dir.path() / "pelora";
    std::error_code ec;
    fs::copy_file(PELORA_AGENT_EXE, exe, ec);
    ASSERT_FALSE(ec) << ec.message();
    port = freePort();
    ASSERT_NE(port, 0);
    publicKey = release({"keygen", "--key", (dir.path() / "release.key").string()});
    mgr.reply("pos-login", R"({"status":"ok","posStatus":"대기","shopName":"Test shop","relayToken":"tok-1"})");
    // Without a display each agent opens its one-time address with xdg-open: this one records it.
    ASSERT_TRUE(testing::recordOpened(dir.path() / "tools", opened()));
  }

  fs::path opened() const { return dir.path() / "xdg-open.log"; }

  void TearDown() override {
    if (old) {
      ::kill(old->pid(), SIGKILL);
      (void)old->wait();
    }
    // The swapped-in agent was started by the swap process, not by this test: find it by its
    // command line (the executable's path, no arguments) and stop it.
    auto procs = platform::listProcesses();
    if (procs)
      for (const auto& p : *procs)
        if (p.commandLine == exe.string()) stop(p.pid);
  }

  static void stop(int pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 1500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  static bool alive(int pid) {
    auto stat = files::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
  }

  // Publishes a release of `agent` as `version` and signs the manifest.
  void publish(const std::string& version, const fs::path& agent) {
    const fs::path file = dir.path() / ("pelora-" + version);
    fs::copy_file(agent, file, fs::copy_options::overwrite_existing);
    const std::string manifest = (dir.path() / "manifest.json").string();
    release({"manifest", "--manifest", manifest, "--version", version, "--file", file.string()});
    release({"sign", "--manifest", manifest, "--key", (dir.path() / "release.key").string()});
    host.put("/vanto/update/pos/" + file.filename().string(), files::readFile(file).value());
    host.put(manifestPath, files::readFile(manifest).value());
    host.put(manifestPath + ".sig", files::readFile(manifest + ".sig").value());
  }

  // Starts the copied agent with the test's settings in its environment.
  void startAgent(const char* watchSeconds) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    ScopedEnv vars[] = {
        {"PELORA_LISTEN", listen},
        {"XDG_DATA_HOME", (dir.path() / "keys").string()},
        {"BROWSER", "true"},
        {"PATH", (dir.path() / "tools").string() + ":" + std::getenv("PATH")},
        {"DISPLAY", nullptr},
        {"WAYLAND_DISPLAY", nullptr},
        {"PELORA_MANAGEMENT_URL", mgr.url()},
        {"PELORA_UPDATE_MANIFEST_URL", host.url(manifestPath)},
        {"PELORA_UPDATE_RELEASE_HOST", testing::ReleaseHost::hostName},
        {"PELORA_UPDATE_PUBLIC_KEY", publicKey},
        {"PELORA_UPDATE_CA_FILE", host.caFile().string()},
        {"PELORA_UPDATE_WATCH_SECONDS", watchSeconds},
    };
    auto child = platform::spawn({exe, {}, true, false, false});
    ASSERT_TRUE(child) << child.error().text();
    old = std::move(*child);
  }

  // The old agent's exit code, or nothing when it still runs after `limit`.
  std::optional<int> oldEnds(std::chrono::seconds limit) {
    auto code = std::async(std::launch::async, [c = old.get()] { return c->wait(); });
    if (code.wait_for(limit) != std::future_status::ready) return std::nullopt;
    auto r = code.get();
    old.reset();
    return r ? std::optional<int>(*r) : std::nullopt;
  }

  // A request with the cookie of the last one-time address opened; an agent started since (the
  // swapped-in one) is entered afresh.
  json::Value call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto resp = send(method, path, body);
    if (resp && resp->status == 403) {
      cookie = testing::enterControl(testing::lastOpened(opened().string()));
      resp = send(method, path, body);
    }
    if (!resp || resp->status != 200) return nullptr;
    return json::parse(resp->body).value_or(nullptr);
  }
  Result<http::Response> send(const std::string& method, const std::string& path, const std::string& body) {
    http::Request req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    req.body = body;
    req.timeout = 5s;
    req.headers.emplace_back("Cookie", cookie);
    if (method == "POST") {
      req.headers.emplace_back("Content-Type", "application/json");
      req.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(port));
    }
    return http::send(req);
  }

  // The session as the agent on the port reports it, once one with `version` answers.
  json::Value sessionOf(const std::string& version, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      json::Value s = call("GET", "/api/session");
      if (s.is_object() && s.value("version", "") == version) return s;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  void expectSwapped() {
    EXPECT_EQ(files::readFile(exe).value_or(""), files::readFile(PELORA_NEXT_EXE).value_or("-"));
    EXPECT_FALSE(files::exists(dir.path() / "pelora.new"));
    for (int i = 0; i < 1500 && files::exists(dir.path() / "pelora.bak"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(files::exists(dir.path() / "pelora.bak"));
  }

  files::TempDir dir{"pelora-update-swap"};
  fs::path exe;
  int port = 0;
  std::string publicKey;
  testing::FakeManager mgr;
  testing::ReleaseHost host;
  std::unique_ptr<platform::Child> old;
  std::string cookie;  // "pelora_access=…" of the agent last entered
};

TEST_F(UpdateSwapTest, StartUpCheckSwapsBeforeServing) {
  publish(PELORA_NEXT_VERSION, PELORA_NEXT_EXE);
  startAgent("3600");
  EXPECT_EQ(oldEnds(60s), 0);

  json::Value s = sessionOf(PELORA_NEXT_VERSION);
  ASSERT_TRUE(s.is_object()) << "the new version does not answer";
  expectSwapped();
  // The new version found nothing newer than itself, and the manifest was asked for by both.
  auto asked = host.requested();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), manifestPath), 2);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/vanto/update/pos/pelora-" PELORA_NEXT_VERSION), 1);
}

TEST_F(UpdateSwapTest, WatcherSwapsAndKeepsTheOwnerLoggedIn) {
  publish(PELORA_THIS_VERSION, PELORA_AGENT_EXE);
  startAgent("1");
  ASSERT_TRUE(sessionOf(PELORA_THIS_VERSION).is_object());

  json::Value login = call("POST", "/api/pos-login", R"({"phone":")" + shopPhone + R"(","password":"pw-1234"})");
  ASSERT_TRUE(login.is_object());
  EXPECT_EQ(login.value("status", ""), "ok");
  EXPECT_EQ(sessionOf(PELORA_THIS_VERSION).value("mode", ""), "pending");

  // Checked every second: still the same version, the agent keeps running.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(call("GET", "/api/session").value("version", ""), PELORA_THIS_VERSION);

  publish(PELORA_NEXT_VERSION, PELORA_NEXT_EXE);
  EXPECT_EQ(oldEnds(60s), 0);
  json::Value s = sessionOf(PELORA_NEXT_VERSION);
  ASSERT_TRUE(s.is_object()) << "the new version does not answer";
  EXPECT_EQ(s.value("mode", ""), "pending") << "the login did not survive the update";
  EXPECT_EQ(s.value("phone", ""), shopPhone);
  expectSwapped();
  EXPECT_FALSE(files::exists(dir.path() / "data" / "update-login.json"));
}

}  // namespace
}  // namespace pelora::agent
