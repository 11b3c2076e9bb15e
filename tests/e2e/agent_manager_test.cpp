// The agent's control server against the real management server (pelora-manager on SQLite,
// started as its own process): sign-up through the agent's API, approval with the manager's
// admin command, a platform account and reply preferences that arrive sealed, and a read pass
// with a scripted shop read whose reviews come back as alerts and reply comments.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/http_server.h"
#include "control/server.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "manager_process.h"
#include "manager/admin_key.h"
#include "manager/db.h"
#include "manager/storage.h"
#include "platform/process.h"
#include "relay/client.h"
#include "relay/envelope.h"
#include "store/store.h"
#include "support/control_entry.h"
#include "support/moved_clock.h"

namespace pelora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string managerExe = PELORA_MANAGER_EXE;
const std::string shopPhone = "01012345678";
const std::string managerPhone = "01099998888";

using pelora::testing::MovedClock;

// Runs one admin command of the manager; its standard output.
std::string manage(std::vector<std::string> args) {
  auto out = platform::runOutput(managerExe, args);
  EXPECT_TRUE(out) << args.at(0) << ": " << (out ? "" : out.error().text());
  return out ? text::trim(*out) : "";
}

struct Reply {
  int status = 0;
  std::string body;
  json::Value json;
  std::string text(const std::string& key) const {
    return json.is_object() && json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : "<absent>";
  }
};

class AgentManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp.path() / "home").c_str(), 1);  // the agent's protection key
    key = tmp.path() / "admin.key";
    db = "sqlite:" + (tmp.path() / "manager.db").string();
    adminPublic = manage({"keygen", "--key", key.string()});
    ASSERT_EQ(adminPublic.size(), 44u);
    manage({"managers", "add", managerPhone, "중간관리자", "--db", db});
    mgr = std::make_unique<ManagerProcess>(managerExe, key, db);
    ASSERT_FALSE(mgr->url().empty());

    st = store::Store::Open(tmp.path() / "agent", clock);
    server = std::make_unique<control::Server>(
        st, control::Server::Options{.managementURL = mgr->url(),
                                     .adminKey = adminPublic,
                                     .clock = &clock,
                                     .readShop = [this](const std::filesystem::path& dir, std::string_view phone,
                                                        const std::vector<reading::Account>& accounts,
                                                        const reading::Note& note) {
                                       return shopRead ? shopRead(dir, phone, accounts, note)
                                                       : std::vector<reading::Result>{};
                                     }});
    auto listening = control::HttpServer::Listen(*server, {"127.0.0.1", 0});
    ASSERT_TRUE(listening) << listening.error().text();
    http = std::move(*listening);
    serving = std::thread([this] { http->Serve(); });
    cookie = pelora::testing::enterControl("http://127.0.0.1:" + std::to_string(http->port()) + server->access().entry());
    ASSERT_FALSE(cookie.empty());
  }
  void TearDown() override {
    if (http) http->Stop();
    if (serving.joinable()) serving.join();
    server.reset();
    mgr.reset();
  }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    http::Request req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(http->port()) + path;
    req.body = body;
    req.timeout = 30s;
    req.headers.emplace_back("Cookie", cookie);
    if (method == "POST" || method == "DELETE") req.headers.emplace_back("Content-Type", "application/json");
    auto resp = http::send(req);
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().text());
    Reply out;
    if (!resp) return out;
    out.status = resp->status;
    out.body = resp->body;
    if (auto v = json::parse(resp->body)) out.json = *v;
    return out;
  }

  // The manager's own record of the shop's account envelope.
  std::optional<manager::AccountEnvelope> envelopeOnManager() {
    auto opened = manager::openDb(db, 1);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (!opened) return std::nullopt;
    manager::Storage storage(std::move(*opened));
    auto env = storage.envelope(shopPhone);
    EXPECT_TRUE(env) << (env ? "" : env.error().text());
    return env ? *env : std::nullopt;
  }
  // The plaintext of the sealed envelope the manager keeps, opened with the admin key.
  json::Value openedOnManager(const manager::AccountEnvelope& env) {
    auto priv = manager::readKeyFile(key);
    EXPECT_TRUE(priv);
    auto plain = relay::Open(priv.value_or(""), shopPhone, env.sealed);
    EXPECT_TRUE(plain) << (plain ? "" : plain.error().text());
    auto v = plain ? json::parse(*plain) : Result<json::Value>(fail("not opened"));
    return v ? *v : json::Value();
  }
  std::string storedSavedAt(std::string_view platform) {
    auto listed = st->Accounts();
    if (listed)
      for (const auto& a : *listed)
        if (a.Platform == platform) return a.SavedAt;
    return "";
  }
  std::string session() { return call("GET", "/api/session").text("mode"); }

  files::TempDir tmp{"pelora-e2e"};
  std::filesystem::path key;
  std::string db;
  std::string adminPublic;
  std::unique_ptr<ManagerProcess> mgr;
  MovedClock clock;
  std::shared_ptr<store::Store> st;
  reading::ReadShop shopRead;  // the scripted shop read, set by the test
  std::unique_ptr<control::Server> server;
  std::unique_ptr<control::HttpServer> http;
  std::thread serving;
  std::string cookie;  // "pelora_access=…", given at the entry
};

