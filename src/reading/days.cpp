/*
 * Turns reviews into alerts and differently written dates into one day form. Every date path ends
 * in the same ten-character shape, and text that does not fit gives an empty string instead of an
 * error.
 */
#include "reading/days.h"

#include <re2/re2.h>

#include "core/text.h"
#include "reading/review.h"

namespace pelora::reading::review {
namespace {

// Bytes of UTF-8 text can be negative as char; they fail this comparison and count as no digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RE2's \d and \s are ASCII only (\s: tab, newline, form feed, carriage return, space).
const RE2& koreanDayPattern() {
  static const RE2 re(R"((20\d{2})\s*년\s*(\d{1,2})\s*월\s*(\d{1,2})\s*일)");
  return re;
}

std::string twoDigits(const std::string& s) { return s.size() == 1 ? "0" + s : s; }

}  // namespace

bool IsLowScore(int rating) { return rating >= 1 && rating <= 3; }

std::vector<Alert> SelectAlerts(const std::vector<Review>& reviews) {
  std::vector<Alert> out;
  for (const auto& r : reviews) {
    std::string_view kind;
    // The low test comes first, so a partner-only review rated 2 is "low"; a rating of 0 reaches
    // continue.
    if (IsLowScore(r.Rating)) kind = kindLow;
    else if (r.PartnerOnly && (r.Rating == 4 || r.Rating == 5)) kind = kindPartner;
    else continue;
    out.push_back({r.PlatformReviewID, r.Rating, r.Author, r.Content, r.PartnerOnly, std::string(kind), r.CreatedAt});
  }
  return out;
}

std::string DayPrefix(std::string_view raw) {
  std::string s = text::trim(raw);
  // The length test must come first, as it keeps the indexes below in range. Month and day values
  // are not checked: "2024-13-99" passes.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return "";
  for (int i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && !isDigit(s[i])) return "";
  return s.substr(0, 10);
}

std::string reviewDay(std::string_view raw) {
  std::string s = text::trim(raw);
  if (auto d = DayPrefix(s); !d.empty()) return d;
  std::string year, month, day;
  // "2024년 5월 3일" yields "2024", "5" and "3", padded to "2024-05-03".
  if (RE2::PartialMatch(s, koreanDayPattern(), &year, &month, &day))
    return DayPrefix(year + "-" + twoDigits(month) + "-" + twoDigits(day));
  // "2024.05.03" becomes "2024-05-03", but "2024.5.3" has only eight characters and gives "".
  for (auto& c : s)
    if (c == '.' || c == '/') c = '-';
  return DayPrefix(s);
}

std::string dayFromDigits(std::string_view id) {
  if (id.size() < 8) return "";
  for (int i = 0; i < 8; ++i)
    if (!isDigit(id[i])) return "";
  return std::string(id.substr(0, 4)) + "-" + std::string(id.substr(4, 2)) + "-" + std::string(id.substr(6, 2));
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    std::string t = text::trim(n);
    if (t.empty()) continue;
    // Testing out rather than the position keeps dropped names from leaving a separator: " a ",
    // "", "b" gives "a, b".
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace pelora::reading::review
