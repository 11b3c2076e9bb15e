#include "browser/login_chrome.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <thread>

#include "browser/cdp.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What the waiter task tells the start loop: the process has ended.
struct ExitSignal {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu and not set back to false, so a wait that begins after the end returns at once.
  bool ended = false;

  void signal() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
  // Waits for `d` or the end of the process; true when it has ended.
  bool waitFor(Steady::duration d) {
    std::unique_lock lock(mu);
    // The predicate covers spurious wakeups and a signal sent before the wait began.
    return cv.wait_for(lock, d, [&] { return ended; });
  }
};

#ifdef _WIN32
fs::path defaultFindChrome() { return findWindowsChrome(); }
#else
fs::path defaultFindChrome() { return findLinuxChrome(); }
#endif
std::vector<chrome::Proc> defaultListProcs() { return listChromeProcesses(); }

bool isFile(const fs::path& p) {
  // The error-code overloads do not throw, so a path whose existence cannot be checked counts as
  // no file.
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

}  // namespace

struct LoginChrome::State {
  mutable std::mutex mu;
  std::shared_ptr<CdpPipe> chrome;  // guarded by mu: the Chrome this value started, while it runs
  std::shared_ptr<CdpPipe> latest;  // guarded by mu: the latest login's
  // Atomic because the waiter clears it while other threads read it; 0 means no known process.
  std::atomic<int> pid{0};
  // False between BeginShopChrome and FinishShopChrome, so that a login inside a shop's pass
  // leaves the Chrome open for the next one.
  std::atomic<bool> closeAfter{true};
  std::mutex raiseMu;              // held through a whole window search and placing
  std::uintptr_t raised = 0;       // guarded by raiseMu
};

ChromeProcessOps systemChromeOps() {
  return {
      .findChromeEXE = defaultFindChrome,
      .open = platform::spawn,
      .listProcs = defaultListProcs,
      .kill = killLoginPID,
      .findWindow = platform::findProcessWindow,
      .placeWindow = [](std::uintptr_t w) { platform::raiseWindow(w, 40, 40, 1280, 900); },
  };
}

LoginChrome::LoginChrome(ChromeProcessOps ops) : ops_(std::move(ops)), state_(std::make_shared<State>()) {}

std::shared_ptr<CdpPipe> LoginChrome::loginChromePipe() const {
  std::lock_guard lock(state_->mu);
  return state_->latest;
}

void LoginChrome::setLoginChromePipe(std::shared_ptr<CdpPipe> pipe) {
  std::lock_guard lock(state_->mu);
  state_->latest = std::move(pipe);
}

int LoginChrome::loginChromePID() const { return state_->pid; }
void LoginChrome::setLoginChromePID(int pid) { state_->pid = pid; }
bool LoginChrome::closeAfterRead() const { return state_->closeAfter; }

std::vector<chrome::Proc> LoginChrome::listLoginProcs() const {
  return ops_.listProcs ? ops_.listProcs() : std::vector<chrome::Proc>{};
}

void LoginChrome::killLoginProc(int pid) const {
  if (ops_.kill) ops_.kill(pid);
}

std::size_t tailBuffer::write(std::string_view p) {
  std::lock_guard lock(mu_);
  b_.append(p);
  // With max_ 2048, 2000 bytes held and 100 more written, the first 52 bytes go. The cut counts
  // bytes, so the text can start in the middle of a UTF-8 character.
  if (b_.size() > max_) b_.erase(0, b_.size() - max_);
  return p.size();
}

std::string tailBuffer::text() const {
  std::lock_guard lock(mu_);
  return b_;
}

std::vector<std::string> chromeLoginArgs(const fs::path& userDataDir) {
  return {
      "--remote-debugging-pipe",
      "--user-data-dir=" + userDataDir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-popup-blocking",
      "--disable-save-password-bubble",
      "--disable-features=PasswordManager,CalculateNativeWinOcclusion",
      "--window-size=1280,900",
      "--hide-crash-restore-bubble",
      "--disable-session-crashed-bubble",
      "about:blank",
  };
}

std::vector<std::string> extraChromeArgs(const std::vector<std::string>& setting) {
  std::vector<std::string> out;
  for (const auto& a : setting)
    if (!text::toLower(text::trim(a)).starts_with("--remote-debugging-")) out.push_back(a);
  return out;
}

