/*
 * Maps user-facing names of the delivery platforms to their fixed keys, and keys to labels and
 * sort positions, by comparing against small built-in tables.
 */
#include "core/platforms.h"

#include <utility>

#include "core/text.h"

namespace pelora::platforms {

// Exact match only; an alias or a different case must go through canonical first.
bool isKey(std::string_view key) { return key == baemin || key == coupangeats || key == yogiyo; }

std::string canonical(std::string_view name) {
  // Aliases are compared after lower-casing, so Latin entries added here must be lower-case or
  // they will not match.
  static constexpr std::pair<std::string_view, std::string_view> aliases[] = {
      {"bm", baemin},        {"baedal", baemin},       {"baemin", baemin},       {"배민", baemin},
      {"eats", coupangeats}, {"ceats", coupangeats},   {"coupang", coupangeats}, {"coupangeats", coupangeats},
      {"쿠팡", coupangeats}, {"쿠팡이츠", coupangeats}, {"yg", yogiyo},           {"yogiyo", yogiyo},
      {"요기요", yogiyo}};
  std::string n = text::toLower(text::trim(name));
  for (auto [alias, key] : aliases)
    if (n == alias) return std::string(key);
  return "";
}

std::string label(std::string_view key) {
  if (key == baemin) return "배민";
  if (key == coupangeats) return "쿠팡이츠";
  if (key == yogiyo) return "요기요";
  return std::string(key);
}

int rank(std::string_view key) {
  // The bound and the result for unknown keys both equal the size of order; change them together.
  // Unknown keys then sort last.
  for (int i = 0; i < 3; ++i)
    if (order[i] == key) return i;
  return 3;
}

}  // namespace pelora::platforms
