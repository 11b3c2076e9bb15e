#include "platform/secret.h"
#include "fixture.h"

namespace pelora::store::testing {
namespace {

namespace secret = platform::secret;
using namespace std::chrono_literals;

// Protects under the key folder in force at the moment of the call. The foreign-id case depends on
// this: it calls here with XDG_DATA_HOME pointing elsewhere.
std::string protect(std::string_view plain) { return secret::Protect(plain).value(); }

class AccountsTest : public StoreTest {
protected:
  // Runs once the fixture's members exist, so the store is ready to take the profile. Tests that
  // need another status or phone call approve() again, which replaces this one.
  void SetUp() override { approve(phone); }

  // Parses the file afresh on each call, so a value fetched after a store call shows what that
  // call wrote. With no file, read() yields bracketed error text, which is not JSON, and the parse
  // fails.
  json::Value accountsJson() const { return json::parse(read("platform-accounts.json")).value(); }
  json::Value row(const std::string& key) const { return accountsJson()["accounts"][key]; }

  // A row as an older or hand-made file holds it.
  static std::string diskRow(std::string_view id, std::string_view pw, std::string_view rest = "\"encrypted\": true") {
    // An empty id or pw leaves its key out instead of storing protected empty text. The pieces
    // before rest end in a comma, so rest must hold at least one field: diskRow("id", "") gives
    // {"idEnc": "...", "encrypted": true}. The default rest has neither savedAt nor link, which
    // makes the row one that a hand-off has to stamp.
    std::string out = "{";
    if (!id.empty()) out += "\"idEnc\": \"" + protect(id) + "\", ";
    if (!pw.empty()) out += "\"passwordEnc\": \"" + protect(pw) + "\", ";
    return out + std::string(rest) + "}";
  }

