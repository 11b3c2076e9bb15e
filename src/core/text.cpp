#include "core/text.h"

#include <cctype>

namespace pelora::text {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i.
// An invalid byte yields U+FFFD and advances by one.
char32_t decode(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence, such
  // as a stray continuation byte.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
  if (len == 1) { ++i; return b; }
  // Keeps the lead byte's payload bits: for length 3 the mask is 0xFF >> 4 = 0x0F.
  char32_t cp = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is read again: E2 41
    // gives U+FFFD, then 'A'.
    if ((c & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 80 would give 0, below the two-byte minimum 0x80), surrogates and
  // values past the Unicode range.
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return cp;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!isSpace(decode(s, j))) break;
    start = j;
  }
  // end moves only past non-space characters, so inner spaces stay: "a b " ends at 3. Text that is
  // all space leaves end == start and yields "".
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    char32_t c = decode(s, i);
    if (!isSpace(c)) end = i;
  }
  return std::string(s.substr(start, end - start));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) decode(s, i);
  return n;
}

std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    decode(s, i);
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // A genuine U+FFFD in the text takes three bytes, while a decoding error advances by one; the
    // step length tells them apart.
    std::size_t before = i;
    if (decode(s, i) == 0xFFFD && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string digitsOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    // The end of the text closes the last part, so empty fields are kept: "a,," gives "a", "", ""
    // and empty text gives one empty part.
    if (i == s.size() || s[i] == sep) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace pelora::text
