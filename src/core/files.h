#pragma once
// File helpers. Every handle is closed on every way out.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::files {

namespace fs = std::filesystem;

// Identity of "the file does not exist", wrapped by readFile's error.
inline const Error ErrNotExist = Error::sentinel("file does not exist");

Result<std::string> readFile(const fs::path& path);
// Reads at most `limit` bytes; a longer file is an error.
Result<std::string> readFileLimited(const fs::path& path, std::size_t limit);
Status writeFile(const fs::path& path, std::string_view body, fs::perms mode = fs::perms(0600));
// Writes body to path + ".tmp" (0600), flushes it to the disk, renames it over path and
// flushes the folder (on Windows one write-through replace), so that after a crash or a power
// cut path holds the old content or the new, whole. The folder is created (0700) first. After
// a failed rename the ".tmp" file is removed and path keeps its content.
Status writeAtomic(const fs::path& path, std::string_view body);
Status makeDirs(const fs::path& dir, fs::perms mode = fs::perms(0700));
Status removeFile(const fs::path& path);  // a missing file is no error
bool exists(const fs::path& path);
bool isDir(const fs::path& path);

// A folder removed with everything in it when the value goes (tests and scratch work).
class TempDir {
public:
  explicit TempDir(std::string_view prefix = "pelora");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
private:
  fs::path path_;
};

}  // namespace pelora::files
