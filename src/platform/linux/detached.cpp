// Detached start on Linux: a double fork. The middle process starts a new session and forks
// the program, then ends at once and is reaped here, so the program is reparented to init,
// never becomes our zombie and does not end with us. Everything the children need is prepared
// before the fork; after it they only make async-signal-safe calls. An exec failure comes back
// through a close-on-exec pipe.
#include "platform/detached.h"
#include "core/fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace pelora::platform {
namespace {

Error sysError(std::string_view what, int err) {
  return Error("start " + std::string(what) + ": " + std::strerror(err));
}

// Marks every descriptor from 3 up close-on-exec, so the program inherits none of ours.
void closeOthersOnExec(int maxFd) {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd < maxFd; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Moves a descriptor above the standard three. When the starter runs with a standard stream
// closed, a fresh descriptor can take its number; dup2 onto the same number would then keep
// close-on-exec and leave the program without that stream, and the error pipe would be
// overwritten by the null device.
Status aboveStandard(Fd& fd, std::string_view what) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(sysError(what, errno));
  fd.reset(moved);
  return {};
}

void reportAndExit(int pipeFd, int err) {
  ssize_t ignored = ::write(pipeFd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Status StartDetached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return fail("start: no program");
  std::string path = exe.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  std::vector<std::string> argCopies(args);
  for (auto& a : argCopies) argv.push_back(a.data());
  argv.push_back(nullptr);

  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull.get() < 0) return fail(sysError("/dev/null", errno));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  if (auto r = aboveStandard(devNull, "/dev/null"); !r) return r;
  if (auto r = aboveStandard(writeEnd, "pipe"); !r) return r;
  rlimit lim{};
  int maxFd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536
                  ? static_cast<int>(lim.rlim_cur)
                  : 65536;
  int nullFd = devNull.get();
  int errFd = writeEnd.get();

  pid_t middle = ::fork();
  if (middle < 0) return fail(sysError("fork", errno));
  if (middle == 0) {
    // Middle process: new session, then the program, then leave.
    if (::setsid() < 0) reportAndExit(errFd, errno);
    pid_t child = ::fork();
    if (child < 0) reportAndExit(errFd, errno);
    if (child > 0) ::_exit(0);
    // The program: default signal handling, an empty mask, the null device as its streams.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int target = 0; target < 3; ++target)
      if (::dup2(nullFd, target) < 0) reportAndExit(errFd, errno);
    closeOthersOnExec(maxFd);
    ::execve(argv[0], argv.data(), environ);
    reportAndExit(errFd, errno);
  }

  writeEnd.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno == EINTR) continue;
    if (errno != ECHILD) return fail(sysError("wait", errno));
    status = 0;  // children reaped by the system (SIGCHLD ignored): the pipe still tells
    break;
  }
  // The pipe closes when the program has been executed (or its start has failed).
  int childErr = 0;
  std::size_t got = 0;
  while (got < sizeof childErr) {
    ssize_t n = ::read(readEnd.get(), reinterpret_cast<char*>(&childErr) + got, sizeof childErr - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof childErr) return fail(sysError(path, childErr));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("start " + path + ": could not detach");
  return {};
}

}  // namespace pelora::platform
