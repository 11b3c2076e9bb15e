#include "control/shops.h"

#include <algorithm>

#include "core/files.h"
#include "core/json.h"

namespace pelora::control {

std::optional<std::vector<relay::ReadShop>> readShopsFile(const std::filesystem::path& reviewsDir,
                                                          std::string_view platform) {
  auto body = files::readFile(reviewsDir / (std::string(platform) + std::string(shopsFileTail)));
  if (!body) return std::nullopt;
  auto v = json::parse(*body);
  std::vector<relay::ReadShop> list;
  if (!v || !v->is_array() || !json::fromJson(*v, list)) return std::nullopt;
  return list;
}

std::vector<BoardShop> boardShops(const std::optional<std::vector<relay::ReadShop>>& found,
                                  const std::vector<reading::review::Review>& saved,
                                  const std::vector<std::string>& leftOut) {
  std::vector<BoardShop> out;
  auto known = [&](std::string_view id) {
    return std::any_of(out.begin(), out.end(), [&](const BoardShop& s) { return s.id == id; });
  };
  auto isLeftOut = [&](std::string_view id) {
    return !id.empty() && std::find(leftOut.begin(), leftOut.end(), id) != leftOut.end();
  };
  if (found)
    for (const auto& s : *found) {
      if (known(s.PlatformShopID)) continue;
      out.push_back({s.PlatformShopID, s.PlatformShopName, s, isLeftOut(s.PlatformShopID)});
    }
  for (const auto& r : saved) {
    if (r.PlatformShopID.empty() || known(r.PlatformShopID)) continue;
    out.push_back({r.PlatformShopID, r.PlatformShopName, std::nullopt, isLeftOut(r.PlatformShopID)});
  }
  if (out.empty()) out.push_back({"", "", std::nullopt, false});
  return out;
}

const BoardShop& shopOf(const std::vector<BoardShop>& shops, const reading::review::Review& r) {
  for (const auto& s : shops)
    if (s.id == r.PlatformShopID) return s;
  return shops.front();
}

std::vector<reading::review::Review> onBoard(const std::vector<BoardShop>& shops,
                                             const std::vector<reading::review::Review>& saved) {
  std::vector<reading::review::Review> out;
  for (const auto& r : saved) {
    const BoardShop& shop = shopOf(shops, r);
    if (shop.leftOut) continue;
    out.push_back(r);
    out.back().PlatformShopID = shop.id;
    if (out.back().PlatformShopName.empty()) out.back().PlatformShopName = shop.name;
  }
  return out;
}

}  // namespace pelora::control
