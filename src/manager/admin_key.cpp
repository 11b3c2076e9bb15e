#include "manager/admin_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/text.h"
#include "manager/db.h"

namespace pelora::manager {

Result<std::string> publicKeyOf(std::string_view privateKey) {
  auto raw = base64::decode(text::trim(privateKey));
  if (!raw || raw->size() != 32) return fail("admin key must be standard Base64 of 32 bytes");
  auto pair = crypto::x25519FromPrivate(*raw);
  if (!pair) return fail(pair.error());
  return base64::encode(pair->publicKey);
}

Result<std::string> makeKeyFile(const std::filesystem::path& path) {
  auto pair = crypto::x25519Generate();
  if (!pair) return fail(pair.error());
  std::string body = base64::encode(pair->privateKey) + "\n";
  // O_EXCL: an existing key is never replaced (the sealed data on file depends on it).
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return fail("key file " + path.string() + " exists already; it is kept as it is");
    return fail("cannot create key file " + path.string() + ": " + std::strerror(errno));
  }
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  // The call stands before ok so that it runs even after a failed write; the same holds for close,
  // which must free the descriptor.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    // A partial file left here would make the next attempt fail with EEXIST.
    std::filesystem::remove(path);
    return fail("cannot write key file " + path.string());
  }
  return base64::encode(pair->publicKey);
}

Result<std::string> readKeyFile(const std::filesystem::path& path) {
  // A key others could read may be theirs already: it is not used until its owner has seen to it.
  if (auto r = checkPrivateFile(path); !r) return fail(r.error().wrap("admin key"));
  auto body = files::readFileLimited(path, 4096);
  if (!body) return fail(body.error().wrap("admin key"));
  std::string key = text::trim(*body);
  if (auto pub = publicKeyOf(key); !pub) return fail(pub.error().wrap("admin key " + path.string()));
  return key;
}

}  // namespace pelora::manager
