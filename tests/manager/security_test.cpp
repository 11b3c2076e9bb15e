// What the management server holds against clients that are not a shop's PC: requests whose
// target reads two ways, large or deeply nested bodies from nobody, web pages in the owner's
// browser, other local users, and strangers asking who signed up.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http_client.h"
#include "core/text.h"
#include "fixture.h"
#include "manager/admin_key.h"
#include "manager/attempts.h"
#include "manager/auth.h"
#include "manager/console_store.h"
#include "manager/db.h"

namespace pelora::manager::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* Phone = "01012345678";
const std::string gone = R"({"status":"error","message":"가입이 없습니다."})";
const std::string tokenRefused = R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})";

// A POST to `target` as its bytes, with `headers` (each ending in CRLF) before the body.
std::string rawPost(std::string_view target, std::string_view body, std::string_view headers = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n" + std::string(headers) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// ---- one reading of the target ----------------------------------------------------------

// Four workers, password checks slow enough to pile up, and a login lane of two.
class TargetTest : public ServerFixture {
protected:
  Options options() const override {
    Options o = ServerFixture::options();
    o.passwordCost = {1u << 14, 8, 1};
    o.hashingAtOnce = 1;
    return o;
  }
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.threads = 4;
    o.checkQueue = 2;
    return o;
  }
};

TEST_F(TargetTest, AnEscapedActionWaitsInTheLoginLaneAndTwoActionsAreRefused) {
  std::string token = approvedShop(Phone);
  const std::string wrong = R"({"phone":"01012345678","password":"wrongpass1"})";
  auto burst = [&](std::string_view target, int n) {
    std::vector<std::unique_ptr<RawConn>> conns;
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<RawConn>(port_));
      EXPECT_TRUE(conns.back()->send(rawPost(target, wrong)));
    }
    return conns;
  };

  // Two actions, in whatever spelling, are refused before a worker sees them.
  for (const char* target : {"/manager/api.php?%61ction=pos-login&action=relay-get",
                             "/manager/api.php?action=relay-get&action=pos-login"}) {
    auto conns = burst(target, 30);
    auto status = post("pos-status", {{"phone", Phone}, {"token", token}});
    EXPECT_EQ(status.body.value("posStatus", ""), "승인") << status.raw;
    for (auto& c : conns) {
      auto reply = c->readAll();
      EXPECT_THAT(reply, StartsWith("HTTP/1.1 400")) << target;
      EXPECT_THAT(reply, HasSubstr(std::string(msg::badRequest)));
    }
  }

  // An escaped name is the login it names: it waits in the login lane, whose bound turns the
  // rest of a burst away, while the shops' requests keep their workers.
  auto conns = burst("/manager/api.php?%61ction=pos-login", 24);
  auto status = post("pos-status", {{"phone", Phone}, {"token", token}});
  EXPECT_EQ(status.body.value("posStatus", ""), "승인") << status.raw;
  int refused = 0, checked = 0;
  for (auto& c : conns) {
    auto reply = c->readAll();
    if (reply.starts_with("HTTP/1.1 503")) ++refused;
    else if (reply.starts_with("HTTP/1.1 401") && reply.find(msg::wrongLogin) != std::string::npos) ++checked;
  }
  EXPECT_EQ(refused + checked, 24);
  EXPECT_GT(refused, 0) << "the escaped logins did not wait in the login lane";
  EXPECT_GT(checked, 0);
}

// ---- memory before authentication -------------------------------------------------------

// The resident size of this process (the server runs in it), in bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

using SecurityTest = ServerFixture;