TEST_F(AgentManagerTest, SignUpApprovalAccountsSettingsAndAReadPass) {
  // ---- sign-up through the agent, approval on the manager
  auto r = call("POST", "/api/signup",
                R"({"bizNo":"123-45-67890","shopName":"행복치킨","ownerName":"김사장","phone":"010-1234-5678",)"
                R"("password":"secret-pass-1","approvalCode":"010-9999-8888"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"mode":"pending","status":"ok"})");
  EXPECT_EQ(session(), "pending");

  // This PC does not read yet: the manager is to receive the credentials.
  manage({"reading", shopPhone, "off", "--db", db});
  manage({"approve", shopPhone, "--db", db});
  clock.advance(31s);
  ASSERT_EQ(session(), "ready");
  server->session().waitBackground();
  EXPECT_FALSE(server->reader().readsOwn(shopPhone));

  // ---- a Baemin account, sealed on the manager with its savedAt
  r = call("POST", "/api/platform-accounts", R"({"platform":"baemin","id":"bm-owner","password":"bm-secret"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["sent"], true);
  EXPECT_EQ(r.text("message"), "이 PC에 암호화해 저장했고 관리자페이지로 보냈습니다.");
  ASSERT_EQ(r.json["accounts"].size(), 1u);
  EXPECT_EQ(r.json["accounts"][0]["link"], "연동대기");
  const std::string savedAt = storedSavedAt("baemin");
  ASSERT_FALSE(savedAt.empty());
  EXPECT_EQ(savedAt, timefmt::utc(clock.now()));

  auto env = envelopeOnManager();
  ASSERT_TRUE(env);
  ASSERT_EQ(env->accounts.size(), 1u);
  EXPECT_EQ(env->accounts[0].platform, "baemin");
  EXPECT_EQ(env->accounts[0].savedAt, savedAt);
  EXPECT_TRUE(env->accounts[0].withLogin);
  EXPECT_EQ(env->sealed.find("bm-secret"), std::string::npos);
  auto plain = openedOnManager(*env);
  EXPECT_EQ(plain["phone"], shopPhone);
  EXPECT_EQ(plain["shopName"], "행복치킨");
  ASSERT_EQ(plain["accounts"].size(), 1u);
  EXPECT_EQ(plain["accounts"][0]["id"], "bm-owner");
  EXPECT_EQ(plain["accounts"][0]["password"], "bm-secret");
  EXPECT_EQ(plain["accounts"][0]["savedAt"], savedAt);
  EXPECT_FALSE(plain.contains("reply"));

  // ---- reply preferences
  r = call("POST", "/api/settings",
           R"({"personaCode":"오글","goodbyeBaemin":" 또 오세요 ","goodbyeCoupangeats":"","goodbyeYogiyo":"","ceoOnlyAllowed":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.text("personaCode"), "ogul");
  env = envelopeOnManager();
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->hasReply);
  EXPECT_EQ(env->reply.PersonaCode, "ogul");
  EXPECT_EQ(env->reply.GoodbyeBaemin, "또 오세요");
  EXPECT_TRUE(env->reply.CeoOnlyAllowed);
  EXPECT_EQ(call("GET", "/api/settings").json["config"]["reply"]["goodbyeBaemin"], "또 오세요");

  // ---- the manager lets this PC read: the credentials leave the manager
  manage({"reading", shopPhone, "on", "--db", db});
  clock.advance(20min);
  ASSERT_EQ(session(), "ready");
  server->session().waitBackground();
  EXPECT_TRUE(server->reader().readsOwn(shopPhone));
  env = envelopeOnManager();
  ASSERT_TRUE(env);
  ASSERT_EQ(env->accounts.size(), 1u);
  EXPECT_FALSE(env->accounts[0].withLogin);
  EXPECT_EQ(openedOnManager(*env)["accounts"][0]["password"], "");

  // ---- a read pass with a scripted shop read
  std::vector<reading::Account> handed;
  shopRead = [&](const std::filesystem::path&, std::string_view, const std::vector<reading::Account>& accounts,
                 const reading::Note& note) {
    handed = accounts;
    note("배민 미답변 2건");
    std::vector<reading::Result> out;
    for (const auto& a : accounts) {
      reading::Result res;
      res.Platform = a.Platform;
      res.SavedAt = a.SavedAt;
      res.Link = "연동확인";
      res.Read = true;
      reading::Review low;
      low.PlatformReviewID = "bm-r1";
      low.Rating = 2;
      low.Content = "양이 적어요";
      low.Author = "배고픈곰";
      low.CreatedAt = "2026-03-03";
      low.OrderedMenu = "후라이드치킨";
      reading::Review secret = low;
      secret.PlatformReviewID = "bm-r2";
      secret.Rating = 5;
      secret.Content = "사장님만 보세요, 최고예요";
      secret.PartnerOnly = true;
      res.Reviews = {low, secret};
      res.Alerts = {{a.Platform, 2, "배고픈곰", "low", "2026-03-03"}, {a.Platform, 5, "배고픈곰", "partner", "2026-03-03"}};
      out.push_back(res);
    }
    return out;
  };
  server->reader().turn(clock.now());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].ID, "bm-owner");
  EXPECT_EQ(handed[0].Password, "bm-secret");
  EXPECT_EQ(handed[0].SavedAt, savedAt);
  EXPECT_EQ(server->reader().note(), "배민 미답변 2건");  // no failed send was noted

  // The link state reached the stored account; the board shows the pass's alerts.
  auto accounts = call("GET", "/api/platform-accounts");
  ASSERT_EQ(accounts.status, 200);
  EXPECT_EQ(accounts.json["accounts"][0]["link"], "확인");
  auto alerts = call("GET", "/api/alerts");
  ASSERT_EQ(alerts.status, 200) << alerts.body;
  EXPECT_EQ(alerts.body, R"({"alerts":[)"
                         R"({"platform":"baemin","rating":2,"author":"배고픈곰","kind":"low","createdAt":"2026-03-03"},)"
                         R"({"platform":"baemin","rating":5,"author":"배고픈곰","kind":"partner","createdAt":"2026-03-03"}],"status":"ok"})");

  // A fresh view from the manager carries the same alerts, from the reviews it received, and
  // announces the comments it wrote for them. The manager writes them in the background after
  // the intake: on a busy machine a view may come before them, and the next one brings them.
  clock.advance(6min);
  alerts = call("GET", "/api/alerts");
  ASSERT_EQ(alerts.status, 200) << alerts.body;
  ASSERT_EQ(alerts.json["alerts"].size(), 2u) << alerts.body;
  EXPECT_EQ(alerts.json["alerts"][0]["author"], "배고픈곰");
  EXPECT_EQ(alerts.json["alerts"][0]["platform"], "baemin");
  std::string tag;
  for (int round = 0; round < 100 && tag.empty(); ++round) {
    if (round > 0) std::this_thread::sleep_for(200ms);
    auto view = server->sync().pull(round > 0);  // first the view just fetched, from the cache
    ASSERT_TRUE(view);
    tag = view->CommentsTag;
    EXPECT_EQ(view->Accounts.at(0).Link, "연동확인");
  }
  ASSERT_FALSE(tag.empty());

  // The next turn (no pass due) fetches the comments.
  server->reader().turn(clock.now());
  const auto got = server->reader().comments();
  EXPECT_EQ(got.CommentsTag, tag);
  ASSERT_EQ(got.Comments.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& c : got.Comments) {
    ids.push_back(c.PlatformReviewID);
    EXPECT_EQ(c.Platform, "baemin");
    EXPECT_NE(c.Sentence.find("또 오세요"), std::string::npos) << c.Sentence;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"bm-r1", "bm-r2"}));
}

