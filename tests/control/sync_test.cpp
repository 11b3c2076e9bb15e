// Relay synchronisation against the fake management server: one push per content, blanked
// credentials while this PC reads, the view's freshness, link states, the token guard and the
// texts shown to the owner.
#include "fixture.h"
#include "relay/envelope.h"

namespace pelora::control::testing {
namespace {

class SyncTest : public ControlTest {
protected:
  void SetUp() override {
    ControlTest::SetUp();
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
    ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw"));
    ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  }
  // The envelope of the last push, as the management server opens it.
  json::Value lastEnvelope() {
    auto put = mgr.last("relay-put");
    EXPECT_EQ(put.openError, "");
    auto v = json::parse(put.opened);
    EXPECT_TRUE(v);
    return v ? *v : json::Value();
  }
  std::string savedAt(std::string_view platform) {
    auto accounts = st->Accounts();
    EXPECT_TRUE(accounts);
    for (const auto& a : accounts.value_or(std::vector<store::Account>{}))
      if (a.Platform == platform) return a.SavedAt;
    return "";
  }
  void setReading(bool on, const std::string& phone = shopPhone) { reader().setReading(phone, on); }
};

TEST_F(SyncTest, PushesOncePerContent) {
  setReading(false);  // the management server reads: the credentials go to it
  ASSERT_TRUE(sync().push());
  ASSERT_EQ(mgr.count("relay-put"), 1u);
  auto put = mgr.last("relay-put");
  EXPECT_EQ(put.field("phone"), shopPhone);
  EXPECT_EQ(put.field("token"), "tok");

  auto env = lastEnvelope();
  EXPECT_EQ(env["v"], 1);
  EXPECT_EQ(env["phone"], shopPhone);
  EXPECT_EQ(env["shopName"], "행복치킨");
  EXPECT_EQ(env["at"], timefmt::utc(clock.now()));
  ASSERT_EQ(env["accounts"].size(), 2u);
  EXPECT_EQ(env["accounts"][0]["platform"], "baemin");
  EXPECT_EQ(env["accounts"][0]["id"], "bm-id");
  EXPECT_EQ(env["accounts"][0]["password"], "bm-pw");
  EXPECT_EQ(env["accounts"][0]["savedAt"], savedAt("baemin"));
  EXPECT_EQ(env["accounts"][1]["platform"], "yogiyo");
  EXPECT_FALSE(env.contains("reply"));  // never saved by the owner

  // Unchanged content is not sent again, whatever the time; the token is not even needed.
  clock.advance(1h);
  ASSERT_TRUE(st->ClearRelayToken());
  EXPECT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 1u);
}

TEST_F(SyncTest, ChangesSendANewEnvelope) {
  ASSERT_TRUE(sync().push());
  // Preferences given by the caller.
  store::ReplyPrefs prefs{"ogul", "안녕", "", "", true};
  ASSERT_TRUE(sync().push(prefs));
  EXPECT_EQ(mgr.count("relay-put"), 2u);
  auto env = lastEnvelope();
  EXPECT_EQ(env["reply"]["personaCode"], "ogul");
  EXPECT_EQ(env["reply"]["ceoOnlyAllowed"], true);

  // Saved preferences travel without being given.
  ASSERT_TRUE(st->SaveReply(store::ReplyPrefs{"yukwae", "", "", "잘가요", false}));
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 3u);
  EXPECT_EQ(lastEnvelope()["reply"]["goodbyeYogiyo"], "잘가요");

  // Only a savedAt changes.
  clock.advance(1s);
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 4u);

  // A deletion.
  ASSERT_TRUE(st->DeletePlatform("yogiyo"));
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 5u);
  EXPECT_EQ(lastEnvelope()["accounts"].size(), 1u);
}

TEST_F(SyncTest, CredentialsAreBlankedWhileThisPCReads) {
  // Until the management server has said who reads, nothing but the platforms goes out.
  ASSERT_TRUE(sync().push());
  const auto first = lastEnvelope();
  for (const auto& a : first["accounts"]) EXPECT_EQ(a["password"], "");
  EXPECT_FALSE(sync().credentialsSent());

  setReading(true);
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 1u);  // the same content
  auto env = lastEnvelope();
  for (const auto& a : env["accounts"]) {
    EXPECT_EQ(a["id"], "");
    EXPECT_EQ(a["password"], "");
    EXPECT_NE(a["savedAt"], "");
  }
  EXPECT_EQ(mgr.last("relay-put").body.find("bm-pw"), std::string::npos);

  // Reading for another phone does not count; switching off sends the credentials.
  setReading(true, "01055556666");
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 2u);
  EXPECT_EQ(lastEnvelope()["accounts"][0]["password"], "bm-pw");
  EXPECT_TRUE(sync().credentialsSent());
  setReading(false);
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 2u);
}

