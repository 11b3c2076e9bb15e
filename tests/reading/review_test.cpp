#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/files.h"
#include "core/timefmt.h"
#include "reading/review.h"
#include "support/scoped_env.h"

namespace pelora::reading::review {
namespace {

namespace fs = std::filesystem;

// Runs a test body in Seoul time (review days are local calendar days).
class SeoulTime : public ::testing::Test {
protected:
  // The members are built before SetUp runs, so TZ already holds the Seoul zone here and tzset
  // makes the C library take it up.
  void SetUp() override { tzset(); }
  // Without this last tzset the C library could go on using Seoul time in tests that run later in
  // the same process.
  struct Retzset {
    ~Retzset() { tzset(); }
  } retzset_;  // declared first, so it runs after the variable is put back
  testing::ScopedEnv tz_{"TZ", "Asia/Seoul"};
};

Time at(const char* rfc3339) { return timefmt::parse(rfc3339).value(); }

// A refused text and an empty list both come out as an empty vector, so a test that must tell them
// apart asserts on the optional first.
std::vector<std::string> ids(const std::optional<std::vector<Review>>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& r : *list) out.push_back(r.PlatformReviewID);
  return out;
}

// Names match after trimming and in any case, and coupang is accepted beside coupangeats. An empty
// object is a valid text for all three platforms, so the refusals in the last loop can only come
// from the name.
TEST(Take, PlatformNames) {
  for (const char* p : {"baemin", " Baemin ", "BAEMIN"}) EXPECT_TRUE(Take(p, "[]")) << p;
  for (const char* p : {"yogiyo", "coupang", "coupangeats", "CoupangEats"}) EXPECT_TRUE(Take(p, "{}")) << p;
  for (const char* p : {"배민", "bm", "eats", "", "baemin2"}) EXPECT_FALSE(Take(p, "{}")) << p;
}

// A missing or null list counts as no reviews, but a list of the wrong type refuses the text. Only
// Baemin may have an array at the top. Anything left over after a complete JSON value is refused
// too.
TEST(Take, TextShapes) {
  struct Case { const char* platform; const char* raw; bool ok; };
  for (auto c : {
           Case{"baemin", R"({"reviews":[]})", true}, Case{"baemin", " [] ", true},
           Case{"baemin", "{}", true}, Case{"baemin", R"({"reviews":null})", true},
           Case{"baemin", "null", false}, Case{"baemin", "", false}, Case{"baemin", "abc", false},
           Case{"baemin", R"({"reviews":{}})", false}, Case{"baemin", "[1]", false}, Case{"baemin", "[", false},
           Case{"baemin", R"({"reviews":[]} x)", false},
           Case{"coupangeats", "{}", true}, Case{"coupangeats", R"({"data":{}})", true},
           Case{"coupangeats", R"({"data":null})", true}, Case{"coupangeats", "[]", false},
           Case{"coupangeats", R"({"data":[]})", false}, Case{"coupangeats", R"({"data":{"content":"x"}})", false},
           Case{"yogiyo", "{}", true}, Case{"yogiyo", R"({"reviews":[],"storeId":"9"})", true},
           Case{"yogiyo", "[]", false}, Case{"yogiyo", R"({"reviews":3})", false},
           Case{"yogiyo", "plain text", false},
       }) {
    auto got = Take(c.platform, c.raw);
    EXPECT_EQ(bool(got), c.ok) << c.platform << " " << c.raw;
    if (got) {
      EXPECT_TRUE(got->empty()) << c.raw;
    }
  }
}

TEST(Take, BaeminRows) {
  // Ten rows go in and three come out. Rows fall out for a writableComment that is false or
  // absent, a block message with visible text, a number of zero, or a rating outside 1 to 5. The
  // first row stays because its block message is only spaces, the last because member names match
  // in any case.
  auto got = Take("baemin", R"({"reviews":[
    {"id":"2024050312345678","contents":"  맛있어요~ \n또 올게요 ","memberNickname":" 내가주문한 ","rating":5,
     "writableComment":true,"blockMessage":"   ","displayType":"ceo_only","createdAt":"",
     "menus":[{"name":"불고기 덮밥"},{"name":" "},{"name":"콜라"}]},
    {"id":"20240601000001","rating":3,"writableComment":false},
    {"id":"20240601000002","rating":3},
    {"id":"20240601000003","rating":3,"writableComment":true,"blockMessage":"신고된 리뷰"},
    {"id":12,"contents":"ok","rating":4,"writableComment":true,"displayType":"ALL","createdAt":"2024년 6월 2일"},
    {"id":0,"rating":4,"writableComment":true},
    {"id":" 0 ","rating":4,"writableComment":true},
    {"id":"1234567","rating":0,"writableComment":true},
    {"id":"1234567","rating":6,"writableComment":true},
    {"ID":"1234567","Rating":2,"WRITABLECOMMENT":true,"Contents":"대소문자"}
  ]})");
  ASSERT_TRUE(got);
  // Three rows share the number 1234567. Ratings 0 and 6 remove two of them, and the Content check
  // on index 2 below proves that the last one is left.
  ASSERT_EQ(ids(got), (std::vector<std::string>{"2024050312345678", "12", "1234567"}));
  const auto& a = (*got)[0];
  EXPECT_EQ(a.Platform, "baemin");
  EXPECT_EQ(a.Content, "맛있어요~ \n또 올게요");
  EXPECT_EQ(a.Author, "내가주문한");
  EXPECT_TRUE(a.PartnerOnly);
  EXPECT_EQ(a.CreatedAt, "2024-05-03");  // from the review number
  EXPECT_EQ(a.OrderedMenu, "불고기 덮밥, 콜라");
  EXPECT_FALSE((*got)[1].PartnerOnly);
  EXPECT_EQ((*got)[1].CreatedAt, "2024-06-02");
  EXPECT_EQ((*got)[2].Content, "대소문자");
  EXPECT_EQ((*got)[2].CreatedAt, "");  // seven digits name no day
}

