#pragma once
// Helpers shared by the fuzz targets: the input as text, cut into parts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelora::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte, so that one input can carry several answers.
inline std::vector<std::string_view> parts(std::string_view in) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = in.find('\0');
    out.push_back(in.substr(0, at));
    if (at == std::string_view::npos) return out;
    in.remove_prefix(at + 1);
  }
}

}  // namespace pelora::fuzz
