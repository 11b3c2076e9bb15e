#include "manager/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/fd.h"
#include "core/text.h"
#include "manager/console.h"
#include "manager/http_framing.h"

namespace pelora::manager {
namespace {

// A request for the web console's pages or API, by its decoded path.
bool isConsolePath(std::string_view path) {
  if (!path.starts_with(consolePath)) return false;
  path.remove_prefix(consolePath.size());
  return path.empty() || path.front() == '/';
}

// A request a browser sent on a web page's behalf: the API has no page of its own, so any
// Origin (also "null") or a fetch from any site is another site's doing. Refused before it is
// read, such a request never counts as a wrong login against the address it came from.
bool fromBrowser(const httplib::Request& req) {
  if (req.has_header("Origin")) return true;
  std::string site = text::toLower(text::trim(req.get_header_value("Sec-Fetch-Site")));
  return !site.empty() && site != "none";
}

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

constexpr int listenBacklog = 1024;
constexpr std::size_t keepAliveMax = 1000;                     // requests on one connection
constexpr std::size_t readRound = 256u << 10;                  // bytes read from one connection at a turn
constexpr auto sweepEvery = std::chrono::milliseconds(100);    // deadlines are checked this often
constexpr auto lingerTime = std::chrono::seconds(1);           // reading away after the last answer
constexpr auto acceptPause = std::chrono::milliseconds(100);   // out of file descriptors

void answer(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  if (r.retryAfter > 0) res.set_header("Retry-After", std::to_string(r.retryAfter));
  res.set_content(json::compact(r.body), "application/json; charset=utf-8");
}

// An answer written without the library, for a request it never sees (too large, not
// delimitable, or beyond the queue); the connection ends with it.
std::string closingAnswer(const Reply& r) {
  std::string body = json::compact(r.body);
  std::string_view reason = r.status == 413   ? "Payload Too Large"
                            : r.status == 503 ? "Service Unavailable"
                            : r.status == 401 ? "Unauthorized"
                            : r.status == 403 ? "Forbidden"
                            : r.status == 500 ? "Internal Server Error"
                                              : "Bad Request";
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason) +
                    "\r\nContent-Type: application/json; charset=utf-8\r\n";
  if (r.retryAfter > 0) out += "Retry-After: " + std::to_string(r.retryAfter) + "\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Set by a handler whose request leaves unread bytes behind (a refused body): the connection
// ends after the answer, so that those bytes are never taken for a request.
thread_local bool closeAfter = false;

// Marks the event that wakes the loop to stop.
char wakeTag;

// One client connection. It belongs to the event loop while it waits for bytes or for room to
// write, and to one worker from the moment a whole request is queued until the worker hands it
// back; only its owner touches it, and only the loop destroys it.
struct Connection {
  enum class Owner { loop, worker };

  Fd fd;
  std::string peer;  // numeric address
  int peerPort = 0;
  std::string in;    // bytes received and not yet answered
  std::size_t requestSize = 0;  // of the whole request at the front of `in`, once queued
  std::string out;   // the answer being written
  std::size_t sent = 0;
  SteadyTime deadline;  // of the current request (first byte to answer), or of the idle wait
  std::size_t served = 0;
  bool idle = false;       // waiting between requests
  bool continued = false;  // "100 Continue" sent for the current request
  bool closing = false;    // ends once `out` is written
  bool peerDone = false;   // the peer has sent its last byte
  bool lingering = false;  // answered and closed for writing; what the peer still sends is read away
  // A large body is read on only once the shop its head names has been found (checkingHead:
  // queued for that look-up; admitted: found, for the current request).
  bool checkingHead = false;
  bool admitted = false;
  std::atomic<Owner> owner{Owner::loop};
};

// The whole request a worker parses: read from memory, answered into memory.
class BufferStream final : public httplib::Stream {
public:
  BufferStream(const Connection& c, std::string_view in, std::string& out) : conn_(c), in_(in), out_(out) {}

