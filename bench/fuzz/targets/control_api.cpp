// The control API's handlers on any request body, for an approved shop with a relay token:
// the body is decoded into each handler's record and the handler runs, with the management
// server answering whatever the second part of the input says. Input: one byte that picks
// the route, the request body, a NUL, the management server's reply.
#include <cstdlib>

#include "control/server.h"
#include "core/files.h"
#include "input.h"

namespace {

using namespace pelora;

struct Agent {
  files::TempDir dir{"pelora-fuzz-control"};
  std::shared_ptr<store::Store> st;
  std::string managerReply;
  std::unique_ptr<control::Server> server;
  Agent() {
    ::setenv("XDG_DATA_HOME", (dir.path() / "home").c_str(), 1);
    st = store::Store::Open(dir.path() / "data");
    reset();
    control::Server::Options o;
    o.managementURL = "http://127.0.0.1:9/manager/api.php";
    o.managementHTTP = [this](const http::Request&) -> Result<http::Response> {
      http::Response r;
      r.status = 200;
      r.body = managerReply;
      return r;
    };
    server = std::make_unique<control::Server>(st, std::move(o));
  }
  // Every input starts from the same shop: a sign-up or login of the last one may have changed it.
  void reset() {
    (void)st->SaveProfile({"1234567890", "행복치킨", "김사장", "01012345678", "01099998888", "승인"});
    (void)st->SaveRelayToken("01012345678", "token");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Agent a;
  if (size == 0) return 0;
  static constexpr std::pair<const char*, const char*> routes[] = {
      {"POST", "/api/signup"},           {"POST", "/api/pos-login"}, {"POST", "/api/settings"},
      {"POST", "/api/platform-accounts"}, {"DELETE", "/api/platform-accounts"}, {"GET", "/api/platform-accounts"},
      {"GET", "/api/session"},           {"GET", "/api/alerts"},     {"GET", "/api/reviews"}};
  const auto [method, path] = routes[data[0] % std::size(routes)];
  auto pieces = fuzz::parts(fuzz::asText(data + 1, size - 1));
  control::Request r;
  r.method = method;
  r.path = path;
  r.body = std::string(pieces[0]);
  r.headers = {{"Content-Type", "application/json"}};
  a.managerReply = pieces.size() > 1 ? std::string(pieces[1]) : R"({"status":"ok"})";
  control::Response w;
  a.server->Handler(r, w);
  a.reset();
  return 0;
}
