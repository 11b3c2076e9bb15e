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

void toResponse(Response&& in, httplib::Response& out) {
  out.status = in.status;
  out.headers.clear();
  for (const auto& [k, v] : in.headers) out.set_header(k, v);
  if (in.header("Cache-Control").empty()) out.set_header("Cache-Control", "no-store");
  out.body = std::move(in.body);
}

}  // namespace

// The library keeps its listening socket to itself until it serves; a server that is stopped
// before it ever served closes it here.
struct Listener : httplib::Server {
  void closeUnserved() {
    auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
#ifdef _WIN32
      closesocket(sock);
#else
      close(sock);
#endif
    }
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

  // `body`: the request body as read, or nothing when it went over readLimit or could not be
  // read.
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
      writeErr(w, 500, MsgSaveStore);
    }
    toResponse(std::move(w), out);
  }

  void setup() {
    svr.set_tcp_nodelay(true);
    svr.set_socket_options(listenerOptions);
    svr.set_read_timeout(readHeaderTimeout);
    // One request per connection. The body of a refused request, or the rest of one over the
    // limit, is never read; on a connection kept open those bytes would be taken for the next
    // request, and a foreign page could pass a request of its choosing by the guard that way.
    svr.set_keep_alive_max_count(1);
    // A body with a Content-Length over the limit is skipped unread by the library.
    svr.set_payload_max_length(readLimit);
    svr.new_task_queue = [] { return new httplib::ThreadPool(poolSize()); };

    // The guard runs before the body is read.
    svr.set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
      Request r = toRequest(in);
      r.body.clear();
      Response w;
      if (guardRequest(r, port, w)) return httplib::Server::HandlerResponse::Unhandled;
      toResponse(std::move(w), out);
      // The body of a refused request is never read; the connection ends with this reply.
      out.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });

    auto handle = [this](const httplib::Request& in, httplib::Response& out) { dispatch(in, out, in.body); };
    // Bodies are read here, and never past readLimit, chunked ones included. A multipart body is
    // not read at all: no route takes one.
    auto handleBody = [this](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& read) {
      std::string body;
      bool ok = !in.is_multipart_form_data() && read([&body](const char* data, std::size_t n) {
        if (body.size() + n > readLimit) return false;
        body.append(data, n);
        return true;
      });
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
      if (out.get_header_value("Cache-Control").empty()) out.set_header("Cache-Control", "no-store");
      return httplib::Server::HandlerResponse::Unhandled;
    }));

    svr.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
      Response w;
      writeErr(w, 500, MsgSaveStore);
      toResponse(std::move(w), out);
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
  int port = addr.port;
  bool ok;
  if (addr.port == 0) {
    port = impl->svr.bind_to_any_port(addr.host);
    ok = port > 0;
  } else {
    ok = impl->svr.bind_to_port(addr.host, addr.port);
  }
  if (!ok) {
    int err = errno;
    std::string reason = err != 0 ? std::strerror(err) : "cannot bind";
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
