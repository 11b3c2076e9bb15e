#include "manager/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/text.h"

namespace pelora::manager {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int listenBacklog = 1024;

void answer(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  if (r.retryAfter > 0) res.set_header("Retry-After", std::to_string(r.retryAfter));
  res.set_content(json::compact(r.body), "application/json; charset=utf-8");
}

// Set by a handler whose request leaves unread bytes behind (a refused body): the connection
// ends after the answer, so that those bytes are never taken for a request.
thread_local bool closeAfter = false;
// Set on the thread that answers connections the pool has no room for.
thread_local bool shedding = false;

// Waits until `fd` is ready for `events` or `ms` have passed (at least once, however short).
bool ready(int fd, short events, std::chrono::milliseconds ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, ms.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::chrono::milliseconds until(SteadyTime deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// A connection read through a buffer and bounded by the current request's deadline.
class DeadlineStream final : public httplib::Stream {
public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void startRequest(SteadyTime deadline) { deadline_ = deadline; }
  bool buffered() const { return off_ < len_; }

  bool is_readable() const override { return buffered() || ready(fd_, POLLIN, until(deadline_)); }
  bool is_writable() const override { return until(deadline_).count() > 0 && ready(fd_, POLLOUT, until(deadline_)); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (!buffered()) {
      off_ = len_ = 0;
      ssize_t n = receive(buf_, sizeof buf_);
      if (n <= 0) return n;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buf_ + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || until(deadline_).count() <= 0 ||
          !ready(fd_, POLLOUT, until(deadline_)))
        return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { name(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { name(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

private:
  // Reads what has arrived; waits for more only until the deadline.
  ssize_t receive(char* into, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || until(deadline_).count() <= 0 ||
          !ready(fd_, POLLIN, until(deadline_)))
        return -1;
    }
  }

  template <class F>
  void name(F get, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host;
    port = std::atoi(serv);
  }

  int fd_;
  SteadyTime deadline_{};
  char buf_[8192];
  std::size_t off_ = 0, len_ = 0;
};

// The pool of connection threads, with a bounded queue. Connections beyond it go to one more
// thread that only answers them 503 and closes them. A connection whose request asks for a
// password check may be put back behind the others (see defer), so that a burst of logins does
// not hold up the status asks of every shop.
class Pool final : public httplib::TaskQueue {
public:
  Pool(std::size_t threads, std::size_t queue) : limit_(queue) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(false); });
    threads_.emplace_back([this] { work(true); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      (jobs_.size() + later_.size() < limit_ ? jobs_ : shed_).push_back(std::move(fn));
    }
    cv_.notify_all();
  }

  // Runs `fn` once no other connection waits for a thread.
  void defer(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      later_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      down_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Connections waiting for a thread, put back ones included.
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return jobs_.size() + later_.size();
  }
  // Connections waiting for a thread that were not put back.
  std::size_t waitingFirst() {
    std::lock_guard lock(mu_);
    return jobs_.size();
  }

private:
  void work(bool shed) {
    shedding = shed;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return (shed ? !shed_.empty() : !jobs_.empty() || !later_.empty()) || down_; });
        auto& from = shed ? shed_ : !jobs_.empty() ? jobs_ : later_;
        if (from.empty()) return;
        fn = std::move(from.front());
        from.pop_front();
      }
      fn();
    }
  }

  std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_, later_, shed_;
  bool down_ = false;
  std::vector<std::thread> threads_;
};

// Whether the request that has arrived on `fd` asks for a password check ("pos-login" or
// "pos-signup"), judged by its request line; false while that has not arrived yet.
bool asksForPassword(int fd) {
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  std::string_view head(buf, static_cast<std::size_t>(n));
  head = head.substr(0, head.find("\r\n"));
  return head.find("action=pos-login") != std::string_view::npos ||
         head.find("action=pos-signup") != std::string_view::npos;
}

}  // namespace

struct HttpServer::Impl final : httplib::Server {
  Impl(Service& s, ServeOptions o) : service(s), options(std::move(o)) {}

