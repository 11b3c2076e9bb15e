// "/api/settings" over real HTTP against the fake management server: the stored preferences,
// the partial change and its merge, the push before the local save for an approved shop, and
// the refusals that leave the stored preferences as they were.
#include <gmock/gmock.h>

#include "browser/profiles.h"
#include "fixture.h"
#include "reading/review.h"
#include "relay_cases.h"

namespace pelora::control::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string settingsPath = "/api/settings";

class SettingsTest : public ControlTest {
protected:
  // Makes the shop one whose changes go to the management server before they are stored. Tests
  // that skip this call run without a profile or save one themselves.
  void approve() {
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If reading
  // fails, the test is marked as failed and goes on with default preferences.
  store::ReplyPrefs stored() {
    auto p = st->Reply();
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    return p ? *p : store::ReplyPrefs{};
  }
  // Reads the file itself, because the store answers with defaults when there is none. "<missing>"
  // therefore shows that nothing was written, which stored() could not tell apart.
  std::string replyFileText() {
    auto t = files::readFile(st->Dir() / store::replyFile);
    return t ? *t : "<missing>";
  }
};

// By position: persona, the three greetings and the flag. Each value differs from its default, so
// a field lost in a merge is noticed.
const store::ReplyPrefs storedPrefs{"ogul", "배민 안녕", "쿠팡 안녕", "요기 안녕", true};

TEST_F(SettingsTest, GetAnswersTheStoredPreferencesWithoutStatus) {
  auto r = get(settingsPath);
  ASSERT_EQ(r.status, 200);
  json::Value config = r.json["config"];
  config.erase("preview");
  EXPECT_EQ(json::compact(config),
            R"({"personaCode":"yukwae","reply":{"personaCode":"yukwae","goodbyeBaemin":"",)"
            R"("goodbyeCoupangeats":"","goodbyeYogiyo":"","ceoOnlyAllowed":false},"shops":[]})");

  ASSERT_TRUE(st->SaveReply(storedPrefs));
  r = get(settingsPath);
  EXPECT_EQ(r.json["config"]["personaCode"], "ogul");
  EXPECT_EQ(r.json["config"]["reply"]["goodbyeCoupangeats"], "쿠팡 안녕");
  EXPECT_EQ(r.json["config"]["reply"]["ceoOnlyAllowed"], true);
  EXPECT_FALSE(r.json.contains("status"));
}

// Each style shown on one sample review: its three candidates, in the style's own words, ending
// with the shop's Baemin greeting once there is one.
TEST_F(SettingsTest, EachStyleIsPreviewedOnASampleReview) {
  auto r = get(settingsPath);
  ASSERT_EQ(r.status, 200);
  const auto& preview = r.json["config"]["preview"];
  EXPECT_EQ(preview["review"]["rating"], 4);
  EXPECT_THAT(preview["review"]["content"].get<std::string>(), HasSubstr("덜 맵게"));
  ASSERT_EQ(preview["styles"].size(), 2u);
  EXPECT_EQ(preview["styles"][0]["personaCode"], "yukwae");
  EXPECT_EQ(preview["styles"][1]["personaCode"], "ogul");
  for (const auto& style : preview["styles"]) {
    ASSERT_EQ(style["candidates"].size(), 3u);
    for (const auto& c : style["candidates"]) EXPECT_THAT(c.get<std::string>(), HasSubstr("맵기를 줄여"));
  }
  EXPECT_THAT(preview["styles"][0]["candidates"][0].get<std::string>(), HasSubstr("니다"));
  EXPECT_THAT(preview["styles"][1]["candidates"][0].get<std::string>(), Not(HasSubstr("니다.")));

  auto saved = post(settingsPath, R"({"personaCode":"ogul","goodbyeBaemin":"배민에서 또 만나요!","goodbyeCoupangeats":"",)"
                                  R"("goodbyeYogiyo":""})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  for (const auto& style : saved.json["preview"]["styles"])
    for (const auto& c : style["candidates"]) EXPECT_TRUE(c.get<std::string>().ends_with("배민에서 또 만나요!")) << c;
}

// The three greetings must be given and replace the stored ones after trimming. Persona and flag
// may be left out or null and then keep their stored values. An empty persona is not the same as a
// missing one: it selects "yukwae". The case of a key does not matter and unknown keys are
// ignored.
TEST_F(SettingsTest, ChangesMergeWithTheStoredPreferences) {
  struct Case {
    const char* name;
    std::string body;
    store::ReplyPrefs want;
  };
  const std::vector<Case> cases = {
      {"greetings only keep persona and flag",
       R"({"goodbyeBaemin":"b","goodbyeCoupangeats":"c","goodbyeYogiyo":"y"})", {"ogul", "b", "c", "y", true}},
      {"nulls count as absent",
       R"({"personaCode":null,"ceoOnlyAllowed":null,"goodbyeBaemin":"b","goodbyeCoupangeats":"c","goodbyeYogiyo":"y"})",
       {"ogul", "b", "c", "y", true}},
      {"persona name and flag given",
       R"({"personaCode":" POLITE ","ceoOnlyAllowed":false,"goodbyeBaemin":"  b  ","goodbyeCoupangeats":"","goodbyeYogiyo":""})",
       {"yukwae", "b", "", "", false}},
      {"empty persona and keys in other case",
       R"({"PersonaCode":"","GOODBYEBAEMIN":"","goodbyecoupangeats":"","goodbyeYogiyo":"","extra":[1]})",
       {"yukwae", "", "", "", true}},
      {"Korean persona name", R"({"personaCode":"오글오글","goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":""})",
       {"ogul", "", "", "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same stored values, so a kept field shows "ogul" or true and not
    // the result of the case before.
    ASSERT_TRUE(st->SaveReply(storedPrefs));
    auto r = post(settingsPath, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.text("status"), "ok");
    EXPECT_EQ(r.text("personaCode"), c.want.PersonaCode);
    EXPECT_EQ(r.json["reply"], json::toJson(c.want));
    EXPECT_EQ(stored(), c.want);
  }
  EXPECT_EQ(mgr.requests().size(), 0u);  // no profile: nothing goes to the server
}

TEST_F(SettingsTest, RefusedChangesLeaveThePreferencesAlone) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::string tooLong(201, 'x');
  const std::vector<Case> cases = {
      {"greetings missing", R"({"personaCode":"ogul"})", "내용을 확인해 주세요."},
      {"one greeting missing", R"({"goodbyeBaemin":"","goodbyeCoupangeats":""})", "내용을 확인해 주세요."},
      {"a greeting null", R"({"goodbyeBaemin":null,"goodbyeCoupangeats":"","goodbyeYogiyo":""})", "내용을 확인해 주세요."},
      {"not JSON", "persona=ogul", "내용을 확인해 주세요."},
      {"empty body", "", "내용을 확인해 주세요."},
      {"JSON null", "null", "내용을 확인해 주세요."},
      {"a list", R"([{"goodbyeBaemin":""}])", "내용을 확인해 주세요."},
      {"flag as text", R"({"ceoOnlyAllowed":"yes","goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":""})",
       "내용을 확인해 주세요."},
      {"greeting as number", R"({"goodbyeBaemin":1,"goodbyeCoupangeats":"","goodbyeYogiyo":""})", "내용을 확인해 주세요."},
      {"unknown persona", R"({"personaCode":"friendly","goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":""})",
       "답변 스타일을 확인해 주세요."},
      {"greeting too long",
       R"({"goodbyeBaemin":"","goodbyeCoupangeats":")" + tooLong + R"(","goodbyeYogiyo":""})", "입력이 너무 깁니다."},
      {"shop greetings not a map", R"({"goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":"","shopGoodbyes":["a"]})",
       "내용을 확인해 주세요."},
      {"a shop greeting of no platform",
       R"({"goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":"","shopGoodbyes":{"naver/1":"안녕"}})",
       "가게를 확인해 주세요."},
      {"a shop greeting without its shop",
       R"({"goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":"","shopGoodbyes":{"baemin/ ":"안녕"}})",
       "가게를 확인해 주세요."},
      {"a shop greeting too long",
       R"({"goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":"","shopGoodbyes":{"baemin/1":")" + tooLong + R"("}})",
       "입력이 너무 깁니다."},
  };
  for (const bool approved : {false, true}) {
    if (approved) approve();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (approved ? " (approved)" : ""));
      auto r = post(settingsPath, c.body);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.text("status"), "error");
      EXPECT_EQ(r.text("message"), c.message);
      EXPECT_EQ(replyFileText(), "<missing>");
    }
  }
  EXPECT_EQ(mgr.requests().size(), 0u);
}