  bool is_readable() const override { return off_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, std::size_t size) override {
    std::size_t n = std::min(size, in_.size() - off_);
    std::memcpy(ptr, in_.data() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.peer;
    port = conn_.peerPort;
  }
  void get_local_ip_and_port(std::string&, int&) const override {}
  socket_t socket() const override { return conn_.fd.get(); }

private:
  const Connection& conn_;
  std::string_view in_;
  std::string& out_;
  std::size_t off_ = 0;
};

std::string numericAddress(const sockaddr_storage& a, int& port) {
  char host[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
  }
  return host;
}

}  // namespace

// Connections are watched by one event loop: it accepts them, reads requests until they are
// whole, and writes what a worker could not write at once. Whole requests wait in a bounded
// queue for a few worker threads, which parse and answer them with the library and the
// service; a connection waiting for bytes holds no thread. Requests that check a password
// wait behind the others and never take the last worker.
struct HttpServer::Impl final : httplib::Server {
  Impl(Service& s, ServeOptions o, Console* c)
      : service(s),
        console(c),
        options(std::move(o)),
        epollFd(::epoll_create1(EPOLL_CLOEXEC)),
        wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  Service& service;
  Console* console;
  ServeOptions options;

  Fd epollFd, wakeFd, listenFd;
  std::atomic<bool> stopping{false}, looping{false};
  std::atomic<std::size_t> buffered{0};  // request bytes held by all connections

  // Loop side.
  std::unordered_map<Connection*, std::unique_ptr<Connection>> conns;
  std::mutex handOver;  // a worker's hand-over against the sweep
  SteadyTime acceptPausedUntil{};

  // Worker side.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Connection*> jobs, checks;  // checks: requests that check a password
  std::deque<Connection*> people;        // the web console's requests
  std::size_t serving = 0;               // workers busy with one of those
  std::size_t checking = 0;              // workers busy with one
  bool down = false;
  std::size_t workerCount = 1;
  std::vector<std::thread> workers;

  std::size_t capOf(std::string_view action) const { return bodyCap(options, action); }

  void loop();
  void accept();
  void onEvent(Connection& c);
  void readFrom(Connection& c);
  void sweep(SteadyTime now);
  void destroy(Connection& c);
  void work();
  void serveRequest(Connection& c);
  void checkHead(Connection& c);
  void post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* read);
  void consoleRequest(const httplib::Request& req, httplib::Response& res);
  std::string clientOf(const httplib::Request& req) const {
    std::string forwarded;
    for (std::size_t i = 0, n = req.get_header_value_count("X-Forwarded-For"); i < n; ++i)
      forwarded += (forwarded.empty() ? "" : ",") + req.get_header_value("X-Forwarded-For", i);
    return clientAddress(req.remote_addr, forwarded, options.trustedProxies);
  }

  // Shared by the loop and the workers, on a connection the caller owns.
  void advance(Connection& c);
  void write(Connection& c);
  void answered(Connection& c);
  void closeWith(Connection& c, const Reply& r) {
    c.out = closingAnswer(r);
    c.sent = 0;
    c.closing = true;
    write(c);
  }
  // Hands `c` (back) to the loop, to wake it when `events` happen. Under the hand-over lock:
  // once the loop owns the connection, its sweep may let it go.
  void arm(Connection& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = &c;
    std::lock_guard lock(handOver);
    c.owner.store(Connection::Owner::loop, std::memory_order_release);
    ::epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
  }
  enum class Lane { jobs, people, checks };
  bool enqueue(Connection& c, Lane lane) {
    {
      std::lock_guard lock(mu);
      // Each kind has its own bound: password checks waiting never turn the others away.
      auto& queue = lane == Lane::checks ? checks : lane == Lane::people ? people : jobs;
      if (queue.size() >= std::max<std::size_t>(1, lane == Lane::checks ? options.checkQueue : options.queue))
        return false;
      c.owner.store(Connection::Owner::worker, std::memory_order_relaxed);
      queue.push_back(&c);
    }
    cv.notify_one();
    return true;
  }
  Lane laneOf(const Frame& f) const {
    if (checksPassword(f.action)) return Lane::checks;
    return console && isConsolePath(f.path) ? Lane::people : Lane::jobs;
  }
  Frame frame(const Connection& c) const {
    return frameRequest(c.in, [this](std::string_view a) { return capOf(a); }, options.smallBody);
  }
  // Workers that may answer the console at once: half of them, at least one. Its requests go
  // ahead of the shops' up to that, so that a page answers at once while every shop polls,
  // and the shops keep the other half however busy the console is.
  std::size_t personServers() const { return std::max<std::size_t>(1, workerCount / 2); }
  // Workers that may check passwords at once: all but one, so that one is always left for
  // the other requests.
  std::size_t checkers() const { return workerCount > 1 ? workerCount - 1 : 1; }
};

void HttpServer::Impl::advance(Connection& c) {
  Frame f = frame(c);
  // A body over the small bound is taken only from a shop that its head names, with one of its
  // tokens: a worker looks the shop up before the loop reads on.
  if (f.largeBody && !c.admitted && (f.kind == Frame::partial || f.kind == Frame::whole)) {
    c.checkingHead = true;
    if (!enqueue(c, Lane::jobs)) {
      c.checkingHead = false;
      closeWith(c, Service::busy());
    }
    return;
  }
  switch (f.kind) {
    case Frame::whole:
      c.requestSize = f.size;
      if (!enqueue(c, laneOf(f))) closeWith(c, Service::busy());
      return;
    case Frame::tooLarge:
      return closeWith(c, Service::error(413, msg::tooLarge));
    case Frame::bad:
      return closeWith(c, Service::error(400, msg::badRequest));
    case Frame::partial:
      if (c.peerDone) return arm(c, EPOLLIN);  // the loop reads the end and lets the connection go
      if (f.headComplete && f.expectsContinue && !c.continued) {
        constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
        c.continued = true;
        c.out.assign(go);
        c.sent = 0;
        return write(c);
      }
      return arm(c, EPOLLIN);
  }
}

// Writes what `c` has to say without waiting; the loop writes the rest when there is room.
void HttpServer::Impl::write(Connection& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return arm(c, EPOLLOUT);
    // The peer is gone: the loop finds the connection ended and lets it go.
    c.peerDone = true;
    c.closing = true;
    c.lingering = true;
    return arm(c, EPOLLIN);
  }
  answered(c);
}

