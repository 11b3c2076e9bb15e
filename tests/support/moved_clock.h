#pragma once
// A clock that tests move. Both readings move together with advance; stepWall moves the wall
// clock alone, as an owner setting the PC's clock does.
#include <atomic>
#include <chrono>

#include "core/timefmt.h"

namespace pelora::testing {

class MovedClock : public Clock {
public:
  explicit MovedClock(Time start = Clock::system().now()) : t(start) {}
  Time now() const override { return t.load(); }
  Instant steady() const override { return s.load(); }
  void advance(Duration d) {
    t = t.load() + d;
    s = s.load() + d;
  }
  void stepWall(Duration d) { t = t.load() + d; }

  std::atomic<Time> t;
  std::atomic<Instant> s{Instant{} + std::chrono::hours(1000)};
};

}  // namespace pelora::testing