// A shop of a login with several closes with its own greeting: given, the shops' greetings are
// cleaned and replace the stored ones; absent, they stay; an empty one is no greeting of its own.
TEST_F(SettingsTest, ShopGreetingsBesideThePlatforms) {
  const std::string greetings = R"("goodbyeBaemin":"b","goodbyeCoupangeats":"","goodbyeYogiyo":"")";
  auto r = post(settingsPath, "{" + greetings + R"(,"shopGoodbyes":{" BAEMIN/ 101 ":"  치킨집이었습니다  ","yogiyo/5":"",)"
                                              R"("coupangeats/708577":"삼성점이었습니다"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::map<std::string, std::string> want = {{"baemin/101", "치킨집이었습니다"}, {"coupangeats/708577", "삼성점이었습니다"}};
  EXPECT_EQ(stored().ShopGoodbyes, want);
  EXPECT_EQ(stored().Goodbye("baemin", "101"), "치킨집이었습니다");
  EXPECT_EQ(stored().Goodbye("baemin", "202"), "b");
  EXPECT_EQ(r.json["reply"]["shopGoodbyes"], json::toJson(want));

  r = post(settingsPath, R"({"personaCode":"ogul",)" + greetings + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(stored().ShopGoodbyes, want) << "absent, the shops' greetings stay";
  r = post(settingsPath, "{" + greetings + R"(,"shopGoodbyes":{}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(stored().ShopGoodbyes, (std::map<std::string, std::string>{}));
  EXPECT_EQ(replyFileText().find("shopGoodbyes"), std::string::npos) << "left out of the file when there are none";

  // The shops that may have one: those of a login whose last read found several.
  approve();
  auto dir = browser::ProfileDir(reader().dir(), shopPhone) / reading::review::reviewsDirName;
  ASSERT_TRUE(files::makeDirs(dir));
  ASSERT_TRUE(files::writeAtomic(dir / "baemin.shops.json", R"([{"platformShopId":"101","platformShopName":"치킨집","read":true},)"
                                                             R"({"platformShopId":"202","platformShopName":"떡볶이집","read":true}])"));
  ASSERT_TRUE(files::writeAtomic(dir / "yogiyo.shops.json", R"([{"platformShopId":"550101","platformShopName":"한식당","read":true}])"));
  auto shops = get(settingsPath).json["config"]["shops"];
  EXPECT_EQ(json::compact(shops), R"([{"platform":"baemin","platformShopId":"101","platformShopName":"치킨집"},)"
                                  R"({"platform":"baemin","platformShopId":"202","platformShopName":"떡볶이집"}])");
}

TEST_F(SettingsTest, ApprovedShopPushesBeforeItStores) {
  approve();
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
  ASSERT_TRUE(st->SaveReply(storedPrefs));
  store::ReplyPrefs storedDuringPush;
  mgr.reply("relay-put", [&](const ManagerRequest&) {
    storedDuringPush = stored();
    return FakeManager::json(R"({"status":"ok"})");
  });

  auto r = post(settingsPath, R"({"personaCode":"유쾌","goodbyeBaemin":" 또 오세요 ","goodbyeCoupangeats":"","goodbyeYogiyo":"y"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const store::ReplyPrefs want{"yukwae", "또 오세요", "", "y", true};
  EXPECT_EQ(stored(), want);
  ASSERT_EQ(mgr.count("relay-put"), 1u);
  EXPECT_EQ(storedDuringPush, storedPrefs);  // not yet stored while the server was asked

  auto put = mgr.last("relay-put");
  ASSERT_EQ(put.openError, "");
  auto env = json::parse(put.opened).value();
  EXPECT_EQ(env["reply"], json::toJson(want));
  EXPECT_EQ(env["accounts"][0]["platform"], "baemin");

  // The same preferences again: the server has them, nothing is sent, the answer is ok.
  r = post(settingsPath, R"({"personaCode":"yukwae","goodbyeBaemin":"또 오세요","goodbyeCoupangeats":"","goodbyeYogiyo":"y"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(mgr.count("relay-put"), 1u);
}

TEST_F(SettingsTest, ApprovedShopWhoseServerDidNotTakeItStoresNothing) {
  approve();
  ASSERT_TRUE(st->SaveReply(storedPrefs));
  const std::string before = replyFileText();
  for (const auto& c : relayFailures()) {
    SCOPED_TRACE(c.name);
    // Brings replies and token back to a working state first, so that each failure stands alone.
    // It has to run before the restart, where the case's setup breaks things again.
    restoreRelay(mgr, *st, shopPhone);
    restartWith([&](Server::Options& o) { c.setup(mgr, o, *st, "relay-put"); });
    auto r = post(settingsPath, R"({"personaCode":"ogul","goodbyeBaemin":"new","goodbyeCoupangeats":"","goodbyeYogiyo":""})");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.text("status"), "error");
    EXPECT_EQ(r.text("message"), c.pushText);
    // The raw text is compared, so even a rewrite with equal values in another form would be
    // noticed.
    EXPECT_EQ(replyFileText(), before);
    auto shown = get(settingsPath);
    EXPECT_EQ(shown.json["config"]["reply"]["goodbyeBaemin"], "배민 안녕");
  }
}

TEST_F(SettingsTest, ShopsNotApprovedStoreWithoutTheServer) {
  for (const std::string status : {"대기", "거절", "중지", ""}) {
    SCOPED_TRACE(status);
    saveProfile(status);
    // The token is present in every round, so it is the status that keeps the change from being
    // sent.
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
    // The status doubles as the greeting, which gives each round its own value to find in the
    // store.
    auto r = post(settingsPath, R"({"personaCode":"ogul","goodbyeBaemin":")" + status + R"(","goodbyeCoupangeats":"","goodbyeYogiyo":""})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stored().GoodbyeBaemin, status);
  }
  // An approved profile without a phone has no shop to send for.
  saveProfile("승인", " ");
  EXPECT_EQ(post(settingsPath, R"({"goodbyeBaemin":"x","goodbyeCoupangeats":"","goodbyeYogiyo":""})").status, 200);
  EXPECT_EQ(mgr.requests().size(), 0u);
}

TEST_F(SettingsTest, UnreadableFiles) {
  const std::string change = R"({"goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":""})";
  // Valid JSON of the wrong kind. A change has to read the stored preferences in order to merge,
  // so it fails as the read does and leaves the file as it was instead of writing over it.
  ASSERT_TRUE(files::writeAtomic(st->Dir() / store::replyFile, "[1]"));
  for (const auto& r : {get(settingsPath), post(settingsPath, change)}) {
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.text("message"), "저장을 읽지 못했습니다.");
  }
  EXPECT_EQ(replyFileText(), "[1]");

  // With the broken preferences gone they read as defaults, so the next failure can only come from
  // the profile.
  ASSERT_TRUE(files::removeFile(st->Dir() / store::replyFile));
  ASSERT_TRUE(files::writeAtomic(st->Dir() / store::profileFile, "{"));
  // Without a readable profile it is unknown whether the shop is approved and needs the push
  // first, so the change is refused and nothing is stored.
  auto r = post(settingsPath, change);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.text("message"), "저장을 읽지 못했습니다.");
  EXPECT_EQ(replyFileText(), "<missing>");
}

TEST_F(SettingsTest, OtherMethodsAre405) {
  for (const std::string method : {"PUT", "DELETE", "PATCH"}) {
    SCOPED_TRACE(method);
    // The body would be accepted as a POST, so the method alone causes the refusal.
    auto r = call(method, settingsPath, R"({"goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":""})");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, R"({"message":"지원하지 않는 요청입니다.","status":"error"})");
  }
  EXPECT_EQ(replyFileText(), "<missing>");
}

}  // namespace
}  // namespace pelora::control::testing
