// The owner's choice of shops under a platform login: "shop-choice.json", by phone, then by
// platform key, the shop numbers left out of the reading.
#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "store/store.h"

namespace pelora::store {

Result<std::string> validShopID(std::string_view shopId) {
  std::string id = text::trim(shopId);
  if (id.empty() || text::codePoints(id) > maxShopIDLength) return fail(ErrBadShop);
  return id;
}

json::Value Store::readShopChoice() {
  auto body = files::readFile(dir_ / shopChoiceFile);
  if (!body) return json::Value::object();
  auto v = json::parse(*body);
  if (!v || !v->is_object()) return json::Value::object();
  return std::move(*v);
}

ShopChoice Store::shopChoiceOf(const json::Value& all, std::string_view phone) {
  ShopChoice out;
  const json::Value* mine = json::find(all, phone);
  if (!mine || !mine->is_object()) return out;
  for (const auto& [platform, shops] : mine->items()) {
    auto key = normalizePlatform(platform);
    if (!key || !shops.is_array()) continue;
    auto& list = out[*key];
    for (const auto& s : shops) {
      auto id = s.is_string() ? validShopID(s.get<std::string>()) : Result<std::string>(fail(ErrBadShop));
      if (id && std::find(list.begin(), list.end(), *id) == list.end()) list.push_back(*id);
    }
    if (list.empty()) out.erase(*key);
  }
  return out;
}

ShopChoice Store::LeftOutShops(std::string_view phone) {
  std::lock_guard lock(mu_);
  return shopChoiceOf(readShopChoice(), phone);
}

Result<bool> Store::ChooseShop(std::string_view phone, std::string_view platform, std::string_view shopId,
                               bool leftOut) {
  auto key = normalizePlatform(platform);
  if (!key) return fail(ErrBadPlatform);
  auto id = validShopID(shopId);
  if (!id) return fail(id.error());
  const std::string who = text::trim(phone);
  if (who.empty()) return fail(ErrNeedLogin);

  std::lock_guard lock(mu_);
  json::Value all = readShopChoice();
  ShopChoice mine = shopChoiceOf(all, who);
  auto& list = mine[*key];
  auto at = std::find(list.begin(), list.end(), *id);
  if (leftOut == (at != list.end())) return false;
  if (leftOut) {
    if (list.size() >= maxShopsLeftOut) return fail(ErrTooLong);
    list.push_back(*id);
  } else {
    list.erase(at);
  }
  if (list.empty()) mine.erase(*key);
  if (mine.empty()) all.erase(who);
  else all[who] = json::toJson(mine);
  if (auto w = writeAtomic(shopChoiceFile, json::indented(all)); !w) return fail(w.error());
  return true;
}

}  // namespace pelora::store
