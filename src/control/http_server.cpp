#include "control/http_server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#ifndef _WIN32
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "control/guard.h"
#include "core/http_client.h"
#include "core/text.h"

namespace pelora::control {

Result<ListenAddress> parseListen(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return fail("listen tcp " + std::string(addr) + ": missing port");
  ListenAddress out;
  out.host = std::string(addr.substr(0, colon));
  auto port = addr.substr(colon + 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || out.port < 0 || out.port > 65535)
    return fail("listen tcp " + std::string(addr) + ": invalid port");
  // The API has no login of its own: it is for this machine only.
  if (!http::isLoopbackHost(out.host) || out.host == "localhost")
    return fail("listen tcp " + std::string(addr) + ": not a loopback address");
  return out;
}

namespace {

// Keeps a restarted agent from waiting for TIME_WAIT, and never lets two listeners share the
// port: Linux takes SO_REUSEADDR only (without SO_REUSEPORT a bound port stays exclusive),
// Windows takes SO_EXCLUSIVEADDRUSE.
void listenerOptions(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

std::size_t poolSize() {
  // An open connection holds a pool thread; the page and the window use a handful.
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw * 4, 16, 64);
}

Request toRequest(const httplib::Request& in) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  if (auto q = in.target.find('?'); q != std::string::npos) r.query = in.target.substr(q + 1);
  for (const auto& [k, v] : in.headers) {
    // Connection facts the library adds as headers; they were not sent by the client.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace_back(k, v);
  }
  r.body = in.body;
  return r;
}

// Headers of every answer, the library's own included: never cached, never shown inside a frame
// (a page that framed the control page could lay decoys over its buttons), never sniffed, and
// no address of this server passed on as a referrer.
// A reply that set its own header (the page its policy) keeps it.
void answerHeaders(httplib::Response& out) {
  const std::pair<const char*, const char*> headers[] = {
      {"Cache-Control", "no-store"},
      {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
  for (const auto& [name, value] : headers)
    if (!out.has_header(name)) out.set_header(name, value);
}

void toResponse(Response&& in, httplib::Response& out) {
  out.status = in.status;
  out.headers.clear();
  for (const auto& [k, v] : in.headers) out.set_header(k, v);
  answerHeaders(out);
  out.body = std::move(in.body);
}

// What the thread serving a connection knows of the request it answers. The connection stays
// open for the next request only when this request was read to its end.
struct Exchange {
  httplib::Request* request = nullptr;  // set once the request line and headers are read
  bool readInFull = false;
};
thread_local Exchange* exchange = nullptr;

// Marks the request on this thread as read to its end.
void keepConnection() {
  if (exchange) exchange->readInFull = true;
}

// The library's own loop keeps a connection after a request whose body it never read, or read
// only in part; the rest would be taken for the next request. Every reply that is not marked
// read in full therefore says "Connection: close", and the connection ends after it.
void closeConnection(httplib::Response& out) {
  if (exchange && exchange->readInFull) return;
  if (exchange && exchange->request) {
    // The library writes "Connection: close" (and no keep-alive terms) for such a request.
    exchange->request->set_header("Connection", "close");
  } else {
    out.set_header("Connection", "close");
  }
}

// True when the request says it carries a body.
bool declaresBody(const httplib::Request& in) {
  if (in.has_header("Transfer-Encoding")) return true;
  auto length = in.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

#ifdef _WIN32
int pollOne(socket_t sock, short events, int timeoutMs) {
  WSAPOLLFD p{sock, events, 0};
  return WSAPoll(&p, 1, timeoutMs);
}
#else
int pollOne(socket_t sock, short events, int timeoutMs) {
  pollfd p{sock, events, 0};
  int n;
  do n = ::poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  return n;
}
#endif

int millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// One connection's socket with a read buffer that lives as long as the connection, so that a
// request sent right behind another (pipelined) is not lost between the two.
class Connection final : public httplib::Stream {
public:
  Connection(socket_t sock, int readMs, int writeMs) : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}

  bool is_readable() const override { return pos_ < end_ || pollOne(sock_, POLLIN, readMs_) > 0; }
  bool is_writable() const override { return pollOne(sock_, POLLOUT, writeMs_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == end_) {
      if (!is_readable()) return -1;
      auto n = ::recv(sock_, buf_, sizeof buf_, 0);
      if (n <= 0) return n;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    auto n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
#ifdef _WIN32
    return ::send(sock_, ptr, static_cast<int>(size), 0);
#else
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
#endif
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

  // Waits up to `limit` for the next request, in short steps so that a stopped server is seen;
  // true when bytes (or the peer's close) are there to read.
  bool awaitNext(std::chrono::seconds limit, const std::atomic<socket_t>& listener) const {
    if (pos_ < end_) return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (listener != INVALID_SOCKET && std::chrono::steady_clock::now() < end) {
      int n = pollOne(sock_, POLLIN, 50);
      if (n != 0) return n > 0;
    }
    return false;
  }

private:
  void address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((remote ? ::getpeername(sock_, sa, &len) : ::getsockname(sock_, sa, &len)) != 0) return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return;
    ip = host;
    port = std::atoi(serv);
  }

  socket_t sock_;
  int readMs_;
  int writeMs_;
  char buf_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

struct Listener : httplib::Server {
  // The library keeps its listening socket to itself until it serves; a server that is stopped
  // before it ever served closes it here.
  void closeUnserved() {
    auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) closeSocket(sock);
  }

private:
  static void closeSocket(socket_t sock) {
#ifdef _WIN32
    closesocket(sock);
#else
    close(sock);
#endif
  }

  // Requests on one connection, one after the other, for as long as each was read to its end.
  bool process_and_close_socket(socket_t sock) override {
    Connection conn(sock, millis(read_timeout_sec_, read_timeout_usec_), millis(write_timeout_sec_, write_timeout_usec_));
    bool ok = true;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!conn.awaitNext(std::chrono::seconds(keep_alive_timeout_sec_), svr_sock_)) break;
      Exchange ex;
      exchange = &ex;
      bool clientCloses = false;
      ok = process_request(conn, left == 1, clientCloses, [&ex](httplib::Request& r) { ex.request = &r; });
      exchange = nullptr;
      if (!ok || clientCloses || !ex.readInFull) break;
    }
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
#else
    ::shutdown(sock, SHUT_RDWR);
#endif
    closeSocket(sock);
    return ok;
  }
};

struct HttpServer::Impl {
  Server& server;
  Listener svr;
  ListenAddress addr;
  int port = 0;
  std::mutex mu;
  bool serving = false;
  bool stopped = false;
  std::atomic<bool> done{false};

  explicit Impl(Server& s) : server(s) {}

  // `body`: the request body as read in full, or nothing when it went over readLimit or could
  // not be read.
  void dispatch(const httplib::Request& in, httplib::Response& out, std::optional<std::string> body) {
    Request r = toRequest(in);
    if (body) {
      r.body = std::move(*body);
    } else {
      r.body.clear();
      r.bodyTooLarge = true;
    }
    Response w;
    try {
      server.Handler(r, w);
    } catch (const std::exception&) {
      w = Response{};
      writeErr(w, 500, msgSaveStore);
    }
    toResponse(std::move(w), out);
    closeConnection(out);
  }

  void setup() {
    svr.set_tcp_nodelay(true);
    svr.set_socket_options(listenerOptions);
    svr.set_read_timeout(readHeaderTimeout);
    // Connections are kept for further requests, but only after a request that was read to
    // its end (see Listener): the body of a refused request, or the rest of one over the limit,
    // is never read, and on a connection kept open those bytes would be taken for the next
    // request; a foreign page could pass a request of its choosing by the guard that way.
    svr.set_keep_alive_max_count(keepAliveRequests);
    // A body with a Content-Length over the limit is skipped unread by the library.
    svr.set_payload_max_length(readLimit);
    svr.new_task_queue = [] { return new httplib::ThreadPool(poolSize()); };

    // The guard runs before the body is read.
    svr.set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
      Request r = toRequest(in);
      r.body.clear();
      Response w;
      if (guardRequest(r, port, server.access(), w)) return httplib::Server::HandlerResponse::Unhandled;
      toResponse(std::move(w), out);
      // The body of a refused request is never read; the connection ends with this reply.
      closeConnection(out);
      return httplib::Server::HandlerResponse::Handled;
    });

    // GET and OPTIONS: a body they carry is not read, and ends the connection.
    auto handle = [this](const httplib::Request& in, httplib::Response& out) {
      if (!declaresBody(in)) keepConnection();
      dispatch(in, out, in.body);
    };
    // Bodies are read here, and never past readLimit, chunked ones included. A multipart body is
    // not read at all: no route takes one.
    auto handleBody = [this](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& read) {
      std::string body;
      bool ok = !in.is_multipart_form_data() && read([&body](const char* data, std::size_t n) {
        if (body.size() + n > readLimit) return false;
        body.append(data, n);
        return true;
      });
      if (ok) keepConnection();
      dispatch(in, out, ok ? std::optional<std::string>(std::move(body)) : std::nullopt);
    };
    const std::string any = ".*";
    svr.Get(any, handle);
    svr.Post(any, handleBody);
    svr.Put(any, handleBody);
    svr.Patch(any, handleBody);
    svr.Delete(any, handleBody);
    svr.Options(any, handle);

    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& out) {
      answerHeaders(out);
      closeConnection(out);
      return httplib::Server::HandlerResponse::Unhandled;
    }));

    svr.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
      Response w;
      writeErr(w, 500, msgSaveStore);
      toResponse(std::move(w), out);
      closeConnection(out);
    });
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(Server& server, const ListenAddress& addr) {
  auto impl = std::make_unique<Impl>(server);
  impl->addr = addr;
  impl->setup();
  errno = 0;
#ifdef _WIN32
  ::WSASetLastError(0);
#endif
  int port = addr.port;
  bool ok;
  if (addr.port == 0) {
    port = impl->svr.bind_to_any_port(addr.host);
    ok = port > 0;
  } else {
    ok = impl->svr.bind_to_port(addr.host, addr.port);
  }
  if (!ok) {
#ifdef _WIN32
    // Winsock keeps its own error number.
    int wsa = ::WSAGetLastError();
    std::string reason = wsa == WSAEADDRINUSE ? "Address already in use"
                         : wsa != 0           ? "Winsock error " + std::to_string(wsa)
                                              : "cannot bind";
#else
    int err = errno;
    std::string reason = err != 0 ? std::strerror(err) : "cannot bind";
#endif
    return fail("listen tcp " + addr.host + ":" + std::to_string(addr.port) + ": bind: " + reason);
  }
  impl->port = port;
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const { return impl_->port; }

void HttpServer::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped || impl_->serving) return;
    impl_->serving = true;
  }
  impl_->svr.listen_after_bind();
  impl_->done = true;
}

void HttpServer::Stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    if (!impl_->serving) {
      impl_->svr.closeUnserved();
      return;
    }
  }
  // Serve has begun; wait until the accept loop runs so that stop reaches it.
  while (!impl_->svr.is_running() && !impl_->done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->svr.stop();
}

}  // namespace pelora::control
