// Shop profiles and the marks kept beside Chrome's data.
#include <gtest/gtest.h>

#include "browser/profiles.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;

// Keeps just the permission bits, so a set-group-ID bit on a directory cannot spoil the
// comparison.
fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST(Profiles, DirectoryNamedByThePhone) {
  fs::path data = "/data";
  // Blanks around the phone must not matter, or one shop would end up with two profiles.
  fs::path p = ProfileDir(data, " 01012345678\n");
  EXPECT_EQ(p, ProfileDir(data, "01012345678"));
  EXPECT_NE(p, ProfileDir(data, "01012345679"));
  EXPECT_EQ(p.parent_path(), data / "chrome-login" / "shops");
  std::string name = p.filename().string();
  // Eight bytes of the hash become 16 lowercase hex digits, so the directory name does not show
  // the phone number.
  EXPECT_EQ(name, text::hex(crypto::sha256("vanto-shop:01012345678").substr(0, 8)));
  EXPECT_EQ(name.size(), 16u);
  EXPECT_EQ(name, text::toLower(name));
}

TEST(Profiles, EnsureCreatesPreferencesOnceAndMarksThemClean) {
  files::TempDir dir;
  auto profile = ensureProfile(dir.path(), "010");
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(*profile, ProfileDir(dir.path(), "010"));
  // Pins the byte length of the template, so an edit to it cannot slip through unnoticed.
  EXPECT_EQ(newProfilePreferences.size(), 81u);
  fs::path prefs = *profile / "Default" / "Preferences";
  auto doc = json::parse(*files::readFile(prefs));
  ASSERT_TRUE(doc);
  // The comparison is on compact text, so it fixes the member order too: the clean-exit members
  // come after the one already in "profile".
  EXPECT_EQ(json::compact(*doc),
            R"({"credentials_enable_service":false,"profile":{"password_manager_enabled":false,"exit_type":"Normal","exited_cleanly":true}})");
  EXPECT_EQ(mode(prefs), fs::perms(0600));
  EXPECT_EQ(mode(*profile / "Default"), fs::perms(0700));
  EXPECT_EQ(mode(dir.path() / "chrome-login"), fs::perms(0700));

  // Chrome owns the file afterwards: only the two clean-exit members change.
  const std::string chromeWrote =
      R"({"browser":{"window_placement":{"top":1}},"profile":{"exit_type":"Crashed","exited_cleanly":false,"name":"Person 1"}})";
  // Stands in for a browser that crashed after adding settings of its own. The second
  // ensureProfile must patch this file, not write the template over it.
  ASSERT_TRUE(files::writeFile(prefs, chromeWrote));
  ASSERT_TRUE(ensureProfile(dir.path(), "010"));
  doc = json::parse(*files::readFile(prefs));
  EXPECT_EQ(json::compact(*doc),
            R"({"browser":{"window_placement":{"top":1}},"profile":{"exit_type":"Normal","exited_cleanly":true,"name":"Person 1"}})");
}

TEST(Profiles, EnsureFailsWhenTheProfileCannotBeMade) {
  files::TempDir dir;
  // A plain file sits where the parent directory belongs, so creating the profile below it has to
  // fail.
  ASSERT_TRUE(files::writeFile(dir.path() / "chrome-login", "a file in the way"));
  EXPECT_FALSE(ensureProfile(dir.path(), "010"));
}

TEST(Profiles, MarkPathsUseThePlatformKey) {
  fs::path p = "/prof";
  // Short, Korean and padded upper-case spellings must all lead to the same key, or a mark written
  // under one spelling would be missed under another. Unrecognized names share "unknown".
  EXPECT_EQ(AppSiteDir(p, "bm"), p / "site" / "baemin");
  EXPECT_EQ(AppSiteDir(p, "xyz"), p / "site" / "unknown");
  EXPECT_EQ(AppSessionFile(p, "쿠팡"), p / "site" / "coupangeats" / "session");
  EXPECT_EQ(SavedStampPath(p, " YG "), p / "stamp" / "yogiyo");
  EXPECT_EQ(FormMissPath(p, "yogiyo"), p / "stamp" / "yogiyo.form");
}

