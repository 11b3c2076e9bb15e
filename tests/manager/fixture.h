#pragma once
// What the management-server tests share: a fresh database per test (SQLite in a temporary
// folder, or a new database in a throw-away PostgreSQL cluster when the test program is built
// with PELORA_TEST_POSTGRES), a clock the test moves, and a running server on a free port.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "replies/writer.h"
#include "manager/console.h"
#include "manager/http_server.h"
#include "manager/service.h"
#include "manager/storage.h"
#include "relay/client.h"
#include "relay/envelope.h"

namespace pelora::manager::testing {

class FakeClock final : public Clock {
public:
  Time now() const override { return Time(std::chrono::nanoseconds(ns_.load())); }
  void set(Time t) { ns_ = t.time_since_epoch().count(); }
  void advance(Duration d) { ns_ += d.count(); }

private:
  std::atomic<std::int64_t> ns_{Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14)).time_since_epoch().count()};
};

// The URL of an empty database for one test, or an error that says why there is none.
Result<std::string> freshDatabase(const files::TempDir& dir);
bool testingPostgres();

struct Answer {
  int status = 0;
  json::Value body;
  std::string raw;
  std::string retryAfter;
};

// A management server over a fresh database, listening on 127.0.0.1, with one registered
// middle manager (managerPhone) and an admin key pair.
class ServerFixture : public ::testing::Test {
protected:
  static constexpr std::string_view managerPhone = "01055556666";

  void SetUp() override;
  void TearDown() override;
  // Options for the service; tests that need others override this before SetUp.
  virtual Options options() const;
  virtual ServeOptions serveOptions() const { return {}; }
  virtual bool withConsole() const { return false; }  // serve the web console too

  std::string url() const;  // the management API URL
  Answer post(std::string_view action, const std::map<std::string, std::string>& fields);
  // As sent through a proxy that names `client` in X-Forwarded-For.
  Answer postFrom(std::string_view client, std::string_view action, const std::map<std::string, std::string>& fields);
  Answer postRaw(std::string_view action, std::string body, std::string method = "POST",
                 std::string contentType = "application/json", std::vector<std::pair<std::string, std::string>> headers = {});
  relay::Client client() const { return relay::Client{url(), {}}; }

  // A shop signed up with the given phone (digits) and password; returns its relay token.
  std::string signUp(const std::string& phone, const std::string& shopName = "행복분식",
                     const std::string& password = "password123");
  void approve(const std::string& phone);
  // A signed-up and approved shop; returns its token.
  std::string approvedShop(const std::string& phone, const std::string& shopName = "행복분식");

  std::string seal(const std::string& phone, std::string_view plain) const;
  std::string sealEnvelope(const relay::Envelope& e) const;
  std::string sealRead(const relay::ReadEnvelope& e) const;

  files::TempDir dir_{"pelora-manager-test"};
  FakeClock clock_;
  replies::TemplateWriter writer_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
  int port_ = 0;
  std::string adminPrivate_, adminPublic_;
  std::string dbUrl_;
};

// A plain TCP connection to the server, for what an HTTP client library will not send.
class RawConn {
public:
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  int fd() const { return fd_; }
  bool send(std::string_view s);
  // Whether the server has closed the connection (it reads as ended), without waiting.
  bool closedByServer();
  // Everything until the server closes the connection (at most 10 s).
  std::string readAll();

private:
  int fd_ = -1;
};

// A whole API request as its bytes.
std::string request(std::string_view action, std::string_view body, bool close = false);

// What a read of `platform` that confirmed the link of the saved version `savedAt` hands the
// storage, with the reviews it found.
ReadResult linkedRead(std::string platform, std::string savedAt, std::vector<StoredReview> reviews = {});
StoredReview storedReview(std::string id, int rating, std::string content = "", std::string author = "");

// A review as the agent sends it.
relay::ReadReview review(std::string id, int rating, std::string author = "맛집탐방",
                         std::string menu = "", bool partnerOnly = false);
// A review envelope for a read of `platform` that found `reviews`.
relay::ReadEnvelope readOf(const std::string& phone, const std::string& platform, const std::string& savedAt,
                           std::vector<relay::ReadReview> reviews, std::string link = "연동확인",
                           std::string reason = "", bool read = true);

}  // namespace pelora::manager::testing
