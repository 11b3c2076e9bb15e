// The floor of the benchmark: a plain cpp-httplib endpoint (its own thread per connection, as
// many threads as asked, Nagle off, the management server's listen backlog) that answers every
// POST with a fixed JSON object.
#include <httplib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// The library listens with a backlog of 5; the management server widens it, and so does this.
struct Server : httplib::Server {
  bool widenBacklog() { return ::listen(svr_sock_, 1024) == 0; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: manager_bench_bare PORT [THREADS]\n";
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::size_t threads = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 32;
  Server s;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  const std::string reply = R"({"status":"ok","posStatus":"승인","shopName":"벤치가게","next":300,"posRead":true})";
  s.Post("/manager/api.php", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json; charset=utf-8");
  });
  if (!s.bind_to_port("127.0.0.1", port) || !s.widenBacklog()) return 1;
  std::cout << "bare endpoint on 127.0.0.1:" << port << std::endl;
  return s.listen_after_bind() ? 0 : 1;
}