  // Equal to the default phone of approve(). A file carrying another number belongs to somebody
  // else and its rows are ignored.
  std::string phone = "01012345678";
};

TEST(Platforms, OnlyTheThreeKeysAreAccepted) {
  // The second value is the key expected back, nullptr meaning the name is refused. Outer
  // whitespace and letter case are forgiven, but the rest must match in full: "coupang" and
  // "yogiyo2" both fail.
  std::pair<const char*, const char*> cases[] = {
      {"baemin", "baemin"}, {" Baemin ", "baemin"}, {"COUPANGEATS", "coupangeats"}, {"\tyogiyo\n", "yogiyo"},
      {"bm", nullptr},      {"배민", nullptr},      {"coupang", nullptr},           {"", nullptr},
      {"yogiyo2", nullptr},
  };
  for (auto [name, key] : cases) {
    // value_or("-") turns an unexpected refusal into an ordinary mismatch, so the loop goes on to
    // the remaining names.
    auto got = normalizePlatform(name);
    if (key) EXPECT_EQ(got.value_or("-"), key) << name;
    else EXPECT_FALSE(got) << name;
  }
}

TEST(Platforms, ShownLinkStates) {
  // An empty state reads as waiting, 연동확인 and 연동완료 share one label, and a state with no label of
  // its own, such as 점검중, passes through unchanged.
  std::pair<const char*, const char*> cases[] = {
      {"", "연동대기"},      {"연동대기", "연동대기"}, {"연동불가", "계정재입력"},
      {"연동확인", "확인"}, {"연동완료", "확인"},     {"점검중", "점검중"},
  };
  for (auto [stored, shown] : cases) EXPECT_EQ(displayLink(stored), shown) << stored;
}

TEST_F(AccountsTest, SavedAccountIsWrittenProtectedInTheFileForm) {
  ASSERT_TRUE(store.SavePlatform(" Yogiyo ", " owner-id ", " pass word "));
  // The clock starts at 05:06:07.5, so 1.5 s more lands on 05:06:09 exactly. One row then shows a
  // fractional time and the other a time with no fraction at all.
  clock.t += 1500ms;
  ASSERT_TRUE(store.SavePlatform("BAEMIN", "bm-id", "bm-pw"));
  std::string body = read("platform-accounts.json");
  auto v = accountsJson();
  // The protected texts are taken from the file and put into the expected body, so the comparison
  // fixes layout, field order and times without assuming what Protect returns.
  std::string bmID = v["accounts"]["baemin"]["idEnc"], bmPW = v["accounts"]["baemin"]["passwordEnc"];
  std::string ygID = v["accounts"]["yogiyo"]["idEnc"], ygPW = v["accounts"]["yogiyo"]["passwordEnc"];
  // Keys of the map in ascending order, rows with their fields in order, empty ones left out.
  EXPECT_EQ(body,
            "{\n"
            "  \"phone\": \"01012345678\",\n"
            "  \"accounts\": {\n"
            "    \"baemin\": {\n"
            "      \"idEnc\": \"" + bmID + "\",\n"
            "      \"passwordEnc\": \"" + bmPW + "\",\n"
            "      \"encrypted\": true,\n"
            "      \"savedAt\": \"2026-03-04T05:06:09Z\",\n"
            "      \"link\": \"연동대기\"\n"
            "    },\n"
            "    \"yogiyo\": {\n"
            "      \"idEnc\": \"" + ygID + "\",\n"
            "      \"passwordEnc\": \"" + ygPW + "\",\n"
            "      \"encrypted\": true,\n"
            "      \"savedAt\": \"2026-03-04T05:06:07.5Z\",\n"
            "      \"link\": \"연동대기\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The comparison above would also hold if the fields contained clear text, so the raw body is
  // searched for it.
  EXPECT_EQ(body.find("owner-id"), std::string::npos);
  EXPECT_EQ(body.find("bm-pw"), std::string::npos);
  // " owner-id " comes back without its outer spaces, while the space inside "pass word" stays.
  EXPECT_EQ(secret::Open(ygID).value_or("?"), "owner-id");
  EXPECT_EQ(secret::Open(ygPW).value_or("?"), "pass word");
}

TEST_F(AccountsTest, SavePlatformRefusesBadInputAndWritesNothing) {
  // The character used takes three bytes in UTF-8, so 100 of them make 300 bytes and 200 make 600.
  // A limit counted in bytes would refuse the accepted save at the end of this test.
  std::string hundred, twoHundred;
  for (int i = 0; i < 100; ++i) hundred += "가";
  twoHundred = hundred + hundred;
  // Two rows go over a limit by one: 101 code points in the id and 201 in the password. A field of
  // only blanks counts as missing because trimming comes before the check.
  struct Case {
    const char* platform;
    std::string id, password;
    const Error* want;
  } cases[] = {
      {"bm", "id", "pw", &ErrBadPlatform},
      {"", "id", "pw", &ErrBadPlatform},
      {"baemin", "", "pw", &ErrNeedLogin},
      {"baemin", " \t ", "pw", &ErrNeedLogin},
      {"baemin", "id", "  ", &ErrNeedLogin},
      {"baemin", hundred + "가", "pw", &ErrTooLong},
      {"baemin", "id", twoHundred + "a", &ErrTooLong},
      {"bm", "", "", &ErrBadPlatform},  // the platform is checked first
  };
  for (const auto& c : cases) {
    auto r = store.SavePlatform(c.platform, c.id, c.password);
    ASSERT_FALSE(r) << c.platform << "/" << c.id;
    EXPECT_TRUE(isError(r.error(), *c.want)) << c.platform << "/" << c.id << ": " << r.error().text();
  }
  // None of the refusals above may create the file, not even an empty one.
  EXPECT_FALSE(files::exists(file("platform-accounts.json")));

  // The limits count code points after trimming, not bytes.
  EXPECT_TRUE(store.SavePlatform("baemin", "  " + hundred + "  ", " " + twoHundred + " "));
  auto list = store.Accounts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, hundred);
}

TEST_F(AccountsTest, SavePlatformNeedsAnApprovedShop) {
  // The status has to equal 승인 exactly; the last entry differs by a trailing space and is refused.
  for (const char* status : {"대기", "거절", "중지", "", "승인 "}) {
    approve(phone, status);
    auto r = store.SavePlatform("baemin", "id", "pw");
    ASSERT_FALSE(r) << status;
    EXPECT_TRUE(isError(r.error(), ErrNeedAuth)) << status;
  }
  EXPECT_FALSE(files::exists(file("platform-accounts.json")));
  // A missing profile gives the same error as an unapproved one.
  ASSERT_TRUE(files::removeFile(file("pos-profile.json")));
  EXPECT_TRUE(isError(store.SavePlatform("baemin", "id", "pw"), ErrNeedAuth));

  // An existing file stays as it is.
  approve(phone);
  ASSERT_TRUE(store.SavePlatform("baemin", "id", "pw"));
  std::string before = read("platform-accounts.json");
  approve(phone, "중지");
  // A different platform is used so that a wrongly allowed save would add a row and change the
  // bytes.
  EXPECT_TRUE(isError(store.SavePlatform("yogiyo", "id", "pw"), ErrNeedAuth));
  EXPECT_EQ(read("platform-accounts.json"), before);
}

TEST_F(AccountsTest, ResavingResetsTheLinkStateAndTheTime) {
  // The old row carries a reason and a sendId, so leftovers would show after the save. The second
  // row is there to prove that saving one platform leaves the others alone.
  write("platform-accounts.json",
        "{\"phone\": \"" + phone + "\", \"accounts\": {\"baemin\": " +
            diskRow("old", "old", R"("encrypted": true, "savedAt": "2026-01-01T00:00:00Z", "link": "연동불가", "reason": "credentials", "sendId": "s1")") +
            ", \"coupangeats\": " + diskRow("ce", "ce", R"("encrypted": true, "savedAt": "2026-01-02T00:00:00Z", "link": "연동확인")") + "}}");
  ASSERT_TRUE(store.SavePlatform("baemin", "new", "new"));
  auto bm = row("baemin");
  EXPECT_EQ(bm["savedAt"], "2026-03-04T05:06:07.5Z");
  EXPECT_EQ(bm["link"], "연동대기");
  // A reset field loses its key; it is not kept with an empty value.
  EXPECT_FALSE(bm.contains("reason"));
  EXPECT_FALSE(bm.contains("sendId"));
  EXPECT_EQ(row("coupangeats")["link"], "연동확인");  // other rows unchanged

  // A result obtained with the old credentials no longer applies.
  auto applied = store.ApplyKeptLink(
      LinkResult{.Phone = phone, .Platform = "baemin", .SavedAt = "2026-01-01T00:00:00Z", .Link = "연동불가", .Reason = "locked"});
  // The outcome has two levels: the call succeeds, and the value inside tells whether the result
  // was applied. Phone and platform match here, so the outdated SavedAt alone turns it down.
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  EXPECT_EQ(row("baemin")["link"], "연동대기");
}

TEST_F(AccountsTest, AccountsAreListedInPlatformOrderWithTheShownState) {
  // Rows are written out of order to show that the listing sorts them. The "Baemin" key is not
  // normalized when read: it neither replaces the "baemin" row nor appears as a fourth account.
  write("platform-accounts.json",
        "{\"phone\": \"" + phone + "\", \"accounts\": {" +
            "\"yogiyo\": " + diskRow("yg", "p", R"("encrypted": true, "savedAt": "t3", "link": "연동완료")") +
            ", \"baemin\": " + diskRow("bm", "p", R"("encrypted": true, "link": "연동불가", "reason": "credentials")") +
            ", \"coupangeats\": " + diskRow("ce", "p", R"("encrypted": true, "savedAt": "t2")") +
            ", \"Baemin\": " + diskRow("shadow", "p") + "}}");
  auto list = store.Accounts();
  ASSERT_TRUE(list) << list.error().text();
  // The baemin row was stored without a time and is listed with an empty one, since listing does
  // not stamp as a hand-off does.
  std::vector<Account> want = {
      {"baemin", "bm", true, "", "계정재입력", "credentials", "계정재입력"},
      {"coupangeats", "ce", true, "t2", "연동대기", "", "연동대기"},
      {"yogiyo", "yg", true, "t3", "확인", "", "확인"},
  };
  EXPECT_EQ(*list, want);
  // An empty reason is dropped from the encoded account.
  EXPECT_EQ(json::encodeCompact((*list)[1]),
            R"({"platform":"coupangeats","id":"ce","passwordSet":true,"savedAt":"t2","link":"연동대기","row":"연동대기"})");
}

TEST_F(AccountsTest, RowsNotEncryptedAreNeitherListedNorHandedOffButKept) {
  // With "encrypted" false the row is passed over without an error, although its fields could not
  // be opened as protected text.
  std::string plainRow = R"({"idEnc": "plain-id", "passwordEnc": "plain-pw", "encrypted": false, "savedAt": "t1"})";
  write("platform-accounts.json", "{\"phone\": \"" + phone + "\", \"accounts\": {\"coupangeats\": " + plainRow +
                                      ", \"baemin\": " + diskRow("bm", "pw") + "}}");
  auto list = store.Accounts();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Platform, "baemin");
  // The baemin row has no savedAt, so this hand-off stamps it and rewrites the file. The plain row
  // has to survive that write, and the save further down as well.
  auto h = store.Handoff();
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_EQ(h->Accounts.size(), 1u);
  EXPECT_EQ(h->Accounts[0].Platform, "baemin");
  EXPECT_EQ(row("coupangeats")["idEnc"], "plain-id");
  ASSERT_TRUE(store.SavePlatform("yogiyo", "y", "y"));
  EXPECT_EQ(row("coupangeats")["idEnc"], "plain-id");
  // Deleting goes by key alone, so a row that listing hides can still be removed.
  ASSERT_TRUE(store.DeletePlatform("coupangeats"));
  EXPECT_FALSE(accountsJson()["accounts"].contains("coupangeats"));
}

TEST_F(AccountsTest, ListingFailsOnRowsThatCannotBeOpened) {
  struct Case {
    const char* name;
    std::string row;
    const char* accountsError;  // nullptr: any error
    bool handoffFails;
  };
  // These rows carry a savedAt on purpose. Without a password and without a time a row is skipped
  // by the hand-off, but with a time a missing password is an error.
  std::vector<Case> cases = {
      {"no password", diskRow("id", "", R"("encrypted": true, "savedAt": "t")"), "password missing", true},
      {"damaged password", diskRow("id", "", R"("passwordEnc": "AAAA", "encrypted": true, "savedAt": "t")"), nullptr, true},
      {"no id", diskRow("", "pw", R"("encrypted": true, "savedAt": "t")"), "empty", true},
  };
#ifndef _WIN32  // protected under another key (Windows protects for the user, with no other key at hand)
  files::TempDir otherKeys("pelora-keys");
  std::string foreign;
  {
    // The override covers this block only. The password of the case below is protected after it
    // ends, so the id is the one field under the foreign key.
    ScopedEnv other("XDG_DATA_HOME", otherKeys.path().string());
    foreign = protect("id");
  }
  cases.push_back({"foreign id", "{\"idEnc\": \"" + foreign + "\", \"passwordEnc\": \"" + protect("pw") +
                                     "\", \"encrypted\": true, \"savedAt\": \"t\"}", nullptr, true});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("platform-accounts.json", "{\"phone\": \"" + phone + "\", \"accounts\": {\"baemin\": " + c.row + "}}");
    auto list = store.Accounts();
    if (std::string_view(c.name) == "damaged password") {
      EXPECT_TRUE(list);  // listing never opens the password
    } else {
      ASSERT_FALSE(list);
      if (c.accountsError) {
        EXPECT_EQ(list.error().text(), c.accountsError);
      }
    }
    // A hand-off has to open the password too, so the damaged one that listing let pass fails
    // here.
    EXPECT_EQ(!store.Handoff(), c.handoffFails);
  }
}

