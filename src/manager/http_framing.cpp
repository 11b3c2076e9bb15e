#include "manager/http_framing.h"

#include <charconv>
#include <optional>

#include "core/text.h"

namespace pelora::manager {
namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::size_t maxChunkLine = 1024;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` with its %XX escapes decoded (and "+" as a space when `plus`); nothing for a broken escape.
std::optional<std::string> decoded(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int hi = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1, lo = hi >= 0 ? hexDigit(s[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += plus && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Where the chunked body starting at `at` ends (its last chunk and trailer included).
Frame chunkedEnd(std::string_view in, std::size_t at, std::size_t cap, Frame f) {
  std::size_t total = 0;
  for (;;) {
    auto eol = in.find(crlf, at);
    if (eol == std::string_view::npos) {
      if (in.size() - at > maxChunkLine) f.kind = Frame::bad;
      return f;
    }
    std::string_view line = in.substr(at, eol - at);
    line = trimmed(line.substr(0, line.find(';')));  // chunk extensions are ignored
    std::size_t size = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (line.empty() || ec != std::errc() || p != line.data() + line.size()) {
      f.kind = Frame::bad;
      return f;
    }
    if (size > cap - total) {
      f.kind = Frame::tooLarge;
      return f;
    }
    total += size;
    at = eol + 2;
    if (size == 0) {
      // Trailer lines, if any, up to an empty line.
      if (in.substr(at).starts_with(crlf)) {
        f.kind = Frame::whole;
        f.size = at + 2;
      } else if (auto end = in.find("\r\n\r\n", at); end != std::string_view::npos) {
        f.kind = Frame::whole;
        f.size = end + 4;
      } else if (in.size() - at > maxHead) {
        f.kind = Frame::bad;
      }
      return f;
    }
    if (in.size() < at + size + 2) return f;
    if (in.substr(at + size, 2) != crlf) {
      f.kind = Frame::bad;
      return f;
    }
    at += size + 2;
  }
}

}  // namespace

std::optional<Target> readTarget(std::string_view target) {
  Target t;
  auto q = target.find('?');
  auto path = decoded(target.substr(0, q), false);
  if (!path) return std::nullopt;
  t.path = std::move(*path);
  if (q == std::string_view::npos) return t;
  for (std::string_view pair : text::split(target.substr(q + 1), '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = decoded(pair.substr(0, eq), true);
    auto value = decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value || !t.query.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
  }
  return t;
}

std::string mediaType(std::string_view contentType) {
  return text::toLower(text::trim(contentType.substr(0, contentType.find(';'))));
}

bool checksPassword(std::string_view action) {
  // The shops' logins and sign-ups, and the console's sign-in and password changes.
  return action == "pos-login" || action == "pos-signup" || action == "sign-in" || action == "password" ||
         action == "manager-password";
}

Frame frameRequest(std::string_view in, const std::function<std::size_t(std::string_view)>& cap, std::size_t small) {
  Frame f;
  auto headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    if (in.size() > maxHead) f.kind = Frame::bad;
    return f;
  }
  if (headEnd + 4 > maxHead) {
    f.kind = Frame::bad;
    return f;
  }
  std::string_view head = in.substr(0, headEnd + 2);
  auto lineEnd = head.find(crlf);
  std::string_view requestLine = head.substr(0, lineEnd);
  auto sp1 = requestLine.find(' ');
  auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    f.kind = Frame::bad;
    return f;
  }
  f.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  auto target = readTarget(f.target);
  if (!target) {
    f.kind = Frame::bad;
    return f;
  }
  f.path = std::move(target->path);
  if (auto a = target->query.find("action"); a != target->query.end()) f.action = std::move(a->second);
  f.headComplete = true;

  std::optional<std::size_t> length;
  bool chunked = false;
  for (std::size_t at = lineEnd + 2; at < head.size();) {
    auto eol = head.find(crlf, at);
    std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      f.kind = Frame::bad;
      return f;
    }
    std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (text::equalFold(name, "Content-Length")) {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // A length that is not plain digits, or two lengths that differ, leave the end unknown.
      if (value.empty() || ec != std::errc() || p != value.data() + value.size() || (length && *length != n)) {
        f.kind = Frame::bad;
        return f;
      }
      length = n;
    } else if (text::equalFold(name, "Transfer-Encoding")) {
      if (!text::equalFold(value, "chunked")) {
        f.kind = Frame::bad;
        return f;
      }
      chunked = true;
    } else if (text::equalFold(name, "Expect")) {
      f.expectsContinue = text::equalFold(value, "100-continue");
    } else if (text::equalFold(name, "X-Pelora-Phone")) {
      f.phone = value;
    } else if (text::equalFold(name, "Authorization") && value.size() > 7 && text::equalFold(value.substr(0, 7), "Bearer ")) {
      f.token = trimmed(value.substr(7));
    }
  }
  // Both would let two readers of the same bytes disagree on where the request ends.
  if (chunked && length) {
    f.kind = Frame::bad;
    return f;
  }
  std::size_t body = headEnd + 4, most = cap(f.action);
  // Only an action whose cap is above the small bound can have a large body; any other is
  // refused at its cap, however it is sent.
  f.largeBody = most > small && (chunked || length.value_or(0) > small);
  if (chunked) return chunkedEnd(in, body, most, f);
  std::size_t n = length.value_or(0);
  if (n > most) {
    f.kind = Frame::tooLarge;
  } else if (in.size() - body >= n) {
    f.kind = Frame::whole;
    f.size = body + n;
  }
  return f;
}

}  // namespace pelora::manager