// After an answer (or a "100 Continue") is written.
void HttpServer::Impl::answered(Connection& c) {
  c.out.clear();
  c.sent = 0;
  if (c.closing) {
    // Closed for writing first, and what the client still sends is read away for a moment, so
    // that the answer is not lost to a reset for unread bytes.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.lingering = true;
    c.deadline = std::min(c.deadline, SteadyClock::now() + lingerTime);
    return arm(c, EPOLLIN);
  }
  if (c.requestSize > 0) {  // an answer, not a "100 Continue"
    c.requestSize = 0;
    c.continued = false;
    c.admitted = false;
    auto now = SteadyClock::now();
    c.idle = c.in.empty();
    c.deadline = now + (c.idle ? options.keepAlive : options.requestTime);
  }
  advance(c);
}

void HttpServer::Impl::checkHead(Connection& c) {
  Frame f = frame(c);
  if (auto refusal = service.refusesBody(f.phone, f.token)) {
    // Nothing of the body is kept; what is still on its way is read away and dropped.
    buffered -= c.in.size();
    c.in.clear();
    return closeWith(c, *refusal);
  }
  c.admitted = true;
  advance(c);
}

void HttpServer::Impl::serveRequest(Connection& c) {
  bool head = std::exchange(c.checkingHead, false);
  if (SteadyClock::now() >= c.deadline) {  // waited out its time in the queue
    c.closing = true;
    c.requestSize = 0;
    return answered(c);
  }
  if (head) return checkHead(c);
  BufferStream strm(c, std::string_view(c.in).substr(0, c.requestSize), c.out);
  closeAfter = false;
  bool last = ++c.served >= keepAliveMax || c.peerDone;
  bool closed = false;
  bool ok = process_request(strm, last, closed, [](httplib::Request& req) {
    req.headers.erase("Expect");  // the loop has answered it already
  });
  c.in.erase(0, c.requestSize);
  buffered -= c.requestSize;
  c.sent = 0;
  c.closing = !ok || closed || last || closeAfter;
  write(c);
}

void HttpServer::Impl::work() {
  for (;;) {
    Connection* c = nullptr;
    enum { job, person, check } kind = job;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] {
        return down || !jobs.empty() || (!people.empty() && serving < personServers()) ||
               (!checks.empty() && checking < checkers());
      });
      if (down) return;
      if (!people.empty() && serving < personServers()) {
        c = people.front();
        people.pop_front();
        kind = person;
        ++serving;
      } else if (!jobs.empty()) {
        c = jobs.front();
        jobs.pop_front();
      } else {
        c = checks.front();
        checks.pop_front();
        kind = check;
        ++checking;
      }
    }
    serveRequest(*c);
    if (kind != job) {
      {
        std::lock_guard lock(mu);
        --(kind == check ? checking : serving);
      }
      cv.notify_one();
    }
  }
}

void HttpServer::Impl::accept() {
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listenFd.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the listener stays readable, so it is left alone for a moment
        // instead of spinning on it.
        ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, listenFd.get(), nullptr);
        acceptPausedUntil = SteadyClock::now() + acceptPause;
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd.reset(fd);
    c->peer = numericAddress(addr, c->peerPort);
    c->deadline = SteadyClock::now() + options.requestTime;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = c.get();
    if (::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closed with c
    Connection* raw = c.get();
    conns.emplace(raw, std::move(c));
  }
}