TEST_F(AccountsTest, AnotherOwnersFileIsIgnoredAndReplacedOnTheNextSave) {
  write("platform-accounts.json",
        "{\"phone\": \"01000000000\", \"accounts\": {\"baemin\": " + diskRow("theirs", "pw", R"("encrypted": true, "savedAt": "t")") +
            ", \"yogiyo\": " + diskRow("theirs", "pw", R"("encrypted": true, "savedAt": "t")") + "}}");
  // A file under another phone reads as a success with no accounts, not as an error, and the
  // hand-off below leaves even its Phone empty.
  auto list = store.Accounts();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto h = store.Handoff();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Phone, "");
  EXPECT_TRUE(h->Accounts.empty());

  ASSERT_TRUE(store.SavePlatform("coupangeats", "mine", "pw"));
  auto v = accountsJson();
  EXPECT_EQ(v["phone"], phone);
  // The save does not merge: both foreign rows are gone, leaving 1 row where a merge would give 3.
  ASSERT_EQ(v["accounts"].size(), 1u);
  EXPECT_TRUE(v["accounts"].contains("coupangeats"));
  list = store.Accounts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "mine");
}

TEST_F(AccountsTest, FileWithoutPhoneBelongsToTheCurrentOwner) {
  write("platform-accounts.json", "{\"accounts\": {\"baemin\": " + diskRow("bm", "pw", R"("encrypted": true, "savedAt": "t")") + "}}");
  ASSERT_EQ(store.Accounts().value().size(), 1u);
  // The save writes the missing phone and keeps the existing row, so the file ends with 2
  // accounts. A file with a different phone would have lost its row.
  ASSERT_TRUE(store.SavePlatform("yogiyo", "yg", "pw"));
  EXPECT_EQ(accountsJson()["phone"], phone);
  EXPECT_EQ(accountsJson()["accounts"].size(), 2u);
}