TEST_F(SecurityTest, ALargeBodyIsTakenOnlyFromTheShopItsHeadNamesAndADeepOneIsNeverBuilt) {
  std::string token = approvedShop(Phone);
  signUp("01011112222");  // waiting: not a shop whose reviews are taken
  const std::size_t size = 31u << 20;
  const std::string target = "/manager/api.php?action=relay-reviews";
  auto head = [&](std::string_view headers) {
    std::string req = rawPost(target, "", headers);
    return req.substr(0, req.find("Content-Length: ")) + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  };
  const std::string mib(1u << 20, '[');
  struct Case {
    const char* name;
    std::string headers;
    std::string_view message;
  };
  const Case refused[] = {
      // An agent older than the head's names would drop its token on a token refusal.
      {"nobody named", "", msg::shopUnnamed},
      {"a token without a phone", "Authorization: Bearer " + token + "\r\n", msg::shopUnnamed},
      {"a wrong token", std::string("X-Pelora-Phone: ") + Phone + "\r\nAuthorization: Bearer not-the-token\r\n", msg::auth},
      {"an unknown phone", "X-Pelora-Phone: 01099990000\r\nAuthorization: Bearer " + token + "\r\n", msg::auth},
      {"a shop not approved", "X-Pelora-Phone: 01011112222\r\nAuthorization: Bearer " + token + "\r\n", msg::auth},
  };
  for (const auto& c : refused) {
    // One MiB of the 31 is sent: the answer comes without the rest.
    RawConn conn(port_);
    ASSERT_TRUE(conn.send(head(c.headers)));
    conn.send(mib);
    auto reply = conn.readAll();
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 401")) << c.name;
    EXPECT_THAT(reply, HasSubstr(std::string(c.message))) << c.name;
  }

  // Named with its token, the shop's body is taken whole; nested beyond any real envelope it is
  // refused as it is read, and the server's memory stays near the body's own size.
  std::size_t before = residentBytes();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{before};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), residentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  RawConn conn(port_);
  ASSERT_TRUE(conn.send(head(std::string("X-Pelora-Phone: ") + Phone + "\r\nAuthorization: Bearer " + token + "\r\n")));
  for (std::size_t sent = 0; sent < size; sent += mib.size()) ASSERT_TRUE(conn.send(mib));
  auto reply = conn.readAll();
  done = true;
  sampler.join();
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(reply, HasSubstr(std::string(msg::badRequest)));
  // The body itself is held about three times (arriving, read, parsed up to its refusal); the
  // tree of 31 million arrays it would have been took more than 2 GB.
  EXPECT_LT(peak - before, std::size_t(512) << 20) << "resident memory grew by " << ((peak - before) >> 20) << " MiB";

  // The agent's own requests name the shop in their head: a large intake goes through.
  std::vector<relay::ReadReview> many;
  for (int i = 0; i < 400; ++i) many.push_back(review("r" + std::to_string(i), 5, "맛집탐방", std::string(100, 'x')));
  auto blob = sealRead(readOf(Phone, "baemin", "2026-12-14T00:00:00Z", many));
  ASSERT_GT(blob.size(), ServeOptions{}.smallBody);
  auto r = client().Reviews(Phone, token, "baemin", blob);
  EXPECT_TRUE(r) << r.error().text();
}

// ---- content type and browsers ----------------------------------------------------------

TEST_F(SecurityTest, APagesRequestsAreRefusedBeforeTheyCountAgainstTheOwnersPc) {
  signUp(Phone);
  const std::string wrong = R"({"phone":"01012345678","password":"wrongpass1"})";
  struct Case {
    const char* name;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"text/plain, as a page may post unasked", "text/plain;charset=UTF-8", {}, 415},
      {"a form", "application/x-www-form-urlencoded", {}, 415},
      {"no content type", "", {}, 415},
      {"another origin", "application/json", {{"Origin", "http://evil.example"}}, 403},
      {"an opaque origin", "application/json", {{"Origin", "null"}}, 403},
      {"a cross-site fetch", "application/json", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a same-site fetch", "application/json", {{"Sec-Fetch-Site", "same-site"}}, 403},
  };
  for (const auto& c : cases)
    for (int i = 0; i < 7; ++i) {
      auto a = postRaw("pos-login", wrong, "POST", c.contentType, c.headers);
      EXPECT_EQ(a.status, c.status) << c.name;
      EXPECT_EQ(a.body.value("status", ""), "error") << c.name;
    }
  // None of them was a guess: the shop's PC, from the same address, logs in at once.
  auto login = client().Login(Phone, "password123");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(login->value("status", ""), "ok") << json::compact(*login);
  EXPECT_EQ(postRaw("pos-status", R"({"phone":"01012345678"})", "POST", "application/json; charset=utf-8").status, 404);
}

