// Detached start on Windows: CreateProcessW with DETACHED_PROCESS in a new process group, the
// NUL device as standard streams, and the NUL handle as the only handle the program inherits.
#include "platform/detached.h"

#include <windows.h>

#include <memory>
#include <string>

namespace pelora::platform {
namespace {

// The first call asks for the length, the second converts. The explicit input size means no
// terminator is counted.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
std::wstring quote(const std::wstring& arg) {
  // An empty argument still gets quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only before a quote: n of them become 2n + 1, so one backslash and a
    // quote turn into three backslashes and the quote. Elsewhere they are copied as they are.
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled, or the last would escape the closing quote.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

Error startError(std::string_view what, DWORD code) {
  return Error("start: " + std::string(what) + " failed with error " + std::to_string(code));
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    // CreateFileW fails with INVALID_HANDLE_VALUE, which is not null, so unique_ptr still calls
    // this.
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// list points into buf. The destructor body runs before the members go, so the list is deleted
// while its memory still exists; list stays null until initialization has succeeded.
struct AttributeList {
  std::unique_ptr<char[]> buf;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) ::DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

Status StartDetached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return fail("start: no program");
  std::wstring app = exe.wstring();
  std::wstring cmd = quote(app);
  for (const auto& a : args) cmd += L" " + quote(widen(a));

  // TRUE makes the handle inheritable, which a handle named in the handle list has to be.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) return fail(startError("NUL", ::GetLastError()));
  // The attribute list keeps a pointer to this variable, not a copy, so it is declared before
  // attrs and outlives it.
  HANDLE inherit = nul.get();

  AttributeList attrs;
  // The sizing call that follows is expected to fail; it is made for the byte count it writes
  // here.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.buf = std::make_unique<char[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.buf.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
    return fail(startError("InitializeProcThreadAttributeList", ::GetLastError()));
  attrs.list = list;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherit, sizeof inherit, nullptr,
                                   nullptr))
    return fail(startError("UpdateProcThreadAttribute", ::GetLastError()));

  STARTUPINFOEXW si{};
  // The size is that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inherit;
  si.StartupInfo.hStdOutput = inherit;
  si.StartupInfo.hStdError = inherit;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE for the handle list to work; the list then narrows it to NUL. The
  // command line is passed as a writable buffer because CreateProcessW may change it.
  if (!::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi))
    return fail(startError("CreateProcess " + exe.string(), ::GetLastError()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace pelora::platform
