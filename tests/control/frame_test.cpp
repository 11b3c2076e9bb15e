// The server frame over real HTTP: page and icon, routing, JSON replies, the body limit, the
// work counter and the request guard.
#include <future>

#include <fmt/core.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "fixture.h"

namespace pelora::control::testing {
namespace {

std::string webFile(const char* name) {
  auto body = files::readFile(files::fs::path(PELORA_WEB_DIR) / name);
  EXPECT_TRUE(body);
  return body ? *body : "";
}

using FrameTest = ControlTest;

// The "Host" and "Cookie" header lines the window on this computer sends to the server on `port`.
std::string hostLine(int port, const std::string& cookie) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie + "\r\n";
}

// A whole JSON login request as the page sends it, written out for a raw connection.
std::string rawLogin(int port, const std::string& cookie, std::string_view json) {
  return "POST /api/pos-login HTTP/1.1\r\n" + hostLine(port, cookie) + "Content-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + std::string(json);
}

#ifdef _WIN32
// Winsock is started by the HTTP server's library.
using Socket = SOCKET;
constexpr Socket noSocket = INVALID_SOCKET;
constexpr int noSignal = 0;  // Winsock raises no signal on a closed connection
int closeSocket(Socket s) { return ::closesocket(s); }
int pollSocket(pollfd* p, int n, int ms) { return ::WSAPoll(p, static_cast<ULONG>(n), ms); }
#else
using Socket = int;
constexpr Socket noSocket = -1;
constexpr int noSignal = MSG_NOSIGNAL;
int closeSocket(Socket s) { return ::close(s); }
int pollSocket(pollfd* p, int n, int ms) { return ::poll(p, static_cast<nfds_t>(n), ms); }
#endif

// A bare TCP connection to the server, for bytes that no well-behaved client sends.
class RawConn {
public:
  explicit RawConn(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ != noSocket && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawConn() {
    if (fd_ != noSocket) closeSocket(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return connected_; }
  // Sends what it can; a connection the server has closed is no failure here.
  void send(std::string_view data) {
    while (!data.empty()) {
      auto n = ::send(fd_, data.data(), static_cast<int>(data.size()), noSignal);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Reads until `until` has arrived (or, when empty, until the server closes), a read error, or
  // the time is up. Everything read so far is kept in `got`.
  void read(Duration within, std::string_view until = {}) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (until.empty() || got.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fd_, POLLIN, 0};
      if (pollSocket(&p, 1, static_cast<int>(left.count())) <= 0) return;
      char buf[4096];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until `n` whole replies (head and Content-Length body) have arrived, the server
  // closes, or the time is up.
  void readReplies(std::size_t n, Duration within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (complete() < n && !closed && std::chrono::steady_clock::now() < end) {
      const auto size = got.size();
      read(50ms);
      if (got.size() == size && closed) return;
    }
  }
  // The whole replies read so far.
  std::size_t complete() const {
    std::size_t count = 0;
    for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; ++count) {
      auto head = got.find("\r\n\r\n", at);
      if (head == std::string::npos) return count;
      auto lower = text::toLower(got.substr(at, head - at));
      auto cl = lower.find("\r\ncontent-length: ");
      std::size_t length = cl == std::string::npos || cl > head ? 0 : std::stoul(lower.substr(cl + 18));
      if (got.size() < head + 4 + length) return count;
      at = got.find("HTTP/1.1 ", head + 4 + length);
    }
    return count;
  }
  std::size_t replies() const {
    std::size_t count = 0;
    for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++count;
    return count;
  }

  std::string got;
  bool closed = false;

private:
  Socket fd_;
  bool connected_ = false;
};

TEST_F(FrameTest, PageAndIconComeFromMemoryWithoutCaching) {
  auto page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_EQ(page.body, webFile("page.html"));

  auto icon = get("/icon.png?v=3");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("content-type"), "image/png");
  EXPECT_EQ(icon.header("cache-control"), "no-store");
  EXPECT_EQ(icon.body, webFile("icon.png"));
}

TEST_F(FrameTest, OnlyExactPathsAreRouted) {
  for (const char* path : {"/index.html", "/api/session/", "/icon.png/", "/api/nothing", "/web/page.html"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found");
    EXPECT_EQ(r.header("cache-control"), "no-store");
  }
  // The query plays no part in routing.
  EXPECT_EQ(get("/api/session?x=1").text("mode"), "login");
}

TEST_F(FrameTest, RefusedMethodsGetTheJsonError) {
  for (const char* method : {"GET", "DELETE", "PUT", "PATCH"}) {
    for (const char* path : {"/api/signup", "/api/pos-login"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      auto r = call(method, path, "{}");
      EXPECT_EQ(r.status, 405);
      EXPECT_EQ(r.body, R"({"message":"지원하지 않는 요청입니다.","status":"error"})");
      EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
      EXPECT_EQ(r.header("cache-control"), "no-store");
    }
  }
  EXPECT_EQ(mgr.requests().size(), 0u);
}

TEST_F(FrameTest, BodyLimitAndExtraFields) {
  mgr.reply("pos-login", R"({"status":"error","message":"틀림"})");
  // A body of exactly the limit is read; unknown keys are ignored.
  std::string head = R"({"phone":"010","password":"pw","pad":")";
  std::string exact = head + std::string(readLimit - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), readLimit);
  auto r = post("/api/pos-login", exact);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.text("message"), "틀림");
  EXPECT_EQ(mgr.count("pos-login"), 1u);

  // One byte more is not read, whatever it holds, and nothing is sent.
  std::string over = head + std::string(readLimit - head.size() - 1, 'x') + "\"}";
  ASSERT_EQ(over.size(), readLimit + 1);
  for (const auto& path : {"/api/pos-login", "/api/signup"}) {
    SCOPED_TRACE(path);
    r = post(path, over);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.text("message"), "요청을 읽지 못했습니다.");
  }
  r = post("/api/pos-login", std::string(200000, ' '));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.text("message"), "요청을 읽지 못했습니다.");
  EXPECT_EQ(mgr.count("pos-login"), 1u);
  EXPECT_EQ(mgr.count("pos-signup"), 0u);
  // The server still answers afterwards.
  EXPECT_EQ(get("/api/session").status, 200);
}

