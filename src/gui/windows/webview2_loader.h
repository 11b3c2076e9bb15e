#pragma once
// Finding WebView2 and creating its environment. Two sources, in this order:
//   1. "WebView2Loader.dll" in a given folder (beside the executable), through its published
//      CreateCoreWebView2EnvironmentWithOptions;
//   2. the installed Evergreen runtime: its EdgeUpdate registration names the runtime's version
//      folder, whose EBWebView\x64\EmbeddedBrowserWebView.dll creates the environment through
//      its exported CreateWebViewEnvironmentWithOptionsInternal.
// A stock Windows 10/11 PC has the runtime and no loader DLL, so the second source is the usual
// one.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>

#include "gui/windows/webview2.h"

namespace pelora::gui::win {

// The client-state key of the stable runtime's client ID, under HKLM (64- and 32-bit views)
// and HKCU; its value "EBWebView" is the runtime's version folder.
inline constexpr wchar_t runtimeClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t runtimeLocationValue[] = L"EBWebView";
// Below this build (the third part of the version) a runtime lacks the interfaces the host uses.
inline constexpr unsigned long minRuntimeBuild = 616;

struct RuntimeClient {
  std::wstring dll;      // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;  // the version folder's name, e.g. 120.0.2210.91
};

// The runtime registered at `location` (a version folder), when its name is a version of at
// least minRuntimeBuild and the client DLL is there.
std::optional<RuntimeClient> runtimeAt(const std::wstring& location);

// The installed runtime: per machine (64-bit, then 32-bit registry view), then per user; the
// first registration whose folder holds a usable runtime.
std::optional<RuntimeClient> FindRuntime();

enum class LoaderError {
  NoRuntime,  // neither the loader DLL nor an installed runtime
  Unusable,   // found, but the module does not load or lacks its creation function
};

// The module that creates the environment; it stays loaded while this object lives, which
// must be as long as anything made from it.
class EnvironmentLoader {
public:
  // The loader DLL in `besideFolder` (a folder path with or without a trailing separator;
  // empty: none) when it loads, else the installed runtime.
  static std::expected<EnvironmentLoader, LoaderError> Open(const std::wstring& besideFolder);

  EnvironmentLoader(EnvironmentLoader&& other) noexcept;
  EnvironmentLoader& operator=(EnvironmentLoader&& other) noexcept;
  EnvironmentLoader(const EnvironmentLoader&) = delete;
  EnvironmentLoader& operator=(const EnvironmentLoader&) = delete;
  ~EnvironmentLoader();

  // Starts creating the environment with the default options and `userDataFolder` (empty: the
  // runtime's default); `handler` is called with the result on this thread's message loop.
  HRESULT CreateEnvironment(const std::wstring& userDataFolder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

  // The path of the module in use.
  const std::wstring& Module() const { return path_; }

private:
  using PublishedFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                               ICoreWebView2EnvironmentOptions* options,
                                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  // checkRunningInstance, runtime type (0: installed), user data folder, options, handler.
  using InternalFn = HRESULT(STDAPICALLTYPE*)(bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
                                              IUnknown* options,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  EnvironmentLoader() = default;

  HMODULE module_ = nullptr;
  std::wstring path_;
  PublishedFn published_ = nullptr;
  InternalFn internal_ = nullptr;
};

}  // namespace pelora::gui::win
