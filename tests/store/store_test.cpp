#include <thread>

#include "core/base64.h"
#include "platform/secret.h"
#include "fixture.h"

namespace pelora::store::testing {
namespace {

namespace secret = platform::secret;

TEST(StoreErrors, HaveTheOwnerFacingTextsAndAreRecognisedWhenWrapped) {
  struct Case {
    const Error* err;
    const char* text;
  } cases[] = {
      {&ErrNeedLogin, "아이디와 비밀번호를 입력하세요."},
      {&ErrNeedAuth, "중간관리자 승인 후 입력할 수 있습니다."},
      {&ErrBadPlatform, "지원하지 않는 배달앱입니다."},
      {&ErrTooLong, "입력이 너무 깁니다."},
      {&ErrBadPersona, "답변 스타일을 확인해 주세요."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err->text(), c.text);
    // Two layers of wrapping, so isError has to look through more than the outermost one.
    Error wrapped = c.err->wrap("save").wrap("handler");
    EXPECT_TRUE(isError(wrapped, *c.err)) << c.text;
    // Each wrapped error is also held against the other four, so a match must come from the error
    // itself and not from being wrapped.
    for (const auto& other : cases)
      if (other.err != c.err) {
        EXPECT_FALSE(isError(wrapped, *other.err)) << c.text << " vs " << other.text;
      }
    // Same text is not the same error.
    EXPECT_FALSE(isError(Error(c.text), *c.err));
  }
}

TEST_F(StoreTest, OpenOnlyRecordsTheFolderAndTheFirstWriteCreatesIt) {
  auto deep = data.path() / "a" / "b" / "c";
  auto s = Store::Open(deep, clock);
  EXPECT_EQ(s->Dir(), deep);
  // Neither Open nor the read below may create the folder; a missing folder reads as an empty
  // profile, not as an error.
  EXPECT_FALSE(files::exists(deep));
  auto p = s->Profile();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, PosProfile{});
  EXPECT_FALSE(files::exists(deep));
  ASSERT_TRUE(s->SaveProfile(PosProfile{.Phone = "010"}));
  EXPECT_TRUE(files::isDir(deep));
#ifndef _WIN32  // Windows keeps the folder's inherited access list; a mode is only "read-only or not"
  // The mask keeps only the read, write and execute bits. Folder and file must be closed to group
  // and others, whatever the defaults of the process are.
  EXPECT_EQ(files::fs::status(deep).permissions() & files::fs::perms::all, files::fs::perms(0700));
  EXPECT_EQ(files::fs::status(deep / "pos-profile.json").permissions() & files::fs::perms::all,
            files::fs::perms(0600));
#endif
}

TEST_F(StoreTest, ProfileIsWrittenInTheFileFormExactly) {
  PosProfile p{"123-45-67890", "<떡볶이> & 김밥\u2028", "홍길동", "01012345678", "01099998888", "대기"};
  ASSERT_TRUE(store.SaveProfile(p));
  EXPECT_EQ(read("pos-profile.json"),
            "{\n"
            "  \"bizNo\": \"123-45-67890\",\n"
            "  \"shopName\": \"\\u003c떡볶이\\u003e \\u0026 김밥\\u2028\",\n"
            "  \"ownerName\": \"홍길동\",\n"
            "  \"phone\": \"01012345678\",\n"
            "  \"managerPhone\": \"01099998888\",\n"
            "  \"status\": \"대기\"\n"
            "}");
  // The new content goes to a ".tmp" neighbour that is renamed over the target, so nothing may
  // remain under that name after a successful save.
  EXPECT_FALSE(files::exists(file("pos-profile.json.tmp")));
  auto back = store.Profile();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);

  // The whole record is replaced: empty fields are written too.
  ASSERT_TRUE(store.SaveProfile(PosProfile{.Phone = "010"}));
  EXPECT_EQ(read("pos-profile.json"),
            "{\n  \"bizNo\": \"\",\n  \"shopName\": \"\",\n  \"ownerName\": \"\",\n  \"phone\": \"010\",\n"
            "  \"managerPhone\": \"\",\n  \"status\": \"\"\n}");
}

TEST_F(StoreTest, ProfileKeysAreReadWithoutRegardToCaseAndUnknownKeysIgnored) {
  // Covers three rules at once: "PHONE" and "Status" match without regard to case, "extra" is
  // skipped although it is an array, and a null bizno reads as empty text.
  write("pos-profile.json", R"({"PHONE":"010","ShopName":"가게","Status":"승인","extra":[1,2],"bizno":null})");
  auto p = store.Profile();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, (PosProfile{"", "가게", "", "010", "", "승인"}));
}