TEST_F(FrameTest, ChunkedBodiesAreReadUpToTheLimit) {
  mgr.reply("pos-login", R"({"status":"error","message":"틀림"})");
  const std::string head = "POST /api/pos-login HTTP/1.1\r\n" + hostLine(http->port(), cookie) +
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto chunk = [](std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); };

  // Within the limit, in two chunks.
  RawConn small(http->port());
  ASSERT_TRUE(small.connected());
  small.send(head + chunk(R"({"phone":"010",)") + chunk(R"("password":"pw"})") + "0\r\n\r\n");
  small.read(10s, "틀림");
  EXPECT_EQ(small.replies(), 1u);
  EXPECT_NE(small.got.find("401 "), std::string::npos) << small.got;
  EXPECT_EQ(mgr.count("pos-login"), 1u);

  // Over the limit: refused as soon as the limit is passed, without waiting for the rest.
  RawConn big(http->port());
  ASSERT_TRUE(big.connected());
  big.send(head + chunk(std::string(readLimit + 1, ' ')));
  big.read(3s, "요청을 읽지 못했습니다.");
  EXPECT_NE(big.got.find("400 "), std::string::npos) << big.got;
  EXPECT_NE(big.got.find("요청을 읽지 못했습니다."), std::string::npos);
  EXPECT_EQ(mgr.count("pos-login"), 1u);
}

