#pragma once
// Just enough URL handling for DevTools addresses: parse, take apart, put back together.
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::browser {

struct Url {
  std::string scheme;    // lower-cased
  std::string opaque;    // "mailto:x" style remainder
  std::string userinfo;  // as written, without "@"
  bool hasUserinfo = false;
  std::string host;      // host and port as written: "127.0.0.1:8801", "[::1]:8801"
  std::string path;      // as written (escaped form)
  std::string rawQuery;
  bool forceQuery = false;
  std::string fragment;
  bool hasFragment = false;

  // The host without port and without the brackets of an IPv6 literal.
  std::string hostname() const;
  std::string port() const;
  std::string escapedPath() const;
  std::string str() const;
};

// Parses an absolute or relative URL. Errors for control characters, a missing scheme before
// ":", a bad port, an unclosed IPv6 bracket or a broken percent escape.
Result<Url> parseURL(std::string_view raw);

}  // namespace pelora::browser
