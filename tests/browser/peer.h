#pragma once
// An in-process TCP peer for the DevTools client tests. It listens on 127.0.0.1 (a port the
// system picks, or a given one) and hands every accepted connection to the test's handler on a
// thread of its own, with helpers to read the request head, answer plain HTTP, complete a
// WebSocket handshake and read or write frames byte by byte.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"

namespace pelora::browser::test {

struct Frame {
  unsigned char first = 0;  // FIN and opcode
  bool masked = false;
  std::string header;       // the bytes before the payload, as received
  std::string payload;      // unmasked
  unsigned char opcode() const { return first & 0x0F; }
};

class PeerConn {
public:
  explicit PeerConn(int fd) : fd_(fd) {}
  ~PeerConn();

  // The request head through its blank line ("" when the client went away first).
  std::string readHead();
  static std::string header(std::string_view head, std::string_view name);
  // The 101 response with the right accept value for the request's key, then `after`.
  void accept(std::string_view head, std::string_view extraHeaders = "", std::string_view after = "");
  void http(int status, std::string_view body, std::string_view contentType = "application/json");
  void send(std::string_view bytes);
  // Reads one frame from the client; false at the end of the stream or after `wait`.
  bool readFrame(Frame& f, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // True when the client closed its end within `wait` (everything it still sends is dropped).
  bool waitClosed(std::chrono::milliseconds wait = std::chrono::seconds(5));
  void close();

private:
  bool readExact(char* buf, std::size_t n, std::chrono::steady_clock::time_point until);
  int fd_;
  std::string pending_;  // bytes read past the request head
};

// A frame as a server writes it (unmasked unless a key is given).
std::string serverFrame(unsigned char first, std::string_view payload, std::string_view key = "");
// A text reply of the DevTools kind.
std::string textFrame(std::string_view text);

class Peer {
public:
  using Handler = std::function<void(PeerConn&)>;
  explicit Peer(Handler handler, int port = 0);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string ws(std::string_view path = "/devtools/page/P1") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int accepted() const { return accepted_; }
  // Request lines ("GET /json/list HTTP/1.1") in arrival order, as the handler reported them.
  void note(std::string line);
  std::vector<std::string> notes() const;

private:
  void loop();
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<std::string> notes_;
};

// Answers the HTTP endpoints with `http`, and on a WebSocket upgrade reads the one command and
// hands it to `ws`, which answers as the test wants.
class FakeDevTools {
public:
  std::function<void(PeerConn&, const std::string& path)> http = [](PeerConn& c, const std::string&) {
    c.http(404, "not found");
  };
  std::function<void(PeerConn&, const json::Value& command)> ws = [](PeerConn& c, const json::Value&) {
    c.waitClosed();
  };

  FakeDevTools()
      : peer_([this](PeerConn& c) {
          std::string head = c.readHead();
          if (head.empty()) return;
          std::string line = head.substr(0, head.find("\r\n"));
          peer_.note(line);
          std::string path = line.substr(4, line.rfind(' ') - 4);
          if (PeerConn::header(head, "Upgrade").empty()) {
            http(c, path);
            return;
          }
          c.accept(head);
          Frame f;
          if (!c.readFrame(f)) return;
          {
            std::lock_guard lock(mu_);
            commands_.push_back(f.payload);
          }
          auto cmd = json::parse(f.payload);
          ws(c, cmd ? *cmd : json::Value());
        }) {}

  std::string base() const { return peer_.base(); }
  std::string wsURL() const { return peer_.ws(); }
  int accepted() const { return peer_.accepted(); }
  std::vector<std::string> requests() const { return peer_.notes(); }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }

private:
  mutable std::mutex mu_;
  std::vector<std::string> commands_;
  Peer peer_;  // last: its threads use the members above
};

}  // namespace pelora::browser::test