// The X server messages get their own text because the remedy is the display setup, not the
// account or the profile.
std::string chromeExitMessage(std::string_view stderrText) {
  if (stderrText.find("Missing X server") != std::string_view::npos ||
      stderrText.find("platform failed to initialize") != std::string_view::npos)
    return "로그인 크롬이 화면에 연결하지 못하고 꺼졌습니다(DISPLAY/XAUTHORITY 확인)";
  return "로그인 크롬이 바로 꺼졌습니다";
}

Result<std::shared_ptr<CdpPipe>> LoginChrome::startPOSChrome(const Context& ctx, const fs::path& dataDir) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->chrome && !state_->chrome->closed()) return state_->chrome;
    state_->chrome.reset();
  }
  // A login Chrome still running without our pipe (a leftover of an earlier run, or one whose
  // pipe broke) cannot be driven and would keep the profile: it is stopped, never attached to.
  StopLoginChrome();
  fs::path exe = ops_.findChromeEXE ? ops_.findChromeEXE() : fs::path();
  if (exe.empty()) return fail("chrome.exe 를 찾지 못했습니다");
  if (auto r = files::makeDirs(dataDir, fs::perms(0700)); !r) return fail(r.error());

  auto args = chromeLoginArgs(dataDir);
  for (auto& a : extraChromeArgs(settings::current().chromeArgs)) args.push_back(std::move(a));
  if (!ops_.open) return fail("chrome.exe 를 찾지 못했습니다");
  auto started = ops_.open({.exe = exe,
                            .args = args,
                            .ownGroup = true,
                            .pipeStderr = true,
                            .pipeStdout = false,
                            .commandPipe = true,
                            .pipeHandlesArg = "--remote-debugging-io-pipes="});
  if (!started) return fail(started.error());
  std::shared_ptr<platform::Child> child = std::move(*started);
  auto ends = child->takeCommandPipe();
  if (!ends) {
    killLoginProc(child->pid());
    return fail("로그인 크롬에 연결하지 못했습니다");
  }
  auto pipe = std::make_shared<CdpPipe>(commandPipeStream(std::move(ends)));
  auto tail = std::make_shared<tailBuffer>(2048);
  auto ended = std::make_shared<ExitSignal>();
  auto state = state_;
  state->pid = child->pid();

  // The waiter: the process's end counts once its standard error has been read to the end.
  // A PID whose process has ended is forgotten at once: the number may be given to another
  // program, which a later kill or close must never reach.
  std::thread([child, tail, ended, state] {
    std::thread copier([child, tail] {
      char buf[4096];
      for (;;) {
        auto n = child->readStderr(buf, sizeof buf);
        if (!n || *n == 0) return;
        tail->write(std::string_view(buf, *n));
      }
    });
    if (child->wait()) {
      int pid = child->pid();
      state->pid.compare_exchange_strong(pid, 0);
    }
    copier.join();
    ended->signal();
  }).detach();

  // Chrome reads the pipe once it is up: the first answer says it is ready.
  auto startCtx = ctx.withTimeout(seconds(8));
  auto targets = cdpListTargets(startCtx, pipe);
  if (targets) {
    std::lock_guard lock(state->mu);
    state->chrome = pipe;
    return pipe;
  }
  if (isError(targets.error(), ErrPipeClosed)) {
    // Its standard error tells why it ended; it has come once the waiter has seen the end.
    (void)ended->waitFor(seconds(2));
    state->pid = 0;
    return fail(chromeExitMessage(tail->text()));
  }
  pipe->shutdown();
  if (auto r = ctx.err(); !r) return fail(r.error());
  return fail("로그인 크롬에 연결하지 못했습니다");
}

void LoginChrome::StopLoginChrome() {
  std::set<int> killed;
  int pid = state_->pid.exchange(0);
  if (pid > 0) {
    killLoginProc(pid);
    killed.insert(pid);
  }
  for (const auto& p : listLoginProcs()) {
    if (p.PID <= 0 || !chrome::IsLoginChrome(p.CommandLine) || killed.contains(p.PID)) continue;
    killLoginProc(p.PID);
    killed.insert(p.PID);
  }
  std::lock_guard lock(state_->mu);
  if (state_->chrome) state_->chrome->shutdown();
  state_->chrome.reset();
}