TEST_F(SyncTest, NothingToPushWithoutAProfile) {
  ASSERT_TRUE(st->SaveProfile(store::PosProfile{}));
  EXPECT_TRUE(sync().push());
  EXPECT_EQ(mgr.requests().size(), 0u);
}

TEST_F(SyncTest, FailuresAreReturnedAndTriedAgain) {
  ASSERT_TRUE(st->ClearRelayToken());
  auto r = sync().push();
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r, relay::ErrNoToken));
  EXPECT_EQ(mgr.requests().size(), 0u);

  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
  mgr.reply("relay-put", R"({"status":"error","message":"용량 초과"})");
  r = sync().push();
  ASSERT_FALSE(r);
  EXPECT_EQ(relayErrText(r), "관리자페이지에 저장하지 못했습니다.");

  mgr.resetReplies();
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 2u);

  // A missing admin key is a failed send, shown as one.
  clock.advance(1s);
  ASSERT_TRUE(st->SavePlatform("baemin", "x", "y"));
  restartWith([](Server::Options& o) { o.adminKey = ""; });
  r = sync().push();
  ASSERT_FALSE(r);
  EXPECT_EQ(relayErrText(r), "관리자페이지에 저장하지 못했습니다.");
  EXPECT_EQ(mgr.count("relay-put"), 2u);
}

TEST_F(SyncTest, PullFreshness) {
  const std::string view = R"({"status":"ok","ready":true,"accounts":[],"alerts":[]})";
  mgr.reply("relay-get", view);

  // Without a push: fresh for 300 s.
  ASSERT_TRUE(sync().pull(false));
  clock.advance(299s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 1u);
  clock.advance(1s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 2u);

  // After a push: fresh for 30 s during 10 minutes.
  ASSERT_TRUE(sync().push());
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 2u);  // the cache is still fresh under the fast window
  clock.advance(30s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 3u);
  clock.advance(20s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 3u);
  clock.advance(20s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 4u);

  // 11 minutes after the push a pull 60 s after the last one returns the cache.
  clock.advance(11min - 70s - 60s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 5u);
  clock.advance(60s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 5u);

  // Forced pulls always ask.
  ASSERT_TRUE(sync().pull(true));
  ASSERT_TRUE(sync().pull(true));
  EXPECT_EQ(mgr.count("relay-get"), 7u);
}

TEST_F(SyncTest, FailedPullClearsTheCache) {
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[{"platform":"yogiyo","rating":2,"author":"a","kind":"low"}]})");
  ASSERT_TRUE(sync().pull(false));
  mgr.reply("relay-get", R"({"status":"ok","id":"leak"})");
  EXPECT_FALSE(sync().pull(true));
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[]})");
  auto v = sync().pull(false);  // asks again at once
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Alerts.size(), 0u);
  EXPECT_EQ(mgr.count("relay-get"), 3u);

  // Nothing to ask with: no view, no request.
  ASSERT_TRUE(st->ClearRelayToken());
  EXPECT_FALSE(sync().pull(true));
  ASSERT_TRUE(st->SaveProfile(store::PosProfile{}));
  EXPECT_FALSE(sync().pull(true));
  EXPECT_EQ(mgr.count("relay-get"), 3u);
}

TEST_F(SyncTest, ViewLinkStatesReachTheStoredAccounts) {
  const std::string bm = savedAt("baemin");
  mgr.reply("relay-get", R"({"status":"ok","accounts":[{"platform":"baemin","savedAt":")" + bm +
                             R"(","link":"연동불가","reason":"credentials"},{"platform":"yogiyo","savedAt":"2001-01-01T00:00:00Z","link":"연동확인","reason":""}]})");
  ASSERT_TRUE(sync().pull(true));
  auto accounts = st->Accounts().value();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].Link, "계정재입력");
  EXPECT_EQ(accounts[0].Reason, "credentials");
  EXPECT_EQ(accounts[1].Link, "연동대기");  // an older save is left alone
}

TEST_F(SyncTest, StatusViewIsTakenUnlessItCarriesCredentials) {
  auto good = json::parse(R"({"accounts":[],"alerts":[{"platform":"baemin","rating":5,"author":"p","kind":"partner"}]})");
  sync().takeStatusView(shopPhone, *good);
  auto v = sync().pull(false);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Alerts.size(), 1u);

  auto bad = json::parse(R"({"accounts":[],"alerts":[{"platform":"baemin","rating":1,"author":"x","kind":"low","password":"p"}]})");
  sync().takeStatusView(shopPhone, *bad);
  EXPECT_EQ(sync().pull(false)->Alerts.size(), 1u);
  sync().takeStatusView(shopPhone, json::Value("not a view"));
  EXPECT_EQ(sync().pull(false)->Alerts.size(), 1u);
  EXPECT_EQ(mgr.count("relay-get"), 0u);
}

