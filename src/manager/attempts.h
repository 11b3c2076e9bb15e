#pragma once
// Attempts counted per key (a source address) in memory: at most `limit` in a window that
// starts with a key's first attempt, for at most `capacity` keys at once; when that many are
// counted, the key whose window started first is forgotten to make room. Each server process
// counts its own.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace pelora::manager {

class AttemptLimit {
public:
  AttemptLimit(std::size_t limit, std::int64_t windowMs, std::size_t capacity);

  // Counts an attempt of `key` at `now` (milliseconds); false, and nothing counted, when the
  // key has used its attempts in its window.
  bool take(const std::string& key, std::int64_t now);

private:
  struct Entry {
    std::int64_t since;
    std::size_t count;
  };
  void forget(std::int64_t now);

  const std::size_t limit_;
  const std::int64_t window_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::pair<std::string, std::int64_t>> order_;  // keys by the start of their window
};

}  // namespace pelora::manager
