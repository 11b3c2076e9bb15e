/*
 * Splits a URL into its parts by cutting pieces off one shrinking view: fragment, scheme, query,
 * authority, then path. The order matters, since a "?" or ":" inside an earlier cut must not be
 * taken for a delimiter later. Parts other than the scheme are stored as written; escapes in the
 * host and path are checked but not decoded. str() joins the parts again and encodes path bytes
 * that cannot stand as they are.
 */
#include "browser/url.h"

#include <cctype>

#include "core/text.h"

namespace pelora::browser {
namespace {

// The cast keeps bytes above 0x7F from reaching isxdigit as negative values, which is undefined
// behaviour.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

Status checkEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the string: "%4" at the end fails, while "%41" passes.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
      return fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
  }
  return {};
}

bool validPort(std::string_view port) {  // after the ":"; may be empty
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

Status parseHost(std::string_view host) {
  // A bracketed host has colons of its own, so the port is looked for only after "]". "[::1]:9334"
  // leaves ":9334" to check, and "[::1]" leaves nothing, which is also valid.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    auto rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1))))
      return fail("invalid port \"" + std::string(rest) + "\" after host");
    return {};
  }
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validPort(host.substr(colon + 1)))
      return fail("invalid port \"" + std::string(host.substr(colon)) + "\" after host");
  }
  return checkEscapes(host);
}

}  // namespace

Result<Url> parseURL(std::string_view raw) {
  Url u;
  std::string_view rest = raw;
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) return fail("parse \"" + std::string(raw) + "\": invalid control character in URL");
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (rest.empty()) return u;
  // Scheme.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("parse \"" + std::string(raw) + "\": missing protocol scheme");
      u.scheme = text::toLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  // A lone trailing "?" leaves rawQuery empty, so forceQuery remembers it and str() can write it
  // back.
  if (rest.size() > 0 && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.front() != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    auto slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos)
      return fail("parse \"" + std::string(raw) + "\": first path segment in URL cannot contain colon");
  }
  if (rest.starts_with("//")) {
    auto authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // The last "@" divides user info from host, so "a@b@c" gives user info "a@b" and host "c".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      u.hasUserinfo = true;
      authority = authority.substr(at + 1);
    }
    if (auto r = parseHost(authority); !r) return fail(r.error().wrap("parse \"" + std::string(raw) + "\""));
    u.host = std::string(authority);
  }
  if (auto r = checkEscapes(rest); !r) return fail(r.error().wrap("parse \"" + std::string(raw) + "\""));
  u.path = std::string(rest);
  return u;
}

std::string Url::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    // For "[::1]:9334" the bracket closes at index 4, so three characters from index 1 give "::1".
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (auto colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string Url::port() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return "";
    h = h.substr(close + 1);
    return h.starts_with(":") ? std::string(h.substr(1)) : "";
  }
  auto colon = h.rfind(':');
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

std::string Url::escapedPath() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  // "%" is kept because path is already in escaped form: "/a%20b" stays unchanged instead of
  // becoming "/a%2520b", while a raw space turns into "%20".
  static constexpr std::string_view keep = "-._~!$&'()*+,;=:@[]/%";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string Url::str() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUserinfo) {
      out += "//";
      if (hasUserinfo) out += userinfo + "@";
      out += host;
    }
    auto p = escapedPath();
    // Without this slash a path set by hand, such as "x", would run into the host name.
    if (!p.empty() && p.front() != '/' && !host.empty()) out += '/';
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (hasFragment) out += "#" + fragment;
  return out;
}

}  // namespace pelora::browser
