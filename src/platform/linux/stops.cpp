#include "platform/stops.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace pelora::platform::stops {
namespace {

volatile std::sig_atomic_t requested = 0;
std::atomic<bool> passOn{false};
// The handler writes the signal here; a thread of its own passes it on. Only plain values are
// shared with the handler, so nothing here is torn down while a signal can still come.
int stopPipe[2] = {-1, -1};

void onStop(int sig) {
  int savedErrno = errno;
  requested = 1;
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
    if (passOn.load()) ::kill(::getpid(), sig);
  }
}

}  // namespace

void Catch() {
  if (stopPipe[0] < 0 && ::pipe(stopPipe) == 0) {
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    std::thread(passStopsOn).detach();
  }
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Requested() { return requested != 0; }

void PassOnWhileOpening(bool on) { passOn = on; }

}  // namespace pelora::platform::stops
