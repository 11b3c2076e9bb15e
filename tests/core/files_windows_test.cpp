// Atomic writes on Windows, where replacing a file fails while another program holds it
// open without sharing it for deletion, or while it is read-only.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/wine.h"

namespace pelora::files {
namespace {

fs::path utf8Path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Holds `path` open the way a virus scanner or an editor might: reading, sharing reads only.
class Held {
public:
  explicit Held(const fs::path& path)
      : h_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  bool open() const { return h_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE h_;
};

TEST(WindowsFiles, AtomicWriteReplacesAnExistingFileInAWideNamedFolder) {
  TempDir dir;
  fs::path target = dir.path() / utf8Path("가게 자료") / utf8Path("프로필.json");
  ASSERT_TRUE(writeAtomic(target, "first"));
  ASSERT_TRUE(writeAtomic(target, std::string("second\r\n\0binary", 15)));
  EXPECT_EQ(readFile(target).value(), std::string("second\r\n\0binary", 15)) << "bytes as written, no text mode";
  EXPECT_FALSE(files::exists(fs::path(target) += ".tmp"));
  EXPECT_EQ(fs::file_size(target), 15u);
}

TEST(WindowsFiles, AtomicWriteFailsCleanlyOnAHeldOrReadOnlyTarget) {
  TempDir dir;
  fs::path held = dir.path() / "held.json", readOnly = dir.path() / "read-only.json";
  ASSERT_TRUE(writeAtomic(held, "old held"));
  ASSERT_TRUE(writeAtomic(readOnly, "old read-only"));
  ASSERT_TRUE(::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    Held holder(held);
    ASSERT_TRUE(holder.open());
    std::vector<std::pair<const char*, fs::path>> cases = {{"held open", held}};
    if (!testing::underWine()) cases.push_back({"read-only", readOnly});  // Wine replaces it
    for (const auto& [name, path] : cases) {
      auto r = writeAtomic(path, "new");
      EXPECT_FALSE(r) << name;
      EXPECT_FALSE(files::exists(fs::path(path) += ".tmp")) << name << ": the temporary file is left";
    }
  }
  EXPECT_EQ(readFile(held).value(), "old held");
  if (!testing::underWine()) {
    EXPECT_EQ(readFile(readOnly).value(), "old read-only");
  }
  // Once let go, the held file is replaced.
  EXPECT_TRUE(writeAtomic(held, "new"));
  EXPECT_EQ(readFile(held).value(), "new");
  ::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, MissingFilesAndTemporaryFolders) {
  TempDir dir;
  EXPECT_TRUE(isError(readFile(dir.path() / "nope"), ErrNotExist));
  EXPECT_TRUE(isError(readFile(dir.path() / "no-folder" / "nope"), ErrNotExist));
  EXPECT_TRUE(removeFile(dir.path() / "nope"));
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
  EXPECT_TRUE(isDir(a.path()));
  fs::path gone = a.path();
  { TempDir scratch; gone = scratch.path(); ASSERT_TRUE(writeFile(gone / "f", "x")); }
  EXPECT_FALSE(files::exists(gone));
}

}  // namespace
}  // namespace pelora::files
