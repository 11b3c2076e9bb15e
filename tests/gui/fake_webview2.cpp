// A stand-in for the WebView2 runtime's client DLL (or, built with FAKE_AS_LOADER, for
// WebView2Loader.dll) for the loader tests. Its creation function appends one line describing
// its arguments to "calls.txt" beside the DLL, then reports E_ABORT to the completion handler
// and returns S_OK.
#include <windows.h>

#include <string>

#include "gui/windows/webview2.h"

namespace {

HMODULE self() {
  HMODULE m = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&self), &m);
  return m;
}

std::string utf8(PCWSTR text) {
  if (!text) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void record(const std::string& line) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring file(path, n);
  file = file.substr(0, file.find_last_of(L'\\') + 1) + L"calls.txt";
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

HRESULT answer(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler) handler->Invoke(E_ABORT, nullptr);
  return S_OK;
}

}  // namespace

#ifdef FAKE_AS_LOADER
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("published browser=" + utf8(browserExecutableFolder) + " data=" + utf8(userDataFolder) +
         " options=" + (options ? "set" : "null") + " handler=" + (handler ? "set" : "null"));
  return answer(handler);
}
#else
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("internal check=" + std::to_string(checkRunningInstance ? 1 : 0) + " type=" + std::to_string(runtimeType) +
         " data=" + utf8(userDataFolder) + " options=" + (options ? "set" : "null") +
         " handler=" + (handler ? "set" : "null"));
  return answer(handler);
}
#endif