TEST(Take, WrongMemberTypeFailsTheWholeText) {
  // A rating of 6 costs one row, but a member of the wrong type costs the whole text. Here 4.5 is
  // not a whole number and 99999999999 does not fit in 32 bits.
  for (const char* raw : {R"([{"id":"1","rating":"5","writableComment":true}])",
                          R"([{"id":"1","rating":4.5,"writableComment":true}])",
                          R"([{"id":"1","rating":5,"writableComment":"true"}])",
                          R"([{"id":"1","rating":5,"writableComment":true,"menus":["a"]}])",
                          R"([{"id":"1","rating":5,"writableComment":true,"contents":7}])",
                          R"([{"id":"1","rating":99999999999,"writableComment":true}])"})
    EXPECT_FALSE(Take("baemin", raw)) << raw;
  EXPECT_FALSE(Take("yogiyo", R"({"reviews":[{"id":true,"rating":5,"comment":"a"}]})"));
  EXPECT_FALSE(Take("yogiyo", R"({"reviews":[{"id":"abc","rating":5,"comment":"a"}]})"));
  EXPECT_FALSE(Take("coupangeats", R"({"data":{"content":[{"orderReviewId":1,"rating":5,"images":[1]}]}})"));
}

TEST(Take, FlexibleIDs) {
  struct Case { const char* id; const char* want; };
  for (auto c : {Case{"12", "12"}, Case{"\"12\"", "12"}, Case{"\" 12 \"", "12"}, Case{"1234567", "1234567"},
                 Case{"0", ""}, Case{"\"0\"", ""}, Case{"\" 0 \"", ""}, Case{"null", ""}, Case{"\"\"", ""}}) {
    std::string bm = std::string(R"([{"rating":5,"writableComment":true,"id":)") + c.id + "}]";
    std::string ce = std::string(R"({"data":{"content":[{"rating":5,"writableComment":true,"orderReviewId":)") + c.id +
                     "}]}}";
    // An empty want means the row must be dropped, because zero, null and blank numbers identify
    // no review.
    auto want = std::string(c.want).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want};
    EXPECT_EQ(ids(Take("baemin", bm)), want) << bm;
    EXPECT_EQ(ids(Take("coupangeats", ce)), want) << ce;
  }
}