TEST_F(AccountsTest, HandoffStampsRowsWithoutTimeAndHandsOffPlainCredentials) {
  write("platform-accounts.json",
        "{\"phone\": \"" + phone + "\", \"accounts\": {" +
            "\"yogiyo\": " + diskRow("yg-id", "yg-pw", R"("encrypted": true, "link": "연동확인")") +
            ", \"coupangeats\": " + diskRow("ce-id", "ce-pw", R"("encrypted": true, "savedAt": "2026-01-01T00:00:00Z", "link": "연동불가", "reason": "captcha")") +
            ", \"baemin\": " + diskRow("bm-id", "bm-pw") + "}}");
  auto h = store.Handoff();
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->Phone, phone);
  EXPECT_EQ(h->ShopName, "가게");
  // Rows come in ascending key order with opened credentials. The two without a time get the
  // clock's time, and coupangeats keeps its own.
  std::vector<HandoffAccount> want = {
      {"baemin", "bm-id", "bm-pw", "2026-03-04T05:06:07.5Z"},
      {"coupangeats", "ce-id", "ce-pw", "2026-01-01T00:00:00Z"},
      {"yogiyo", "yg-id", "yg-pw", "2026-03-04T05:06:07.5Z"},
  };
  EXPECT_EQ(h->Accounts, want);
  EXPECT_EQ(row("baemin")["savedAt"], "2026-03-04T05:06:07.5Z");
  // Stamping also fills in a missing link state with the waiting one.
  EXPECT_EQ(row("baemin")["link"], "연동대기");
  EXPECT_EQ(row("yogiyo")["link"], "연동확인");  // a stored state is kept
  EXPECT_EQ(row("coupangeats")["reason"], "captcha");

  // Stamped once: a later hand-off keeps the time.
  std::string before = read("platform-accounts.json");
  // If the rows were stamped again, their time would now read 06:06:07.5Z.
  clock.t += 1h;
  auto again = store.Handoff();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Accounts, want);
  EXPECT_EQ(read("platform-accounts.json"), before);
}

