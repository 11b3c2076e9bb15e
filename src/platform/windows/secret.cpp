// Protected text on Windows: DPAPI for the current user (flags 0, no entropy, no prompt).
// crypt32.dll and kernel32.dll are loaded from the system folder only, on first use.
#include "platform/secret.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "core/base64.h"

namespace pelora::platform::secret {
namespace {

// DPAPI's data blob (DATA_BLOB): a 32-bit length and a pointer to the bytes.
struct cryptBlob {
  // cbData counts the bytes behind pbData. The order and types of the two fields must match
  // DATA_BLOB, because crypt32 reads and fills this struct by its layout.
  DWORD cbData;
  BYTE* pbData;
};

using ProtectFn = BOOL(WINAPI*)(cryptBlob* in, LPCWSTR description, cryptBlob* entropy, PVOID reserved,
                                PVOID prompt, DWORD flags, cryptBlob* out);
using UnprotectFn = BOOL(WINAPI*)(cryptBlob* in, LPWSTR* description, cryptBlob* entropy, PVOID reserved,
                                  PVOID prompt, DWORD flags, cryptBlob* out);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL mem);

// A pointer stays null when its library or function cannot be found, so Protect and Open test the
// ones they need before calling.
struct Dpapi {
  ProtectFn protect = nullptr;
  UnprotectFn unprotect = nullptr;
  LocalFreeFn localFree = nullptr;
};

template <class Fn>
Fn lookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The functions stay loaded for the life of the process.
const Dpapi& dpapi() {
  // The initialiser runs once, even when several threads arrive together. A failed lookup is kept
  // as well and is not tried again in this process.
  static const Dpapi d = [] {
    Dpapi out;
    HMODULE crypt32 = ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE kernel32 = ::LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    out.protect = lookup<ProtectFn>(crypt32, "CryptProtectData");
    out.unprotect = lookup<UnprotectFn>(crypt32, "CryptUnprotectData");
    out.localFree = lookup<LocalFreeFn>(kernel32, "LocalFree");
    return out;
  }();
  return d;
}

// The system's text for an error code, in UTF-8, without the trailing line break.
std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates buf, so it is freed with LocalFree once the text is copied. Inserts are
  // ignored because no arguments are passed for placeholders such as %1.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring wide;
  if (n > 0 && buf) wide.assign(buf, n);
  if (buf) ::LocalFree(buf);
  // Spaces and full stops go too, so "Access is denied.\r\n" becomes "Access is denied" and fits
  // at the end of a longer message.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // out holds exactly the text.
  int len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
  if (len > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), len, nullptr, nullptr);
  return out;
}

// Releases the system's output buffer at once, wiping it first when it held plain bytes.
class SystemBuffer {
public:
  // Holds a reference, so the blob must be declared before this object and outlive it.
  SystemBuffer(cryptBlob& blob, bool wipe) : blob_(blob), wipe_(wipe) {}
  ~SystemBuffer() {
    if (!blob_.pbData) return;
    // Must come before the free; unlike a plain memset, SecureZeroMemory is not optimised away.
    if (wipe_) ::SecureZeroMemory(blob_.pbData, blob_.cbData);
    // Called without a null test: Protect and Open return early when localFree is missing, before
    // they create a SystemBuffer.
    dpapi().localFree(blob_.pbData);
    blob_.pbData = nullptr;
  }
  SystemBuffer(const SystemBuffer&) = delete;
  SystemBuffer& operator=(const SystemBuffer&) = delete;
private:
  cryptBlob& blob_;
  bool wipe_;
};

Result<cryptBlob> inputBlob(std::string_view bytes) {
  // The cast below would cut a longer size to 32 bits: 4294967296 bytes would become a length of
  // 0.
  if (bytes.size() > MAXDWORD) return fail("too large");
  // Nothing is copied: the blob points at the caller's bytes, which must stay alive until the
  // DPAPI call returns.
  return cryptBlob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> Protect(std::string_view plain) {
  if (plain.empty()) return fail("empty");
  const Dpapi& d = dpapi();
  // Tested before the call, since without LocalFree the output buffer could not be released.
  if (!d.protect || !d.localFree) return fail("CryptProtectData: " + systemText(ERROR_PROC_NOT_FOUND));
  auto in = inputBlob(plain);
  if (!in) return fail(in.error());
  cryptBlob out{0, nullptr};
  if (!d.protect(&*in, nullptr, nullptr, nullptr, nullptr, 0, &out))
    return fail("CryptProtectData: " + systemText(::GetLastError()));
  // No wipe here, because this buffer holds the encrypted form.
  SystemBuffer release(out, false);
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  return base64::encode(bytes);
}

Result<std::string> Open(std::string_view enc) {
  auto bytes = base64::decode(enc);
  if (!bytes) return fail(bytes.error());
  if (bytes->empty()) return fail("empty");
  const Dpapi& d = dpapi();
  if (!d.unprotect || !d.localFree) return fail("CryptUnprotectData: " + systemText(ERROR_PROC_NOT_FOUND));
  auto in = inputBlob(*bytes);
  if (!in) return fail(in.error());
  cryptBlob out{0, nullptr};
  if (!d.unprotect(&*in, nullptr, nullptr, nullptr, nullptr, 0, &out))
    return fail("CryptUnprotectData: " + systemText(::GetLastError()));
  SystemBuffer release(out, true);
  // The returned string is built before release is destroyed, so the copy is complete when the
  // system's plain bytes are wiped.
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

}  // namespace pelora::platform::secret