void HttpServer::Impl::readFrom(Connection& c) {
  char buf[16384];
  std::size_t got = 0;
  while (got < readRound) {
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (!c.lingering) {
        c.in.append(buf, static_cast<std::size_t>(n));
        buffered += static_cast<std::size_t>(n);
      }
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.peerDone = true;
    break;
  }
  if (c.lingering) return c.peerDone ? destroy(c) : arm(c, EPOLLIN);
  if (got > 0 && c.idle) {  // the first byte of the next request
    c.idle = false;
    c.deadline = SteadyClock::now() + options.requestTime;
  }
  if (c.peerDone || buffered.load() > options.maxBuffered) {
    Frame f = frame(c);
    // Only a request that arrived whole is still answered.
    if (c.peerDone && f.kind != Frame::whole) return destroy(c);
    // Bodies still arriving take more memory than the server gives them all: this one goes.
    if (f.kind == Frame::partial) {
      buffered -= c.in.size();
      c.in.clear();
      return closeWith(c, Service::busy());
    }
  }
  advance(c);
}

void HttpServer::Impl::onEvent(Connection& c) {
  c.owner.load(std::memory_order_acquire);  // what the worker that armed it wrote is seen
  if (c.sent < c.out.size()) return write(c);
  readFrom(c);
}

// Under the hand-over lock, like the hand-over itself: a worker's last touch of the connection
// (the re-arming that woke the loop) is over before it goes.
void HttpServer::Impl::destroy(Connection& c) {
  std::lock_guard lock(handOver);
  buffered -= c.in.size();
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
  conns.erase(&c);
}

void HttpServer::Impl::sweep(SteadyTime now) {
  std::vector<Connection*> late;
  {
    // A connection the loop owns stays the loop's until the loop itself hands it on.
    std::lock_guard lock(handOver);
    for (auto& [raw, c] : conns)
      if (c->owner.load(std::memory_order_acquire) == Connection::Owner::loop && now >= c->deadline) late.push_back(raw);
  }
  for (Connection* c : late) destroy(*c);
  if (acceptPausedUntil != SteadyTime{} && now >= acceptPausedUntil) {
    acceptPausedUntil = {};
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, listenFd.get(), &ev);
  }
}

void HttpServer::Impl::loop() {
  epoll_event events[256];
  auto lastSweep = SteadyClock::now();
  while (!stopping.load()) {
    int n = ::epoll_wait(epollFd.get(), events, 256, static_cast<int>(sweepEvery.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Connection*>(events[i].data.ptr);
      if (c == nullptr) accept();
      else if (static_cast<void*>(c) != &wakeTag) onEvent(*c);
    }
    auto now = SteadyClock::now();
    if (now - lastSweep >= sweepEvery) {
      sweep(now);
      lastSweep = now;
    }
  }
}

void HttpServer::Impl::post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* read) {
  // The loop has refused a target that reads two ways; the action is read as it read it.
  auto target = readTarget(req.target);
  if (!target) {
    closeAfter = true;
    return answer(res, Service::error(400, msg::badRequest));
  }
  auto named = target->query.find("action");
  std::string action = named == target->query.end() ? std::string() : named->second;
  // Before the body: a web page's request, and a body that is not JSON (what a page may send
  // without asking first), are refused, so that they never reach a password check.
  if (fromBrowser(req) || mediaType(req.get_header_value("Content-Type")) != "application/json") {
    closeAfter = true;
    res.set_header("Connection", "close");
    return answer(res, fromBrowser(req) ? Service::error(403, msg::fromBrowser) : Service::error(415, msg::jsonOnly));
  }
  std::size_t cap = capOf(action);
  // The loop has refused a declared length over the cap; a chunked body is counted here too.
  std::string body;
  if (read) {
    bool over = false;
    bool ok = (*read)([&](const char* data, std::size_t n) {
      over = body.size() + n > cap;
      if (!over) body.append(data, n);
      return !over;
    });
    if (over || !ok) {
      closeAfter = true;
      res.set_header("Connection", "close");
      return answer(res, over ? Service::error(413, msg::tooLarge) : Service::error(400, msg::badRequest));
    }
  }
  answer(res, service.handle(action, body, clientOf(req)));
}

