#include "platform/process.h"
#include "core/fd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"

extern char** environ;

namespace pelora::platform {
namespace {

// The error number is passed in because posix_spawn returns its error instead of setting errno.
Error sysError(std::string_view what, int err) { return Error(std::string(what) + ": " + std::strerror(err)); }

struct Pipe {
  Fd read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of programs started meanwhile by other threads; the copy
  // dup2 makes in our own child does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Returns 0 at end of file and may return fewer bytes than asked for; a read interrupted by a
// signal is repeated.
Result<std::size_t> readFd(int fd, char* buf, std::size_t n) {
  if (fd < 0) return fail("pipe not open");
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(sysError("read", errno));
  }
}

}  // namespace

// One end of a socket pair: a stream like a pipe, but a write to a closed peer answers EPIPE
// without raising SIGPIPE, and shutdown() wakes a read blocked in another thread.
struct CommandPipe::Impl {
  Fd fd;
};

CommandPipe::CommandPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CommandPipe::~CommandPipe() = default;

Result<std::size_t> CommandPipe::read(char* buf, std::size_t n) { return readFd(impl_->fd.get(), buf, n); }

Status CommandPipe::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::send(impl_->fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

void CommandPipe::shutdown() { ::shutdown(impl_->fd.get(), SHUT_RDWR); }

struct Child::Impl {
  int pid = 0;
  Fd err, out;
  std::unique_ptr<CommandPipe> pipe;
  // Guards waited and code, which keep the result after the first successful wait.
  std::mutex waitMu;
  bool waited = false;
  int code = 0;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::~Child() = default;
int Child::pid() const { return impl_->pid; }
Result<std::size_t> Child::readStderr(char* buf, std::size_t n) { return readFd(impl_->err.get(), buf, n); }
Result<std::size_t> Child::readStdout(char* buf, std::size_t n) { return readFd(impl_->out.get(), buf, n); }

std::unique_ptr<CommandPipe> Child::takeCommandPipe() { return std::move(impl_->pipe); }

Result<int> Child::wait() {
  // Held across waitpid, so a second caller blocks and then gets the stored code. A child can be
  // reaped just once; another waitpid on it would fail.
  std::lock_guard lock(impl_->waitMu);
  if (impl_->waited) return impl_->code;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(impl_->pid, &status, 0);
    if (r == impl_->pid) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(sysError("waitpid", errno));
  }
  impl_->waited = true;
  // Exit status 3 gives 3; a child killed by SIGKILL (9) gives 128 + 9 = 137.
  impl_->code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  return impl_->code;
}

Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts) {
  auto impl = std::make_unique<Child::Impl>();
  FileActions fa;
  SpawnAttr sa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  Pipe errPipe, outPipe;
  if (opts.pipeStdout) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    outPipe = std::move(*p);
    posix_spawn_file_actions_adddup2(&fa.fa, outPipe.write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (opts.pipeStderr) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    errPipe = std::move(*p);
    posix_spawn_file_actions_adddup2(&fa.fa, errPipe.write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Both ends are close-on-exec here; the child's end becomes fds 3 and 4 of this child alone
  // (dup2 clears the flag on the copies).
  Fd childEnd;
  if (opts.commandPipe) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(sysError("socketpair", errno));
    impl->pipe = std::make_unique<CommandPipe>(std::make_unique<CommandPipe::Impl>(CommandPipe::Impl{Fd(sv[0])}));
    childEnd = Fd(sv[1]);
    posix_spawn_file_actions_adddup2(&fa.fa, childEnd.get(), 3);
    posix_spawn_file_actions_adddup2(&fa.fa, childEnd.get(), 4);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setflags(&sa.attr, flags);

  std::string exe = opts.exe.string();
  std::vector<std::string> argStore;
  argStore.push_back(exe);
  argStore.insert(argStore.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = exe.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, exe.c_str(), &fa.fa, &sa.attr, argv.data(), environ)
               : ::posix_spawn(&pid, exe.c_str(), &fa.fa, &sa.attr, argv.data(), environ);
  if (rc != 0) return fail(sysError("start " + exe, rc));
  impl->pid = pid;
  impl->err = std::move(errPipe.read);
  impl->out = std::move(outPipe.read);
  return std::make_unique<Child>(std::move(impl));
}

std::filesystem::path findOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  for (const auto& dir : text::split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    // An empty PATH entry traditionally means the current folder; it is passed over here.
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    struct stat st{};
    // Folders can carry the execute bit too, so a regular file is required.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

Result<std::vector<ProcessInfo>> listProcesses() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  if (ec) return fail("list processes: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    // Process folders have all-digit names; at most 9 digits (999999999) keeps atoi within int.
    if (name.empty() || text::digitsOnly(name) != name || name.size() > 9) continue;
    auto cmd = files::readFileLimited(it->path() / "cmdline", 1 << 20);
    if (!cmd || cmd->empty()) continue;  // gone meanwhile, or a kernel thread
    while (!cmd->empty() && cmd->back() == '\0') cmd->pop_back();
    // The program is the first word: Chrome rewrites its own arguments into one blank-joined text.
    std::string program = cmd->substr(0, cmd->find_first_of(std::string_view("\0 ", 2)));
    // "/usr/bin/chromium" has its last slash at 8, so the name starts at 9; without a slash, npos
    // + 1 is 0 and the whole word stays.
    program = program.substr(program.rfind('/') + 1);
    // Done after the program name is taken, because the NUL bytes mark where arguments end.
    for (auto& c : *cmd)
      if (c == '\0') c = ' ';
    out.push_back({std::atoi(name.c_str()), std::move(program), std::move(*cmd)});
  }
  return out;
}

void killProcessTree(int pid) {
  // kill gives 0 and negative numbers a wider meaning, such as the caller's own group.
  if (pid < 1 || pid == ::getpid()) return;
  pid_t group = ::getpgid(pid);
  // A negative pid signals the whole group. It is used only when pid leads a group other than
  // ours; otherwise, or when getpgid fails, the signal goes to the one process.
  if (group == pid && group != ::getpgrp()) ::kill(-pid, SIGKILL);
  else ::kill(pid, SIGKILL);
}

std::uintptr_t findProcessWindow(const std::vector<int>&) { return 0; }
void raiseWindow(std::uintptr_t, int, int, int, int) {}

}  // namespace pelora::platform
