#pragma once
// The control server on a real TCP listener. Requests pass the request guard first, then the
// Server's route table; every reply says "Cache-Control: no-store". A connection is kept for
// the next request only when the request before was read to its end; a refused request, one
// whose body went over the limit or was not read, ends its connection with its reply. The listener never shares
// its port (no SO_REUSEPORT), so a second agent fails to listen instead of splitting requests.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "control/server.h"
#include "core/error.h"

namespace pelora::control {

inline constexpr std::string_view defaultListen = "127.0.0.1:18766";
inline constexpr std::chrono::seconds readHeaderTimeout{5};
// Requests on one kept connection before it is closed; an idle kept connection ends after
// the library's keep-alive wait (5 s).
inline constexpr std::size_t keepAliveRequests = 100;

struct ListenAddress {
  std::string host;
  int port = 0;
};

// "host:port" with a loopback address (127.0.0.0/8 or ::1) and a numeric port 0..65535.
Result<ListenAddress> parseListen(std::string_view addr);

class HttpServer {
public:
  // Binds the address (port 0: a free port chosen by the system). The error text names the
  // address and the reason, e.g. "listen tcp 127.0.0.1:18766: bind: Address already in use".
  static Result<std::unique_ptr<HttpServer>> Listen(Server& server, const ListenAddress& addr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Serves until Stop; returns at once when the server was stopped before.
  void Serve();
  void Stop();

private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelora::control
