#pragma once
// Where one HTTP/1.1 request ends in the bytes a connection has received so far, judged from
// its head alone: the request line, Content-Length, Transfer-Encoding and Expect. The request is
// parsed for real only once it has arrived whole; until then the server knows, without a thread
// waiting on the connection, whether to read on, answer 413 or 400, or hand the request over.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::manager {

// A request target as every part of the server reads it: the path and the query's keys and
// values, each percent-decoded once (and "+" read as a space in the query).
struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// The target decoded, or nothing when it cannot be read one way only: a broken escape, or a
// query key given twice (in whatever spelling), which two readers might take each their own.
std::optional<Target> readTarget(std::string_view target);

struct Frame {
  enum Kind {
    partial,   // more bytes are needed
    whole,     // a request of `size` bytes
    tooLarge,  // the body is over the action's cap (declared, or counted in chunks)
    bad,       // not a request this server can delimit
  } kind = partial;
  std::size_t size = 0;
  std::string action;            // the "action" query parameter, decoded; empty when the head is incomplete
  std::string path;              // the request path, decoded
  std::string_view target;       // the request target (path and query), raw
  bool headComplete = false;
  bool expectsContinue = false;  // the head asks for "100 Continue" before the body
  // Whether the body may be longer than `small` (given to frameRequest): declared so, or chunked
  // for an action whose cap is above it.
  bool largeBody = false;
  // The shop a large body comes from, named in the head (X-Pelora-Phone, Authorization: Bearer),
  // so that it is checked before the body is taken.
  std::string_view phone, token;
};

inline constexpr std::size_t maxHead = 16u << 10;

// `cap` gives the most bytes the body of an action may have; `small`, the size up to which a
// body is taken without asking who sends it.
Frame frameRequest(std::string_view in, const std::function<std::size_t(std::string_view)>& cap,
                   std::size_t small = std::size_t(-1));

// The media type of a Content-Type value, without parameters, trimmed and lower-cased.
std::string mediaType(std::string_view contentType);

// Whether `action` checks or hashes a password ("pos-login", "pos-signup", and the console's
// "sign-in", "password", "manager-password").
bool checksPassword(std::string_view action);

}  // namespace pelora::manager
