#pragma once
// Time values and their texts: UTC RFC 3339 with "Z" and up to nine fraction digits (trailing
// zeros dropped), local times with their zone offset. Time{} (the epoch) stands for "no time"
// and is written as "0001-01-01T00:00:00Z", the way the first writers of our files wrote it.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;
// A reading of the monotonic clock: only the difference of two readings means anything. Time
// spans (freshness, waits, refusal spans) are measured on it, so that a wall clock set back or
// forward does not stretch or cut them.
using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

namespace timefmt {

inline bool isZero(Time t) { return t == Time{}; }
std::string utc(Time t);                           // 2026-12-14T04:58:57.123Z
std::string local(Time t);                         // 2026-12-14T13:58:57.123+09:00
std::string day(Time t);                           // YYYY-MM-DD in local time
Result<Time> parse(std::string_view text);         // RFC 3339 with Z or an offset

}  // namespace timefmt

// The one clock the agent reads; tests replace it to move time without sleeping. `now` is the
// wall clock, for times that are stored or shown; `steady` the monotonic one, for spans.
class Clock {
public:
  virtual ~Clock() = default;
  virtual Time now() const;
  virtual Instant steady() const;
  static const Clock& system();
};

}  // namespace pelora
