#include "platform/stops.h"

#include <csignal>

namespace pelora::platform::stops {
namespace {

volatile std::sig_atomic_t requested = 0;

void onStop(int) { requested = 1; }

}  // namespace

void Catch() {
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
}

bool Requested() { return requested != 0; }

// The window takes the console's stops over itself once it runs; nothing is passed on.
void PassOnWhileOpening(bool) {}

}  // namespace pelora::platform::stops