  Service& service;
  ServeOptions options;
  Pool* pool = nullptr;  // owned by the library while it serves

  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
  socket_t listener() const { return svr_sock_; }

  // Waits for the next request's first byte; gives up early when the server stops.
  bool nextRequest(DeadlineStream& strm, std::chrono::milliseconds wait) {
    if (strm.buffered()) return true;
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::min(until(end), std::chrono::milliseconds(200));
      if (ready(strm.socket(), POLLIN, left)) return !stopping();
      if (stopping() || until(end).count() <= 0) return false;
    }
  }

  bool process_and_close_socket(socket_t sock) override {
    // A password check waits behind connections that came later: the check itself is slow and
    // rationed, the others are answered at once.
    if (!shedding && pool && pool->waitingFirst() > 0 && asksForPassword(sock)) {
      pool->defer([this, sock] { serveConnection(sock); });
      return true;
    }
    return serveConnection(sock);
  }

  bool serveConnection(socket_t sock) {
    if (shedding) {
      refuse(sock);
    } else {
      DeadlineStream strm(sock);
      for (std::size_t n = 0;; ++n) {
        if (!nextRequest(strm, n == 0 ? options.requestTime : options.keepAlive)) break;
        strm.startRequest(std::chrono::steady_clock::now() + options.requestTime);
        closeAfter = false;
        bool last = n + 1 >= keep_alive_max_count_;
        bool closed = false;
        if (!process_request(strm, last, closed, {}) || closed || last || closeAfter) break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  // A connection the pool has no room for: a short 503, without reading the request.
  static void refuse(int sock) {
    Reply r = Service::busy();
    std::string body = json::compact(r.body);
    std::string head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                       "Retry-After: " +
                       std::to_string(r.retryAfter) + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(sock, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
    // Whatever the client sent is read away (briefly), so that closing does not reset the
    // connection before the client has read the answer.
    char sink[4096];
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
         ready(sock, POLLIN, until(end)) && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0;) {
    }
  }

  void post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* read) {
    take(req, res, read);
    // A kept-alive connection gives its thread up as soon as another connection waits for one.
    if (pool && pool->waiting() > 0) closeAfter = true;
    if (closeAfter) res.set_header("Connection", "close");
  }

  void take(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* read) {
    std::string action = req.has_param("action") ? req.get_param_value("action") : "";
    std::size_t cap = bodyCap(options, action);
    auto tooLarge = [&] {
      closeAfter = true;
      answer(res, Service::error(413, msg::tooLarge));
    };
    // A declared length over the cap is refused before a byte of the body is read.
    if (auto len = req.get_header_value("Content-Length"); !len.empty()) {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
      if (ec != std::errc() || p != len.data() + len.size()) {
        closeAfter = true;
        return answer(res, Service::error(400, msg::badRequest));
      }
      if (n > cap) return tooLarge();
    }
    std::string body;
    if (read) {
      bool over = false;
      bool ok = (*read)([&](const char* data, std::size_t n) {
        if (body.size() + n > cap) {
          over = true;
          return false;
        }
        body.append(data, n);
        return true;
      });
      if (over) return tooLarge();
      if (!ok) {
        closeAfter = true;
        return answer(res, Service::error(400, msg::badRequest));
      }
    }
    std::string forwarded;
    for (std::size_t i = 0, n = req.get_header_value_count("X-Forwarded-For"); i < n; ++i)
      forwarded += (forwarded.empty() ? "" : ",") + req.get_header_value("X-Forwarded-For", i);
    answer(res, service.handle(action, body, clientAddress(req.remote_addr, forwarded, options.trustedProxies)));
  }
};

std::size_t bodyCap(const ServeOptions& o, std::string_view action) {
  if (action == "relay-reviews") return o.maxBody;
  if (action == "relay-put") return o.accountsBody;
  return o.smallBody;
}

HttpServer::HttpServer(Service& service, ServeOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {
  auto& s = *impl_;
  std::size_t threads = std::max<std::size_t>(1, s.options.threads);
  std::size_t queue = s.options.queue;
  s.new_task_queue = [impl = impl_.get(), threads, queue] {
    impl->pool = new Pool(threads, queue);
    return impl->pool;
  };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(s.options.keepAlive).count());
  s.set_payload_max_length(std::max({s.options.smallBody, s.options.accountsBody, s.options.maxBody}));

  const std::string path(apiPath);
  s.Post(path, [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read) { impl->post(req, res, &read); });
  s.Post(path, [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->post(req, res, nullptr);
  });
  auto wrongMethod = [](const httplib::Request&, httplib::Response& res) {
    closeAfter = true;  // a body, if any, is not read
    answer(res, Service::error(405, msg::badMethod));
    res.set_header("Allow", "POST");
    res.set_header("Connection", "close");
  };
  s.Get(path, wrongMethod);
  s.Put(path, wrongMethod);
  s.Delete(path, wrongMethod);
  s.Patch(path, wrongMethod);
  s.Options(path, wrongMethod);
  // Anything else still gets a JSON answer.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;  // our own answer
    closeAfter = true;              // the library's: the request may not have been read whole
    res.set_header("Connection", "close");
    if (res.status == 413) answer(res, Service::error(413, msg::tooLarge));
    else if (res.status == 404) answer(res, Service::error(404, msg::unknownAction));
    else answer(res, Service::error(res.status, msg::badRequest));
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer(res, Service::error(500, msg::internal));
  });
}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind(const std::string& host, int port) {
  int got = port == 0 ? impl_->bind_to_any_port(host) : (impl_->bind_to_port(host, port) ? port : -1);
  if (got < 0) return fail("cannot listen on " + host + ":" + std::to_string(port));
  // The library listens with a backlog of 5: in a burst of new connections the kernel drops the
  // rest, and each dropped client waits a second before it tries again.
  if (::listen(impl_->listener(), listenBacklog) != 0)
    return fail("cannot listen on " + host + ":" + std::to_string(port));
  return got;
}