TEST_F(SeoulTime, CoupangOpenReplies) {
  // Passing now fixes the day that a review's age is counted from, so the cases do not depend on
  // the date of the run.
  Time now = at("2024-05-20T03:00:00Z");  // 12:00 in Seoul
  auto item = [](std::string extra) {
    return R"({"orderReviewId":"A1","rating":4,"comment":" 좋아요 ","customerName":"김**",)" + extra + "}";
  };
  struct Case { std::string item; bool taken; };
  // A true writableComment is taken whatever the replies, status or date say. A false one is still
  // taken when there is no reply, the status is EXPOSE or absent, and the Seoul day is less than
  // 14 days back. Counted from 05-20, 05-07 is 13 days and stays, 05-06 is 14 and goes. A missing
  // or impossible date drops the row.
  const Case cases[] = {
      {item(R"("writableComment":false,"statusType":"EXPOSE","createdAt":"2024-05-10T09:00:00+09:00")"), true},
      {item(R"("writableComment":false,"statusType":"EXPOSE","createdAt":"2024-05-10","replies":[{"comment":"감사"}])"), false},
      {item(R"("writableComment":false,"statusType":" BLIND ","createdAt":"2024-05-10")"), false},
      {item(R"("writableComment":false,"statusType":"SUSPEND","createdAt":"2024-05-10")"), false},
      {item(R"("writableComment":false,"statusType":"EXPOSE","createdAt":"2024-04-30")"), false},
      {item(R"("writableComment":false,"createdAt":"2024-05-07")"), true},   // 13 days back
      {item(R"("writableComment":false,"createdAt":"2024-05-06")"), false},  // 14 days back
      {item(R"("writableComment":false,"createdAt":"2024-06-01")"), true},   // in the future
      // 2024-05-05T20:00Z is 05-06 in Seoul: 14 days back.
      {item(R"("writableComment":false,"createdAt":"2024-05-05T20:00:00Z")"), false},
      {item(R"("writableComment":false,"createdAt":"2024-05-05T20:00:00.5+00:00")"), false},
      {item(R"("writableComment":false,"createdAt":"  ","created_at":"2024-05-19")"), true},
      {item(R"("writableComment":false,"reviewCreatedAt":"2024년 5월 19일")"), true},
      {item(R"("writableComment":false,"createdAt":"2024-02-30")"), false},  // no such day
      {item(R"("writableComment":false)"), false},
      {item(R"("writableComment":true)"), true},
      {item(R"("writableComment":true,"replies":[{"comment":"x"}],"statusType":"BLIND")"), true},
  };
  for (const auto& c : cases) {
    auto got = Take("coupangeats", R"({"data":{"content":[)" + c.item + "]}}", now);
    ASSERT_TRUE(got) << c.item;
    EXPECT_EQ(got->size(), c.taken ? 1u : 0u) << c.item;
  }
}

TEST_F(SeoulTime, CoupangFields) {
  auto got = Take("coupang", R"({"data":{"content":[{
      "orderReviewId":"0SVPS9","comment":"  맛있어요 😋\u0007 ","customerName":" 김** ","rating":5,
      "createdAt":"2024-05-02T20:00:00Z","orderInfo":[{"dishName":"떡볶이"},{"dishName":"순대"}],
      "orderCount":3,"menu":" 떡볶이 외 1개 ","orderNo":" 0SVPS9 ","receive":" 배달 ","images":["https://img/1.jpg"],
      "writableComment":true},
      {"orderReviewId":"B2","rating":2,"writableComment":true}]}})");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // Values are matched by position, so a member added in the middle of Review shifts them. 20:00
  // UTC is 05:00 the next day in Seoul, hence 05-03. The control character survives trimming, and
  // the numeric order count becomes text.
  Review want{"coupangeats", "0SVPS9", 5, "맛있어요 😋\u0007", "김**", false, "2024-05-03", "떡볶이, 순대", "3",
              "떡볶이 외 1개", "0SVPS9", "배달", {"https://img/1.jpg"}};
  EXPECT_EQ((*got)[0], want);
  // Content and author are written even when empty, while the other members without a value are
  // left out of the JSON.
  EXPECT_EQ(json::encodeCompact((*got)[1]),
            R"({"platform":"coupangeats","platformReviewId":"B2","rating":2,"content":"","author":""})");
}

