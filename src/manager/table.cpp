/*
 * Lays out text by terminal columns instead of bytes. Measuring and cutting share one decoder and
 * one width rule, so a cut falls between the letters that were counted. Printing measures the
 * headers and rows before writing the first line, and writes cells as given: cleaning and
 * shortening happen only in cell.
 */
#include "manager/table.h"

namespace pelora::manager {
namespace {

// Decodes the code point at s[i] and advances i (an invalid byte counts as one letter).
char32_t next(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the text falls back to one byte, which keeps the loop below
  // in range.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
  // Each following byte adds six bits: EA B0 80 starts as 0xA, becomes 0x2B0, then 0xAC00.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

std::size_t width(char32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

}  // namespace

std::size_t displayWidth(std::string_view s) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size();) w += width(next(s, i));
  return w;
}

std::string cell(std::string_view s, std::size_t maxWidth) {
  std::string clean;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = next(s, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {  // C0 and C1 controls: terminal escapes
      // A run of controls leaves one space, and none at the start.
      if (!clean.empty() && clean.back() != ' ') clean += ' ';
    } else {
      clean.append(s.substr(start, i - start));
    }
  }
  // Zero means no limit; returning here also keeps maxWidth - 1 from wrapping.
  if (maxWidth == 0 || displayWidth(clean) <= maxWidth) return clean;
  std::string out;
  std::size_t w = 0;
  for (std::size_t i = 0; i < clean.size();) {
    std::size_t start = i;
    char32_t c = next(clean, i);
    // One column is kept for the ellipsis: at maxWidth 5, three Hangul syllables are cut to two, 4
    // + 1 columns.
    if (w + width(c) > maxWidth - 1) break;
    out.append(clean.substr(start, i - start));
    w += width(c);
  }
  return out + "…";
}

void Table::print(std::ostream& out) const {
  std::vector<std::size_t> widths(headers_.size(), 0);
  for (std::size_t i = 0; i < headers_.size(); ++i) widths[i] = displayWidth(headers_[i]);
  for (const auto& r : rows_)
    for (std::size_t i = 0; i < r.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], displayWidth(r[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      std::string c = i < cells.size() ? cells[i] : "";
      text += c;
      // The width pass covered this cell, so the subtraction cannot wrap.
      if (i + 1 < widths.size()) text += std::string(widths[i] - displayWidth(c) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(headers_);
  for (const auto& r : rows_) line(r);
}

}  // namespace pelora::manager
