#pragma once
// A control Server over a fresh data folder, wired to an in-process fake management server,
// served on a free loopback port, with a clock that tests move.
#include "support/scoped_env.h"
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/http_server.h"
#include "control/server.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "store/store.h"
#include "support/control_entry.h"
#include "support/fake_manager.h"
#include "support/moved_clock.h"

namespace pelora::control::testing {

using namespace std::chrono_literals;
using pelora::testing::FakeManager;
using pelora::testing::ManagerReply;
using pelora::testing::ManagerRequest;

// The tests' clock starts at a fixed time.
struct MovedClock : pelora::testing::MovedClock {
  MovedClock() : pelora::testing::MovedClock(timefmt::parse("2026-03-04T05:06:07.5Z").value()) {}
};

using pelora::testing::ScopedEnv;

struct Reply {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  json::Value json;  // the body parsed, null when it is not JSON

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == text::toLower(name)) return v;
    return "";
  }
  std::string text(std::string_view key) const {
    auto it = json.is_object() ? json.find(std::string(key)) : json.end();
    return it != json.end() && it->is_string() ? it->get<std::string>() : "<absent>";
  }
};

inline const std::string shopPhone = "01012345678";

class ControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    st = store::Store::Open(data.path() / "data", clock);
    start(options());
  }

  void TearDown() override { stop(); }

  // The options of a server wired to the fake management server and the moved clock.
  Server::Options options() const {
    Server::Options o;
    o.managementURL = mgr.url();
    o.adminKey = mgr.adminPublicKey();
    o.version = " 9.8.7 \n";
    o.clock = &clock;
    return o;
  }

  // A new Server over the same data folder (as after a restart), served on a new port.
  void start(Server::Options o) {
    stop();
    server = std::make_unique<Server>(st, std::move(o));
    auto listening = HttpServer::Listen(*server, ListenAddress{"127.0.0.1", 0});
    ASSERT_TRUE(listening) << listening.error().text();
    http = std::move(*listening);
    serving = std::thread([this] { http->Serve(); });
    // Let in as the window is, through a one-time address.
    cookie = pelora::testing::enterControl(base() + server->access().entry());
    ASSERT_FALSE(cookie.empty());
  }
  void stop() {
    if (http) http->Stop();
    if (serving.joinable()) serving.join();
    http.reset();
    server.reset();
  }
  // Restarts with the options changed by `change`; the login flag is carried over.
  void restartWith(const std::function<void(Server::Options&)>& change) {
    const bool wasLoggedIn = server && server->session().loggedIn();
    auto o = options();
    change(o);
    start(std::move(o));
    server->session().setLoggedIn(wasLoggedIn);
  }
  Session& session() { return server->session(); }
  RelaySync& sync() { return server->sync(); }
  reading::Reader& reader() { return server->reader(); }
  posting::Poster& poster() { return server->poster(); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(http->port()); }

  // One request as the page sends it: the cookie of the window's entry, JSON content type for
  // bodies, no Origin. `entered` false: a client that was never let in.
  Reply call(std::string method, std::string path, std::string body = "",
             std::vector<std::pair<std::string, std::string>> headers = {}, bool jsonType = true,
             bool entered = true) const {
    http::Request req;
    req.method = std::move(method);
    req.url = base() + path;
    req.body = std::move(body);
    req.timeout = 20s;
    if (entered) req.headers.emplace_back("Cookie", cookie);
    if (jsonType && (req.method == "POST" || req.method == "DELETE"))
      req.headers.emplace_back("Content-Type", "application/json");
    for (auto& h : headers) req.headers.push_back(std::move(h));
    auto resp = http::send(req);
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().text());
    Reply out;
    if (!resp) return out;
    out.status = resp->status;
    out.body = resp->body;
    out.headers = resp->headers;
    if (auto v = json::parse(resp->body)) out.json = *v;
    return out;
  }
  Reply get(std::string path) const { return call("GET", std::move(path)); }
  Reply post(std::string path, std::string body) const { return call("POST", std::move(path), std::move(body)); }

  store::PosProfile profile() const {
    auto p = st->Profile();
    EXPECT_TRUE(p);
    return p ? *p : store::PosProfile{};
  }
  void saveProfile(const std::string& status, const std::string& phone = shopPhone) {
    ASSERT_TRUE(st->SaveProfile(store::PosProfile{"1234567890", "행복치킨", "김사장", phone, "01099998888", status}));
  }
  std::string token() const {
    auto t = st->RelayToken();
    return t ? *t : "<" + t.error().text() + ">";
  }

  files::TempDir keys{"pelora-keys"};
  ScopedEnv xdg{"XDG_DATA_HOME", keys.path().string()};
  files::TempDir data{"pelora-control"};
  MovedClock clock;
  FakeManager mgr;
  std::shared_ptr<store::Store> st;
  std::unique_ptr<Server> server;
  std::unique_ptr<HttpServer> http;
  std::thread serving;
  std::string cookie;  // "pelora_access=…", given at the entry
};

}  // namespace pelora::control::testing
