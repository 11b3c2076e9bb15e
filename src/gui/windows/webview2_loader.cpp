#include "gui/windows/webview2_loader.h"

#include <cwctype>
#include <utility>
#include <vector>

namespace pelora::gui::win {

namespace {

constexpr wchar_t clientDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t loaderDll[] = L"WebView2Loader.dll";

// "a.b.c.d" with four runs of digits; the build is the third.
std::optional<unsigned long> buildOf(const std::wstring& version) {
  std::vector<unsigned long> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < version.size() && std::iswdigit(version[end])) ++end;
    if (end == at || end - at > 9) return std::nullopt;
    parts.push_back(std::wcstoul(version.substr(at, end - at).c_str(), nullptr, 10));
    if (end == version.size()) break;
    if (version[end] != L'.') return std::nullopt;
    at = end + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts[2];
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A string value of a key, or nothing when the key or the value is missing or not text.
std::optional<std::wstring> registryText(HKEY root, REGSAM view, const wchar_t* key, const wchar_t* value) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::wstring> out;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(opened, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0 && bytes < 64 * 1024) {
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) == ERROR_SUCCESS) {
      text.resize(got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      out = std::move(text);
    }
  }
  RegCloseKey(opened);
  return out;
}

std::wstring withSeparator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

}  // namespace

std::optional<RuntimeClient> runtimeAt(const std::wstring& location) {
  std::wstring folder = location;
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  auto slash = folder.find_last_of(L"\\/");
  if (folder.empty() || slash == std::wstring::npos) return std::nullopt;
  std::wstring version = folder.substr(slash + 1);
  auto build = buildOf(version);
  if (!build || *build < minRuntimeBuild) return std::nullopt;
  std::wstring dll = withSeparator(folder) + clientDll;
  if (!isFile(dll)) return std::nullopt;
  return RuntimeClient{std::move(dll), std::move(version)};
}

std::optional<RuntimeClient> FindRuntime() {
  const std::pair<HKEY, REGSAM> places[] = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
      {HKEY_CURRENT_USER, 0},
  };
  for (const auto& [root, view] : places) {
    auto location = registryText(root, view, runtimeClientKey, runtimeLocationValue);
    if (!location) continue;
    if (auto client = runtimeAt(*location)) return client;
  }
  return std::nullopt;
}

std::expected<EnvironmentLoader, LoaderError> EnvironmentLoader::Open(const std::wstring& besideFolder) {
  EnvironmentLoader loader;
  if (!besideFolder.empty()) {
    std::wstring path = withSeparator(besideFolder) + loaderDll;
    if (isFile(path)) {
      if (HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        auto fn = reinterpret_cast<PublishedFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")));
        if (fn) {
          loader.module_ = m;
          loader.path_ = std::move(path);
          loader.published_ = fn;
          return loader;
        }
        FreeLibrary(m);
      }
      // A loader DLL that cannot be used leaves the installed runtime to try.
    }
  }
  auto client = FindRuntime();
  if (!client) return std::unexpected(LoaderError::NoRuntime);
  HMODULE m = LoadLibraryExW(client->dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) return std::unexpected(LoaderError::Unusable);
  auto fn = reinterpret_cast<InternalFn>(
      reinterpret_cast<void*>(GetProcAddress(m, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!fn) {
    FreeLibrary(m);
    return std::unexpected(LoaderError::Unusable);
  }
  loader.module_ = m;
  loader.path_ = std::move(client->dll);
  loader.internal_ = fn;
  return loader;
}

EnvironmentLoader::EnvironmentLoader(EnvironmentLoader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      path_(std::move(other.path_)),
      published_(std::exchange(other.published_, nullptr)),
      internal_(std::exchange(other.internal_, nullptr)) {}

EnvironmentLoader& EnvironmentLoader::operator=(EnvironmentLoader&& other) noexcept {
  if (this != &other) {
    if (module_) FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
    path_ = std::move(other.path_);
    published_ = std::exchange(other.published_, nullptr);
    internal_ = std::exchange(other.internal_, nullptr);
  }
  return *this;
}

EnvironmentLoader::~EnvironmentLoader() {
  if (module_) FreeLibrary(module_);
}

HRESULT EnvironmentLoader::CreateEnvironment(const std::wstring& userDataFolder,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  const wchar_t* data = userDataFolder.empty() ? nullptr : userDataFolder.c_str();
  if (published_) return published_(nullptr, data, nullptr, handler);
  if (internal_) return internal_(true, 0, data, nullptr, handler);
  return E_UNEXPECTED;
}

}  // namespace pelora::gui::win
