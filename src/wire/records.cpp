#include "wire/records.h"

#include "core/platforms.h"
#include "core/text.h"

namespace pelora::wire {

const std::string& ReplyPrefs::Goodbye(std::string_view platform) const {
  static const std::string none;
  if (platform == platforms::baemin) return GoodbyeBaemin;
  if (platform == platforms::coupangeats) return GoodbyeCoupangeats;
  if (platform == platforms::yogiyo) return GoodbyeYogiyo;
  return none;
}

const std::string& ReplyPrefs::Goodbye(std::string_view platform, std::string_view platformShopId) const {
  if (!platformShopId.empty()) {
    auto it = ShopGoodbyes.find(std::string(platform) + "/" + std::string(platformShopId));
    if (it != ShopGoodbyes.end() && !it->second.empty()) return it->second;
  }
  return Goodbye(platform);
}

Status fromJson(const json::Value& v, ReplyPrefs& out, std::string_view key) {
  if (!v.is_object() && !v.is_null()) return fail(json::typeError(key, v, "object"));
  ReplyPrefs next;
  if (auto r = json::fromJson<ReplyPrefs>(v, next, key); !r) return r;
  // The older form kept one greeting for all platforms; the per-platform keys are looked up
  // in their exact spelling, the way the older writer wrote them.
  if (v.is_object() && !v.contains("goodbyeBaemin") && !v.contains("goodbyeCoupangeats") &&
      !v.contains("goodbyeYogiyo")) {
    if (auto it = v.find("goodbyeText"); it != v.end()) {
      std::string all;
      if (auto r = json::fromJson(*it, all, "goodbyeText"); !r) return r;
      all = text::trim(all);
      next.GoodbyeBaemin = next.GoodbyeCoupangeats = next.GoodbyeYogiyo = all;
    }
  }
  out = std::move(next);
  return {};
}

Status UnmarshalJSON(std::string_view data, ReplyPrefs& out) {
  auto v = json::parse(data);
  if (!v) return fail(v.error());
  return fromJson(*v, out);
}

}  // namespace pelora::wire
