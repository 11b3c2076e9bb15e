// "/api/platform-accounts" and "/api/alerts" over real HTTP against the fake management
// server: the list, saving with its push and pull, the message of a failed push, deletion, the
// alert board's filter, and what happens when the input or the management server is bad.
#include <atomic>

#include "fixture.h"
#include "relay_cases.h"

namespace pelora::control::testing {
namespace {

const std::string accountsPath = "/api/platform-accounts";
const std::string alertsPath = "/api/alerts";
// Compared in full with the answer's message, so new wording in the server needs the same change
// here.
const std::string sentMessage = "이 PC에 암호화해 저장했고 관리자페이지로 보냈습니다.";

// middle is the sentence that names the cause of the failure. The fixed parts around it say that
// the account is kept on this PC and will be sent again once connected.
std::string notSentMessage(const std::string& middle) {
  return "이 PC에는 저장했지만 관리자페이지로 보내지 못했습니다. " + middle + " 연결되면 다시 보냅니다.";
}

// Adds account helpers to ControlTest. The helpers read the store and the fake manager directly,
// so a test can compare the HTTP answer with what was really saved and sent.
class AccountsTest : public ControlTest {
protected:
  // Sets up both the approved status and a relay token for the shop. The tests that expect a push
  // or a pull call this first.
  void approve() {
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
  }
  // An unreadable store marks the test as failed and gives an empty list, so callers can loop over
  // the result without a check of their own.
  std::vector<store::Account> accounts() {
    auto a = st->Accounts();
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    return a ? *a : std::vector<store::Account>{};
  }
  // Reads the store anew on each call and returns an empty string when the platform has no row.
  std::string savedAt(std::string_view platform) {
    for (const auto& a : accounts())
      if (a.Platform == platform) return a.SavedAt;
    return "";
  }
  // Raw text, not parsed accounts, so tests can notice any change to the file. "<missing>" stands
  // for a file that cannot be read, which is how the tests for refused saves see that none was
  // created.
  std::string accountsFileText() {
    auto t = files::readFile(st->Dir() / store::accountsFile);
    return t ? *t : "<missing>";
  }
  // Returns the contents of the latest push as the fake manager opened it, and fails the test if
  // opening gave an error. Text that is not JSON gives a null value.
  json::Value lastEnvelope() {
    auto put = mgr.last("relay-put");
    EXPECT_EQ(put.openError, "");
    auto v = json::parse(put.opened);
    return v ? *v : json::Value();
  }
  // A view in which the server says the given platform's current account is linked or not.
  void serverLinks(std::string platform, std::string link, std::string reason) {
    // The handler runs on each request, so savedAt is looked up at that time. A test can thus
    // register it before the account exists, as the save test does. The strings are captured by
    // value because the handler outlives this call.
    mgr.reply("relay-get", [this, platform, link, reason](const ManagerRequest&) {
      json::Value v = {{"status", "ok"}, {"ready", true}, {"alerts", json::Value::array()}};
      v["accounts"] = json::Value::array();
      v["accounts"].push_back({{"platform", platform}, {"savedAt", savedAt(platform)}, {"link", link}, {"reason", reason}});
      return FakeManager::json(json::compact(v));
    });
  }
};

// ---- listing ------------------------------------------------------------------------------

TEST_F(AccountsTest, EmptyListIsAnEmptyArray) {
  auto r = get(accountsPath);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"accounts":[],"status":"ok"})");
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(mgr.requests().size(), 0u);  // no shop, nothing to push or pull
}

