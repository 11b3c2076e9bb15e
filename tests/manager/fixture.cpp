#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/http_client.h"
#include "core/text.h"
#include "pg_cluster.h"
#include "support/needs.h"

namespace pelora::manager::testing {

bool testingPostgres() {
#ifdef PELORA_TEST_POSTGRES
  return true;
#else
  return false;
#endif
}

Result<std::string> freshDatabase(const files::TempDir& dir) {
  if (!testingPostgres()) return "sqlite:" + (dir.path() / "manager.db").string();
  if (!PgCluster::available()) return fail("PostgreSQL binaries are not installed");
  auto cluster = PgCluster::shared();
  if (!cluster) return fail(cluster.error());
  return (*cluster)->newDatabase();
}

RawConn::RawConn(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "cannot connect";
}

RawConn::~RawConn() { ::close(fd_); }

bool RawConn::send(std::string_view s) {
  return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

bool RawConn::closedByServer() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

std::string RawConn::readAll() {
  std::string out;
  char buf[4096];
  pollfd p{fd_, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string request(std::string_view action, std::string_view body, bool close) {
  return "POST /manager/api.php?action=" + std::string(action) + " HTTP/1.1\r\nHost: manager\r\n" +
         (close ? "Connection: close\r\n" : "") + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

Options ServerFixture::options() const {
  Options o;
  o.passwordCost = {1u << 10, 8, 1};  // the real cost makes every sign-up take a tenth of a second
  o.signUpLimit = 1000;               // the tests sign many shops up from one address
  return o;
}

void ServerFixture::SetUp() {
  PELORA_NEED(!testingPostgres() || PgCluster::available(), "PostgreSQL");
  auto u = freshDatabase(dir_);
  ASSERT_TRUE(u) << u.error().text();
  dbUrl_ = *u;
  auto db = openDb(dbUrl_, 8);
  ASSERT_TRUE(db) << db.error().text();
  storage_ = std::make_unique<Storage>(std::move(*db));
  auto kp = crypto::x25519Generate();
  ASSERT_TRUE(kp);
  adminPrivate_ = base64::encode(kp->privateKey);
  adminPublic_ = base64::encode(kp->publicKey);
  service_ = std::make_unique<Service>(*storage_, adminPrivate_, writer_, clock_, options(),
                                       [](std::string_view line) { ADD_FAILURE() << "server logged: " << line; });
  if (withConsole()) console_ = std::make_unique<Console>(*storage_, *service_, clock_);
  server_ = std::make_unique<HttpServer>(*service_, serveOptions(), console_.get());
  auto port = server_->bind("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().text();
  port_ = *port;
  serving_ = std::thread([this] { server_->serve(); });
  for (int i = 0; i < 500 && !server_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(server_->running());
  ASSERT_TRUE(storage_->addManager({std::string(managerPhone), "김중간", 0}));
}

void ServerFixture::TearDown() {
  if (server_) server_->stop();
  if (serving_.joinable()) serving_.join();
  server_.reset();
  console_.reset();
  service_.reset();
  storage_.reset();
}

std::string ServerFixture::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(apiPath);
}

Answer ServerFixture::postRaw(std::string_view action, std::string body, std::string method, std::string contentType,
                              std::vector<std::pair<std::string, std::string>> headers) {
  http::Request req;
  req.method = std::move(method);
  req.url = url() + "?action=" + http::urlEscape(action);
  req.headers = std::move(headers);
  req.headers.emplace_back("Content-Type", std::move(contentType));
  req.body = std::move(body);
  Answer a;
  auto res = http::send(req);
  if (!res) {
    ADD_FAILURE() << "no answer: " << res.error().text();
    return a;
  }
  a.status = res->status;
  a.raw = res->body;
  for (const auto& [k, v] : res->headers)
    if (text::toLower(k) == "retry-after") a.retryAfter = v;
  auto v = json::parse(res->body);
  if (v) a.body = *v;
  return a;
}

Answer ServerFixture::post(std::string_view action, const std::map<std::string, std::string>& fields) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : fields) obj[k] = v;
  auto phone = fields.find("phone"), token = fields.find("token");
  return postRaw(action, json::compact(obj), "POST", "application/json",
                 phone != fields.end() && token != fields.end() ? relay::shopHeaders(phone->second, token->second)
                                                                : std::vector<std::pair<std::string, std::string>>{});
}

Answer ServerFixture::postFrom(std::string_view client, std::string_view action,
                              const std::map<std::string, std::string>& fields) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : fields) obj[k] = v;
  return postRaw(action, json::compact(obj), "POST", "application/json", {{"X-Forwarded-For", std::string(client)}});
}

std::string ServerFixture::signUp(const std::string& phone, const std::string& shopName, const std::string& password) {
  auto a = post("pos-signup", {{"bizNo", "123-45-67890"},
                               {"shopName", shopName},
                               {"ownerName", "박사장"},
                               {"phone", phone},
                               {"password", password},
                               {"approvalCode", std::string(managerPhone)}});
  EXPECT_EQ(a.body.value("status", ""), "ok") << a.raw;
  return a.body.value("relayToken", "");
}

void ServerFixture::approve(const std::string& phone) {
  ASSERT_TRUE(storage_->setStatus(phone, wire::statusApproved, 0));
}

std::string ServerFixture::approvedShop(const std::string& phone, const std::string& shopName) {
  std::string token = signUp(phone, shopName);
  approve(phone);
  return token;
}

std::string ServerFixture::seal(const std::string& phone, std::string_view plain) const {
  auto s = relay::Seal(adminPublic_, phone, plain);
  EXPECT_TRUE(s) << s.error().text();
  return s ? *s : std::string();
}

std::string ServerFixture::sealEnvelope(const relay::Envelope& e) const { return seal(e.Phone, json::encodeCompact(e)); }
std::string ServerFixture::sealRead(const relay::ReadEnvelope& e) const { return seal(e.Phone, json::encodeCompact(e)); }

ReadResult linkedRead(std::string platform, std::string savedAt, std::vector<StoredReview> reviews) {
  ReadResult r;
  r.platform = std::move(platform);
  r.savedAt = std::move(savedAt);
  r.link = "연동확인";
  r.read = true;
  r.reviews = std::move(reviews);
  return r;
}

StoredReview storedReview(std::string id, int rating, std::string content, std::string author) {
  StoredReview r;
  r.reviewId = std::move(id);
  r.rating = rating;
  r.content = std::move(content);
  r.author = std::move(author);
  return r;
}

relay::ReadReview review(std::string id, int rating, std::string author, std::string menu, bool partnerOnly) {
  relay::ReadReview r;
  r.PlatformReviewID = std::move(id);
  r.Rating = rating;
  r.Content = "리뷰 내용";
  r.Author = std::move(author);
  r.CreatedAt = "2026-12-13";
  r.OrderedMenu = std::move(menu);
  r.PartnerOnly = partnerOnly;
  return r;
}

relay::ReadEnvelope readOf(const std::string& phone, const std::string& platform, const std::string& savedAt,
                           std::vector<relay::ReadReview> reviews, std::string link, std::string reason, bool read) {
  relay::ReadEnvelope e;
  e.Phone = phone;
  e.Platform = platform;
  e.At = "2026-12-14T01:00:00Z";
  e.SavedAt = savedAt;
  e.Link = std::move(link);
  e.Reason = std::move(reason);
  e.Read = read;
  e.Reviews = std::move(reviews);
  return e;
}

}  // namespace pelora::manager::testing
