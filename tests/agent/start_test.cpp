// The start-up pieces on their own: the mode argument and the data folder.
#include <gtest/gtest.h>

#include "agent/start.h"
#include "core/files.h"

namespace pelora::agent {
namespace {

namespace fs = std::filesystem;

TEST(WantsApply, OnlyAsTheFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  const Case cases[] = {
      {{}, false},
      {{"-apply-update"}, true},
      {{"-apply-update", "x"}, true},
      {{"x", "-apply-update"}, false},
      {{"--apply-update"}, false},
      {{"-apply-update "}, false},
      {{""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(WantsApply(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(ResolveDataDir, LegacyFolderWhenItExists) {
  files::TempDir tmp;
  fs::path legacy = tmp.path() / "legacy";
  ASSERT_TRUE(files::makeDirs(legacy));
  auto dir = ResolveDataDir(legacy, tmp.path() / "app" / "pelora");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, legacy);
  EXPECT_FALSE(files::exists(tmp.path() / "app"));  // nothing is created
}

TEST(ResolveDataDir, DataBesideTheExecutableOtherwise) {
  files::TempDir tmp;
  fs::path exe = tmp.path() / "app" / "bin" / "pelora";
  fs::path legacyFile = tmp.path() / "legacy";
  ASSERT_TRUE(files::writeFile(legacyFile, "not a folder"));
  for (const fs::path& legacy : {fs::path(), legacyFile, tmp.path() / "missing"}) {
    SCOPED_TRACE(legacy.string());
    auto dir = ResolveDataDir(legacy, exe);
    ASSERT_TRUE(dir) << dir.error().text();
    EXPECT_EQ(*dir, tmp.path() / "app" / "bin" / "data");
    EXPECT_TRUE(files::isDir(*dir));
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms(0700));
  }
}

TEST(ResolveDataDir, FolderThatCannotBeMade) {
  files::TempDir tmp;
  ASSERT_TRUE(files::writeFile(tmp.path() / "data", "in the way"));
  auto dir = ResolveDataDir({}, tmp.path() / "pelora");
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().text().empty());
}

}  // namespace
}  // namespace pelora::agent