// ---- enumeration and squatting ----------------------------------------------------------

TEST_F(SecurityTest, WithoutItsTokenEveryPhoneIsAnsweredAlike) {
  std::string waiting = signUp("01011110001");
  std::string approved = approvedShop("01011110002");
  std::string stopped = signUp("01011110003");
  ASSERT_TRUE(storage_->setStatus("01011110003", wire::statusStopped, 0));
  std::string deleted = signUp("01011110004");
  ASSERT_TRUE(storage_->deleteShop("01011110004"));
  for (const char* phone : {"01011110001", "01011110002", "01011110003", "01011110004", "01099990000", "", "x"})
    for (const std::string& token : {std::string(), std::string("not-a-token"), approved, waiting}) {
      if ((token == approved && std::string_view(phone) == "01011110002") ||
          (token == waiting && std::string_view(phone) == "01011110001"))
        continue;
      // No token: no sign-up. Another token: the token refused, which keeps a PC whose token
      // was revoked on its shop (it is asked to log in again) and tells a stranger nothing.
      auto a = post("pos-status", {{"phone", phone}, {"token", token}});
      if (token.empty() || std::string_view(phone).empty() || std::string_view(phone) == "x") {
        EXPECT_EQ(a.status, 404) << phone;
        EXPECT_EQ(a.raw, gone) << phone << " with no token";
      } else {
        EXPECT_EQ(a.status, 401) << phone;
        EXPECT_EQ(a.body.value("message", ""), msg::auth) << phone << " with " << token;
        EXPECT_EQ(a.raw, tokenRefused) << phone << " with " << token;
      }
    }
  for (auto [phone, token, word] : {std::tuple{"01011110001", waiting, "대기"}, std::tuple{"01011110002", approved, "승인"},
                                    std::tuple{"01011110003", stopped, "중지"}}) {
    auto own = post("pos-status", {{"phone", phone}, {"token", token}});
    EXPECT_EQ(own.body.value("posStatus", ""), word) << own.raw;
  }
}

std::map<std::string, std::string> signupOf(const std::string& phone, const std::string& password,
                                            const std::string& code = "010-5555-6666") {
  return {{"bizNo", "1234567890"}, {"shopName", "남의가게"}, {"ownerName", "김아무"},
          {"phone", phone},        {"password", password},  {"approvalCode", code}};
}

TEST_F(SecurityTest, SignUpRefusalsAreOneAnswerWhoeverSignedUpAndWhateverTheCode) {
  signUp("01011110001");
  approvedShop("01011110002");
  signUp("01011110003");
  ASSERT_TRUE(storage_->setStatus("01011110003", wire::statusStopped, 0));
  // A stranger's sign-up over a waiting, approved or stopped shop, and one with a code that
  // names nobody: the same status and body, and nothing changes.
  std::vector<Answer> answers = {post("pos-signup", signupOf("01011110001", "strangers-pw")),
                                 post("pos-signup", signupOf("01011110002", "strangers-pw")),
                                 post("pos-signup", signupOf("01011110003", "strangers-pw")),
                                 post("pos-signup", signupOf("01099990000", "strangers-pw", "01000000000")),
                                 post("pos-signup", signupOf("01011110001", "password123", "01000000000"))};
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.raw, answers[0].raw);
  }
  EXPECT_EQ(answers[0].body.value("message", ""), msg::signUpRefused);
  EXPECT_FALSE(*storage_->shop("01099990000")) << "a code that names nobody stores nothing";
  EXPECT_EQ((*storage_->shop("01011110001"))->shopName, "행복분식");
  // The owner, who knows the sign-up's password, is told what stands in the way.
  EXPECT_EQ(post("pos-signup", signupOf("01011110002", "password123")).body.value("message", ""), msg::alreadyApproved);
  EXPECT_EQ(post("pos-signup", signupOf("01011110003", "password123")).body.value("message", ""), msg::signUpStopped);
}

