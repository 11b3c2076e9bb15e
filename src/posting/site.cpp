#include "posting/site.h"

#include "core/platforms.h"

namespace pelora::posting {

std::size_t replyLimit(std::string_view platform) {
  if (platform == platforms::coupangeats) return 300;
  // Yogiyo's box takes 1000; Baemin names no limit, and its replies are kept as short.
  return 1000;
}

namespace {
std::string folded(std::string_view s) {
  std::string out;
  bool space = false;
  for (unsigned char c : s) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}
}  // namespace

bool sameReply(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

}  // namespace pelora::posting