TEST_F(FrameTest, BusyWhileASignupRuns) {
  ManagerReply slow = FakeManager::json(R"({"status":"error","message":"거절"})");
  slow.delay = 400ms;
  mgr.reply("pos-signup", slow);
  EXPECT_FALSE(server->Busy());
  auto pending = std::async(std::launch::async, [&] { return post("/api/signup", R"({"phone":"010"})"); });
  bool sawBusy = false;
  for (int i = 0; i < 200 && !sawBusy; ++i) {
    sawBusy = server->Busy();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(sawBusy);
  EXPECT_EQ(pending.get().status, 400);
  EXPECT_FALSE(server->Busy());

  // A body that cannot be read is refused before any work, and nothing reaches the server.
  EXPECT_EQ(post("/api/signup", "nope").status, 400);
  EXPECT_EQ(mgr.count("pos-signup"), 1u);

  // A way out taken inside the work leaves it too: a profile that cannot be read.
  ASSERT_TRUE(files::makeDirs(st->Dir()));
  ASSERT_TRUE(files::writeFile(st->Dir() / "pos-profile.json", "{broken"));
  auto r = post("/api/signup", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.text("message"), "저장을 읽지 못했습니다.");
  EXPECT_FALSE(server->Busy());
}

TEST(JsonReplies, KeysSortedRecordsInFieldOrder) {
  Response w;
  store::Account a{"baemin", "id<&>", true, "", "연동대기", "", "연동대기"};
  writeJSON(w, 201, Body{{"status", "ok"}, {"accounts", json::toJson(std::vector{a})}, {"b", 1}});
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body,
            R"({"accounts":[{"platform":"baemin","id":"id\u003c\u0026\u003e","passwordSet":true,"link":"연동대기","row":"연동대기"}],"b":1,"status":"ok"})");
  EXPECT_EQ(w.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.header("Cache-Control"), "no-store");
}

TEST(JsonReplies, StoreErrors) {
  struct Case {
    Error err;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {store::ErrTooLong.wrap("saving"), 400, "saving: 입력이 너무 깁니다."},
      {store::ErrNeedAuth, 400, "중간관리자 승인 후 입력할 수 있습니다."},
      {store::ErrNeedLogin, 400, "아이디와 비밀번호를 입력하세요."},
      {store::ErrBadPlatform.wrap("a").wrap("b"), 400, "b: a: 지원하지 않는 배달앱입니다."},
      {store::ErrBadPersona, 400, "답변 스타일을 확인해 주세요."},
      {Error("disk full"), 500, "저장하지 못했습니다."},
      {Error("입력이 너무 깁니다."), 500, "저장하지 못했습니다."},  // same text, not the store's error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.text());
    Response w;
    write(w, storeErrReply(c.err));
    EXPECT_EQ(w.status, c.status);
    auto body = json::parse(w.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["status"], "error");
    EXPECT_EQ((*body)["message"], c.message);
  }
}

// ---- request guard ------------------------------------------------------------------------

struct GuardCase {
  const char* name;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // {"Host", "@"} means the right host
  bool jsonType;
  int want;  // 403, or the status the route itself answers
};

class GuardTest : public ControlTest {};

