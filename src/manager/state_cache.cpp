/*
 * Holds shop states in sixteen shards, each a map under its own lock, so that requests for shops
 * in different shards do not wait for one another. Storage::state asks with the version it has
 * just read from the database and hands a freshly read state to keep. States are shared and
 * constant, so one being copied outlives its removal from the map.
 */
#include "manager/state_cache.h"

#include <functional>

namespace pelora::manager {

// Rounds up: 100 gives 7 per shard, 112 in all, while 0 stays 0 and turns the cache off.
StateCache::StateCache(std::size_t capacity) : perShard_((capacity + shardCount - 1) / shardCount) {}

StateCache::Shard& StateCache::shardOf(const std::string& phone) const {
  return shards_[std::hash<std::string>{}(phone) % shards_.size()];
}

std::optional<ShopState> StateCache::find(const std::string& phone, std::int64_t version,
                                          std::size_t maxAlerts) const {
  std::shared_ptr<const ShopState> kept;
  {
    Shard& sh = shardOf(phone);
    std::lock_guard lock(sh.mu);
    auto it = sh.entries.find(phone);
    if (it == sh.entries.end() || it->second.version != version || it->second.maxAlerts != maxAlerts) return {};
    kept = it->second.state;
  }
  return *kept;  // copied outside the lock
}

void StateCache::keep(const std::string& phone, std::int64_t version, std::size_t maxAlerts, ShopState state) {
  if (!enabled()) return;
  auto kept = std::make_shared<const ShopState>(std::move(state));
  Shard& sh = shardOf(phone);
  std::lock_guard lock(sh.mu);
  auto it = sh.entries.find(phone);
  if (it != sh.entries.end()) {
    if (it->second.version > version) return;  // a later read got here first
    it->second = {version, maxAlerts, std::move(kept)};
    return;
  }
  if (sh.entries.size() >= perShard_) {
    // Buckets taken in turn: the room goes to shops spread over the whole map, not always
    // the newest one.
    std::size_t buckets = sh.entries.bucket_count();
    while (sh.entries.bucket_size(sh.nextOut % buckets) == 0) ++sh.nextOut;
    // A copy, since erasing by a reference into the entry would destroy the key in use.
    std::string out = sh.entries.begin(sh.nextOut++ % buckets)->first;
    sh.entries.erase(out);
  }
  sh.entries.emplace(phone, Entry{version, maxAlerts, std::move(kept)});
}

void StateCache::forget(const std::string& phone) {
  Shard& sh = shardOf(phone);
  std::lock_guard lock(sh.mu);
  sh.entries.erase(phone);
}

}  // namespace pelora::manager