class SignUpLimitTest : public ServerFixture {
protected:
  Options options() const override {
    Options o = ServerFixture::options();
    o.signUpLimit = 3;
    return o;
  }
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.trustedProxies = {"127.0.0.1"};
    return o;
  }
};

TEST_F(SignUpLimitTest, OneAddressSignsUpAFewPhonesAnHour) {
  const std::string guest = "203.0.113.7";
  EXPECT_EQ(postFrom(guest, "pos-signup", signupOf("01011110001", "password123")).status, 200);
  EXPECT_EQ(postFrom(guest, "pos-signup", signupOf("01011110002", "password123", "01000000000")).status, 409);
  EXPECT_EQ(postFrom(guest, "pos-signup", signupOf("01011110003", "password123")).status, 200);
  auto limited = postFrom(guest, "pos-signup", signupOf("01011110004", "password123"));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body.value("message", ""), msg::signUpsLimited);
  EXPECT_FALSE(*storage_->shop("01011110004"));
  // A form refused for its own fields is not counted; another address is not held up.
  EXPECT_EQ(postFrom("203.0.113.8", "pos-signup", signupOf("01011110004", "short")).status, 400);
  EXPECT_EQ(postFrom("203.0.113.8", "pos-signup", signupOf("01011110004", "password123")).status, 200);
  clock_.advance(std::chrono::minutes(61));
  EXPECT_EQ(postFrom(guest, "pos-signup", signupOf("01011110005", "password123")).status, 200);
}

TEST(AttemptLimit, CountsEachKeyInItsWindowAndForgetsTheOldestWhenFull) {
  AttemptLimit limit(2, 1000, 2);
  EXPECT_TRUE(limit.take("a", 0));
  EXPECT_TRUE(limit.take("a", 10));
  EXPECT_FALSE(limit.take("a", 20));
  EXPECT_TRUE(limit.take("b", 30));
  EXPECT_TRUE(limit.take("a", 1000)) << "a new window";
  EXPECT_TRUE(limit.take("c", 1010));  // full: b, whose window started first, is forgotten
  EXPECT_TRUE(limit.take("a", 1020));
  EXPECT_FALSE(limit.take("a", 1030));
  EXPECT_TRUE(limit.take("b", 1040));
}

// ---- files and secrets ------------------------------------------------------------------

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ManagerFiles, TheDatabaseIsCreatedPrivateAndOlderFilesAreMadeSo) {
  files::TempDir dir("pelora-manager-files");
  mode_t old = ::umask(022);
  const auto path = dir.path() / "manager.db";
  {
    auto db = openDb("sqlite:" + path.string(), 2);
    ASSERT_TRUE(db) << db.error().text();
    Storage st(std::move(*db));
    ASSERT_TRUE(st.addManager({"01055556666", "김중간", 0}));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      auto p = path.string() + suffix;
      ASSERT_TRUE(std::filesystem::exists(p)) << p;
      EXPECT_EQ(modeOf(p), 0600) << p;
    }
  }
  ::umask(old);
  // A database an older version made readable to all is made private when the server starts.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto fixed = makeSqliteFilesPrivate("sqlite:" + path.string());
  ASSERT_TRUE(fixed) << fixed.error().text();
  EXPECT_EQ(*fixed, std::vector<std::string>{path.string()});
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_TRUE(makeSqliteFilesPrivate("sqlite:" + path.string())->empty());
}

