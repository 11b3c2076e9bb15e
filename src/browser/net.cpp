/*
 * Opens TCP connections on non-blocking sockets and offers blocking reads and writes bounded by
 * deadlines, with small wrappers hiding the differences between Windows and POSIX. dialTCP parses
 * and resolves the address, tries the results in turn under one shared deadline, and hands the
 * connected socket to a TcpConn, which owns it from then on. Inside TcpConn, waits for readiness
 * go through waitFor, which checks the deadline before each poll. readFull builds exact-length
 * reads on top of Conn::read.
 */
#include "browser/net.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pelora::browser {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket badSocket = INVALID_SOCKET;
int lastError() { return WSAGetLastError(); }
bool wouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool interrupted(int e) { return e == WSAEINTR; }
void closeSocket(Socket s) { ::closesocket(s); }
int pollOne(pollfd* p, int ms) { return ::WSAPoll(p, 1, ms); }
std::string errorText(int e) { return "error " + std::to_string(e); }
constexpr int sendFlags = 0;
// Winsock must be started before the first lookup or socket call; call_once lets several threads
// dial at the same time and still start it once.
void netInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
bool setNonBlocking(Socket s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using Socket = int;
constexpr Socket badSocket = -1;
int lastError() { return errno; }
// Includes the in-progress code, so the same test serves recv, send and a connect that has only
// been started.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
bool interrupted(int e) { return e == EINTR; }
void closeSocket(Socket s) { ::close(s); }
int pollOne(pollfd* p, int ms) { return ::poll(p, 1, ms); }
std::string errorText(int e) { return std::strerror(e); }
// Writing to a connection the peer has closed then returns an error instead of raising SIGPIPE,
// which by default ends the process.
constexpr int sendFlags = MSG_NOSIGNAL;
void netInit() {}
bool setNonBlocking(Socket s) {
  // F_SETFL replaces the whole flag set, so the current flags are read first and kept.
  int flags = ::fcntl(s, F_GETFL, 0);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

std::string addrText(const sockaddr* sa) {
  char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return "?";
  return sa->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + serv : std::string(host) + ":" + serv;
}

// Milliseconds until `until` for poll, rounded up; -1 for no deadline.
int pollWait(const Deadline& until, Steady::duration cap = Steady::duration::max()) {
  if (!until && cap == Steady::duration::max()) return -1;
  auto left = until ? *until - Steady::now() : cap;
  left = std::min(left, cap);
  // A passed deadline must give 0, since poll takes a negative wait as endless.
  if (left <= Steady::duration::zero()) return 0;
  // Rounding down would turn the last 0.4 ms into 0 and make callers spin until the deadline;
  // rounded up it is 1. With 3 s left and a 50 ms cap the result is 50.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Owns its socket; badSocket marks it closed, which makes close() repeatable and lets the
// destructor call it again.
class TcpConn final : public Conn {
public:
  TcpConn(Socket s, std::string local, std::string remote)
      : s_(s), local_(std::move(local)), remote_(std::move(remote)) {}
  ~TcpConn() override { close(); }

  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (s_ == badSocket) return fail(opError("read", "use of closed network connection"));
    // A zero-length recv would return 0 and be taken for the end of the stream.
    if (n == 0) return std::size_t{0};
    for (;;) {
      // Waits before receiving, so a passed deadline fails the read even when data is already
      // there.
      if (auto r = waitFor(POLLIN, readDeadline_, "read"); !r) return fail(r.error());
      auto got = ::recv(s_, buf, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) return fail(ErrEOF);
      int e = lastError();
      // Readiness can be gone by the time recv runs; going round again waits within the same
      // deadline.
      if (wouldBlock(e) || interrupted(e)) continue;
      return fail(opError("read", errorText(e)));
    }
  }

  // Sends first and waits only when the socket's buffer is full, so the write deadline is noticed
  // only then. After a failure part of the data may already have gone out, and the status does not
  // tell how much.
  Status write(std::string_view data) override {
    if (s_ == badSocket) return fail(opError("write", "use of closed network connection"));
    while (!data.empty()) {
      auto sent = ::send(s_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), sendFlags);
      if (sent > 0) {
        data.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      int e = lastError();
      if (sent < 0 && interrupted(e)) continue;
      if (sent < 0 && wouldBlock(e)) {
        if (auto r = waitFor(POLLOUT, writeDeadline_, "write"); !r) return r;
        continue;
      }
      return fail(opError("write", errorText(e)));
    }
    return {};
  }

  void close() override {
    if (s_ != badSocket) closeSocket(s_);
    s_ = badSocket;
  }
  std::string localAddr() const override { return local_; }
  std::string remoteAddr() const override { return remote_; }
  void setDeadline(Deadline d) override { readDeadline_ = writeDeadline_ = d; }
  void setReadDeadline(Deadline d) override { readDeadline_ = d; }
  void setWriteDeadline(Deadline d) override { writeDeadline_ = d; }

private:
  Error opError(std::string_view op, std::string_view what) const {
    return Error(std::string(op) + " tcp " + local_ + "->" + remote_ + ": " + std::string(what));
  }

  // Waits until the socket is ready for `events` or the deadline passes.
  Status waitFor(short events, const Deadline& deadline, std::string_view op) {
    for (;;) {
      if (deadline && Steady::now() >= *deadline) return fail(ErrTimeout.wrapAs(opError(op, "i/o timeout").text()));
      pollfd p{};
      p.fd = s_;
      p.events = events;
      int r = pollOne(&p, pollWait(deadline));
      // An error or hang-up also counts as ready; the recv or send that follows reports it.
      if (r > 0) return {};
      if (r == 0) continue;  // the deadline check above decides
      int e = lastError();
      if (!interrupted(e)) return fail(opError(op, errorText(e)));
    }
  }

  Socket s_;
  std::string local_, remote_;
  Deadline readDeadline_, writeDeadline_;
};

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

}  // namespace

// An end before the first byte stays plain ErrEOF, while one in the middle becomes "unexpected
// EOF": for n = 4, a close after 2 bytes is the second case. The bytes read so far remain in buf.
// With n = 0 it succeeds without reading.
Status readFull(Conn& c, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = c.read(buf + got, n - got);
    if (!r) {
      if (got > 0 && isError(r.error(), ErrEOF)) return fail(ErrEOF.wrapAs("unexpected EOF"));
      return fail(r.error());
    }
    got += *r;
  }
  return {};
}