TEST_F(AccountsTest, HandoffSkipsRowsWithoutPasswordOrTimeAndNeedsAProfilePhone) {
  // This row lacks both password and time, so it is left out of the hand-off and does not make it
  // fail.
  std::string body = "{\"phone\": \"" + phone + "\", \"accounts\": {\"baemin\": " +
                     diskRow("bm-id", "", R"("encrypted": true)") + "}}";
  write("platform-accounts.json", body);
  auto h = store.Handoff();
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->Phone, phone);
  EXPECT_TRUE(h->Accounts.empty());
  EXPECT_EQ(read("platform-accounts.json"), body);  // nothing stamped, nothing written

  // Neither the file nor the profile names a phone now, so the rows have no owner. The row has a
  // password and no time, so a wrongly run stamping would change the file.
  write("platform-accounts.json", "{\"accounts\": {\"baemin\": " + diskRow("bm-id", "pw") + "}}");
  approve("");
  std::string before = read("platform-accounts.json");
  h = store.Handoff();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Phone, "");
  EXPECT_TRUE(h->Accounts.empty());
  EXPECT_EQ(read("platform-accounts.json"), before);
}

TEST_F(AccountsTest, ApplyKeptLinkAppliesOnlyValidResultsForTheSavedVersion) {
  const std::string savedAt = "2026-03-04T05:06:07.5Z";
  struct Case {
    const char* name;
    LinkResult r;
    bool applied;
    const char* link;    // stored afterwards
    const char* reason;  // stored afterwards; "" = no key
  } cases[] = {
      {"waiting with other", {phone, "baemin", "", savedAt, "연동대기", "other"}, true, "연동대기", ""},
      {"blocked credentials", {phone, " BAEMIN ", "", savedAt, "연동불가", "credentials"}, true, "연동불가", "credentials"},
      {"blocked captcha", {phone, "baemin", "", savedAt, "연동불가", "captcha"}, true, "연동불가", "captcha"},
      {"blocked locked", {phone, "baemin", "", savedAt, "연동불가", "locked"}, true, "연동불가", "locked"},
      {"blocked form", {phone, "baemin", "", savedAt, "연동불가", "form"}, true, "연동불가", "form"},
      {"linked", {phone, "baemin", "", savedAt, "연동확인", ""}, true, "연동확인", ""},
      {"waiting with credentials", {phone, "baemin", "", savedAt, "연동대기", "credentials"}, false, "", ""},
      {"waiting without reason", {phone, "baemin", "", savedAt, "연동대기", ""}, false, "", ""},
      {"blocked other", {phone, "baemin", "", savedAt, "연동불가", "other"}, false, "", ""},
      {"linked with reason", {phone, "baemin", "", savedAt, "연동확인", "other"}, false, "", ""},
      {"completed", {phone, "baemin", "", savedAt, "연동완료", ""}, false, "", ""},
      {"carries an id", {phone, "baemin", "", savedAt, "연동확인", "", "id", ""}, false, "", ""},
      {"carries a password", {phone, "baemin", "", savedAt, "연동확인", "", "", "pw"}, false, "", ""},
      {"another owner", {"01000000000", "baemin", "", savedAt, "연동확인", ""}, false, "", ""},
      {"older save", {phone, "baemin", "", "2026-03-04T05:06:07Z", "연동확인", ""}, false, "", ""},
      {"no time", {phone, "baemin", "", "", "연동확인", ""}, false, "", ""},
      {"no row", {phone, "yogiyo", "", savedAt, "연동확인", ""}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store.SavePlatform("baemin", "id", "pw"));
    ASSERT_TRUE(store.ApplyKeptLink(LinkResult{phone, "baemin", "s0", savedAt, "연동불가", "locked"}).value_or(false));
    std::string before = read("platform-accounts.json");
    auto got = store.ApplyKeptLink(c.r);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.applied);
    if (!c.applied) {
      EXPECT_EQ(read("platform-accounts.json"), before);
      continue;
    }
    auto bm = row("baemin");
    EXPECT_EQ(bm["link"], c.link);
    if (*c.reason) EXPECT_EQ(bm["reason"], c.reason);
    else EXPECT_FALSE(bm.contains("reason"));
    EXPECT_FALSE(bm.contains("sendId"));  // replaced by the result's empty one
    EXPECT_EQ(bm["savedAt"], savedAt);
    EXPECT_EQ(secret::Open(std::string(bm["idEnc"])).value_or("?"), "id");
  }
}

