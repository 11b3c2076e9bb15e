#include "manager/attempts.h"

#include <algorithm>

namespace pelora::manager {

AttemptLimit::AttemptLimit(std::size_t limit, std::int64_t windowMs, std::size_t capacity)
    : limit_(limit), window_(windowMs), capacity_(std::max<std::size_t>(1, capacity)) {}

// Drops the windows that are over, and the oldest ones while the table is full.
void AttemptLimit::forget(std::int64_t now) {
  while (!order_.empty() && (now - order_.front().second >= window_ || entries_.size() >= capacity_)) {
    auto it = entries_.find(order_.front().first);
    if (it != entries_.end() && it->second.since == order_.front().second) entries_.erase(it);
    order_.pop_front();
  }
}

bool AttemptLimit::take(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && now - it->second.since >= window_) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    forget(now);
    if (limit_ == 0) return false;
    entries_.emplace(key, Entry{now, 1});
    order_.emplace_back(key, now);
    return true;
  }
  if (it->second.count >= limit_) return false;
  ++it->second.count;
  return true;
}

}  // namespace pelora::manager