TEST(Profiles, SessionMark) {
  files::TempDir dir;
  const fs::path& p = dir.path();
  // Starts as the opposite of the expected result, which proves that the call sets it.
  bool found = true;
  EXPECT_EQ(readAppSession(p, "baemin", found), "");
  EXPECT_FALSE(found);
  // A blank session counts as success but must leave nothing on disk, not even the directory.
  ASSERT_TRUE(writeAppSession(p, "baemin", "  \t "));
  EXPECT_FALSE(fs::exists(AppSiteDir(p, "baemin")));
  ASSERT_TRUE(writeAppSession(p, "bm", " https://self.example/shops \n"));
  EXPECT_EQ(*files::readFile(AppSessionFile(p, "baemin")), "https://self.example/shops");
  EXPECT_EQ(mode(AppSessionFile(p, "baemin")), fs::perms(0600));
  EXPECT_EQ(mode(AppSiteDir(p, "baemin")), fs::perms(0700));
  EXPECT_EQ(readAppSession(p, "baemin", found), "https://self.example/shops");
  EXPECT_TRUE(found);
  // The file exists but holds only blanks, which has to read as no session.
  ASSERT_TRUE(files::writeFile(AppSessionFile(p, "baemin"), "  \n"));
  readAppSession(p, "baemin", found);
  EXPECT_FALSE(found);
  // Clearing removes the whole site directory, not just the session file in it.
  ASSERT_TRUE(ClearAppSite(p, "baemin"));
  EXPECT_FALSE(fs::exists(AppSiteDir(p, "baemin")));
  EXPECT_TRUE(ClearAppSite(p, "baemin"));  // already gone
}

TEST(Profiles, StampAndFormMiss) {
  files::TempDir dir;
  const fs::path& p = dir.path();
  EXPECT_EQ(readSavedStamp(p, "yogiyo"), "");
  ASSERT_TRUE(writeSavedStamp(p, "yg", " 2026-01-02T03:04:05Z\n"));
  // The stamp is stored trimmed under the full key, though it was written with "yg" and is read
  // back below with the Korean name.
  EXPECT_EQ(*files::readFile(SavedStampPath(p, "yogiyo")), "2026-01-02T03:04:05Z");
  EXPECT_EQ(readSavedStamp(p, "요기요"), "2026-01-02T03:04:05Z");

  // True means a first miss, which is only remembered by writing the trimmed stamp to the mark
  // file.
  EXPECT_TRUE(firstFormMiss(p, "baemin", " A "));
  EXPECT_EQ(*files::readFile(FormMissPath(p, "baemin")), "A");
  EXPECT_FALSE(firstFormMiss(p, "baemin", "A"));  // the second miss for the same stamp counts
  // The counted miss uses up the mark, so the next one with the same stamp "A" is a first miss
  // again.
  EXPECT_FALSE(fs::exists(FormMissPath(p, "baemin")));
  EXPECT_TRUE(firstFormMiss(p, "baemin", "A"));
  EXPECT_TRUE(firstFormMiss(p, "baemin", "B"));  // another stamp starts over
  EXPECT_EQ(*files::readFile(FormMissPath(p, "baemin")), "B");
  clearFormMiss(p, "baemin");
  EXPECT_FALSE(fs::exists(FormMissPath(p, "baemin")));
  // Clearing without a mark must pass quietly.
  clearFormMiss(p, "baemin");

  // Without a place for the mark the miss counts at once.
  files::TempDir other;
  // A file named "stamp" blocks the directory the mark needs. As the first miss cannot be
  // remembered, the answer is false straight away.
  ASSERT_TRUE(files::writeFile(other.path() / "stamp", "in the way"));
  EXPECT_FALSE(firstFormMiss(other.path(), "coupangeats", "A"));
}

TEST(Profiles, AttemptMark) {
  files::TempDir dir;
  noteAttempt(dir.path() / "shop", "Bm");
  // Unlike the marks above, this one keeps the platform exactly as given, in the file name and in
  // the content: "Bm" does not become "baemin".
  EXPECT_EQ(*files::readFile(dir.path() / "shop" / "Bm.attempt"), "Bm");
  noteAttempt("  ", "baemin");  // nothing, and no crash
  // With a blank directory a careless join would drop the mark into the working directory, so that
  // is where the test looks.
  EXPECT_FALSE(fs::exists("baemin.attempt"));
}

TEST(Profiles, OriginsFollowTheHostSettings) {
  // The installed settings are shared by the whole process, so the old ones are kept and put back
  // at the end. The checks between are EXPECTs, which do not leave the test early and skip that
  // step.
  auto saved = settings::current();
  settings::Settings s = saved;
  s.hosts.yogiyoSite = "ceo.yogiyo.example";
  s.hosts.yogiyoApi = "http://127.0.0.1:8801";
  settings::install(s);
  EXPECT_EQ(appOrigins("yg"), (std::vector<std::string>{"https://ceo.yogiyo.example", "http://127.0.0.1:8801"}));
  EXPECT_EQ(appOrigins("bm"), (std::vector<std::string>{"https://" + s.hosts.baeminSelf, "https://" + s.hosts.baeminLogin}));
  EXPECT_EQ(appOrigins("coupang"), (std::vector<std::string>{"https://" + s.hosts.coupangStore}));
  // An unknown platform gives an empty list rather than some default origin.
  EXPECT_TRUE(appOrigins("xyz").empty());
  settings::install(saved);
}

}  // namespace
}  // namespace pelora::browser