void HttpServer::Impl::consoleRequest(const httplib::Request& req, httplib::Response& res) {
  WebRequest w;
  w.method = req.method;
  // The path and query as the loop read them when it chose the request's lane.
  auto target = readTarget(req.target);
  if (!target) {
    closeAfter = true;
    return answer(res, Service::error(400, msg::badRequest));
  }
  w.path = std::move(target->path);
  w.query = std::move(target->query);
  w.cookie = req.get_header_value("Cookie");
  w.csrf = req.get_header_value("X-CSRF-Token");
  w.origin = req.get_header_value("Origin");
  w.fetchSite = req.get_header_value("Sec-Fetch-Site");
  w.host = req.get_header_value("Host");
  w.ifNoneMatch = req.get_header_value("If-None-Match");
  w.body = req.body;
  w.client = clientOf(req);
  // The server speaks plain HTTP: a request came over https only through a trusted proxy
  // that says so.
  w.secure = fromTrustedProxy(req.remote_addr, options.trustedProxies) &&
             text::equalFold(text::trim(req.get_header_value("X-Forwarded-Proto")), "https");
  WebAnswer a = console->handle(w);
  res.status = a.status;
  for (const auto& [k, v] : a.headers) res.headers.emplace(k, v);
  if (!a.contentType.empty()) res.set_content(std::move(a.body), a.contentType);
}

std::size_t bodyCap(const ServeOptions& o, std::string_view action) {
  if (action == "relay-reviews") return o.maxBody;
  if (action == "relay-put") return o.accountsBody;
  return o.smallBody;
}

HttpServer::HttpServer(Service& service, ServeOptions options, Console* console)
    : impl_(std::make_unique<Impl>(service, std::move(options), console)) {
  auto& s = *impl_;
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
  if (console) {
    const std::string pages = std::string(consolePath) + "(/.*)?";
    auto serveConsole = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
      impl->consoleRequest(req, res);
    };
    s.Get(pages, serveConsole);
    s.Post(pages, serveConsole);
  }
  // Anything else still gets a JSON answer.
  s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with(consolePath))
      for (const auto& [k, v] : consoleHeaders())
        if (!res.has_header(k)) res.set_header(k, v);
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
  auto failed = [&](std::string_view why) {
    return fail(fmt::format("cannot listen on {}:{}: {}", host, port, why));
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return failed(::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  int lastErr = 0;
  for (auto* ai = found; ai; ai = ai->ai_next) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() < 0) {
      lastErr = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A backlog of 1024: in a burst of new connections a short one drops the rest, and each
    // dropped client tries again only a second later.
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), listenBacklog) != 0) {
      lastErr = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    int got = 0;
    numericAddress(bound, got);
    impl_->listenFd = std::move(fd);
    return got;
  }
  return failed(std::strerror(lastErr));
}

void HttpServer::serve() {
  auto& s = *impl_;
  if (s.listenFd.get() < 0 || s.stopping.load()) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  ::epoll_ctl(s.epollFd.get(), EPOLL_CTL_ADD, s.listenFd.get(), &ev);
  ev.data.ptr = &wakeTag;
  ::epoll_ctl(s.epollFd.get(), EPOLL_CTL_ADD, s.wakeFd.get(), &ev);
  {
    std::lock_guard lock(s.mu);
    s.down = false;
  }
  s.workerCount = std::max<std::size_t>(1, s.options.threads);
  for (std::size_t i = 0; i < s.workerCount; ++i) s.workers.emplace_back([&s] { s.work(); });
  s.looping = true;
  if (!s.stopping.load()) s.loop();
  {
    std::lock_guard lock(s.mu);
    s.down = true;
    s.jobs.clear();
    s.checks.clear();
  }
  s.cv.notify_all();
  for (auto& t : s.workers) t.join();
  s.workers.clear();
  s.jobs.clear();  // put back by a worker on its way out
  s.checks.clear();
  s.conns.clear();
  s.listenFd.reset();
  s.looping = false;
}

bool HttpServer::running() const { return impl_->looping.load(); }

void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  std::uint64_t one = 1;
  (void)!::write(impl_->wakeFd.get(), &one, sizeof one);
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

bool fromTrustedProxy(std::string_view peer, const std::vector<std::string>& trustedProxies) {
  auto c = canonical(peer, false);
  if (!c) return false;
  return std::any_of(trustedProxies.begin(), trustedProxies.end(),
                     [&](const std::string& t) { return canonical(t, false) == c; });
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  auto trusted = [&](std::string_view a) { return fromTrustedProxy(a, trustedProxies); };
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