TEST_F(GuardTest, RefusesWhatAForeignPageCouldSend) {
  const std::string port = std::to_string(http->port());
  const std::string self = "http://127.0.0.1:" + port;
  const std::vector<GuardCase> cases = {
      {"page", "GET", "/", {}, false, 200},
      {"page by localhost", "GET", "/", {{"Host", "localhost:" + port}}, false, 200},
      {"page by LOCALHOST", "GET", "/", {{"Host", "LOCALHOST:" + port}}, false, 200},
      {"rebinding host", "GET", "/", {{"Host", "evil.example:" + port}}, false, 403},
      {"host without port", "GET", "/", {{"Host", "127.0.0.1"}}, false, 403},
      {"host with another port", "GET", "/", {{"Host", "127.0.0.1:1"}}, false, 403},
      {"rebinding host on the API", "GET", "/api/session", {{"Host", "evil.example:" + port}}, false, 403},
      {"page link from another site", "GET", "/", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, false, 200},
      {"session from the page", "GET", "/api/session", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, false, 200},
      {"session typed in the address bar", "GET", "/api/session", {{"Sec-Fetch-Site", "none"}}, false, 200},
      {"session from localhost page", "GET", "/api/session", {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, false, 200},
      {"session read by a foreign page", "GET", "/api/session", {{"Origin", "http://evil.example"}}, false, 403},
      {"origin of the other loopback name", "GET", "/api/session", {{"Origin", "http://localhost:" + port}}, false, 403},
      {"opaque origin", "GET", "/api/session", {{"Origin", "null"}}, false, 403},
      {"cross-site fetch without origin", "GET", "/api/session", {{"Sec-Fetch-Site", "cross-site"}}, false, 403},
      {"same-site fetch", "GET", "/api/session", {{"Sec-Fetch-Site", "same-site"}}, false, 403},
      {"form post", "POST", "/api/pos-login", {{"Content-Type", "application/x-www-form-urlencoded"}}, false, 403},
      {"text post", "POST", "/api/pos-login", {{"Content-Type", "text/plain"}}, false, 403},
      {"post without content type", "POST", "/api/signup", {}, false, 403},
      {"json look-alike", "POST", "/api/pos-login", {{"Content-Type", "application/jsonp"}}, false, 403},
      {"delete without content type", "DELETE", "/api/signup", {}, false, 403},
      {"json with charset", "POST", "/api/pos-login", {{"Content-Type", "application/json; charset=utf-8"}}, false, 400},
      {"json from the page", "POST", "/api/pos-login", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, true, 400},
      {"json from a foreign page", "POST", "/api/pos-login", {{"Origin", "http://evil.example"}}, true, 403},
      {"preflight", "OPTIONS", "/api/pos-login", {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}, false, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(c.method, c.path, c.method == "POST" || c.method == "DELETE" ? "not json" : "", c.headers, c.jsonType);
    EXPECT_EQ(r.status, c.want);
    EXPECT_EQ(r.header("cache-control"), "no-store");
    if (c.want == 403) {
      EXPECT_EQ(r.body, R"({"message":"허용되지 않은 요청입니다.","status":"error"})");
    }
  }
  // No refused request reached the management server or changed anything.
  EXPECT_EQ(mgr.requests().size(), 0u);
  EXPECT_FALSE(server->session().loggedIn());
}

TEST_F(GuardTest, RefusedBodyIsNeverActedOn) {
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"승인","relayToken":"t"})");
  auto r = call("POST", "/api/pos-login", R"({"phone":"010","password":"pw"})", {{"Content-Type", "text/plain"}}, false);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(mgr.count("pos-login"), 0u);
  EXPECT_FALSE(server->session().loggedIn());
  EXPECT_EQ(profile().Phone, "");
}

// The unread body of a refused request must not be taken for a request of its own: a foreign
// page could put a JSON request without an Origin into a plain-text form that way.
TEST_F(GuardTest, RefusedRequestEndsItsConnection) {
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"승인","relayToken":"t"})");
  const std::string host = hostLine(http->port(), cookie);
  const std::string inner = rawLogin(http->port(), cookie, R"({"phone":"01012345678","password":"pw"})");
  RawConn conn(http->port());
  ASSERT_TRUE(conn.connected());
  conn.send("POST /api/pos-login HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Type: text/plain\r\n" +
            "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n");
  conn.read(10s, "허용되지 않은 요청입니다.");
  ASSERT_EQ(conn.replies(), 1u) << conn.got;
  EXPECT_NE(conn.got.find("403 "), std::string::npos);
  // The body comes after the refusal; the server must not act on it.
  conn.send(inner);
  conn.read(8s);
  EXPECT_TRUE(conn.closed);
  EXPECT_EQ(conn.replies(), 1u) << conn.got;
  EXPECT_EQ(mgr.count("pos-login"), 0u);
  EXPECT_FALSE(server->session().loggedIn());
}

// A request read to its end leaves the connection open for the next, sent after it or right
// behind it.
TEST_F(FrameTest, ConnectionIsKeptAfterARequestReadInFull) {
  mgr.reply("pos-login", R"({"status":"error","message":"틀림"})");
  const std::string host = hostLine(http->port(), cookie);
  const std::string login = rawLogin(http->port(), cookie, R"({"phone":"010","password":"pw"})");
  const std::string session = "GET /api/session HTTP/1.1\r\n" + host + "\r\n";
  RawConn conn(http->port());
  ASSERT_TRUE(conn.connected());
  conn.send(session);
  conn.readReplies(1, 10s);
  ASSERT_EQ(conn.complete(), 1u) << conn.got;
  EXPECT_EQ(text::toLower(conn.got).find("connection: close"), std::string::npos) << conn.got;
  conn.send(login);
  conn.readReplies(2, 10s);
  ASSERT_EQ(conn.complete(), 2u) << conn.got;
  EXPECT_NE(conn.got.find("HTTP/1.1 401 "), std::string::npos) << conn.got;
  // Two at once: the second is answered after the first.
  conn.send(login + session);
  conn.readReplies(4, 10s);
  EXPECT_EQ(conn.complete(), 4u) << conn.got;
  EXPECT_FALSE(conn.closed);
  EXPECT_EQ(mgr.count("pos-login"), 2u);
}