// Whether another process finds the file locked, as SQLite there would before taking itself
// for the file's last user (which checkpoints and deletes the log).
bool lockedForOthers(const std::filesystem::path& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &l) == 0 ? (l.l_type == F_UNLCK ? 0 : 1) : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(ManagerFiles, ALaterConnectionLeavesTheLocksOfTheEarlierOnes) {
  // A server opens connections as it needs them. Closing any descriptor of a file drops every
  // lock the process holds on it; a new connection must not, or a command run meanwhile could
  // take itself for the last user of the file.
  files::TempDir dir("pelora-manager-locks");
  const auto path = dir.path() / "manager.db";
  auto first = connectSqlite(path.string());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE((*first)->exec("CREATE TABLE t (x INTEGER)"));
  ASSERT_TRUE(lockedForOthers(path)) << "a connection in WAL mode holds its lock on the file";
  auto later = connectSqlite(path.string());
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_TRUE(lockedForOthers(path)) << "the later connection dropped the earlier one's lock";
}

TEST(ManagerFiles, AKeyOrPasswordFileOthersMayReadIsRefused) {
  files::TempDir dir("pelora-manager-files");
  const auto key = dir.path() / "admin.key";
  ASSERT_TRUE(makeKeyFile(key));
  EXPECT_EQ(modeOf(key), 0600);
  EXPECT_TRUE(readKeyFile(key));
  ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
  auto refused = readKeyFile(key);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), HasSubstr("chmod 600"));

  // The PostgreSQL password comes from a file of its owner's alone, or from the environment.
  const auto pwFile = dir.path() / "db-password";
  { std::ofstream(pwFile) << "s3cret\n"; }
  ::chmod(pwFile.c_str(), 0644);
  ::setenv("PELORA_DB_PASSWORD_FILE", pwFile.c_str(), 1);
  auto open = openDb("postgresql://pelora@127.0.0.1:1/pelora", 1);
  ASSERT_FALSE(open);
  EXPECT_THAT(open.error().text(), HasSubstr("PELORA_DB_PASSWORD_FILE"));
  ::chmod(pwFile.c_str(), 0600);
  EXPECT_EQ(postgresPassword().value_or(std::nullopt), std::optional<std::string>("s3cret"));
  ::unsetenv("PELORA_DB_PASSWORD_FILE");
  ::setenv("PELORA_DB_PASSWORD", "from-env", 1);
  EXPECT_EQ(postgresPassword().value_or(std::nullopt), std::optional<std::string>("from-env"));
  ::unsetenv("PELORA_DB_PASSWORD");
  EXPECT_EQ(postgresPassword().value_or(std::string("?")), std::nullopt);
  EXPECT_TRUE(urlHasPassword("postgresql://pelora:s3cret@db/pelora"));
  EXPECT_TRUE(urlHasPassword("postgresql://db/pelora?password=s3cret"));
  EXPECT_FALSE(urlHasPassword("postgresql://pelora@db:5432/pelora?sslmode=require"));
}

// ---- the web console --------------------------------------------------------------------

class ConsoleGuardTest : public ServerFixture {
protected:
  bool withConsole() const override { return true; }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  http::Response call(std::string_view action, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    http::Request req;
    req.method = body.empty() ? "GET" : "POST";
    req.url = origin() + "/console/api?action=" + std::string(action);
    req.headers = std::move(headers);
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    auto res = http::send(req);
    EXPECT_TRUE(res) << res.error().text();
    return res ? *res : http::Response{};
  }
  static std::string cookieOf(const http::Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == "set-cookie" && v.starts_with(std::string(name) + "=")) return v.substr(name.size() + 1, v.find(';') - name.size() - 1);
    return {};
  }
  // Signs in as the admin; the session cookie and its CSRF token.
  std::pair<std::string, std::string> signIn(std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto me = call("me", "", {});
    std::string pre = cookieOf(me, "pelora_signin");
    extra.emplace_back("Cookie", "pelora_signin=" + pre);
    extra.emplace_back("X-CSRF-Token", pre);
    auto in = call("sign-in", R"({"phone":"01090000001","password":"admin-password"})", extra);
    last = in.status;
    auto body = json::parse(in.body);
    return {cookieOf(in, "pelora_session"), body ? body->value("csrf", "") : ""};
  }
  int last = 0;
};

