// Protected text on Linux: AES-256-GCM under a per-user key.
//
// The key is 32 random bytes in "secret.key" (0600, owned by the user) in the user's data
// home: $XDG_DATA_HOME/pelora, or ~/.local/share/pelora (folder 0700). It is created on first
// use by writing a private temporary file and linking it into place without replacing, so two
// processes that start at once agree on one key: the one that loses the race reads the key of
// the one that won.
//
// Protected bytes: version (1) ‖ nonce (12) ‖ ciphertext ‖ tag (16), the version byte also
// bound as additional data; the text form is standard Base64.
#include "platform/secret.h"
#include "core/fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/text.h"

namespace pelora::platform::secret {
namespace {

namespace fs = std::filesystem;

constexpr char version = 1;
constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr std::string_view keyName = "secret.key";

// Key bytes wiped when they go.
class Key {
public:
  explicit Key(std::string bytes) : bytes_(std::move(bytes)) {}
  ~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Key(Key&& o) noexcept : bytes_(std::move(o.bytes_)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  std::string_view bytes() const { return bytes_; }
private:
  std::string bytes_;
};

Error sysError(std::string_view what, int err) { return Error(std::string(what) + ": " + std::strerror(err)); }

Result<fs::path> keyDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "pelora";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h == '/') {
    home = h;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return fail("secret key: no home folder for the user");
  return fs::path(home) / ".local" / "share" / "pelora";
}

// The key in `path`; nothing when the file does not exist.
Result<std::optional<Key>> readKey(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return fail(sysError("secret key " + path.string(), errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("secret key " + path.string(), errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(keySize))
    return fail("secret key " + path.string() + ": not a key file of this user");
  std::string bytes(keySize, '\0');
  std::size_t got = 0;
  while (got < keySize) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, keySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return fail("secret key " + path.string() + ": short read");
    }
    got += static_cast<std::size_t>(n);
  }
  return std::optional<Key>(Key(std::move(bytes)));
}

// Moves `tmp` to `path` unless `path` exists. True when it was moved, false when another
// process got there first.
Result<bool> placeNoReplace(const fs::path& tmp, const fs::path& path) {
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return true;
  }
  int err = errno;
  if (err == EEXIST) {
    ::unlink(tmp.c_str());
    return false;
  }
  // File systems without hard links: an exclusive rename does the same.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err2 = errno;
  ::unlink(tmp.c_str());
  if (err2 == EEXIST) return false;
  return fail(sysError("secret key " + path.string(), err));
}

Result<Key> createKey(const fs::path& dir, const fs::path& path) {
  auto random = crypto::randomBytes(keySize);
  if (!random) return fail(random.error());
  Key fresh(std::move(*random));
  auto suffix = crypto::randomBytes(8);
  if (!suffix) return fail(suffix.error());
  fs::path tmp = dir / (std::string(keyName) + "." + text::hex(*suffix) + ".tmp");
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(sysError("secret key " + tmp.string(), errno));
    std::string_view b = fresh.bytes();
    std::size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::write(fd.get(), b.data() + done, b.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(sysError("secret key " + tmp.string(), err));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return fail(sysError("secret key " + tmp.string(), err));
    }
  }
  auto placed = placeNoReplace(tmp, path);
  if (!placed) return fail(placed.error());
  if (*placed) return fresh;
  auto winner = readKey(path);
  if (!winner) return fail(winner.error());
  if (!*winner) return fail("secret key " + path.string() + ": vanished while being created");
  return std::move(**winner);
}

// The user's key; created when `create` and there is none yet.
Result<Key> userKey(bool create) {
  auto dir = keyDir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / keyName;
  auto existing = readKey(path);
  if (!existing) return fail(existing.error());
  if (*existing) return std::move(**existing);
  if (!create) return fail("secret key " + path.string() + ": no key");
  if (auto r = files::makeDirs(*dir, fs::perms(0700)); !r) return fail(r.error());
  return createKey(*dir, path);
}

}  // namespace

Result<std::string> Protect(std::string_view plain) {
  if (plain.empty()) return fail("empty");
  auto key = userKey(true);
  if (!key) return fail(key.error().wrap("protect"));
  auto nonce = crypto::randomBytes(nonceSize);
  if (!nonce) return fail(nonce.error().wrap("protect"));
  std::string head(1, version);
  auto sealed = crypto::aesGcmSeal(key->bytes(), *nonce, plain, head);
  if (!sealed) return fail(sealed.error().wrap("protect"));
  return base64::encode(head + *nonce + *sealed);
}

Result<std::string> Open(std::string_view enc) {
  auto bytes = base64::decode(enc);
  if (!bytes) return fail(bytes.error());
  if (bytes->empty()) return fail("empty");
  if (bytes->size() < 1 + nonceSize + tagSize || (*bytes)[0] != version)
    return fail("unprotect: not protected text of this program");
  auto key = userKey(false);
  if (!key) return fail(key.error().wrap("unprotect"));
  std::string_view all(*bytes);
  auto plain = crypto::aesGcmOpen(key->bytes(), all.substr(1, nonceSize), all.substr(1 + nonceSize), all.substr(0, 1));
  if (!plain) return fail(plain.error().wrap("unprotect"));
  return std::move(*plain);
}

}  // namespace pelora::platform::secret