TEST_F(StoreTest, DamagedProfileIsAnErrorForProfileAndRelayTokenAndIsLeftAsItIs) {
  // The empty body belongs here: a file of zero bytes is damage, whereas a missing file gives an
  // empty profile.
  const char* bodies[] = {
      "not json", R"({"phone":"010")", "[1,2]", R"({"phone":10})", R"({"status":true})", "", "\"text\"",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    write("pos-profile.json", body);
    EXPECT_FALSE(store.Profile());
    // RelayToken needs the profile's phone to decide whom the token belongs to, so it passes the
    // failure on and does not answer "no token".
    EXPECT_FALSE(store.RelayToken());
    EXPECT_EQ(read("pos-profile.json"), body);
  }
}

TEST_F(StoreTest, UnreadableProfileIsAnError) {
  // Reading a folder as a file fails for root too, which taking away permissions would not
  // achieve.
  ASSERT_TRUE(files::makeDirs(file("pos-profile.json")));  // a folder where the file should be
  EXPECT_FALSE(store.Profile());
  EXPECT_FALSE(store.RelayToken());
}

TEST_F(StoreTest, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  ASSERT_TRUE(files::makeDirs(file("pos-profile.json") / "inside"));  // rename over a full folder fails
  auto r = store.SaveProfile(PosProfile{.Phone = "010"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(files::exists(file("pos-profile.json.tmp")));
  EXPECT_TRUE(files::isDir(file("pos-profile.json") / "inside"));

  write("reply.json", "{\"personaCode\": \"ogul\"}");
  // A full folder under the temporary name stops the save before the rename, so reply.json must
  // keep its old bytes.
  ASSERT_TRUE(files::makeDirs(file("reply.json.tmp") / "x"));  // the temporary file cannot be written
  EXPECT_FALSE(store.SaveReply(DefaultReply()));
  EXPECT_EQ(read("reply.json"), "{\"personaCode\": \"ogul\"}");
}

TEST_F(StoreTest, DataFolderThatCannotBeCreatedIsReported) {
  write("blocker", "a file, not a folder");
  // The data folder would lie below a regular file, so it can never be created and each save has
  // to report that.
  Store s(file("blocker") / "data", clock);
  EXPECT_FALSE(s.SaveProfile(PosProfile{.Phone = "010"}));
  EXPECT_FALSE(s.SaveRelayToken("010", "token"));
  EXPECT_FALSE(s.SaveReply(DefaultReply()));
#ifndef _WIN32  // Windows answers "path not found" there, the same as for a folder not yet made
  // Only a path that does not exist counts as "nothing saved yet". Here the system answers "not a
  // directory", which must come out as an error and not as an empty profile.
  EXPECT_FALSE(s.Profile());  // reading through a file is not "missing"
#endif
}

TEST_F(StoreTest, RelayTokenIsStoredProtectedWithTheTrimmedPhone) {
  approve("01012345678");
  // Both arguments carry outer white space. The phone is trimmed in the file, and the token is
  // trimmed before it is protected, as the opened value shows further down.
  ASSERT_TRUE(store.SaveRelayToken(" 01012345678\n", "  tok-en<&>  "));
  auto disk = json::parse(read("relay-token.json"));
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->size(), 2u);
  EXPECT_EQ(disk->begin().key(), "phone");
  EXPECT_EQ((*disk)["phone"], "01012345678");
  // Taken from the file itself, so the exact comparison below checks everything around the
  // protected value without having to predict it.
  std::string enc = (*disk)["tokenEnc"];
  EXPECT_EQ(read("relay-token.json"),
            "{\n  \"phone\": \"01012345678\",\n  \"tokenEnc\": \"" + enc + "\"\n}");
  // Searches only for the part before "<&>", since those characters would be escaped in JSON and
  // hide a plain token. The hyphen keeps the search from matching the key "tokenEnc".
  EXPECT_EQ(read("relay-token.json").find("tok-en"), std::string::npos);
  EXPECT_TRUE(base64::decode(enc));
  EXPECT_EQ(secret::Open(enc).value_or("?"), "tok-en<&>");
  auto t = store.RelayToken();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, "tok-en<&>");
}