TEST_F(ConsoleGuardTest, AChangeFromAnotherOriginIsRefusedBesideTheCsrfToken) {
  ConsoleStore staff(storage_->db());
  auto hash = hashPassword("admin-password", options().passwordCost);
  ASSERT_TRUE(hash && staff.addAdmin("01090000001", "운영자", *hash, 0));

  // The sign-in itself, from another site's page.
  signIn({{"Origin", "http://evil.example"}});
  EXPECT_EQ(last, 403);
  signIn({{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(last, 403);
  auto [session, csrf] = signIn({{"Sec-Fetch-Site", "same-origin"}, {"Origin", origin()}});
  ASSERT_EQ(last, 200);
  ASSERT_FALSE(session.empty());

  auto change = [&](std::vector<std::pair<std::string, std::string>> from) {
    from.emplace_back("Cookie", "pelora_session=" + session);
    from.emplace_back("X-CSRF-Token", csrf);
    return call("manager-add", R"({"phone":"010-7777-8888","name":"새중간"})", std::move(from)).status;
  };
  EXPECT_EQ(change({{"Origin", "http://evil.example"}}), 403);
  EXPECT_EQ(change({{"Origin", "null"}}), 403);
  EXPECT_EQ(change({{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://sub.127.0.0.1"}}), 403);
  EXPECT_EQ(change({{"Sec-Fetch-Site", "cross-site"}}), 403);
  EXPECT_FALSE(*storage_->manager("01077778888")) << "no refused change was made";
  EXPECT_EQ(change({{"Origin", origin()}}), 200);
  EXPECT_TRUE(*storage_->manager("01077778888"));
}

TEST_F(ConsoleGuardTest, AHashOfAnOlderCostStillSignsInAndIsMadeAnew) {
  EXPECT_EQ(PasswordCost{}.n, 1u << 17);
  ConsoleStore staff(storage_->db());
  auto old = hashPassword("admin-password", {1u << 12, 8, 1});
  ASSERT_TRUE(old && staff.addAdmin("01090000001", "운영자", *old, 0));
  signIn();
  ASSERT_EQ(last, 200);
  auto now = staff.signInStaff("01090000001");
  ASSERT_TRUE(now && *now);
  EXPECT_THAT((*now)->passwordHash, StartsWith("scrypt$" + std::to_string(options().passwordCost.n) + "$8$1$"));
  EXPECT_FALSE(needsRehash((*now)->passwordHash, options().passwordCost));
  signIn();
  EXPECT_EQ(last, 200) << "the new hash holds the same password";

  // A shop's hash likewise, at its next login.
  signUp(Phone);
  auto shopOld = hashPassword("password123", {1u << 12, 8, 1});
  ASSERT_TRUE(shopOld && storage_->rehashPassword(Phone, (*storage_->shop(Phone))->passwordHash, *shopOld));
  EXPECT_EQ(post("pos-login", {{"phone", Phone}, {"password", "password123"}}).body.value("status", ""), "ok");
  EXPECT_FALSE(needsRehash((*storage_->shop(Phone))->passwordHash, options().passwordCost));
  EXPECT_EQ(post("pos-login", {{"phone", Phone}, {"password", "password123"}}).body.value("status", ""), "ok");
}

}  // namespace
}  // namespace pelora::manager::testing