TEST_F(AccountsTest, ListingPushesChangesAndAppliesTheServersLinkStates) {
  approve();
  // Saved in the opposite order to the one expected below: the list puts baemin first, so it does
  // not follow the time of saving.
  ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw"));
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  serverLinks("baemin", "연동불가", "credentials");

  auto r = get(accountsPath);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(mgr.count("relay-put"), 1u);
  EXPECT_EQ(mgr.count("relay-get"), 1u);
  const auto& list = r.json["accounts"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["platform"], "baemin");
  EXPECT_EQ(list[0]["id"], "bm-id");
  EXPECT_EQ(list[0]["passwordSet"], true);
  // The server's state is translated for the owner: "연동불가" with the reason "credentials" is shown
  // as "계정재입력", a request to enter the account again.
  EXPECT_EQ(list[0]["link"], "계정재입력");
  EXPECT_EQ(list[0]["row"], "계정재입력");
  EXPECT_EQ(list[0]["reason"], "credentials");
  EXPECT_EQ(list[0]["savedAt"], savedAt("baemin"));
  EXPECT_FALSE(list[0].contains("password"));
  EXPECT_EQ(list[1]["platform"], "yogiyo");
  // The server's view does not mention yogiyo, so this row stays in the waiting state.
  EXPECT_EQ(list[1]["link"], "연동대기");
  // Checks the whole body, so the password may not turn up under any other key either. All the
  // page learns is passwordSet.
  EXPECT_EQ(r.body.find("bm-pw"), std::string::npos);

  // Unchanged accounts are not pushed again, and the cached view serves the next listing.
  ASSERT_EQ(get(accountsPath).status, 200);
  // The fake clock has not moved between the two listings, and both counts stay at one.
  EXPECT_EQ(mgr.count("relay-put"), 1u);
  EXPECT_EQ(mgr.count("relay-get"), 1u);
}

TEST_F(AccountsTest, ListingWorksWhenTheServerFails) {
  approve();
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  // The table of failures is shared with the other relay tests, and here it is applied to the
  // push. The relay is restored before each setup, because a setup may change the manager or the
  // store and would otherwise affect the next case.
  for (const auto& c : relayFailures()) {
    SCOPED_TRACE(c.name);
    restoreRelay(mgr, *st, shopPhone);
    restartWith([&](Server::Options& o) { c.setup(mgr, o, *st, "relay-put"); });
    auto r = get(accountsPath);
    // The list comes from the local store, so a failed push does not turn it into an error.
    // Without a view from the server the account is shown as waiting.
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.json["accounts"].size(), 1u);
    EXPECT_EQ(r.json["accounts"][0]["link"], "연동대기");
  }
}

TEST_F(AccountsTest, UnreadableAccountsFile) {
  approve();
  // Written past the store, which would not produce such a file itself. The listing has to stop at
  // the read error, before an envelope is built from accounts it could not read.
  ASSERT_TRUE(files::writeAtomic(st->Dir() / store::accountsFile, "{not json"));
  auto r = get(accountsPath);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.text("status"), "error");
  EXPECT_EQ(r.text("message"), "저장을 읽지 못했습니다.");
  EXPECT_EQ(mgr.count("relay-put"), 0u);
}

// ---- saving -------------------------------------------------------------------------------

