// The floor of the benchmark: a cpp-httplib endpoint with the management server's settings
// (thread pool, Nagle off) that answers every POST with a fixed JSON object.
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: manager_bench_bare PORT [THREADS]\n";
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::size_t threads = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 32;
  httplib::Server s;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  const std::string reply = R"({"status":"ok","posStatus":"승인","shopName":"벤치가게","next":300,"posRead":true})";
  s.Post("/manager/api.php", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json; charset=utf-8");
  });
  std::cout << "bare endpoint on 127.0.0.1:" << port << std::endl;
  return s.listen("127.0.0.1", port) ? 0 : 1;
}