TEST_F(StoreTest, BlankPhoneOrTokenIsRefusedAndTheEarlierTokenKept) {
  approve("010");
  ASSERT_TRUE(store.SaveRelayToken("010", "first"));
  std::string before = read("relay-token.json");
  // In each pair at least one side is blank after trimming; one blank side is enough for
  // ErrNeedLogin.
  std::pair<const char*, const char*> cases[] = {{"", "t"}, {"  \t", "t"}, {"010", ""}, {"010", "   "}, {"\n", "\n"}};
  for (auto [phone, token] : cases) {
    auto r = store.SaveRelayToken(phone, token);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), ErrNeedLogin));
  }
  EXPECT_EQ(read("relay-token.json"), before);
  EXPECT_EQ(store.RelayToken().value_or("?"), "first");
}

TEST_F(StoreTest, RelayTokenIsEmptyWithoutErrorWhenNotForThisProfile) {
  // A token that really opens, so each row comes out empty because of its own defect and not
  // because of a bad token.
  auto enc = secret::Protect("tok");
  ASSERT_TRUE(enc);
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"not JSON", "tokenEnc"},
      {"truncated", "{\"phone\": \"010\", \"tokenEnc\": \"" + *enc},
      {"array", "[]"},
      {"wrong type", "{\"phone\": 10, \"tokenEnc\": \"" + *enc + "\"}"},
      {"another phone", "{\"phone\": \"011\", \"tokenEnc\": \"" + *enc + "\"}"},
      {"phone not trimmed", "{\"phone\": \"010 \", \"tokenEnc\": \"" + *enc + "\"}"},
      {"no phone", "{\"tokenEnc\": \"" + *enc + "\"}"},
      {"no token", "{\"phone\": \"010\", \"tokenEnc\": \"\"}"},
  };
  // The stored phone is compared exactly with this one: "010 " in the file does not match, since
  // SaveRelayToken would have trimmed it.
  approve("010");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file. It must also succeed on the first row, where there is
    // nothing to remove.
    ASSERT_TRUE(files::removeFile(file("relay-token.json")));
    if (c.file) write("relay-token.json", *c.file);
    auto t = store.RelayToken();
    // A damaged token file counts as no token and is not an error, unlike a damaged profile; the
    // file is left as it was.
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(*t, "");
    if (c.file) {
      EXPECT_EQ(read("relay-token.json"), *c.file);
    }
  }
  // The matching file for contrast.
  write("relay-token.json", "{\"PHONE\": \"010\", \"TokenEnc\": \"" + *enc + "\"}");
  EXPECT_EQ(store.RelayToken().value_or("?"), "tok");
}

TEST_F(StoreTest, TokenOfAnEarlierOwnerStaysOnDiskButIsNotHandedOut) {
  approve("010");
  ASSERT_TRUE(store.SaveRelayToken("010", "tok"));
  approve("011");
  // value_or("?") keeps an error apart from the empty answer: an error would show as "?".
  EXPECT_EQ(store.RelayToken().value_or("?"), "");
  EXPECT_TRUE(files::exists(file("relay-token.json")));
  approve("010");
  EXPECT_EQ(store.RelayToken().value_or("?"), "tok");
}

TEST_F(StoreTest, TokenThatCannotBeOpenedIsAnError) {
  approve("010");
  // The first value is not Base64 at all; the second decodes to three bytes but is nothing that
  // can be opened.
  std::vector<std::string> cases = {"not base64!", "AAAA"};
#ifndef _WIN32  // protected under another key (Windows protects for the user, with no other key at hand)
  files::TempDir otherKeys("pelora-keys");
  {
    // The variable decides where the protecting key is kept. The inner block ends the change
    // before the loop, so the store then opens the token with its usual key and must fail.
    ScopedEnv other("XDG_DATA_HOME", otherKeys.path().string());
    cases.push_back(secret::Protect("tok").value());
  }
#endif
  for (const auto& enc : cases) {
    // The phone matches the profile, so the store gets as far as opening the token; with another
    // phone the answer would be empty and not an error.
    write("relay-token.json", "{\"phone\": \"010\", \"tokenEnc\": \"" + enc + "\"}");
    EXPECT_FALSE(store.RelayToken()) << enc;
  }
}