TEST_F(AccountsTest, SaveStoresPushesPullsAndAnswersTheList) {
  approve();
  reader().setReading(shopPhone, false);  // the management server reads: the credentials go to it
  std::atomic<bool> busyDuringPush{false};
  mgr.reply("relay-put", [&](const ManagerRequest&) {
    busyDuringPush = server->Busy();
    return FakeManager::json(R"({"status":"ok"})");
  });
  serverLinks("baemin", "연동확인", "");

  auto r = post(accountsPath, R"({"platform":" Baemin ","id":" bm-id ","password":"bm-pw","extra":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.text("status"), "ok");
  EXPECT_EQ(r.json["sent"], true);
  EXPECT_EQ(r.text("message"), sentMessage);
  ASSERT_EQ(r.json["accounts"].size(), 1u);
  EXPECT_EQ(r.json["accounts"][0]["platform"], "baemin");
  EXPECT_EQ(r.json["accounts"][0]["id"], "bm-id");
  EXPECT_EQ(r.json["accounts"][0]["link"], "확인");  // the forced pull applied the server's state

  EXPECT_TRUE(busyDuringPush.load());
  EXPECT_FALSE(server->Busy());
  EXPECT_EQ(mgr.count("relay-get"), 1u);
  auto env = lastEnvelope();
  ASSERT_EQ(env["accounts"].size(), 1u);
  EXPECT_EQ(env["accounts"][0]["id"], "bm-id");
  EXPECT_EQ(env["accounts"][0]["password"], "bm-pw");
  EXPECT_EQ(env["accounts"][0]["savedAt"], savedAt("baemin"));
  EXPECT_EQ(env["accounts"][0]["savedAt"], timefmt::utc(clock.now()));

  // The pull after a save is forced: a second save asks the server again at once.
  clock.advance(1s);
  ASSERT_EQ(post(accountsPath, R"({"platform":"yogiyo","id":"yg","password":"pw"})").status, 200);
  EXPECT_EQ(mgr.count("relay-put"), 2u);
  EXPECT_EQ(mgr.count("relay-get"), 2u);
}

TEST_F(AccountsTest, SaveWhosePushFailsIsKeptAndSaysWhy) {
  approve();
  // Gives every case its own ID, so the check on the stored ID proves that this round's save went
  // through and not an earlier one.
  int n = 0;
  for (const auto& c : relayFailures()) {
    SCOPED_TRACE(c.name);
    restoreRelay(mgr, *st, shopPhone);
    restartWith([&](Server::Options& o) { c.setup(mgr, o, *st, "relay-put"); });
    // Done after the restart, so that the count of pulls below covers this case alone.
    mgr.clearRequests();
    clock.advance(1s);
    const std::string id = "id-" + std::to_string(++n);
    auto r = post(accountsPath, R"({"platform":"coupangeats","id":")" + id + R"(","password":"pw"})");
    // The save itself succeeded, so the answer is 200 and "ok" even though nothing reached the
    // server. Only sent and the message tell of the failed push.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text("status"), "ok");
    EXPECT_EQ(r.json["sent"], false);
    EXPECT_EQ(r.text("message"), notSentMessage(c.pushText));
    // Every round saves the same platform, and the new row replaces the old one instead of being
    // added.
    ASSERT_EQ(r.json["accounts"].size(), 1u);
    EXPECT_EQ(r.json["accounts"][0]["id"], id);
    EXPECT_EQ(r.json["accounts"][0]["link"], "연동대기");
    EXPECT_EQ(mgr.count("relay-get"), 0u);  // no pull after a failed push
    // The busy flag has to be cleared on the failure path as well.
    EXPECT_FALSE(server->Busy());
  }
}

TEST_F(AccountsTest, RefusedSavesStoreNothingAndSendNothing) {
  struct Case {
    const char* name;
    std::string status;  // stored approval status
    std::string body;
    int code;
    std::string message;
  };
  const std::string longID(101, 'a');
  const std::vector<Case> cases = {
      // Each unreadable body carries a whole account, so that a lenient reader would store it.
      {"form fields", "승인", "platform=baemin&id=a&password=b", 400, "요청을 읽지 못했습니다."},
      {"trailing text", "승인", R"({"platform":"baemin","id":"a","password":"b"} x)", 400, "요청을 읽지 못했습니다."},
      {"empty body", "승인", "", 400, "요청을 읽지 못했습니다."},
      {"a list", "승인", R"([{"platform":"baemin","id":"a","password":"b"}])", 400, "요청을 읽지 못했습니다."},
      {"wrong type", "승인", R"({"platform":"baemin","id":7,"password":"pw"})", 400, "요청을 읽지 못했습니다."},
      {"not approved", "대기", R"({"platform":"baemin","id":"a","password":"b"})", 400,
       "중간관리자 승인 후 입력할 수 있습니다."},
      {"alias", "승인", R"({"platform":"bm","id":"a","password":"b"})", 400, "지원하지 않는 배달앱입니다."},
      {"blank password", "승인", R"({"platform":"baemin","id":"a","password":"  "})", 400,
       "아이디와 비밀번호를 입력하세요."},
      {"ID too long", "승인", R"({"platform":"baemin","id":")" + longID + R"(","password":"b"})", 400,
       "입력이 너무 깁니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saveProfile(c.status);
    auto r = post(accountsPath, c.body);
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.text("status"), "error");
    EXPECT_EQ(r.text("message"), c.message);
    EXPECT_EQ(accountsFileText(), "<missing>");
    EXPECT_FALSE(server->Busy());
  }
  EXPECT_EQ(mgr.requests().size(), 0u);

  // The same shop stores a readable body, so the cases above were refused for their body alone.
  auto r = post(accountsPath, R"({"platform":"baemin","id":"a","password":"b"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(accountsFileText(), "<missing>");
}

TEST_F(AccountsTest, OversizedBodyIsRefused) {
  approve();
  // The body is well-formed JSON and has every field, so its size alone causes the refusal. The
  // message is the one for an unreadable request and not the "too long" one for a field, which
  // shows that the body was refused before its fields were looked at.
  auto r = post(accountsPath, R"({"platform":"baemin","id":"a","password":")" + std::string(20000, 'x') + R"("})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.text("message"), "요청을 읽지 못했습니다.");
  EXPECT_EQ(accountsFileText(), "<missing>");
}

// ---- deleting -----------------------------------------------------------------------------

TEST_F(AccountsTest, DeleteRemovesPushesAndAnswersTheList) {
  approve();
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw"));
  // This listing pushes both accounts and sets the starting count at one. Without it the push
  // after the deletion could not be told from a first push of the saved rows.
  ASSERT_EQ(get(accountsPath).status, 200);
  ASSERT_EQ(mgr.count("relay-put"), 1u);

  // Upper case is accepted here as it is when saving.
  auto r = call("DELETE", accountsPath, R"({"platform":"YOGIYO"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.text("status"), "ok");
  // Unlike a save, a deletion does not report whether the push got through.
  EXPECT_FALSE(r.json.contains("sent"));
  ASSERT_EQ(r.json["accounts"].size(), 1u);
  EXPECT_EQ(r.json["accounts"][0]["platform"], "baemin");
  // The deletion changed the envelope, so the listing after it pushed it.
  EXPECT_EQ(mgr.count("relay-put"), 2u);
  // The envelope holds the accounts that remain, one of two, so the server learns of the deletion
  // from the row that is no longer there.
  EXPECT_EQ(lastEnvelope()["accounts"].size(), 1u);

  // A platform without a row is no error.
  EXPECT_EQ(call("DELETE", accountsPath, R"({"platform":"coupangeats"})").status, 200);
}

TEST_F(AccountsTest, RefusedDeletesChangeNothing) {
  approve();
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  // The text before the loop is the reference for every case: a refused deletion may not even
  // rewrite the file in another form.
  const std::string before = accountsFileText();
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"platform":"배민"})", "지원하지 않는 배달앱입니다."},
           {R"({"platform":"kakao"})", "지원하지 않는 배달앱입니다."},
           {"not json", "요청을 읽지 못했습니다."},
           {R"({"platform":["baemin"]})", "요청을 읽지 못했습니다."}}) {
    SCOPED_TRACE(body);
    auto r = call("DELETE", accountsPath, body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.text("message"), message);
    EXPECT_EQ(accountsFileText(), before);
  }
}

