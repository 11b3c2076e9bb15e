/*
 * Asks Windows for the full path of the running program.
 */
#include "platform/exe.h"

#include <windows.h>

#include <string>

namespace pelora::platform {

Result<std::filesystem::path> executablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A path that does not fit returns the buffer size, 32768, instead of 0.
  if (n == 0 || n == buf.size()) return fail("executable path: GetModuleFileNameW failed");
  buf.resize(n);
  return std::filesystem::path(buf);
}

}  // namespace pelora::platform
