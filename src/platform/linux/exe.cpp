/*
 * Reads the target of the /proc/self/exe link, which names the running program, and fails rather
 * than return a shortened path.
 */
#include "platform/exe.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pelora::platform {

Result<std::filesystem::path> executablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(std::string("executable path: ") + std::strerror(errno));
  // readlink cuts a long target silently, so a completely filled buffer is taken as too small.
  if (static_cast<std::size_t>(n) == buf.size()) return fail("executable path: too long");
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

}  // namespace pelora::platform
