#pragma once
// The DevTools connection to the login Chrome: its command pipe (--remote-debugging-pipe), each
// message one JSON text followed by a NUL byte. No port: only the process that started the
// Chrome holds the pipe.
//
// One reader task per pipe hands every reply to the command waiting for its id; events are
// dropped, except that a session's detachment fails the commands still waiting on it. Several
// users (the page driver, the click watchers) share one pipe, each on a session of its own
// (Target.attachToTarget with flatten), and may send from different threads at once.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace pelora::platform {
class CommandPipe;
}

namespace pelora::browser {

using Steady = std::chrono::steady_clock;

// The pipe has ended (Chrome closed its end, or a message broke the framing); every command
// waiting and every later one fails with it.
inline const Error ErrPipeClosed = Error::sentinel("devtools pipe closed");
// A message longer than the reader takes; the pipe is closed after it.
inline const Error ErrMessageTooLarge = Error::sentinel("devtools message too large");
// No reply within the command's own time limit.
inline const Error ErrNoReply = Error::sentinel("devtools no reply");
// The session's target went away while a command waited.
inline const Error ErrSessionGone = Error::sentinel("devtools session detached");

// The byte stream under the pipe, both ways.
class ByteStream {
public:
  virtual ~ByteStream() = default;
  // At least one byte and at most n; 0 at the end of the stream.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  // All of `data`.
  virtual Status write(std::string_view data) = 0;
  // Ends both directions; a read under way returns 0.
  virtual void shutdown() = 0;
};

// The parent's end of a child's command pipe as a stream.
std::unique_ptr<ByteStream> commandPipeStream(std::unique_ptr<platform::CommandPipe> pipe);

// The largest message the reader takes: DevTools' biggest answers are page-script results of a
// few megabytes.
inline constexpr std::size_t pipeMessageLimit = 64 * 1024 * 1024;

// Cuts a byte stream into its NUL-terminated messages, as they come in pieces of any size.
class NulFramer {
public:
  explicit NulFramer(std::size_t limit) : limit_(limit) {}
  // Hands every message that `chunk` completes to `each`, in order. Fails with
  // ErrMessageTooLarge, before keeping more bytes, once a message grows past the limit; the
  // stream is out of step then and the framer of no further use.
  template <class Each>
  Status feed(std::string_view chunk, Each&& each) {
    while (!chunk.empty()) {
      auto nul = chunk.find('\0');
      std::string_view piece = chunk.substr(0, nul);
      if (partial_.size() + piece.size() > limit_) return fail(ErrMessageTooLarge);
      if (nul == std::string_view::npos) {
        partial_.append(piece);
        return {};
      }
      if (partial_.empty()) {
        each(piece);
      } else {
        partial_.append(piece);
        each(std::string_view(partial_));
        partial_.clear();
      }
      chunk.remove_prefix(nul + 1);
    }
    return {};
  }
  // True while a message has begun and not ended.
  bool midMessage() const { return !partial_.empty(); }

private:
  std::size_t limit_;
  std::string partial_;
};

class CdpPipe {
public:
  // Starts the reader at once. `limit` bounds one message.
  explicit CdpPipe(std::unique_ptr<ByteStream> stream, std::size_t limit = pipeMessageLimit);
  // Shuts the stream down; the reader ends with it.
  ~CdpPipe();
  CdpPipe(const CdpPipe&) = delete;
  CdpPipe& operator=(const CdpPipe&) = delete;

  // Sends one command (to the browser when `session` is empty) and waits for its reply, at most
  // `limit` and never past ctx. The whole reply message, "error" member included. Fails with
  // ErrNoReply when the time is over, with the context's error when ctx was cancelled, with
  // ErrPipeClosed (or ErrMessageTooLarge) when the pipe has ended, with ErrSessionGone when the
  // session was detached meanwhile.
  Result<json::Value> call(const Context& ctx, std::string_view session, std::string_view method,
                           const nlohmann::json* params, std::chrono::milliseconds limit);
  // Sends one command without waiting; its reply is dropped.
  Status send(std::string_view session, std::string_view method, const nlohmann::json* params);

  // True once the pipe has ended.
  bool closed() const;
  // Waits until the pipe has ended; false when it still runs after `d`.
  bool waitClosed(std::chrono::milliseconds d) const;
  // Ends the pipe now (the Chrome reads the end of its input).
  void shutdown();

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
};

// The command message as written: {"id":…,"method":…,"params":…,"sessionId":…}, keys sorted at
// every level, "params" and "sessionId" only where given.
std::string cdpMessage(long long id, std::string_view method, const nlohmann::json* params,
                       std::string_view session = {});

}  // namespace pelora::browser
