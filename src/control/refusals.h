#pragma once
// Repeated refusals from the management server: a destructive step (forgetting the sign-up,
// dropping the relay token) is taken only on the second or later refusal that comes at least
// refuseSpan after the first counted one, so that one stray reply never costs the owner a
// login.
#include <chrono>
#include <mutex>
#include <optional>

#include "core/timefmt.h"

namespace pelora::control {

class Refusals {
public:
  static constexpr int need = 2;
  static constexpr Duration span = std::chrono::seconds(30);

  // Counts one refusal seen at `at`; true when the step is now due.
  bool confirm(Instant at) {
    std::lock_guard lock(mu_);
    if (count_ == 0) first_ = at;
    ++count_;
    return count_ >= need && at - first_ >= span;
  }
  void reset() {
    std::lock_guard lock(mu_);
    count_ = 0;
  }

private:
  std::mutex mu_;
  int count_ = 0;
  Instant first_{};
};

}  // namespace pelora::control
