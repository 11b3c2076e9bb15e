#pragma once
// A Context bounds network and browser work: a deadline and a cancel flag, shared by copies.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace pelora {

// Why a context ended, as its err() reports it.
inline const Error ErrCanceled = Error::sentinel("context canceled");
inline const Error ErrDeadlineExceeded = Error::sentinel("context deadline exceeded");

class Context {
public:
  using clock = std::chrono::steady_clock;

  // A context that never ends by itself.
  static Context background() { return Context(); }
  // A child that ends at the earlier of the parent's deadline and now + timeout, and when
  // the parent is cancelled.
  Context withTimeout(clock::duration timeout) const;
  Context withCancel() const;

  void cancel() const;
  bool done() const;
  bool cancelled() const;
  std::optional<clock::time_point> deadline() const;
  // Time left before the deadline (max() when none); zero once done.
  clock::duration remaining() const;
  // Sleeps for `d` or until the context ends; false when it ended.
  bool sleepFor(clock::duration d) const;
  // Success while the context runs; ErrCanceled or ErrDeadlineExceeded once it has ended.
  Status err() const;

private:
  struct State {
    std::optional<clock::time_point> deadline;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<State> parent;
    std::mutex mu;
    std::condition_variable cv;
  };
  Context();
  std::shared_ptr<State> state_;
};

}  // namespace pelora