// A read that ended "credentials" is kept on the PC even when its report never reached the
// manager: the manager's views leave an account out until it knows a result for its saved
// version, so neither a pulled view nor a status reply sets it back to waiting (the next pass
// would log in again with credentials the platform refused, and risk locking the account).
TEST_F(AgentManagerTest, ARefusalThePcRecordedIsNotErasedByTheManagersView) {
  auto r = call("POST", "/api/signup",
                R"({"bizNo":"123-45-67890","shopName":"행복치킨","ownerName":"김사장","phone":"010-1234-5678",)"
                R"("password":"secret-pass-1","approvalCode":"010-9999-8888"})");
  ASSERT_EQ(r.status, 200) << r.body;
  manage({"approve", shopPhone, "--db", db});
  clock.advance(31s);
  ASSERT_EQ(session(), "ready");
  server->session().waitBackground();
  r = call("POST", "/api/platform-accounts", R"({"platform":"baemin","id":"bm-owner","password":"bm-secret"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string savedAt = storedSavedAt("baemin");
  ASSERT_FALSE(savedAt.empty());

  // The reader's own result, whose "relay-reviews" send failed.
  auto applied = st->ApplyKeptLink({shopPhone, "baemin", "", savedAt, "연동불가", "credentials", "", ""});
  ASSERT_TRUE(applied && *applied);
  auto link = [&] {
    auto listed = st->Accounts();
    EXPECT_TRUE(listed);
    return listed && !listed->empty() ? listed->front().Link + "/" + listed->front().Reason : std::string();
  };
  ASSERT_EQ(link(), "계정재입력/credentials");

  ASSERT_TRUE(server->sync().pull(true));
  EXPECT_EQ(link(), "계정재입력/credentials") << "a pulled view";
  clock.advance(6min);
  ASSERT_EQ(session(), "ready");
  EXPECT_EQ(link(), "계정재입력/credentials") << "the view of a status reply";

  // A result the manager does know still reaches the PC.
  relay::ReadEnvelope read;
  read.Phone = shopPhone;
  read.Platform = "baemin";
  read.At = timefmt::utc(clock.now());
  read.SavedAt = savedAt;
  read.Link = "연동확인";
  read.Read = true;
  auto sealed = relay::Seal(adminPublic, shopPhone, json::encodeCompact(read));
  ASSERT_TRUE(sealed);
  auto token = st->RelayToken();
  ASSERT_TRUE(token && !token->empty());
  relay::Client manager{mgr->url(), {}};
  auto sent = manager.Reviews(shopPhone, *token, "baemin", *sealed);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_TRUE(server->sync().pull(true));
  EXPECT_EQ(link(), "확인/");
}

}  // namespace
}  // namespace pelora::e2e
