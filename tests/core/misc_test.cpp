#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/context.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/platforms.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace pelora {
namespace {

TEST(Text, TrimAndCodePoints) {
  EXPECT_EQ(text::trim("  a b \t\n"), "a b");
  EXPECT_EQ(text::trim("\u3000한글\u00a0"), "한글");
  EXPECT_EQ(text::trim(" \t "), "");
  EXPECT_EQ(text::codePoints("한글abc"), 5u);
  EXPECT_EQ(text::codePoints("\xff\xfe"), 2u);
  EXPECT_EQ(text::characters("한a\xff"), (std::vector<std::string_view>{"한", "a", "\xff"}));
  EXPECT_EQ(text::digitsOnly("010-1234 5678"), "01012345678");
  EXPECT_EQ(text::digitsOnly(" +82 (10) ١٢٣ "), "8210");  // ASCII digits only
  EXPECT_EQ(text::digitsOnly("abc"), "");
}

TEST(TimeText, FormatsAndParses) {
  struct Case { const char* in; const char* utc; };
  // Output is in UTC with trailing zeros of the fraction dropped: .120000000 becomes .12, and
  // 13:58:57 at +09:00 becomes 04:58:57Z. A single nanosecond must survive.
  for (auto c : {Case{"2026-12-14T04:58:57Z", "2026-12-14T04:58:57Z"},
                 Case{"2026-12-14T04:58:57.120000000Z", "2026-12-14T04:58:57.12Z"},
                 Case{"2026-12-14T13:58:57.000000001+09:00", "2026-12-14T04:58:57.000000001Z"},
                 Case{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"}}) {
    auto t = timefmt::parse(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(timefmt::utc(*t), c.utc);
  }
  // An offset is required and nothing may follow it. The last three texts are well formed and
  // refused for their year alone, although the year 1 text above is accepted.
  for (const char* bad : {"", "2026-12-14", "2026-12-14T04:58:57", "2026-13-14T04:58:57Z", "2026-12-14T04:58:57Zx",
                          "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"})
    EXPECT_FALSE(timefmt::parse(bad)) << bad;
}

// Local time texts in Korea's time zone. On Windows the zone is the system's, which the test's
// environment sets to Korea Standard Time.
TEST(TimeText, LocalFormCarriesTheOffset) {
#ifndef _WIN32
  setenv("TZ", "Asia/Seoul", 1);
  // Makes the C library read the changed TZ before the first conversion.
  tzset();
#endif
  auto t = *timefmt::parse("2026-12-14T04:58:57Z");
  EXPECT_EQ(timefmt::local(t), "2026-12-14T13:58:57+09:00");
  EXPECT_EQ(timefmt::parse(timefmt::local(t)).value(), t);
  EXPECT_EQ(timefmt::day(t), "2026-12-14");
  // The day turns at midnight in Seoul, 15:00 UTC.
  EXPECT_EQ(timefmt::day(*timefmt::parse("2026-12-14T14:59:59Z")), "2026-12-14");
  EXPECT_EQ(timefmt::day(*timefmt::parse("2026-12-14T15:00:00Z")), "2026-12-15");
  EXPECT_EQ(timefmt::local(*timefmt::parse("2026-12-14T15:00:00.25Z")), "2026-12-15T00:00:00.25+09:00");
#ifndef _WIN32
  // Later tests in the same process must not run in Seoul time.
  unsetenv("TZ");
  tzset();
#endif
}

TEST(Files, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  files::TempDir dir;
  auto target = dir.path() / "sub" / "f.json";
  // The "sub" folder does not exist yet, so this also shows that writeAtomic creates missing
  // parents.
  ASSERT_TRUE(files::writeAtomic(target, "old"));
  EXPECT_EQ(files::readFile(target).value(), "old");
  // A non-empty directory in the target's place makes the rename fail.
  auto blocked = dir.path() / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  auto r = files::writeAtomic(blocked, "new");
  EXPECT_FALSE(r);
  // The temporary file sits next to the target under its name plus ".tmp", and must be gone after
  // the failure too.
  EXPECT_FALSE(files::exists(dir.path() / "blocked.tmp"));
  EXPECT_TRUE(files::isDir(blocked / "inside"));
  auto missing = files::readFile(dir.path() / "nope");
  EXPECT_TRUE(isError(missing, files::ErrNotExist));
}

TEST(Loopback, OnlyThisComputersAddressesInTheirStrictForms) {
  // The whole 127.x.x.x range counts, as do ::1 in short or long form, IPv4 loopback mapped into
  // IPv6, and IPv6 in the brackets a URL uses.
  for (const char* yes : {"localhost", "127.0.0.1", "127.255.0.9", "::1", "[::1]", "0:0:0:0:0:0:0:1",
                          "::ffff:127.0.0.1", "[::ffff:127.1.2.3]"})
    EXPECT_TRUE(http::isLoopbackHost(yes)) << yes;
  for (const char* no : {"", "LOCALHOST", "localhost.example", "127.000.0.1", "127.1", "0x7f.0.0.1", "128.0.0.1",
                         "0.0.0.0", "::", "::2", "::ffff:10.0.0.1", "[::1", "10.0.0.1", "example.com"})
    EXPECT_FALSE(http::isLoopbackHost(no)) << no;
  EXPECT_TRUE(http::isLoopbackURL("http://[::1]:18780/manager/api.php"));
  EXPECT_FALSE(http::isLoopbackURL("http://192.168.0.2:18780/"));
}

TEST(Platforms, Aliases) {
  struct Case { const char* in; const char* key; };
  // Surrounding blanks and letter case are ignored, and an unknown name gives an empty key.
  for (auto c : {Case{" BM ", "baemin"}, Case{"배민", "baemin"}, Case{"쿠팡이츠", "coupangeats"}, Case{"Eats", "coupangeats"},
                 Case{"요기요", "yogiyo"}, Case{"yg", "yogiyo"}, Case{"wemakeprice", ""}})
    EXPECT_EQ(platforms::canonical(c.in), c.key) << c.in;
  EXPECT_EQ(platforms::label("coupangeats"), "쿠팡이츠");
}

TEST(Settings, TestPeriodsInWholeSecondsOrTheDefault) {
  using namespace std::chrono_literals;
  // A null pointer is what an unset environment variable looks like.
  EXPECT_EQ(settings::secondsOr(nullptr, 1h), 1h);
  EXPECT_EQ(settings::secondsOr("2", 1h), 2s);
  EXPECT_EQ(settings::secondsOr("86400", 60s), 24h);
  // The accepted range is 1 to 86400, so 86401 is just past it. The longest number does not fit in
  // 64 bits and must also give the default.
  for (const char* bad : {"", "0", "-3", "2s", " 2", "1.5", "86401", "999999999999999999999"})
    EXPECT_EQ(settings::secondsOr(bad, 60s), 60s) << bad;
}

TEST(Settings, EnvironmentOverridesFileOverridesDefaults) {
  files::TempDir dir;
  ASSERT_TRUE(files::writeFile(dir.path() / "pelora.json",
                               R"({"managementUrl":"http://127.0.0.1:1/manager/api.php","adminKey":"file",)"
                               R"("chromeArgs":["--a"],"hosts":{"yogiyoApi":"http://127.0.0.1:2"}})"));
  // The key is in both sources, so "env" must win. The arguments replace the file's "--a" instead
  // of adding to it, and the double blank must not produce an empty argument.
  std::map<std::string, std::string> env = {{"PELORA_ADMIN_KEY", "env"}, {"PELORA_CHROME_ARGS", "--x  --y"}};
  auto s = settings::load(dir.path(), [&](const char* k) -> const char* {
    auto it = env.find(k);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->managementURL, "http://127.0.0.1:1/manager/api.php");
  EXPECT_EQ(s->adminKey, "env");
  EXPECT_EQ(s->chromeArgs, (std::vector<std::string>{"--x", "--y"}));
  EXPECT_EQ(s->hosts.yogiyoApi, "http://127.0.0.1:2");
  EXPECT_EQ(s->hosts.baeminSelf, "self.baemin.com");
  EXPECT_EQ(settings::origin(s->hosts.baeminSelf), "https://self.baemin.com");
  EXPECT_EQ(settings::origin(s->hosts.yogiyoApi), "http://127.0.0.1:2");

  // A value of the wrong type fails the whole load; it does not fall back to the default.
  ASSERT_TRUE(files::writeFile(dir.path() / "pelora.json", R"({"adminKey":5})"));
  EXPECT_FALSE(settings::load(dir.path(), [](const char*) -> const char* { return nullptr; }));
}

TEST(Context, ErrTellsWhyItEnded) {
  auto ctx = Context::background().withTimeout(std::chrono::milliseconds(30));
  EXPECT_TRUE(ctx.err());
  auto child = ctx.withCancel();
  // Cancelling the child must leave the parent running, which the check of ctx below confirms.
  child.cancel();
  EXPECT_TRUE(isError(child.err(), ErrCanceled));
  EXPECT_TRUE(ctx.err());
  // The sleep reports false because the 30 ms deadline ends the context before the second is over.
  EXPECT_FALSE(ctx.sleepFor(std::chrono::seconds(1)));
  EXPECT_TRUE(isError(ctx.err(), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace pelora