// A request whose body is not read to its end ends a kept connection with its reply, whatever
// follows on it: the body is never parsed as a request of its own.
TEST_F(FrameTest, UnreadBodyEndsAKeptConnection) {
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"승인","relayToken":"t"})");
  const std::string host = hostLine(http->port(), cookie);
  const std::string inner = rawLogin(http->port(), cookie, R"({"phone":"01012345678","password":"pw"})");
  auto withBody = [&](std::string head, std::string_view body) {
    return head + host + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  const std::string over(readLimit + 1, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;
  };
  const Case cases[] = {
      {"refused plain-text post", withBody("POST /api/pos-login HTTP/1.1\r\nContent-Type: text/plain\r\n", inner), "403"},
      {"refused foreign post", withBody("POST /api/pos-login HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n", inner), "403"},
      {"body on a page request", withBody("GET / HTTP/1.1\r\n", inner), "200"},
      {"body over the limit", withBody("POST /api/pos-login HTTP/1.1\r\nContent-Type: application/json\r\n", over + inner), "400"},
      {"chunked body over the limit",
       "POST /api/pos-login HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", over.size(), over) + inner,
       "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(http->port());
    ASSERT_TRUE(conn.connected());
    conn.send("GET /api/session HTTP/1.1\r\n" + host + "\r\n");
    conn.readReplies(1, 10s);
    ASSERT_EQ(conn.complete(), 1u) << conn.got;
    conn.send(c.bytes);
    conn.read(8s);
    EXPECT_TRUE(conn.closed);
    EXPECT_EQ(conn.replies(), 2u) << conn.got;
    EXPECT_NE(conn.got.find(std::string("HTTP/1.1 ") + c.status + " "), std::string::npos) << conn.got;
    EXPECT_NE(text::toLower(conn.got).find("connection: close"), std::string::npos) << conn.got;
  }
  EXPECT_EQ(mgr.count("pos-login"), 0u);
  EXPECT_FALSE(server->session().loggedIn());
}

TEST(Listen, AddressForms) {
  auto ok = parseListen("127.0.0.1:18766");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->host, "127.0.0.1");
  EXPECT_EQ(ok->port, 18766);
  EXPECT_TRUE(parseListen("127.8.9.10:0"));
  for (const char* bad : {"127.0.0.1", ":80", "127.0.0.1:", "127.0.0.1:http", "127.0.0.1:70000", "127.0.0.1:-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseListen(bad));
  }
  // The API has no login: nothing but a loopback address, named by its number.
  for (const char* open : {"0.0.0.0:18766", "192.168.0.10:18766", "[::]:18766", "localhost:18766", "128.0.0.1:80"}) {
    SCOPED_TRACE(open);
    auto refused = parseListen(open);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "listen tcp " + std::string(open) + ": not a loopback address");
  }
}

TEST_F(FrameTest, SecondListenerOnThePortFails) {
  auto again = HttpServer::Listen(*server, ListenAddress{"127.0.0.1", http->port()});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            "listen tcp 127.0.0.1:" + std::to_string(http->port()) + ": bind: Address already in use");
  // The first one is unharmed.
  EXPECT_EQ(get("/").status, 200);
}

TEST(Listen, StopBeforeServeReleasesThePort) {
  files::TempDir dir{"pelora-control"};
  Server s(store::Store::Open(dir.path()), {});
  auto first = HttpServer::Listen(s, ListenAddress{"127.0.0.1", 0});
  ASSERT_TRUE(first);
  int port = (*first)->port();
  (*first)->Stop();
  (*first)->Serve();  // returns at once
  auto second = HttpServer::Listen(s, ListenAddress{"127.0.0.1", port});
  EXPECT_TRUE(second) << (second ? "" : second.error().text());
}

}  // namespace
}  // namespace pelora::control::testing