void LoginChrome::closeLoginChrome() {
  std::shared_ptr<CdpPipe> pipe;
  {
    std::lock_guard lock(state_->mu);
    pipe = state_->chrome;
  }
  if (pipe && !pipe->closed()) {
    auto closeCtx = Context::background().withTimeout(seconds(4));
    // The pipe ends when the browser process does.
    if (cdpBrowserClose(closeCtx, pipe) && pipe->waitClosed(seconds(8))) {
      state_->pid = 0;
      std::lock_guard lock(state_->mu);
      if (state_->chrome == pipe) state_->chrome.reset();
      return;
    }
    auto listCtx = Context::background().withTimeout(seconds(3));
    if (auto targets = cdpListTargets(listCtx, pipe))
      for (const auto& t : *targets)
        if (t.isPage()) closeCDPTab(pipe, t.ID);
  }
  StopLoginChrome();
}

void LoginChrome::BeginShopChrome() {
  state_->closeAfter = false;
  resetRaisedLoginWindow();
}

void LoginChrome::FinishShopChrome() {
  resetRaisedLoginWindow();
  {
    std::lock_guard lock(state_->mu);
    state_->latest.reset();
  }
  state_->closeAfter = true;
  closeLoginChrome();
}

void LoginChrome::CloseForShutdown(const fs::path& dataDir) {
  closeLoginChrome();
  chrome::MarkAll(dataDir / "chrome-login" / "shops");
}

bool LoginChrome::raiseCoupangWindow() {
  std::lock_guard lock(state_->raiseMu);
  if (state_->raised == 0) {
    // Only the window of the Chrome this value started.
    int pid = state_->pid;
    if (pid <= 0 || !ops_.findWindow) return false;
    std::vector<int> want{pid};
    state_->raised = ops_.findWindow(want);
    if (state_->raised == 0) return false;
  }
  if (ops_.placeWindow) ops_.placeWindow(state_->raised);
  return true;
}

void LoginChrome::resetRaisedLoginWindow() {
  std::lock_guard lock(state_->raiseMu);
  state_->raised = 0;
}

std::vector<std::string> windowsChromeCandidates(const settings::Getenv& getenv) {
  std::vector<std::string> out;
  for (const auto& dir : platform::programFilesFolders(getenv))
    out.push_back(dir + "\\Google\\Chrome\\Application\\chrome.exe");
  return out;
}

fs::path findWindowsChrome() {
  // A configured path that is not a file is passed over, and the standard folders are tried.
  if (const auto& set = settings::current().chromePath; !set.empty() && isFile(set)) return set;
  for (const auto& c : windowsChromeCandidates([](const char* name) { return std::getenv(name); }))
    if (isFile(c)) return c;
  return {};
}

fs::path findLinuxChrome() {
  if (const auto& set = settings::current().chromePath; !set.empty()) {
    // Without a slash the setting is a command name for the PATH; "/opt/chrome/chrome" is checked
    // as a file. When either finds nothing, the default names below are tried.
    if (set.find('/') == std::string::npos) {
      if (auto p = platform::findOnPath(set); !p.empty()) return p;
    } else if (isFile(set)) {
      return set;
    }
  }
  for (const char* name : {"chromium", "google-chrome"})
    if (auto p = platform::findOnPath(name); !p.empty()) return p;
  return {};
}

std::vector<chrome::Proc> listChromeProcesses() {
  auto procs = platform::listProcesses();
  if (!procs) return {};
  std::vector<chrome::Proc> out;
  // "chrom" covers both chrome and chromium, but also any other program with it in the name, so
  // callers must still check the command line.
  for (const auto& p : *procs)
    if (text::toLower(p.name).find("chrom") != std::string::npos) out.push_back({p.pid, p.commandLine});
  return out;
}

void killLoginPID(int pid) {
  // On POSIX systems a kill of 0 or a negative number addresses process groups, so such values
  // must stop here.
  if (pid < 1) return;
  platform::killProcessTree(pid);
}

}  // namespace pelora::browser
