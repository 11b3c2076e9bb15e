#pragma once
// Work in progress that a restart must wait for: an account being saved and sent, a sign-up,
// a shop read. A WorkCount is shared by whoever does such work; a Work scope counts one piece
// from its making until it goes, on every way out.
#include <atomic>
#include <cstdint>

namespace pelora {

class WorkCount {
public:
  bool busy() const { return count_.load() > 0; }

private:
  friend class Work;
  std::atomic<std::int32_t> count_{0};
};

class Work {
public:
  explicit Work(WorkCount& c) : c_(c) { c_.count_.fetch_add(1); }
  ~Work() { c_.count_.fetch_sub(1); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

private:
  WorkCount& c_;
};

}  // namespace pelora
