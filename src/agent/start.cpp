#include "agent/start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "agent/shop_reading.h"
#include "browser/login_chrome.h"
#include "control/http_server.h"
#include "control/server.h"
#include "core/context.h"
#include "core/files.h"
#include "core/settings.h"
#include "gui/window.h"
#include "platform/detached.h"
#include "platform/exe.h"
#include "platform/stops.h"
#include "reading/reader.h"
#include "store/store.h"
#include "update/check.h"
#include "update/staging.h"

namespace pelora::agent {

namespace fs = std::filesystem;

bool WantsApply(const std::vector<std::string>& args) { return !args.empty() && args.front() == "-apply-update"; }

Result<fs::path> ResolveDataDir(const fs::path& legacy, const fs::path& exe) {
  if (!legacy.empty() && files::isDir(legacy)) return legacy;
  fs::path dir = exe.parent_path() / "data";
  if (auto made = files::makeDirs(dir, fs::perms(0700)); !made) return fail(made.error());
  return dir;
}

namespace {

// Once the agent is asked to end, what it still does gets this long; whatever is in flight
// then (a request waiting on the management server, a login Chrome slow to close) ends with
// the process.
constexpr auto endWithin = std::chrono::milliseconds(800);

// A thread whose end can be waited for until a deadline.
class Job {
public:
  // The thread keeps its own end signal, so it may outlive the Job.
  template <class F>
  explicit Job(F f) {
    auto done = std::make_shared<std::promise<void>>();
    ended_ = done->get_future();
    thread_ = std::thread([done, f = std::move(f)]() mutable {
      f();
      done->set_value();
    });
  }
  // Only on the way to the process's end, when the thread did not end in time.
  ~Job() {
    if (thread_.joinable()) thread_.detach();
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // True, with the thread joined, when it ended by `deadline`.
  bool endBy(std::chrono::steady_clock::time_point deadline) {
    if (ended_.wait_until(deadline) != std::future_status::ready) return false;
    thread_.join();
    return true;
  }

private:
  std::future<void> ended_;
  std::thread thread_;
};

// The server and its store are shared by tasks that live until the process ends, so they are
// never destroyed.
control::Server* liveServer = nullptr;

fs::path legacyDir() {
#ifdef _WIN32
  return legacyDataDir;
#else
  return {};
#endif
}

std::string listenAddress() {
  const char* v = std::getenv(listenVariable);
  return v && *v ? v : std::string(control::defaultListen);
}

// Ends the process at once, without running the destructors of statics: once the control
// server exists, its reply poster works on a thread of its own that may still use them. No file
// is left half written, since every file is replaced whole.
[[noreturn]] void endNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int run(const std::vector<std::string>& args, std::string_view version) {
  auto exe = platform::executablePath();
  if (!exe) return 1;

  if (WantsApply(args)) return update::ApplyPending(*exe, platform::StartDetached) ? 0 : 1;

  platform::stops::Catch();
  Job removingBackup([exe = *exe] { (void)update::RemoveBackup(exe); });

  auto cfg = settings::load(exe->parent_path(), [](const char* name) { return std::getenv(name); });
  if (!cfg) {
    gui::Fail(gui::windowTitle, msgSettings + cfg.error().text());
    return 1;
  }
  settings::install(*cfg);

  auto dataDir = ResolveDataDir(legacyDir(), *exe);
  if (!dataDir) {
    gui::Fail(gui::windowTitle, msgDataDir + dataDir.error().text());
    return 1;
  }

  // The login Chrome and the shop read; like the server they live until the process ends,
  // since the reader may still use them after the deadline. `life` ends at the stop: the reader
  // loop, logins, page scripts and owner-API reads under way end with it.
  const Context life = Context::background().withCancel();
  auto& loginChrome = *new browser::LoginChrome();
  auto& shopReading =
      *new ShopReading(loginChrome, *cfg, [](const char* name) { return std::getenv(name); }, life);
  const Duration readTick = settings::secondsOr(std::getenv(readTickSecondsVariable), reading::readTick);
  auto store = store::Store::Open(*dataDir);
  auto shopPhone = [store] {
    auto h = store->Handoff();
    return h ? h->Phone : std::string();
  };
  liveServer = new control::Server(store, {.managementURL = cfg->managementURL,
                                                                   .adminKey = cfg->adminKey,
                                                                   .version = std::string(version),
                                                                   .readTick = readTick,
                                                                   .readShop = shopReading.reader(),
                                                                   .closeShopRead = shopReading.closer(),
                                                                   .replySite = shopReading.replySites(*dataDir / reading::readerDirName, shopPhone),
                                                                   .chromeTurn = &shopReading.chromeTurn(),
                                                                   .openInBrowser = gui::OpenInBrowser});
  control::Server& server = *liveServer;
  server.session().RestoreUpdateLogin();
  // Before anything is shown: a newer release restarts the program right here. The owner
  // stays logged in across the restart.
  const update::Busy busy = [&server] { return server.Busy(); };
  // The login mark is written before the swap process starts, since the new agent may read it
  // before this one ends, and taken away again when the start fails.
  const update::Starter startKeepingLogin = [&server](const fs::path& program, const std::vector<std::string>& args) {
    server.session().KeepLoginForUpdate();
    Status started = platform::StartDetached(program, args);
    if (!started) server.session().DropUpdateLogin();
    return started;
  };
  if (update::Check(version, *exe, busy, startKeepingLogin).Restart) endNow(0);

  auto addr = control::parseListen(listenAddress());
  Result<std::unique_ptr<control::HttpServer>> http =
      addr ? control::HttpServer::Listen(server, *addr) : fail(addr.error());
  if (!http) {
    gui::Fail(gui::windowTitle, msgListen + http.error().text());
    endNow(1);
  }
  Job serving([&h = **http] { h.Serve(); });
  Job reading([&server, life] { server.reader().run(life); });
  // The hourly check; a restart it starts ends the process at once, window and reader as they are.
  update::StartWatcher(std::string(version), *exe, busy,
                       settings::secondsOr(std::getenv(watchSecondsVariable), update::defaultWatchPeriod),
                       startKeepingLogin, [] { std::_Exit(0); });

  // The window (or, without one, the default browser) is let in through a one-time address;
  // the owner is told the page's own address.
  const std::string origin = "http://" + addr->host + ":" + std::to_string((*http)->port());
  const std::string entry = server.access().entry();
  if (!platform::stops::Requested()) {
    platform::stops::PassOnWhileOpening(true);
    gui::Run(origin + (entry.empty() ? "/" : entry), *dataDir, origin + "/");
    platform::stops::PassOnWhileOpening(false);
  }

  // Ending: the reader's context ends and no pass starts any more, its login Chrome closes, the
  // listener stops accepting; all of it side by side, within endWithin.
  const auto deadline = std::chrono::steady_clock::now() + endWithin;
  life.cancel();
  Job closing([&server] { server.reader().stop(); });
  (*http)->Stop();
  Job pushing([&server] { server.session().waitBackground(); });
  // Whatever still works on another thread past the deadline (and the reply poster's thread
  // always) is left to the end of the process.
  (void)(reading.endBy(deadline) && closing.endBy(deadline) && serving.endBy(deadline) &&
         pushing.endBy(deadline) && removingBackup.endBy(deadline));
  endNow(0);
}

}  // namespace pelora::agent