Result<std::unique_ptr<Conn>> dialTCP(const Context& ctx, std::string_view address, Steady::duration timeout) {
  netInit();
  std::string addr(address);
  auto dialError = [&](std::string_view what) { return Error("dial tcp " + addr + ": " + std::string(what)); };
  std::string host, port;
  // For "[::1]:9222" the bracket closes at index 4, giving host "::1" and port "9222". Without
  // brackets a second colon is refused, as host and port could not be told apart.
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':')
      return fail(dialError("missing port in address"));
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return fail(dialError("missing port in address"));
    if (addr.find(':') != colon) return fail(dialError("too many colons in address"));
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  // ":9222" therefore dials the local machine.
  if (host.empty()) host = "127.0.0.1";

  Deadline until = Steady::now() + timeout;
  // The earlier of the timeout and the context's deadline covers all addresses together: with 5 s
  // in total, a first address that takes 4 leaves 1 for the next.
  if (auto d = ctx.deadline(); d && *d < *until) until = *d;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return fail(dialError(std::string("lookup ") + host + ": " + ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  Error last = dialError("no address");
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    Socket s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == badSocket) {
      last = dialError("socket: " + errorText(lastError()));
      continue;
    }
    // Callers build the error before this closes the socket, so the close cannot overwrite the
    // error code. `last` ends up holding the latest failure.
    auto drop = [&](Error e) { closeSocket(s); last = std::move(e); };
    if (!setNonBlocking(s)) {
      drop(dialError("cannot make the socket non-blocking"));
      continue;
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    int rc = ::connect(s, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
    bool connected = rc == 0;
    if (!connected && !wouldBlock(lastError())) {
      drop(dialError("connect: " + errorText(lastError())));
      continue;
    }
    bool failed = false;
    while (!connected) {
      if (ctx.cancelled()) {
        drop(dialError("operation was canceled"));
        failed = true;
        break;
      }
      if (Steady::now() >= *until) {
        drop(ErrTimeout.wrapAs(dialError("i/o timeout").text()));
        failed = true;
        break;
      }
      pollfd p{};
      p.fd = s;
      p.events = POLLOUT;
      // poll cannot watch the context, so waits are cut into slices of at most 50 ms and
      // cancellation is checked between them.
      int r = pollOne(&p, pollWait(until, std::chrono::milliseconds(50)));
      if (r < 0 && interrupted(lastError())) continue;
      if (r <= 0) continue;
      // A failed connect also makes the socket writable; SO_ERROR tells the two apart, with 0
      // meaning connected.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      if (err != 0) {
        drop(dialError("connect: " + errorText(err)));
        failed = true;
        break;
      }
      connected = true;
    }
    if (failed) {
      // A refused address moves on to the next one; cancellation or the deadline ends the whole
      // dial.
      if (ctx.cancelled() || Steady::now() >= *until) break;
      continue;
    }
    // The system picks the local address and port while connecting, so they can be read only now.
    sockaddr_storage local{};
    socklen_t llen = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &llen);
    return std::unique_ptr<Conn>(
        std::make_unique<TcpConn>(s, addrText(reinterpret_cast<sockaddr*>(&local)), addrText(ai->ai_addr)));
  }
  return fail(last);
}

}  // namespace pelora::browser