TEST_F(AccountsTest, ApplyKeptLinkChecksThePlatformFirstAndKeepsTheSendID) {
  // No file, phone or time exists here, yet the call gives an error and not a plain false, because
  // the platform name is judged before anything else.
  auto bad = store.ApplyKeptLink(LinkResult{.Platform = "bm", .Link = "연동확인"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(isError(bad.error(), ErrBadPlatform));

  ASSERT_TRUE(store.SavePlatform("yogiyo", "id", "pw"));
  auto savedAt = std::string(row("yogiyo")["savedAt"]);
  auto got = store.ApplyKeptLink(LinkResult{phone, "yogiyo", "send-1", savedAt, "연동확인", ""});
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  EXPECT_EQ(row("yogiyo")["sendId"], "send-1");
  EXPECT_EQ(store.Accounts().value()[0].Link, "확인");

  // No profile phone: the result is applied whatever its phone.
  approve("");
  // The phone "x" differs from the file's phone as well. Platform and saved time still have to
  // match, which they do.
  got = store.ApplyKeptLink(LinkResult{"x", "yogiyo", "", savedAt, "연동불가", "form"});
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
}

TEST_F(AccountsTest, DeletePlatformRemovesOneRowAndAlwaysWrites) {
  // There is no file yet, so the delete creates one. It holds no phone key, only an empty accounts
  // object.
  ASSERT_TRUE(store.DeletePlatform(" yogiyo "));
  EXPECT_EQ(read("platform-accounts.json"), "{\n  \"accounts\": {}\n}");

  ASSERT_TRUE(store.SavePlatform("baemin", "a", "b"));
  ASSERT_TRUE(store.SavePlatform("yogiyo", "c", "d"));
  approve("01000000000", "대기");  // no approval or owner check for deleting
  ASSERT_TRUE(store.DeletePlatform("BAEMIN"));
  auto v = accountsJson();
  // The profile now has another phone, but deleting keeps the phone stored in the file.
  EXPECT_EQ(v["phone"], phone);
  ASSERT_EQ(v["accounts"].size(), 1u);
  EXPECT_TRUE(v["accounts"].contains("yogiyo"));

  auto bad = store.DeletePlatform("요기요");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(isError(bad.error(), ErrBadPlatform));
}

TEST_F(AccountsTest, DamagedFileIsAnErrorForEveryOperationAndIsNeverOverwritten) {
  // Covers text that is not JSON, JSON cut short, and valid JSON with the wrong type at each
  // level: the whole file, the accounts, the phone, a field of a row, and a row itself.
  const char* bodies[] = {
      "garbage", "{\"phone\": \"010\", \"accounts\": {", "[]", "{\"accounts\": []}", "{\"accounts\": \"x\"}",
      "{\"phone\": 5}", "{\"accounts\": {\"baemin\": {\"encrypted\": \"yes\"}}}", "{\"accounts\": {\"baemin\": 7}}",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    write("platform-accounts.json", body);
    // The profile is approved and the arguments are valid, so the file is what makes these calls
    // fail.
    EXPECT_FALSE(store.SavePlatform("baemin", "id", "pw"));
    EXPECT_FALSE(store.DeletePlatform("baemin"));
    EXPECT_FALSE(store.Accounts());
    EXPECT_FALSE(store.Handoff());
    EXPECT_FALSE(store.ApplyKeptLink(LinkResult{phone, "baemin", "", "t", "연동확인", ""}));
    EXPECT_EQ(read("platform-accounts.json"), body);
  }
}

TEST_F(AccountsTest, NullOrMissingAccountsReadAsEmpty) {
  for (const char* body : {"{\"phone\": \"01012345678\", \"accounts\": null}", "{}", "null"}) {
    write("platform-accounts.json", body);
    auto list = store.Accounts();
    ASSERT_TRUE(list) << body;
    EXPECT_TRUE(list->empty());
    // Deleting a row that does not exist still writes, which turns a null or missing accounts
    // value into an empty object on disk.
    ASSERT_TRUE(store.DeletePlatform("baemin"));
    EXPECT_TRUE(accountsJson()["accounts"].is_object());
  }
}

}  // namespace
}  // namespace pelora::store::testing
