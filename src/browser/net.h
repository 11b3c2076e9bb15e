#pragma once
// A byte-stream connection with read and write deadlines, and TCP dialing.
//
// This socket layer stays in the browser module rather than platform/: the DevTools client
// (ws.h, cdp.h) is its only user, it dials loopback TCP only, and the two systems differ here
// in a few socket names and error codes, kept together in net.cpp, not in behaviour that the
// rest of the program would have to choose between.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace pelora::browser {

// Identity of an expired deadline (reads, writes, dialing); wrapped by the error returned.
inline const Error ErrTimeout = Error::sentinel("i/o timeout");
// Identity of the end of the stream: the peer closed it (or sent a WebSocket close frame).
inline const Error ErrEOF = Error::sentinel("EOF");

using Steady = std::chrono::steady_clock;
using Deadline = std::optional<Steady::time_point>;  // none: wait as long as it takes

class Conn {
public:
  virtual ~Conn() = default;
  // Reads at least one byte and at most n.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  // Writes all of `data`.
  virtual Status write(std::string_view data) = 0;
  virtual void close() = 0;
  virtual std::string localAddr() const = 0;
  virtual std::string remoteAddr() const = 0;
  virtual void setDeadline(Deadline d) = 0;
  virtual void setReadDeadline(Deadline d) = 0;
  virtual void setWriteDeadline(Deadline d) = 0;
};

// Reads exactly n bytes; an end of stream part-way is an error wrapping ErrEOF.
Status readFull(Conn& c, char* buf, std::size_t n);

// Connects to "host:port" within `timeout`, and within the life of `ctx`.
Result<std::unique_ptr<Conn>> dialTCP(const Context& ctx, std::string_view address, Steady::duration timeout);

}  // namespace pelora::browser
