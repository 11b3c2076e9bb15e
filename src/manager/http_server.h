#pragma once
// The HTTP side of the management API: POST /manager/api.php?action=… on cpp-httplib. One
// event loop watches every connection and reads each request until it is whole; a few worker
// threads parse and answer whole requests. The server stays answerable under abuse:
// - a connection waiting for its bytes, or kept alive between requests, holds no thread;
// - the body of each action is capped before it is read (413, and the connection closes);
// - whole requests beyond the workers and a bounded queue are answered 503 with Retry-After,
//   and so is a request still arriving when all connections together hold too many bytes;
// - a request has a whole deadline from its first byte to the end of its answer, not only a
//   time-out per read, so a client that trickles its bytes is cut off;
// - requests that check a password wait behind the others and never take the last worker, so
//   that a burst of logins does not hold up the status asks of every shop.
// - the web console's requests (people, few) go ahead of the shops' (machines, many) on up
//   to half the workers, so that a page answers quickly while every shop polls.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "manager/service.h"

namespace pelora::manager {

inline constexpr std::string_view apiPath = "/manager/api.php";

struct ServeOptions {
  std::size_t threads = 4;   // worker threads: requests answered at once
  // Whole requests waiting for a worker; more are answered 503. Password checks wait apart,
  // fewer of them: each takes a worker for a while, and a client would rather hear 503 at once.
  std::size_t queue = 256;
  std::size_t checkQueue = 16;
  std::chrono::milliseconds requestTime = std::chrono::seconds(30);  // one request, first byte to answer
  std::chrono::milliseconds keepAlive = std::chrono::seconds(5);     // idle time between requests
  // Body caps: the account actions, "relay-get", "relay-comments" and unknown actions take
  // small bodies, "relay-put" an account envelope, "relay-reviews" a review envelope of
  // several thousand reviews, sealed and in Base64.
  std::size_t smallBody = 16u << 10;
  std::size_t accountsBody = 1u << 20;
  std::size_t maxBody = 32u << 20;
  // Request bytes all connections may hold at once (well above maxBody); a request still
  // arriving beyond it is answered 503, so that many large bodies sent slowly cannot take the
  // server's memory.
  std::size_t maxBuffered = 256u << 20;
  // Peers whose X-Forwarded-For names the client (a load balancer or TLS proxy in front);
  // anyone else's header is ignored.
  std::vector<std::string> trustedProxies;
};

// The most a body of `action` may have.
std::size_t bodyCap(const ServeOptions& o, std::string_view action);

class Console;

class HttpServer {
public:
  // With a console, its pages and requests are served under /console/ beside the API.
  HttpServer(Service& service, ServeOptions options = {}, Console* console = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to host:port (port 0 picks a free one); returns the port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); returns when the listener is closed.
  void serve();
  void stop();
  bool running() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// Splits "HOST:PORT" (also "[::1]:PORT" and ":PORT", which means 127.0.0.1).
Result<std::pair<std::string, int>> splitListen(std::string_view addr);

// The address a request is counted against: the peer, or for a trusted proxy the nearest
// address in X-Forwarded-For that is not a trusted proxy itself. IPv6 clients are counted by
// their /64 network, which one subscriber usually holds whole.
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);
// Whether `peer` is one of the trusted proxies.
bool fromTrustedProxy(std::string_view peer, const std::vector<std::string>& trustedProxies);

}  // namespace pelora::manager
