#pragma once
// The HTTP side of the management API: POST /manager/api.php?action=… on cpp-httplib, with a
// thread pool of a set size, Nagle off, and request bodies capped.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/error.h"
#include "manager/service.h"

namespace httplib {
class Server;
}

namespace pelora::manager {

inline constexpr std::string_view ApiPath = "/manager/api.php";

struct ServeOptions {
  std::size_t threads = 32;  // keep-alive connections hold a thread each
  // Big enough for a review envelope of several thousand reviews, sealed and in Base64.
  std::size_t maxBody = 32u << 20;
};

class HttpServer {
public:
  HttpServer(Service& service, ServeOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to host:port (port 0 picks a free one); returns the port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); returns when the listener is closed.
  void serve();
  void stop();
  bool running() const;

private:
  Service& service_;
  ServeOptions options_;
  std::unique_ptr<httplib::Server> server_;
};

// Splits "HOST:PORT" (also "[::1]:PORT" and ":PORT", which means 127.0.0.1).
Result<std::pair<std::string, int>> splitListen(std::string_view addr);

}  // namespace pelora::manager
