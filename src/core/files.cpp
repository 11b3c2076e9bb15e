#include "core/files.h"
#include "core/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <random>
#include <windows.h>
#endif

namespace pelora::files {
namespace {

// Takes errno as a parameter because building the message may itself change errno. ENOENT alone is
// wrapped in ErrNotExist, which is how callers tell a missing file from one that cannot be read.
Error sysError(std::string_view op, const fs::path& path, int err) {
  Error e(std::string(op) + " " + path.string() + ": " + std::strerror(err));
  return err == ENOENT ? ErrNotExist.wrapAs(e.text()) : e;
}

// The few system calls below, on paths as the system spells them (UTF-16 on Windows). Each
// returns -1 and sets errno on failure.
#ifdef _WIN32
int openPath(const fs::path& path, int flags, fs::perms mode = fs::perms::none) {
  // Windows knows only "read-only or not"; the folder's access list does the rest.
  int pmode = (mode & fs::perms::owner_write) != fs::perms::none ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  // Binary mode keeps Windows from translating line ends, so the bytes on disk match the bytes
  // given.
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, pmode);
}
int makeDir(const fs::path& path, fs::perms) { return ::_wmkdir(path.c_str()); }
int removePath(const fs::path& path) { return ::_wunlink(path.c_str()); }

// Maps Windows error codes to errno values so that sysError and the ENOENT and EEXIST checks work
// the same on both systems. A code not listed becomes EIO.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return EIO;
  }
}

// Flushes a file's data to the disk.
int syncFd(int fd) { return ::_commit(fd); }

// Replaces `to` in one step; fails while another program holds `to` open without sharing it
// for deletion, and when `to` is read-only. Write-through: the call returns once the rename is
// on the disk, so the folder needs no flush of its own (syncDir below does nothing).
int replacePath(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = errnoOf(::GetLastError());
  return -1;
}
int syncDir(const fs::path&) { return 0; }

// A new folder named `base` followed by six random letters and digits.
bool makeUniqueDir(fs::path& base) {
  static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = base.native();
    for (int i = 0; i < 6; ++i) name += letters[pick(gen)];
    if (::_wmkdir(name.c_str()) == 0) {
      base = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}
#else
int openPath(const fs::path& path, int flags, fs::perms mode = fs::perms::none) {
  return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}
int makeDir(const fs::path& path, fs::perms mode) { return ::mkdir(path.c_str(), static_cast<mode_t>(mode)); }
int removePath(const fs::path& path) { return ::unlink(path.c_str()); }
int replacePath(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); }
int syncFd(int fd) { return ::fsync(fd); }
// Flushes a folder's entries (a rename into it) to the disk.
int syncDir(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  return ::fsync(fd.get());
}

bool makeUniqueDir(fs::path& base) {
  std::string name = base.native() + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; base changes
  // only once the folder exists.
  if (::mkdtemp(name.data()) == nullptr) return false;
  base = name;
  return true;
}
#endif

}  // namespace

Result<std::string> readFileLimited(const fs::path& path, std::size_t limit) {
  Fd fd(openPath(path, O_RDONLY));
  if (fd.get() < 0) return fail(sysError("open", path, errno));
  std::string out;
  // A regular file's size is known: one allocation instead of a doubling string's copies.
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  // The size above is only a hint. The loop reads until end of file, so files that grow, or that
  // report no size, are read as well.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append: with a limit of 10, a file of 10 bytes passes and one of 11 fails.
    // The string can pass the limit by at most one buffer before the read stops.
    if (out.size() > limit) return fail("file " + path.string() + " is too large");
  }
  return out;
}

Result<std::string> readFile(const fs::path& path) { return readFileLimited(path, std::string().max_size()); }

namespace {

// Writes the whole body; with `sync`, flushes it to the disk before the file is closed.
Status writeBody(const fs::path& path, std::string_view body, fs::perms mode, bool sync) {
  Fd fd(openPath(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (fd.get() < 0) return fail(sysError("open", path, errno));
  const char* p = body.data();
  std::size_t left = body.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path, errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (sync && syncFd(fd.get()) != 0) return fail(sysError("fsync", path, errno));
  if (::close(fd.release()) != 0) return fail(sysError("close", path, errno));
  return {};
}

}  // namespace

Status writeFile(const fs::path& path, std::string_view body, fs::perms mode) {
  return writeBody(path, body, mode, false);
}

Status makeDirs(const fs::path& dir, fs::perms mode) {
  // A bare file name has an empty parent path, so there is nothing to create.
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path partial;
  // Builds the path one part at a time: "/a/b" is tried as "/", "/a" and "/a/b". Only folders
  // created here get the mode.
  for (const auto& part : dir) {
    partial /= part;
    if (fs::is_directory(partial, ec)) continue;
    // EEXIST is let through because another process may create the folder between the check and
    // the call. If the name belongs to something else, a later step or the final check reports it.
    if (makeDir(partial, mode) != 0 && errno != EEXIST)
      return fail(sysError("mkdir", partial, errno));
  }
  if (!fs::is_directory(dir, ec)) return fail("mkdir " + dir.string() + ": not a directory");
  return {};
}

Status writeAtomic(const fs::path& path, std::string_view body) {
  if (auto r = makeDirs(path.parent_path()); !r) return r;
  fs::path tmp = path;
  tmp += ".tmp";
  // The body reaches the disk before the rename, and the rename before the call returns: a
  // power cut or a killed process leaves the old file or the new one, never an empty or torn one.
  if (auto r = writeBody(tmp, body, fs::perms(0600), true); !r) {
    removePath(tmp);
    return r;
  }
  if (replacePath(tmp, path) != 0) {
    int err = errno;
    removePath(tmp);
    return fail(sysError("rename", tmp, err));
  }
  if (syncDir(path.parent_path()) != 0) return fail(sysError("fsync", path.parent_path(), errno));
  return {};
}

Status removeFile(const fs::path& path) {
  if (removePath(path) != 0 && errno != ENOENT) return fail(sysError("remove", path, errno));
  return {};
}

// The error_code overload does not throw for a failed lookup, so false can also mean that the path
// could not be examined.
bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isDir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

TempDir::TempDir(std::string_view prefix) {
  fs::path dir = fs::temp_directory_path() / (std::string(prefix) + "-");
  // A constructor has no Status to return, and an object without its folder would be of no use, so
  // the process ends.
  if (!makeUniqueDir(dir)) std::abort();
  path_ = dir;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace pelora::files