// ---- methods ------------------------------------------------------------------------------

TEST_F(AccountsTest, OtherMethodsAre405) {
  approve();
  // Accounts answer GET, POST and DELETE, alerts only GET; these are other methods tried on each
  // path.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", accountsPath}, {"PATCH", accountsPath}, {"PUT", alertsPath}, {"POST", alertsPath}, {"DELETE", alertsPath}}) {
    SCOPED_TRACE(method + " " + path);
    auto r = call(method, path, "{}");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, R"({"message":"지원하지 않는 요청입니다.","status":"error"})");
  }
  // The shop is approved and has a token, so the silence towards the manager comes from refusing
  // the method and not from a missing approval.
  EXPECT_EQ(mgr.requests().size(), 0u);
}

// ---- alerts -------------------------------------------------------------------------------

TEST_F(AccountsTest, AlertsOfAShopNotApprovedAskNoServer) {
  // The last status is the approved one with a space behind it: the comparison is exact and does
  // not trim. Every status here gets an empty list with 200 and no error.
  for (const std::string status : {"", "대기", "거절", "중지", "승인 "}) {
    SCOPED_TRACE(status);
    saveProfile(status);
    auto r = get(alertsPath);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"alerts":[],"status":"ok"})");
  }
  // The approved status alone is not enough: with an empty second value in the profile the list is
  // empty as well.
  saveProfile("승인", "");
  EXPECT_EQ(get(alertsPath).body, R"({"alerts":[],"status":"ok"})");
  EXPECT_EQ(mgr.requests().size(), 0u);
}