void HttpServer::serve() { impl_->listen_after_bind(); }

bool HttpServer::running() const { return impl_->is_running(); }

void HttpServer::stop() {
  if (impl_) impl_->stop();
}

Result<std::pair<std::string, int>> splitListen(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail("listen address must be HOST:PORT, not \"" + std::string(addr) + "\"");
  std::string host(addr.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  auto portText = addr.substr(colon + 1);
  int port = -1;
  auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || p != portText.data() + portText.size() || port < 0 || port > 65535)
    return fail("listen address has no valid port: \"" + std::string(addr) + "\"");
  return std::make_pair(host, port);
}

namespace {

// The address in a canonical text, or nothing when `text` is not an IP address. IPv4 mapped
// into IPv6 reads as IPv4; other IPv6 addresses are cut to their /64 network when `network`.
std::optional<std::string> canonical(std::string_view text, bool network) {
  std::string s(text::trim(text));
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN];
    return std::string(::inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    char out[INET_ADDRSTRLEN];
    return std::string(::inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  if (network) std::memset(v6.s6_addr + 8, 0, 8);
  char out[INET6_ADDRSTRLEN];
  std::string r = ::inet_ntop(AF_INET6, &v6, out, sizeof out);
  return network ? r + "/64" : r;
}

}  // namespace

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  auto trusted = [&](std::string_view a) {
    auto c = canonical(a, false);
    if (!c) return false;
    return std::any_of(trustedProxies.begin(), trustedProxies.end(),
                       [&](const std::string& t) { return canonical(t, false) == c; });
  };
  std::string client(peer);
  if (trusted(peer)) {
    // Each proxy appends the address it heard from: from the right, skip our own proxies; the
    // first other address is the client. What lies left of it is the client's own say.
    auto parts = text::split(forwardedFor, ',');
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!canonical(*it, false)) break;
      client = text::trim(*it);
      if (!trusted(*it)) break;
    }
  }
  auto c = canonical(client, true);
  return c ? *c : client;
}

}  // namespace pelora::manager
