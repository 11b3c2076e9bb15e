#pragma once
// The three delivery platforms: their keys, aliases and the labels shown to the owner.
#include <array>
#include <string>
#include <string_view>

namespace pelora::platforms {

inline constexpr std::string_view baemin = "baemin";
inline constexpr std::string_view coupangeats = "coupangeats";
inline constexpr std::string_view yogiyo = "yogiyo";

// Always handled in this order.
inline constexpr std::array<std::string_view, 3> order = {baemin, coupangeats, yogiyo};

bool isKey(std::string_view key);
// The key for an alias ("bm", "쿠팡", " Yogiyo " …), trimmed and lower-cased; "" if unknown.
std::string canonical(std::string_view name);
// "배민", "쿠팡이츠", "요기요"; the key itself for anything else.
std::string label(std::string_view key);
// Position in `order`, or 3 for an unknown key.
int rank(std::string_view key);

}  // namespace pelora::platforms