TEST_F(AccountsTest, AlertsShowLowRatingsAndPartnerOnlyGoodOnes) {
  approve();
  json::Value alerts = json::Value::array();
  // Three kinds with ratings 0 to 6 make 21 alerts, including ratings just outside 1 to 5. Five of
  // them are kept: "low" with 1 to 3 and "partner" with 4 and 5. The kind "other" is dropped at
  // any rating.
  for (const std::string kind : {"low", "partner", "other"})
    for (int rating = 0; rating <= 6; ++rating)
      alerts.push_back({{"platform", "baemin"}, {"rating", rating}, {"author", kind + std::to_string(rating)}, {"kind", kind}});
  // The only alert with a createdAt. The key must appear in the answer for this one and be left
  // out for the others, not sent empty.
  alerts.push_back({{"platform", "yogiyo"}, {"rating", 1}, {"author", "요기"}, {"kind", "low"}, {"createdAt", "2026-03-01"}});
  json::Value view = {{"status", "ok"}, {"ready", true}, {"accounts", json::Value::array()}, {"alerts", alerts}};
  mgr.reply("relay-get", json::compact(view));

  auto r = get(alertsPath);
  ASSERT_EQ(r.status, 200) << r.body;
  // The full text also fixes the order, which is that of the server's list, and the order of the
  // keys in each alert.
  EXPECT_EQ(r.body,
            R"({"alerts":[)"
            R"({"platform":"baemin","rating":1,"author":"low1","kind":"low"},)"
            R"({"platform":"baemin","rating":2,"author":"low2","kind":"low"},)"
            R"({"platform":"baemin","rating":3,"author":"low3","kind":"low"},)"
            R"({"platform":"baemin","rating":4,"author":"partner4","kind":"partner"},)"
            R"({"platform":"baemin","rating":5,"author":"partner5","kind":"partner"},)"
            R"({"platform":"yogiyo","rating":1,"author":"요기","kind":"low","createdAt":"2026-03-01"}],"status":"ok"})");
}

TEST_F(AccountsTest, AlertsWithoutAViewAnswer502) {
  approve();
  for (const auto& c : relayFailures()) {
    SCOPED_TRACE(c.name);
    restoreRelay(mgr, *st, shopPhone);
    // Here the failure is applied to the pull. The account listing can fall back on its local
    // rows, but the alerts come from the server's view, so without one the answer is 502.
    restartWith([&](Server::Options& o) { c.setup(mgr, o, *st, "relay-get"); });
    auto r = get(alertsPath);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"message":"알림을 읽지 못했습니다.","status":"error"})");
  }
  // A view that carries credentials is never used.
  restoreRelay(mgr, *st, shopPhone);
  // The alert would pass the filter with kind "low" and rating 1. The password key in it makes the
  // whole view unusable, and the alert is not shown without it either.
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[{"kind":"low","rating":1,"password":"x"}]})");
  EXPECT_EQ(get(alertsPath).status, 502);
}

TEST_F(AccountsTest, AlertsWithAnUnreadableProfile) {
  // A profile that cannot be read must not be taken for a shop without approval: the answer is
  // 500, not the empty list with 200, and the manager is not asked.
  ASSERT_TRUE(files::writeAtomic(st->Dir() / store::profileFile, "[oops"));
  auto r = get(alertsPath);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.text("message"), "저장을 읽지 못했습니다.");
  EXPECT_EQ(mgr.requests().size(), 0u);
}

}  // namespace
}  // namespace pelora::control::testing
