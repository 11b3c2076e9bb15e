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

namespace pelora::files {
namespace {

Error sysError(std::string_view op, const fs::path& path, int err) {
  Error e(std::string(op) + " " + path.string() + ": " + std::strerror(err));
  return err == ENOENT ? ErrNotExist.wrapAs(e.text()) : e;
}

}  // namespace

Result<std::string> readFileLimited(const fs::path& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(sysError("open", path, errno));
  std::string out;
  // A regular file's size is known: one allocation instead of a doubling string's copies.
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return fail("file " + path.string() + " is too large");
  }
  return out;
}

Result<std::string> readFile(const fs::path& path) { return readFileLimited(path, std::string().max_size()); }

Status writeFile(const fs::path& path, std::string_view body, fs::perms mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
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
  if (::close(fd.release()) != 0) return fail(sysError("close", path, errno));
  return {};
}

Status makeDirs(const fs::path& dir, fs::perms mode) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (fs::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return fail(sysError("mkdir", partial, errno));
  }
  if (!fs::is_directory(dir, ec)) return fail("mkdir " + dir.string() + ": not a directory");
  return {};
}

Status writeAtomic(const fs::path& path, std::string_view body) {
  if (auto r = makeDirs(path.parent_path()); !r) return r;
  fs::path tmp = path;
  tmp += ".tmp";
  if (auto r = writeFile(tmp, body); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(sysError("rename", tmp, err));
  }
  return {};
}

Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sysError("remove", path, errno));
  return {};
}

bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isDir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace pelora::files