TEST_F(SeoulTime, CoupangCalendarDays) {
  struct Case { const char* raw; const char* day; };
  // A time with an offset is moved to Seoul before its day is taken: 10:00 at -10:00 is 20:00 UTC,
  // which is 05:00 on 05-03. A plain date is used as it stands, with dashes or dots.
  for (auto c : {Case{"2024-05-02T20:00:00Z", "2024-05-03"}, Case{"2024-05-02T20:00:00z", "2024-05-03"},
                 Case{"2024-05-02T23:30:00+09:00", "2024-05-02"}, Case{"2024-05-02T10:00:00-10:00", "2024-05-03"},
                 Case{"2024-05-02 23:30:00+0900", "2024-05-02"}, Case{"2024-05-02", "2024-05-02"},
                 Case{"2024.05.02", "2024-05-02"}, Case{"2024-13-02", ""}, Case{"", ""}, Case{"어제", ""}}) {
    auto d = coupangCalendarDay(c.raw);
    std::string got;
    if (d) {
      std::chrono::year_month_day ymd(*d);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
      got = buf;
    }
    EXPECT_EQ(got, c.day) << c.raw;
  }
  // Only the end of the text decides: x+09:00 has a zone although it is no time, and 0900 has none
  // because the sign is missing.
  for (auto [raw, zone] : {std::pair{"2024-05-02T20:00:00Z", true}, {"x+09:00", true}, {"2024-05-02 20:00+0900", true},
                           {"2024-05-02", false}, {"0900", false}, {"", false}})
    EXPECT_EQ(coupangHasZone(raw), zone) << raw;
}

TEST(Take, YogiyoRows) {
  // Null, an empty list or an empty object in reply means unanswered. Text in owner_reply or
  // ceo_reply drops the row, even against has_reply false in 106, and so does has_reply true or
  // can_reply false. A row needs a comment or a nickname: 111 has neither, 112 gets by with the
  // nickname.
  auto got = Take("yogiyo", R"({"reviews":[
    {"id":101,"comment":" 최고예요~~ ","nickname":" 요기 ","rating":5,"reply":null,"created_at":"2024-05-03 12:00:00",
     "menu_summary":" 치킨/1 "},
    {"id":102,"comment":"a","nickname":"b","rating":4,"reply":{"comment":"감사합니다"}},
    {"id":103,"comment":"a","nickname":"b","rating":4,"reply":[]},
    {"id":104,"comment":"a","nickname":"b","rating":4,"reply":{}},
    {"id":105,"comment":"a","nickname":"b","rating":4,"reply":""},
    {"id":106,"comment":"a","nickname":"b","rating":4,"has_reply":false,"owner_reply":"감사"},
    {"id":107,"comment":"a","nickname":"b","rating":4,"ceo_reply":" x "},
    {"id":108,"comment":"a","nickname":"b","rating":4,"has_reply":true},
    {"id":109,"comment":"a","nickname":"b","rating":4,"can_reply":false},
    {"id":110,"comment":"a","nickname":"b","rating":4,"can_reply":null,"has_reply":null,"time":"2024년 5월 4일"},
    {"id":111,"comment":" ","nickname":"","rating":4},
    {"id":"112","comment":"","nickname":"닉","rating":1,"createdAt":"2024.05.05"},
    {"id":113.0,"comment":"a","rating":3},
    {"id":0,"comment":"a","rating":3}
  ],"storeId":"1234"})");
  ASSERT_TRUE(got);
  // 113.0 keeps the spelling the number has in the JSON and is not shortened to 113.
  ASSERT_EQ(ids(got), (std::vector<std::string>{"101", "103", "104", "110", "112", "113.0"}));
  EXPECT_EQ((*got)[0], (Review{"yogiyo", "101", 5, "최고예요~~", "요기", false, "2024-05-03", "치킨/1", "", "", "", "", {}}));
  EXPECT_EQ((*got)[3].CreatedAt, "2024-05-04");
  EXPECT_EQ((*got)[4].CreatedAt, "2024-05-05");
}