TEST_F(StoreTest, ClearRelayTokenForgetsItAndIsQuietWhenNothingIsStored) {
  approve("010");
  ASSERT_TRUE(store.SaveRelayToken("010", "tok"));
  EXPECT_TRUE(store.ClearRelayToken());
  EXPECT_FALSE(files::exists(file("relay-token.json")));
  // Clearing a second time, with no file left, still counts as success.
  EXPECT_TRUE(store.ClearRelayToken());
  EXPECT_EQ(store.RelayToken().value_or("?"), "");
}

// Readers never see a half-written file while other tasks write.
TEST_F(StoreTest, ConcurrentWritersAndReadersSeeWholeFiles) {
  approve("010");
  // Saved before any thread starts, so the tasks may demand a non-empty account list with "baemin"
  // first at every moment.
  ASSERT_TRUE(store.SavePlatform("baemin", "id", "pw"));
  std::atomic<int> failures{0};
  std::vector<std::jthread> tasks;
  // Writer 0 saves "coupangeats" while writers 1 and 2 both save "yogiyo", so there is a race
  // between different accounts as well as one for the same account. All three also replace
  // reply.json.
  for (int w = 0; w < 3; ++w)
    tasks.emplace_back([&, w] {
      for (int i = 0; i < 30; ++i) {
        if (!store.SaveReply(ReplyPrefs{w % 2 ? "ogul" : "yukwae", std::to_string(i), "", "", false})) ++failures;
        if (!store.SavePlatform(w == 0 ? "coupangeats" : "yogiyo", "id" + std::to_string(i), "pw")) ++failures;
        auto h = store.Handoff();
        if (!h) ++failures;
        else if (h->Phone != "010" || h->Accounts.empty()) ++failures;
      }
    });
  for (int r = 0; r < 2; ++r)
    tasks.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        if (!store.Reply()) ++failures;
        auto a = store.Accounts();
        if (!a || a->empty() || (*a)[0].Platform != "baemin") ++failures;
      }
    });
  // Destroying a jthread joins it, so from here on the counter is final and no write is under way.
  tasks.clear();
  EXPECT_EQ(failures.load(), 0);
  auto a = store.Accounts();
  ASSERT_TRUE(a);
  // Repeated saves replace an account: 90 saves leave two accounts beside "baemin". A smaller
  // count would mean that one writer had overwritten another's addition.
  EXPECT_EQ(a->size(), 3u);
}

}  // namespace
}  // namespace pelora::store::testing

namespace pelora::store::testing {
namespace {

TEST_F(StoreTest, ReadPaceIsWrittenPerAccountAndTheOlderFormStillReads) {
  const Time at = *timefmt::parse("2027-01-03T10:00:00+09:00");
  ASSERT_TRUE(store.SavePace("01012345678", {at, {{"baemin", "2027-01-03T00:30:00Z", at, false},
                                                  {"yogiyo", "2027-01-03T00:40:00Z", at + std::chrono::minutes(1), true}},
                                             false}));
  const std::string written = read("read-pace.json");
  EXPECT_EQ(written.find("\n"), std::string::npos) << "compact";
  ReadPace back = store.Pace("01012345678");
  EXPECT_EQ(back.At, at);
  EXPECT_FALSE(back.Legacy);
  ASSERT_EQ(back.Visits.size(), 2u);
  EXPECT_EQ(back.Visits[1], (PaceVisit{"yogiyo", "2027-01-03T00:40:00Z", at + std::chrono::minutes(1), true}));
  EXPECT_EQ(store.LastRead("01012345678", at + std::chrono::hours(1)), at);
  EXPECT_EQ(store.LastRead("01012345678", at - std::chrono::hours(1)), Time{}) << "a start after now counts as none";
  EXPECT_TRUE(store.Pace("01055556666").Visits.empty());

  // The older form: the phone's start alone.
  write("read-pace.json", R"({"01012345678":"2027-01-03T10:00:00+09:00"})");
  back = store.Pace("01012345678");
  EXPECT_TRUE(back.Legacy);
  EXPECT_EQ(back.At, at);
  EXPECT_TRUE(back.Visits.empty());
  EXPECT_EQ(store.LastRead("01012345678", at + std::chrono::hours(1)), at);

  // Damage of any kind reads as no pace.
  for (const char* bad : {"{", "[]", R"({"01012345678":5})", R"({"01012345678":{"visits":[{"platform":"baemin"}]}})"}) {
    write("read-pace.json", bad);
    back = store.Pace("01012345678");
    EXPECT_EQ(back.At, Time{}) << bad;
    EXPECT_TRUE(back.Visits.empty()) << bad;
  }
}

}  // namespace
}  // namespace pelora::store::testing
