#include "posting/post_log.h"

#include "core/crypto.h"
#include "core/files.h"
#include "core/text.h"

namespace pelora::posting {

namespace {
// Entries kept: the oldest finished ones go beyond this.
constexpr std::size_t keptEntries = 2000;
}  // namespace

std::string textHash(std::string_view text) { return text::hex(crypto::sha256(text)); }

std::vector<PostEntry> PostLog::readLocked() const {
  auto body = files::readFile(file_);
  if (!body) return {};
  auto v = json::parse(*body);
  std::vector<PostEntry> list;
  if (!v || !v->is_array() || !json::fromJson(*v, list)) return {};
  return list;
}

std::vector<PostEntry> PostLog::all() const {
  std::lock_guard lock(mu_);
  return readLocked();
}

namespace {
// Whether `x` is the entry of the review `e` names: the same shop, or none for a review whose
// shop is known now.
bool sameReview(const PostEntry& x, std::string_view platform, std::string_view shopId, std::string_view reviewId) {
  return x.Platform == platform && x.PlatformReviewID == reviewId &&
         (x.PlatformShopID == shopId || x.PlatformShopID.empty());
}
}  // namespace

std::optional<PostEntry> PostLog::find(std::string_view platform, std::string_view shopId,
                                       std::string_view reviewId) const {
  std::lock_guard lock(mu_);
  std::optional<PostEntry> found;
  for (auto& e : readLocked()) {
    if (!sameReview(e, platform, shopId, reviewId)) continue;
    if (e.PlatformShopID == shopId) return e;
    found = e;
  }
  return found;
}

Status PostLog::put(const PostEntry& e) {
  std::lock_guard lock(mu_);
  auto list = readLocked();
  std::erase_if(list, [&](const PostEntry& x) { return sameReview(x, e.Platform, e.PlatformShopID, e.PlatformReviewID); });
  list.push_back(e);
  while (list.size() > keptEntries) {
    auto old = std::find_if(list.begin(), list.end(), [](const PostEntry& x) { return x.finished() && x.Told; });
    if (old == list.end()) break;
    list.erase(old);
  }
  if (auto dir = file_.parent_path(); !dir.empty())
    if (auto r = files::makeDirs(dir); !r) return r;
  return files::writeAtomic(file_, json::indented(json::toJson(list)));
}

}  // namespace pelora::posting
