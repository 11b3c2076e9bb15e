#include "agent/start.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
#include "store/store.h"
#include "update/check.h"
#include "update/staging.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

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

// Stops asked for (SIGINT, SIGTERM) before the window's own handling takes over. A stop that
// comes before the window is opened means that it is not opened; one that comes while it is
// being opened is passed on to it again, once its handling has taken over the signals.
volatile std::sig_atomic_t stopEarly = 0;
std::atomic<bool> windowOpening{false};
#ifndef _WIN32
int stopPipe[2] = {-1, -1};

void onEarlyStop(int sig) {
  int savedErrno = errno;
  stopEarly = 1;
  unsigned char b = static_cast<unsigned char>(sig);
  if (stopPipe[1] >= 0) (void)!::write(stopPipe[1], &b, 1);
  errno = savedErrno;
}

void passStopsOn() {
  unsigned char sig = 0;
  for (;;) {
    // A stop caught on this very thread interrupts the read; it is in the pipe all the same.
    ssize_t n = ::read(stopPipe[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (windowOpening.load()) ::kill(::getpid(), sig);
  }
}

void catchEarlyStops() {
  if (::pipe(stopPipe) == 0) {
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    std::thread(passStopsOn).detach();
  }
  struct sigaction sa {};
  sa.sa_handler = onEarlyStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}
#else
void onEarlyStop(int) { stopEarly = 1; }

void catchEarlyStops() {
  std::signal(SIGINT, onEarlyStop);
  std::signal(SIGTERM, onEarlyStop);
}
#endif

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

}  // namespace

int run(const std::vector<std::string>& args, std::string_view version) {
  auto exe = platform::executablePath();
  if (!exe) return 1;

  if (WantsApply(args)) return update::ApplyPending(*exe, platform::StartDetached) ? 0 : 1;

  catchEarlyStops();
  std::thread([exe = *exe] { (void)update::RemoveBackup(exe); }).detach();

  auto cfg = settings::load(exe->parent_path(), [](const char* name) { return std::getenv(name); });
  if (!cfg) {
    gui::Fail(gui::kTitle, MsgSettings + cfg.error().text());
    return 1;
  }
  settings::install(*cfg);

  auto dataDir = ResolveDataDir(legacyDir(), *exe);
  if (!dataDir) {
    gui::Fail(gui::kTitle, MsgDataDir + dataDir.error().text());
    return 1;
  }

  // The login Chrome and the shop read; like the server they live until the process ends,
  // since the detached reader may still use them. At shutdown the reader closes the Chrome.
  auto& loginChrome = *new browser::LoginChrome();
  auto& shopReading =
      *new ShopReading(loginChrome, *cfg, [](const char* name) { return std::getenv(name); }, Context::background());
  liveServer = new control::Server(store::Store::Open(*dataDir), {.managementURL = cfg->managementURL,
                                                                   .adminKey = cfg->adminKey,
                                                                   .version = std::string(version),
                                                                   .readShop = shopReading.reader(),
                                                                   .closeShopRead = shopReading.closer()});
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
  if (update::Check(version, *exe, busy, startKeepingLogin).Restart) return 0;

  auto addr = control::parseListen(listenAddress());
  Result<std::unique_ptr<control::HttpServer>> http =
      addr ? control::HttpServer::Listen(server, *addr) : fail(addr.error());
  if (!http) {
    gui::Fail(gui::kTitle, MsgListen + http.error().text());
    return 1;
  }
  std::thread serving([&h = **http] { h.Serve(); });
  // The reader loop runs for the life of the process.
  std::thread([&server] { server.reader().run(Context::background()); }).detach();
  // The hourly check; a restart it starts ends the process at once, window and reader as they are.
  update::StartWatcher(std::string(version), *exe, busy, update::watchPeriod(std::getenv(watchSecondsVariable)),
                       startKeepingLogin, [] { std::_Exit(0); });

  const std::string pageURL = "http://" + addr->host + ":" + std::to_string((*http)->port()) + "/";
  if (!stopEarly) {
    windowOpening = true;
    gui::Run(pageURL, *dataDir);
  }
  server.reader().stop();

  (*http)->Stop();
  serving.join();
  return 0;
}

}  // namespace pelora::agent
