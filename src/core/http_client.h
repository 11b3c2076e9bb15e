#pragma once
// HTTP(S) client over libcurl. One exchange per call; no state kept between calls, so it is
// safe to use from several threads at once. Redirects are never followed: a caller that wants
// them reads `location` and decides for itself.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace pelora::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{15000};  // the whole exchange
  std::size_t maxBody = 16 * 1024 * 1024;    // a longer reply body is cut here and marked
  bool stopAtMax = false;                     // end the exchange at the cut instead of draining the rest
  std::string caFile;                         // certificate authorities to trust instead of the system's
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  bool truncated = false;  // the body went over maxBody
  std::string location;    // the redirect target, if any
  std::string header(std::string_view name) const;
};

// Identity of a time-out, wrapped by the error `send` returns for one.
inline const Error ErrTimeout = Error::sentinel("timeout");
// Identity of a failure after the reply's status line had arrived: the body could not be read
// (a time-out then included).
inline const Error ErrBodyRead = Error::sentinel("reply body not read");

// Sends the request; any HTTP status is a Response. Transport failures and time-outs are errors.
Result<Response> send(const Request& req, const Context& ctx = Context::background());

// Whether the URL's host is this computer: exactly "localhost", or an address literal in
// 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104 (strict forms only: "127.000.0.1" is refused).
bool isLoopbackURL(std::string_view url);
// The same for a bare host name or address (IPv6 with or without brackets).
bool isLoopbackHost(std::string_view host);
std::string scheme(std::string_view url);
std::string urlEscape(std::string_view s);  // query-component escaping

}  // namespace pelora::http
