/*
 * Runs a small TCP server on the loopback address whose connections are scripted by the test's
 * handler. One thread accepts, and each connection gets a worker thread that owns its socket until
 * the handler returns. A handler normally reads the request head, then answers with plain HTTP or
 * upgrades and exchanges WebSocket frames. The notes and the worker list are shared between
 * threads under one mutex, and destruction waits for the handlers to finish.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browser/ws.h"
#include "core/text.h"

namespace pelora::browser::test {

using Steady = std::chrono::steady_clock;

PeerConn::~PeerConn() { close(); }

// Resetting the descriptor makes a second call harmless, such as the destructor's after an
// explicit close, and lets the other methods see that the connection is gone.
void PeerConn::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Fills the buffer completely or returns false. The limit is a point in time rather than a
// duration, so callers can spread one time budget over several reads.
bool PeerConn::readExact(char* buf, std::size_t n, Steady::time_point until) {
  std::size_t got = 0;
  while (got < n) {
    if (!pending_.empty()) {
      std::size_t take = std::min(n - got, pending_.size());
      std::copy_n(pending_.data(), take, buf + got);
      pending_.erase(0, take);
      got += take;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the remaining time is worked out
    // afresh.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t r = ::recv(fd_, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Reads one byte at a time so that it stops exactly after the blank line; frame bytes sent right
// behind the head stay in the socket for readFrame. The 5 seconds cover the whole head.
std::string PeerConn::readHead() {
  std::string head;
  auto until = Steady::now() + std::chrono::seconds(5);
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!readExact(&c, 1, until)) return "";
    head += c;
  }
  return head;
}

std::string PeerConn::header(std::string_view head, std::string_view name) {
  for (const auto& line : text::split(head, '\n')) {
    auto colon = line.find(':');
    if (colon != std::string::npos && text::equalFold(text::trim(line.substr(0, colon)), name))
      return text::trim(line.substr(colon + 1));
  }
  return "";
}

void PeerConn::accept(std::string_view head, std::string_view extraHeaders, std::string_view after) {
  std::string resp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  resp += "Sec-WebSocket-Accept: " + wsAcceptFor(header(head, "Sec-WebSocket-Key")) + "\r\n";
  // Only the closing blank line is added here, so each extra header must bring its own "\r\n".
  resp += std::string(extraHeaders) + "\r\n";
  // Sent together with the head, so a client may receive its first frame bytes in the same read as
  // the 101 response.
  resp += after;
  send(resp);
}

void PeerConn::http(int status, std::string_view body, std::string_view contentType) {
  std::string resp = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(contentType) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  resp += body;
  send(resp);
}

void PeerConn::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed client into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One deadline covers all parts of the frame. If the first two bytes do not arrive, f is left
// untouched; a later failure leaves it partly filled.
bool PeerConn::readFrame(Frame& f, std::chrono::milliseconds wait) {
  auto until = Steady::now() + wait;
  unsigned char h[2];
  if (!readExact(reinterpret_cast<char*>(h), 2, until)) return false;
  f = Frame{};
  f.first = h[0];
  f.masked = (h[1] & 0x80) != 0;
  f.header.assign(reinterpret_cast<char*>(h), 2);
  std::uint64_t len = h[1] & 0x7F;
  if (len >= 126) {
    std::size_t n = len == 126 ? 2 : 8;
    std::string ext(n, '\0');
    if (!readExact(ext.data(), n, until)) return false;
    f.header += ext;
    len = 0;
    // Big-endian and unsigned: the bytes 01 2C give 1 * 256 + 44 = 300.
    for (unsigned char b : ext) len = (len << 8) | b;
  }
  std::string key(f.masked ? 4 : 0, '\0');
  if (f.masked && !readExact(key.data(), 4, until)) return false;
  f.header += key;
  f.payload.assign(len, '\0');
  if (len > 0 && !readExact(f.payload.data(), len, until)) return false;
  if (f.masked)
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  return true;
}

// End of stream and a receive error both count as closed, as does a descriptor already closed on
// this side.
bool PeerConn::waitClosed(std::chrono::milliseconds wait) {
  if (fd_ < 0) return true;
  auto until = Steady::now() + wait;
  char buf[4096];
  pending_.clear();
  while (Steady::now() < until && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

// Lengths up to 125 fit in the second byte; up to 65535 they follow the marker 126 in two bytes,
// beyond that the marker 127 in eight. A payload of 300 is written as 126, 01, 2C. A non-empty key
// must have four bytes, since masking indexes key[i % 4].
std::string serverFrame(unsigned char first, std::string_view payload, std::string_view key) {
  std::string f(1, static_cast<char>(first));
  unsigned char mask = key.empty() ? 0 : 0x80;
  std::size_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(mask | n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(mask | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((std::uint64_t(n) >> shift) & 0xFF);
  }
  f += key;
  std::string body(payload);
  if (!key.empty())
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
  return f + body;
}

std::string textFrame(std::string_view text) { return serverFrame(0x81, text); }

// On a failed bind or listen no thread is started and fd_ stays -1, which listening() reports.
Peer::Peer(Handler handler, int port) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // With port 0 the system chooses, so the real number has to be read back before the acceptor
  // starts.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { loop(); });
}

// The acceptor is joined before its socket is closed, and after that no new workers can appear.
// They are joined outside the lock because a handler may still need it in note().
Peer::~Peer() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (fd_ >= 0) ::close(fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void Peer::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The short timeout lets the loop notice stop_ within about 50 ms even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++accepted_;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, c] {
      PeerConn conn(c);
      handler_(conn);
    });
  }
}

void Peer::note(std::string line) {
  std::lock_guard lock(mu_);
  notes_.push_back(std::move(line));
}

std::vector<std::string> Peer::notes() const {
  std::lock_guard lock(mu_);
  return notes_;
}

}  // namespace pelora::browser::test
