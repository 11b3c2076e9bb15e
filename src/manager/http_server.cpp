#include "manager/http_server.h"

#include <httplib.h>

#include <charconv>

namespace pelora::manager {
namespace {

void answer(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  res.set_content(json::compact(r.body), "application/json; charset=utf-8");
}

}  // namespace

HttpServer::HttpServer(Service& service, ServeOptions options)
    : service_(service), options_(options), server_(std::make_unique<httplib::Server>()) {
  auto& s = *server_;
  std::size_t threads = options_.threads == 0 ? 1 : options_.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_tcp_nodelay(true);
  s.set_payload_max_length(options_.maxBody);
  s.set_read_timeout(15, 0);
  s.set_write_timeout(15, 0);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(5);

  const std::string path(ApiPath);
  s.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
    std::string action = req.has_param("action") ? req.get_param_value("action") : "";
    answer(res, service_.handle(action, req.body));
  });
  auto wrongMethod = [](const httplib::Request&, httplib::Response& res) {
    answer(res, Service::error(405, msg::BadMethod));
    res.set_header("Allow", "POST");
  };
  s.Get(path, wrongMethod);
  s.Put(path, wrongMethod);
  s.Delete(path, wrongMethod);
  s.Patch(path, wrongMethod);
  s.Options(path, wrongMethod);
  // Anything else, and bodies over the cap, still get a JSON answer.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413) answer(res, Service::error(413, msg::TooLarge));
    else if (res.status == 404) answer(res, Service::error(404, msg::UnknownAction));
    else answer(res, Service::error(res.status, msg::BadRequest));
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer(res, Service::error(500, msg::Internal));
  });
}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind(const std::string& host, int port) {
  int got = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (got < 0) return fail("cannot listen on " + host + ":" + std::to_string(port));
  return got;
}

void HttpServer::serve() { server_->listen_after_bind(); }

bool HttpServer::running() const { return server_->is_running(); }

void HttpServer::stop() {
  if (server_) server_->stop();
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

}  // namespace pelora::manager
