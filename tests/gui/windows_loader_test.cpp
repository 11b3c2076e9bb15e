// The WebView2 loader against fake runtimes: a client DLL built for the tests, registered the
// way the Evergreen runtime registers itself. The program runs in a throw-away Wine prefix
// (cmake/wine-fresh), so the machine-wide keys it writes go with it.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "gui/windows/webview2_loader.h"

namespace pelora::gui::win {
namespace {

namespace fs = std::filesystem;

const fs::path fakeRuntime = FAKE_WEBVIEW2_RUNTIME;
const fs::path fakeLoader = FAKE_WEBVIEW2_LOADER;

enum class Place { Machine64, Machine32, User };

struct Key {
  HKEY root;
  REGSAM view;
};

Key keyOf(Place place) {
  switch (place) {
    case Place::Machine64: return {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
    case Place::Machine32: return {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
    case Place::User: break;
  }
  return {HKEY_CURRENT_USER, 0};
}

void registerAt(Place place, const std::wstring& location) {
  Key k = keyOf(place);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(k.root, runtimeClientKey, 0, nullptr, 0, KEY_SET_VALUE | k.view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  LONG r = RegSetValueExW(key, runtimeLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                          static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(r, ERROR_SUCCESS);
}

void unregisterAll() {
  for (Place p : {Place::Machine64, Place::Machine32, Place::User}) {
    Key k = keyOf(p);
    LONG r = RegDeleteKeyExW(k.root, runtimeClientKey, k.view, 0);
    ASSERT_TRUE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) << r;
  }
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A completion handler that keeps what it was called with.
struct Handler final : ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT code, ICoreWebView2Environment*) override {
    ++calls;
    result = code;
    return S_OK;
  }
  int calls = 0;
  HRESULT result = S_OK;
};

class Loader : public ::testing::Test {
protected:
  void SetUp() override { unregisterAll(); }
  void TearDown() override { unregisterAll(); }

  // A runtime folder <dir>/<version> with the client DLL in EBWebView\x64 (or without it).
  fs::path installRuntime(const std::string& version, bool withDll = true, const fs::path& dll = fakeRuntime) {
    fs::path folder = dir_.path() / ("runtime-" + std::to_string(++count_)) / version;
    fs::create_directories(folder / "EBWebView" / "x64");
    if (withDll) fs::copy_file(dll, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    return folder;
  }

  files::TempDir dir_{"pelora-loader"};
  int count_ = 0;
};

TEST_F(Loader, FindsTheRuntimeRegisteredPerMachineThenPerUser) {
  for (Place place : {Place::Machine64, Place::Machine32, Place::User}) {
    SCOPED_TRACE(static_cast<int>(place));
    unregisterAll();
    fs::path folder = installRuntime("120.0.2210.91");
    registerAt(place, folder.wstring());
    auto found = FindRuntime();
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(found->dll), folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    EXPECT_EQ(found->version, L"120.0.2210.91");
  }
}

TEST_F(Loader, PerMachineComesBeforePerUserAndAnUnusableEntryIsPassedOver) {
  fs::path machine = installRuntime("121.0.2277.83");
  fs::path user = installRuntime("120.0.2210.91");
  registerAt(Place::Machine32, machine.wstring());
  registerAt(Place::User, user.wstring());
  ASSERT_TRUE(FindRuntime());
  EXPECT_EQ(FindRuntime()->version, L"121.0.2277.83");

  fs::remove(machine / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  ASSERT_TRUE(FindRuntime());
  EXPECT_EQ(FindRuntime()->version, L"120.0.2210.91");
}

TEST_F(Loader, CallsTheRuntimesCreationFunctionWithOurUserDataFolder) {
  fs::path folder = installRuntime("120.0.2210.91");
  registerAt(Place::Machine32, folder.wstring() + L"\\");  // a trailing separator is allowed
  fs::path noLoaderHere = dir_.path() / "exe";
  fs::create_directories(noLoaderHere);

  auto loader = EnvironmentLoader::Open(noLoaderHere.wstring());
  ASSERT_TRUE(loader);
  fs::path dll = folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
  EXPECT_EQ(fs::path(loader->Module()), dll);
  Handler handler;
  std::wstring data = (dir_.path() / "data" / "webview2").wstring();
  EXPECT_EQ(loader->CreateEnvironment(data, &handler), S_OK);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.result, E_ABORT);
  EXPECT_EQ(readAll(dll.parent_path() / "calls.txt"),
            "internal check=1 type=0 data=" + (dir_.path() / "data" / "webview2").string() +
                " options=null handler=set\n");
}

TEST_F(Loader, PrefersTheLoaderDllBesideTheExecutable) {
  registerAt(Place::Machine32, installRuntime("120.0.2210.91").wstring());
  fs::path beside = dir_.path() / "exe";
  fs::create_directories(beside);
  fs::copy_file(fakeLoader, beside / "WebView2Loader.dll");

  auto loader = EnvironmentLoader::Open(beside.wstring());
  ASSERT_TRUE(loader);
  EXPECT_EQ(fs::path(loader->Module()), beside / "WebView2Loader.dll");
  Handler handler;
  EXPECT_EQ(loader->CreateEnvironment(L"C:\\data\\webview2", &handler), S_OK);
  EXPECT_EQ(handler.result, E_ABORT);
  EXPECT_EQ(readAll(beside / "calls.txt"), "published browser=(null) data=C:\\data\\webview2 options=null handler=set\n");
}

TEST_F(Loader, ReportsNoRuntime) {
  struct Case {
    const char* name;
    std::string version;  // the registered folder's name; empty: nothing registered
    bool withDll;
  };
  const Case cases[] = {
      {"no key", "", false},
      {"no DLL", "120.0.2210.91", false},
      {"folder not named as a version", "Application", true},
      {"five parts", "120.0.2210.91.1", true},
      {"older than the oldest usable runtime", "80.0.361.111", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unregisterAll();
    if (!c.version.empty()) registerAt(Place::Machine32, installRuntime(c.version, c.withDll).wstring());
    EXPECT_FALSE(FindRuntime());
    auto loader = EnvironmentLoader::Open(L"");
    ASSERT_FALSE(loader);
    EXPECT_EQ(loader.error(), LoaderError::NoRuntime);
  }
}

TEST_F(Loader, ARuntimeDllWithoutTheCreationFunctionIsUnusable) {
  // The loader DLL's build exports only the published function.
  registerAt(Place::User, installRuntime("120.0.2210.91", true, fakeLoader).wstring());
  auto loader = EnvironmentLoader::Open(L"");
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error(), LoaderError::Unusable);
}

}  // namespace
}  // namespace pelora::gui::win
