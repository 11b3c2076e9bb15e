#pragma once
// Shop states kept between requests. Each is kept under the version its shop had in the
// database when it was read, and is served again only while the database still holds that
// version: a status ask or view pull then costs a one-row look-up instead of the whole read.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "manager/storage.h"

namespace pelora::manager {

class StateCache {
public:
  explicit StateCache(std::size_t capacity);  // 0 keeps nothing

  bool enabled() const { return perShard_ > 0; }
  // The state kept for the shop at exactly this version and alert count.
  std::optional<ShopState> find(const std::string& phone, std::int64_t version, std::size_t maxAlerts) const;
  // Keeps a state read at `version`, unless a newer one is kept already. When full, some other
  // shop's state makes room.
  void keep(const std::string& phone, std::int64_t version, std::size_t maxAlerts, ShopState state);
  void forget(const std::string& phone);

private:
  struct Entry {
    std::int64_t version;
    std::size_t maxAlerts;
    std::shared_ptr<const ShopState> state;
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
    std::size_t nextOut = 0;  // the bucket that makes room next
  };
  Shard& shardOf(const std::string& phone) const;

  std::size_t perShard_;
  static constexpr std::size_t shardCount = 16;
  mutable std::array<Shard, shardCount> shards_;
};

}  // namespace pelora::manager
