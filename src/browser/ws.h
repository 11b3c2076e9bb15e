#pragma once
// A small WebSocket client (client role) for DevTools: one connection carries whole text
// messages one at a time. No TLS: a wss:// address only changes the default port.
#include <memory>
#include <string>
#include <string_view>

#include "browser/net.h"
#include "core/context.h"
#include "core/error.h"

namespace pelora::browser {

// A connection that first hands out the bytes that arrived together with the handshake
// response, then reads from the socket. Everything else goes straight to the socket.
class ReplayConn final : public Conn {
public:
  ReplayConn(std::unique_ptr<Conn> conn, std::string buf) : conn_(std::move(conn)), buf_(std::move(buf)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override;
  Status write(std::string_view data) override { return conn_->write(data); }
  void close() override { conn_->close(); }
  std::string localAddr() const override { return conn_->localAddr(); }
  std::string remoteAddr() const override { return conn_->remoteAddr(); }
  void setDeadline(Deadline d) override { conn_->setDeadline(d); }
  void setReadDeadline(Deadline d) override { conn_->setReadDeadline(d); }
  void setWriteDeadline(Deadline d) override { conn_->setWriteDeadline(d); }
  std::size_t buffered() const { return buf_.size() - pos_; }

private:
  std::unique_ptr<Conn> conn_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// Dials (3 s connect time-out, also bounded by ctx) and performs the opening handshake
// (5 s for writing the request and reading the response). Fails with "websocket status %d"
// or "websocket accept mismatch" besides the dial and transport errors.
Result<std::unique_ptr<Conn>> cdpWSConnect(const Context& ctx, std::string_view wsURL);
// The opening handshake on a connection made already: the upgrade request for `host` and
// `target` (path and query), then the response head. Closes `conn` on failure.
Result<std::unique_ptr<Conn>> cdpWSHandshake(std::unique_ptr<Conn> conn, std::string_view host, std::string_view target);

// One masked text frame.
Status cdpWSWriteText(Conn& conn, std::string_view s);
// The largest message (and frame) the reader takes: DevTools' biggest answers are page script
// results of a few megabytes.
inline constexpr std::size_t wsMessageLimit = 64 * 1024 * 1024;
// How long the rest of a frame may take once its first byte has come, whatever the read
// deadline: a peer writes a large frame in pieces, and a deadline that passed between two of
// them would leave the reader in the middle of the frame.
inline constexpr std::chrono::seconds wsFrameFinish{5};
// The next whole text message; pings are answered on the way, binary and pong frames skipped.
// A close frame ends it with ErrEOF. The read deadline applies while no byte of a frame has
// come (ErrTimeout then: nothing was taken, the caller may read again); once a frame has
// begun, its rest has `finish`, and a frame cut short fails with an error of its own, never
// ErrTimeout, since the connection is out of step then. A frame whose 64-bit length has its top
// bit set, or a frame or a message of continuation frames longer than `limit`, fails before its
// payload is read; the connection is likewise only good for closing after any of these.
Result<std::string> cdpWSReadText(Conn& conn, std::size_t limit = wsMessageLimit,
                                  Steady::duration finish = wsFrameFinish);
// One masked pong frame carrying at most the first 125 bytes of `p`.
Status cdpWSWritePong(Conn& conn, std::string_view p);

// The frame bytes a client writes: FIN set, the given opcode, masked with `key` (4 bytes).
std::string wsFrame(unsigned char opcode, std::string_view payload, std::string_view key);
// The Sec-WebSocket-Accept value for a key.
std::string wsAcceptFor(std::string_view key);

}  // namespace pelora::browser
