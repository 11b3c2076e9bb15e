#pragma once
// Where one HTTP/1.1 request ends in the bytes a connection has received so far, judged from
// its head alone: the request line, Content-Length, Transfer-Encoding and Expect. The request is
// parsed for real only once it has arrived whole; until then the server knows, without a thread
// waiting on the connection, whether to read on, answer 413 or 400, or hand the request over.
#include <cstddef>
#include <functional>
#include <string_view>

namespace pelora::manager {

struct Frame {
  enum Kind {
    partial,   // more bytes are needed
    whole,     // a request of `size` bytes
    tooLarge,  // the body is over the action's cap (declared, or counted in chunks)
    bad,       // not a request this server can delimit
  } kind = partial;
  std::size_t size = 0;
  std::string_view action;       // the "action" query parameter, raw; empty when the head is incomplete
  std::string_view target;       // the request target (path and query), raw
  bool headComplete = false;
  bool expectsContinue = false;  // the head asks for "100 Continue" before the body
};

inline constexpr std::size_t maxHead = 16u << 10;

// `cap` gives the most bytes the body of an action may have.
Frame frameRequest(std::string_view in, const std::function<std::size_t(std::string_view)>& cap);

// Whether `action` checks or hashes a password ("pos-login", "pos-signup", and the console's
// "sign-in", "password", "manager-password").
bool checksPassword(std::string_view action);

}  // namespace pelora::manager