TEST_F(SyncTest, AWallClockSetBackOrForwardChangesNoSpan) {
  mgr.reply("relay-get", R"({"status":"ok","ready":true,"accounts":[],"alerts":[]})");
  ASSERT_TRUE(sync().pull(false));
  // The owner sets the PC's clock back a day: the view still goes stale after 300 s.
  clock.stepWall(-24h);
  clock.advance(300s);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 2u);
  // And forward a day: a view just pulled stays fresh.
  clock.stepWall(24h);
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 2u);

  // Two refusals with the wall clock stepped 40 s forward in between are not 30 s apart.
  mgr.reply("relay-get", R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})");
  EXPECT_FALSE(sync().pull(true));
  clock.stepWall(40s);
  EXPECT_FALSE(sync().pull(true));
  EXPECT_EQ(token(), "tok");
}

TEST_F(SyncTest, TokenIsDroppedOnlyAfterRefusals30sApart) {
  const std::string refused = R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})";
  mgr.reply("relay-get", refused);
  EXPECT_FALSE(sync().pull(true));
  clock.advance(10s);
  EXPECT_FALSE(sync().pull(true));
  EXPECT_EQ(token(), "tok");
  clock.advance(21s);
  EXPECT_FALSE(sync().pull(true));
  EXPECT_EQ(token(), "");

  // Accepted actions in between start the count over.
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok2"));
  sync().refused(relay::ErrAuth);
  clock.advance(40s);
  mgr.reply("relay-get", R"({"status":"ok"})");
  ASSERT_TRUE(sync().pull(true));
  mgr.reply("relay-put", refused);
  auto r = sync().push();
  ASSERT_FALSE(r);
  EXPECT_EQ(relayErrText(r), "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요.");
  EXPECT_EQ(token(), "tok2");
  clock.advance(31s);
  EXPECT_FALSE(sync().push());
  EXPECT_EQ(token(), "");

  // Other errors never count.
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok3"));
  for (int i = 0; i < 3; ++i) {
    sync().refused(Error("관리자페이지에 연결하지 못했습니다."));
    clock.advance(40s);
  }
  EXPECT_EQ(token(), "tok3");
  sync().refused(relay::ErrAuth.wrap("relay-put"));
  clock.advance(40s);
  sync().refused(relay::ErrAuth.wrap("relay-get"));
  EXPECT_EQ(token(), "");
}

TEST_F(SyncTest, NewTokenIsKeptAndSendsAgain) {
  ASSERT_TRUE(sync().push());
  mgr.reply("relay-get", R"({"status":"ok"})");
  ASSERT_TRUE(sync().pull(false));

  for (const std::string reply : {R"({"status":"ok"})", R"({"relayToken":"  "})", R"({"relayToken":7})"}) {
    SCOPED_TRACE(reply);
    EXPECT_TRUE(sync().keepRelayToken(shopPhone, *json::parse(reply)));
    EXPECT_EQ(token(), "tok");
  }
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 1u);

  EXPECT_TRUE(sync().keepRelayToken(shopPhone, *json::parse(R"({"relayToken":"fresh"})")));
  EXPECT_EQ(token(), "fresh");
  ASSERT_TRUE(sync().push());
  EXPECT_EQ(mgr.count("relay-put"), 2u);
  EXPECT_EQ(mgr.last("relay-put").field("token"), "fresh");
  ASSERT_TRUE(sync().pull(false));
  EXPECT_EQ(mgr.count("relay-get"), 2u);
}

TEST(RelayErrText, Wording) {
  struct Case {
    Status err;
    std::string text;
  };
  const Case cases[] = {
      {Status{}, ""},
      {fail(relay::ErrNoToken), "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요."},
      {fail(relay::ErrAuth.wrap("put")), "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요."},
      {fail("관리자페이지에 연결하지 못했습니다."), "관리자페이지에 연결하지 못했습니다."},
      {fail("요청이 너무 많습니다."), "요청이 너무 많습니다."},
      {fail("no final period"), "관리자페이지에 저장하지 못했습니다."},
      {fail("어드민 공개키가 없습니다"), "관리자페이지에 저장하지 못했습니다."},
      {fail(""), "관리자페이지에 저장하지 못했습니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(relayErrText(c.err), c.text);
}

}  // namespace
}  // namespace pelora::control::testing