// The lone surrogate half and the byte FF each become one U+FFFD, while the complete pair decodes
// to its emoji. The doubled backslash is JSON for a literal backslash, so the ud83d after it is
// ordinary text and must stay.
TEST(Take, BrokenCharactersBecomeReplacementCharacters) {
  // An emoji cut in half by the page, and a stray byte, do not lose the whole list.
  auto got = Take("baemin", "[{\"id\":\"20240503000001\",\"rating\":5,\"writableComment\":true,"
                            "\"contents\":\"맛\\ud83d 있어요 \\ud83d\\ude0b \\\\ud83d \xff\"}]");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Content, "맛\uFFFD 있어요 😋 \\ud83d \uFFFD");
}

TEST(Save, WritesTheListForThePlatform) {
  files::TempDir dir;
  auto shop = dir.path() / "shop";
  Review r{"baemin", "20240503000001", 2, "<짜요>", "손님", true, "2024-05-03", "김밥", "", "", "", "", {}};
  // The shop folder does not exist yet, so Save has to create it together with reviews.
  ASSERT_TRUE(Save(shop, "baemin", {r}));
  auto file = shop / "reviews" / "baemin.json";
  EXPECT_EQ(files::readFile(file).value(),
            R"([{"platform":"baemin","platformReviewId":"20240503000001","rating":2,"content":"\u003c짜요\u003e",)"
            R"("author":"손님","partnerOnly":true,"createdAt":"2024-05-03","orderedMenu":"김밥"}])");
  // Only the owner may enter the folder or read the file. The mask removes the set-id and sticky
  // bits before comparing.
  EXPECT_EQ(fs::status(shop / "reviews").permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

  // An empty list overwrites the earlier file with an empty array, so old reviews do not linger,
  // and no temporary file may stay behind.
  ASSERT_TRUE(Save(shop, "baemin", {}));
  EXPECT_EQ(files::readFile(file).value(), "[]");
  EXPECT_FALSE(files::exists(shop / "reviews" / "baemin.json.tmp"));
}

TEST(Save, NeedsAFolderAndAPlatform) {
  files::TempDir dir;
  // A blank platform and an empty folder give the same error, and neither may create anything on
  // the way.
  for (auto [d, p] : {std::pair{dir.path(), " "}, {fs::path(), "baemin"}}) {
    auto saved = Save(d, p, {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(isError(saved.error(), ErrNoSavePlace));
    EXPECT_EQ(saved.error().text(), "저장 위치가 없습니다");
  }
  EXPECT_FALSE(files::exists(dir.path() / "reviews"));
}

TEST(PageScripts, OriginsFilledAsJSONStrings) {
  PageOrigins o{"https://biz-member.baemin.com", "http://store.coupang.test:8080", "https://ceo.yogiyo.co.kr",
                "http://a\"b"};
  // A mark is replaced together with the quotes around it, at each place it occurs, so the
  // unquoted @yogiyoSite@ stays. The quote inside the last origin has to come out escaped.
  EXPECT_EQ(FillOrigins(R"(const a = "@baeminLogin@", b = "@yogiyoApi@" + "@yogiyoApi@"; c = "@coupangStore@"; @yogiyoSite@)", o),
            R"(const a = "https://biz-member.baemin.com", b = "http://a\"b" + "http://a\"b"; c = "http://store.coupang.test:8080"; @yogiyoSite@)");
}

TEST(PageScripts, OnePerPlatformFromTheProgram) {
  PageOrigins o{"https://login.test", "https://store.test", "https://site.test", "https://api.test"};
  for (const char* p : {"bm", "배민", "", "coupang eats"}) {
    auto s = FetchExpr(p, o);
    EXPECT_FALSE(s) << p;
  }
  // Each platform's script is its file in js/ with the origins filled in; a build without the
  // file says so instead of handing out something else.
  for (auto [name, file] : {std::pair{" Baemin", "baemin_reviews.js"}, {"coupang", "coupangeats_reviews.js"},
                            {"coupangeats", "coupangeats_reviews.js"}, {"yogiyo", "yogiyo_reviews.js"}}) {
    auto s = FetchExpr(name, o);
    auto source = files::readFile(fs::path(PELORA_JS_DIR) / file);
    if (!source) {
      ASSERT_FALSE(s) << name;
      EXPECT_NE(s.error().text().find(file), std::string::npos);
      continue;
    }
    ASSERT_TRUE(s) << name;
    for (auto [mark, origin] : {std::pair{"\"@baeminLogin@\"", "\"https://login.test\""},
                                {"\"@coupangStore@\"", "\"https://store.test\""},
                                {"\"@yogiyoSite@\"", "\"https://site.test\""}, {"\"@yogiyoApi@\"", "\"https://api.test\""}}) {
      EXPECT_EQ(s->find(mark), std::string::npos) << name << " " << mark;
      if (source->find(mark) != std::string::npos) {
        EXPECT_NE(s->find(origin), std::string::npos) << name << " " << mark;
      }
    }
    // The shop to read, as a JSON string: "" the screen as it opens.
    EXPECT_NE(source->find("\"@shop@\""), std::string::npos) << name;
    EXPECT_EQ(s->find("\"@shop@\""), std::string::npos) << name;
    EXPECT_NE(s->find("= \"\";"), std::string::npos) << name;
    auto one = FetchExpr(name, o, "14522306");
    ASSERT_TRUE(one);
    EXPECT_NE(one->find("= \"14522306\";"), std::string::npos) << name;
  }
  // The scripts that list the shops under a login, one per platform.
  for (auto [name, file] : {std::pair{"baemin", "baemin_shops.js"}, {"coupang", "coupangeats_shops.js"},
                            {"yogiyo", "yogiyo_shops.js"}}) {
    auto s = ShopsExpr(name, o);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->find("\"@"), std::string::npos) << name;
    EXPECT_NE(s->find("\"https://"), std::string::npos) << name;
  }
  EXPECT_FALSE(ShopsExpr("naver", o));
}


// A read is partial when it went through fewer rows than the site listed, and only then.
TEST(ReadExtentTest, PartialOnlyWhenFewerRowsThanListed) {
  struct Case {
    std::string platform, body;
    bool partial;
  };
  const std::string two = R"({"id":"1"},{"id":"2"})";
  const Case cases[] = {
      // Coupang Eats counts the review rows of the pages (answered and repeated ones too).
      {"coupangeats", R"({"data":{"content":[)" + two + R"(]},"rows":13,"listed":13,"repeated":1})", false},
      {"coupangeats", R"({"data":{"content":[)" + two + R"(]},"rows":14,"listed":13})", false},
      {"coupangeats", R"({"data":{"content":[)" + two + R"(]},"rows":5,"listed":13})", true},
      // Its list holds the unanswered rows only: without the rows gone through, no verdict.
      {"coupang", R"({"data":{"content":[)" + two + R"(]},"listed":13})", false},
      // Baemin and Yogiyo lists are the rows read.
      {"baemin", R"({"reviews":[)" + two + R"(],"listed":2})", false},
      {"baemin", R"({"reviews":[)" + two + R"(],"listed":3})", true},
      {"baemin", R"({"reviews":[)" + two + R"(],"rows":3,"listed":3})", false},
      {"yogiyo", R"({"reviews":[)" + two + R"(],"listed":2})", false},
      {"yogiyo", R"({"reviews":[)" + two + R"(],"listed":57})", true},
      // Nothing listed: nothing to fall short of.
      {"baemin", R"({"reviews":[)" + two + R"(]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.body);
    auto e = ReadExtent(c.platform, c.body);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->partial(), c.partial);
  }
  EXPECT_FALSE(ReadExtent("coupangeats", "[1,2]"));
  EXPECT_FALSE(ReadExtent("naver", R"({"reviews":[]})"));
}

}  // namespace
}  // namespace pelora::reading::review
