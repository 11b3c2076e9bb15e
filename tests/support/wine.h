#pragma once
// Whether a Windows test program runs under Wine. Wine stands in for Windows in all the tests
// check but two things: it lets a read-only file be replaced by renaming another onto it, and
// its data protection does not notice every changed byte of a protected blob.
#ifdef _WIN32
#include <windows.h>

namespace pelora::testing {

inline bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace pelora::testing
#endif
