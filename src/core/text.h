#pragma once
// Small text helpers shared by every module.
#include <string>
#include <string_view>
#include <vector>

namespace pelora::text {

// Removes surrounding white space (ASCII and the Unicode spaces Go's TrimSpace knows).
std::string trim(std::string_view s);
std::string toLower(std::string_view s);  // ASCII letters only
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
// Number of Unicode code points (invalid bytes count one each).
std::size_t codePoints(std::string_view s);
bool validUtf8(std::string_view s);
// The code points' bytes, one piece each (an invalid byte is a piece of its own).
std::vector<std::string_view> characters(std::string_view s);
std::string digitsOnly(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
bool startsWith(std::string_view s, std::string_view prefix);
std::string hex(std::string_view bytes);

}  // namespace pelora::text
