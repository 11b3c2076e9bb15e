// Serves the control page and its icon on a loopback port and shows them in the desktop window,
// so the window can be tried without the rest of the agent:
//   gui_window_probe <port> <data dir>
// Exits with 0 when the window is closed or the process gets SIGINT/SIGTERM.
#include <httplib.h>

#include <cstdio>
#include <string>
#include <thread>

#include "embedded/probe.h"
#include "gui/window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gui_window_probe <port> <data dir>\n");
    return 2;
  }
  int port = std::stoi(argv[1]);
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(pelora::embedded::probe_page_html_text()), "text/html; charset=utf-8");
  });
  server.Get("/icon.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(pelora::embedded::probe_icon_png_text()), "image/png");
  });
  server.Get("/api/session", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"mode":"login","message":"전화번호와 비밀번호로 로그인하세요. 처음이면 가입하세요.","phone":"","version":"probe"})",
                    "application/json; charset=utf-8");
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot listen on %d\n", port);
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  pelora::gui::Run("http://127.0.0.1:" + std::to_string(port) + "/", argv[2]);
  server.stop();
  serving.join();
  return 0;
}
