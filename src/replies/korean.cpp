#include "replies/korean.h"

#include <algorithm>

namespace pelora::replies::korean {
namespace {

bool isHangulSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isLatin(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isUpper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char32_t c) { return isHangulSyllable(c) || isLatin(c) || (c >= 0x3131 && c <= 0x318E); }

bool isSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Control characters and the invisible ones that change how text around them shows.
bool isHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c == 0xFFFD ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

Final ofDigit(char32_t d) {
  // 영/십/백/천/만 … 일 이 삼 사 오 육 칠 팔 구: a final 0 is always read with a consonant.
  static constexpr Final f[10] = {Final::consonant, Final::rieul, Final::vowel,     Final::consonant, Final::vowel,
                                  Final::vowel,     Final::consonant, Final::rieul, Final::rieul,     Final::vowel};
  return f[d - '0'];
}

Final ofSpelledLetter(char32_t c) {
  // 에이 비 씨 디 이 에프 지 에이치 아이 제이 케이 엘 엠 엔 오 피 큐 알 에스 티 유 브이 더블유 엑스 와이 지
  switch (c) {
    case 'L': case 'R': return Final::rieul;
    case 'M': case 'N': return Final::consonant;
    default: return Final::vowel;
  }
}

}  // namespace

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Final finalSound(std::string_view word) {
  auto cps = decode(word);
  std::size_t end = cps.size();
  while (end > 0 && !isLetter(cps[end - 1]) && !isDigit(cps[end - 1])) --end;
  if (end == 0) return Final::unknown;
  char32_t c = cps[end - 1];
  if (isHangulSyllable(c)) {
    auto jong = (c - 0xAC00) % 28;
    return jong == 0 ? Final::vowel : jong == 8 ? Final::rieul : Final::consonant;
  }
  if (isDigit(c)) return ofDigit(c);
  if (isUpper(c)) {
    // An abbreviation is read letter by letter: at most five capitals, after a non-letter.
    std::size_t start = end;
    while (start > 0 && isLatin(cps[start - 1])) --start;
    bool caps = std::all_of(cps.begin() + static_cast<std::ptrdiff_t>(start), cps.begin() + static_cast<std::ptrdiff_t>(end),
                            [](char32_t x) { return isUpper(x); });
    if (caps && end - start <= 5) return ofSpelledLetter(c);
  }
  return Final::unknown;
}

std::string particle(std::string_view word, std::string_view afterConsonant) {
  struct Pair {
    std::string_view consonant, vowel;
  };
  static constexpr Pair pairs[] = {{"을", "를"}, {"이", "가"}, {"은", "는"}, {"과", "와"}, {"으로", "로"}};
  auto f = finalSound(word);
  if (f == Final::unknown) return "";
  for (const auto& p : pairs)
    if (p.consonant == afterConsonant) {
      if (afterConsonant == "으로" && f == Final::rieul) return std::string(p.vowel);
      return std::string(f == Final::vowel ? p.vowel : p.consonant);
    }
  return "";
}

std::string clean(std::string_view s) {
  std::u32string out;
  bool space = false;
  for (char32_t c : decode(s)) {
    if (isSpace(c)) {
      space = true;
    } else if (!isHidden(c)) {
      if (space && !out.empty()) out.push_back(' ');
      space = false;
      out.push_back(c);
    }
  }
  return encode(out);
}

namespace {

// Words that count what was ordered when they follow a number: "1마리", "2인분", "3개".
constexpr std::u32string_view countUnits[] = {U"인분", U"마리", U"그릇", U"조각", U"봉지", U"접시", U"박스", U"세트",
                                              U"개",   U"판",   U"병",   U"캔",   U"잔",   U"봉",   U"팩",   U"통",
                                              U"줄",   U"장",   U"EA",   U"ea",   U"pcs"};

bool isCountUnit(std::u32string_view tail) {
  if (tail.empty()) return true;
  for (auto u : countUnits)
    if (tail == u) return true;
  return false;
}

}  // namespace

std::vector<std::string> menuItems(std::string_view orderedMenu) {
  std::vector<std::string> items;
  std::string_view rest = orderedMenu;
  while (true) {
    auto comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    // Options in brackets go; so do quantity words: "x2", "×2", "*2", "2개", a bare number at the end.
    std::u32string kept;
    int depth = 0;
    for (char32_t c : decode(clean(part))) {
      if (c == '(' || c == '[' || c == '{') ++depth;
      else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
      else if (depth == 0) kept.push_back(c);
    }
    std::vector<std::u32string> words;
    std::u32string w;
    for (char32_t c : kept + U" ") {
      if (isSpace(c)) {
        if (!w.empty()) words.push_back(std::move(w));
        w.clear();
      } else {
        w.push_back(c);
      }
    }
    auto isQuantity = [](const std::u32string& t) {
      std::size_t i = 0;
      if (!t.empty() && (t[0] == 'x' || t[0] == 'X' || t[0] == U'×' || t[0] == '*')) i = 1;
      std::size_t digits = i;
      while (digits < t.size() && isDigit(t[digits])) ++digits;
      if (digits == i) return i == 1 && t.size() == 1;  // a lone "x" before a separate number
      return isCountUnit(std::u32string_view(t.data() + digits, t.size() - digits));
    };
    for (bool again = true; again;) {
      again = false;
      while (!words.empty() && isQuantity(words.back())) words.pop_back();
      // A size after the name ("족발 중", "피자 L 사이즈") is no part of it.
      while (words.size() > 1 && (words.back() == U"대" || words.back() == U"중" || words.back() == U"소" ||
                                  words.back() == U"사이즈" || words.back() == U"특대"))
        words.pop_back();
      // A count run into the name: "감자튀김*2", "콜라x2", "김치찌개/1" (but "치킨 1/2" is a half),
      // "양념치킨1마리".
      if (!words.empty()) {
        auto& last = words.back();
        std::size_t d = last.size();
        for (auto unit : countUnits)
          if (std::u32string_view(last).ends_with(unit) && last.size() > unit.size()) {
            std::size_t at = last.size() - unit.size(), from = at;
            while (from > 0 && isDigit(last[from - 1])) --from;
            if (from < at && from > 0 && isHangulSyllable(last[from - 1])) {
              last.resize(from);
              d = last.size();
            }
            break;
          }
        while (d > 0 && isDigit(last[d - 1])) --d;
        if (d < last.size() && d >= 2) {
          char32_t mark = last[d - 1], before = last[d - 2];
          if (((mark == 'x' || mark == U'×' || mark == '*') && !isLatin(before)) || (mark == '/' && !isDigit(before)))
            last.resize(d - 1);
        }
        if (last.empty()) words.pop_back();
        again = !words.empty() && isQuantity(words.back());
      }
    }
    std::u32string item;
    for (const auto& x : words) {
      if (!item.empty()) item.push_back(' ');
      item += x;
    }
    if (std::any_of(item.begin(), item.end(), isLetter)) items.push_back(encode(item));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace pelora::replies::korean
