/*
 * Implements a tree of cancellable deadlines. Each child points to its parent's state, so a cancel
 * is found by walking upwards, while the deadline is copied down when the child is made and needs
 * no walk. Copies of one Context share a state, so cancelling one cancels them all.
 */
#include "core/context.h"

namespace pelora {

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::withTimeout(clock::duration timeout) const {
  Context child = withCancel();
  auto d = clock::now() + timeout;
  // A child can only shorten the inherited deadline: with 5 s left, a timeout of 10 s changes
  // nothing.
  if (!child.state_->deadline || d < *child.state_->deadline) child.state_->deadline = d;
  return child;
}

Context Context::withCancel() const {
  Context child;
  child.state_->parent = state_;
  child.state_->deadline = state_->deadline;
  return child;
}

void Context::cancel() const {
  state_->cancelled = true;
  // Taking the lock after setting the flag means a sleeper is either yet to check it or already
  // waiting, so the notify is not lost.
  std::lock_guard lock(state_->mu);
  state_->cv.notify_all();
}

bool Context::cancelled() const {
  for (auto* s = state_.get(); s; s = s->parent.get())
    if (s->cancelled) return true;
  return false;
}

bool Context::done() const {
  return cancelled() || (state_->deadline && clock::now() >= *state_->deadline);
}

std::optional<Context::clock::time_point> Context::deadline() const { return state_->deadline; }

Context::clock::duration Context::remaining() const {
  if (cancelled()) return clock::duration::zero();
  if (!state_->deadline) return clock::duration::max();
  auto left = *state_->deadline - clock::now();
  return left > clock::duration::zero() ? left : clock::duration::zero();
}

bool Context::sleepFor(clock::duration d) const {
  auto until = clock::now() + d;
  std::unique_lock lock(state_->mu);
  // Wake in short steps so that a parent's cancel is seen too.
  while (!done()) {
    auto now = clock::now();
    if (now >= until) return true;
    auto step = std::min<clock::duration>(until - now, std::chrono::milliseconds(50));
    // cancel() notifies only its own state's cv, so a parent's cancel shows up at the next step,
    // after about 50 ms.
    state_->cv.wait_for(lock, step);
  }
  return false;
}

Status Context::err() const {
  // Cancellation is reported first, even when the deadline has passed too.
  if (cancelled()) return fail(ErrCanceled);
  if (state_->deadline && clock::now() >= *state_->deadline) return fail(ErrDeadlineExceeded);
  return {};
}

}  // namespace pelora
