// pelora-setup.exe under Wine, run silently as an owner's helper would, in a throw-away prefix
// (cmake/wine-fresh): what the install leaves where, the installed agent serving its page, a
// newer setup over the running agent, and the uninstall.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/control_entry.h"
#include "support/free_port.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr wchar_t uninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Pelora";
constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool sameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// Starts a program; with `wait`, waits for it and returns its exit code.
std::optional<DWORD> run(const fs::path& exe, const std::wstring& args, bool wait = true) {
  std::wstring cmd = L"\"" + exe.wstring() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return std::nullopt;
  DWORD code = 0;
  if (wait) {
    WaitForSingleObject(pi.hProcess, 180000);
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::optional<std::wstring> regText(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buf);
}

std::optional<DWORD> regNumber(HKEY root, const wchar_t* key, const wchar_t* value) {
  DWORD v = 0, size = sizeof v;
  if (RegGetValueW(root, key, value, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS) return std::nullopt;
  return v;
}

bool keyExists(HKEY root, const wchar_t* key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The program a shortcut starts.
std::wstring shortcutTarget(const fs::path& lnk) {
  std::wstring out;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(lnk.wstring().c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0)))
      out = path;
    file->Release();
  }
  link->Release();
  return out;
}

// Where this prefix's stand-in default browser writes the address it was asked to open.
fs::path browserReport() { return fs::temp_directory_path() / "pelora-installer-browser.txt"; }

// The version the agent on `port` reports, once it answers (within `wait`). The agent lets in
// only the browser it opened its one-time address in: the stand-in browser's report names it.
std::optional<std::string> servedVersion(int port, std::chrono::seconds wait) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  std::string entered, cookie;
  for (auto end = Clock::now() + wait; Clock::now() < end; std::this_thread::sleep_for(250ms)) {
    auto icon = client.Get("/icon.png");
    if (!icon || icon->status != 200) continue;
    if (auto opened = pelora::testing::lastOpened(browserReport().string()); !opened.empty() && opened != entered) {
      entered = opened;
      cookie = pelora::testing::enterControl(opened);
    }
    if (cookie.empty()) continue;
    auto page = client.Get("/", {{"Cookie", cookie}});
    if (!page || page->status != 200 || page->body.find("<html") == std::string::npos) continue;
    auto session = client.Get("/api/session", {{"Cookie", cookie}});
    if (!session || session->status != 200) continue;
    auto body = nlohmann::json::parse(session->body, nullptr, false);
    if (body.is_object() && body.contains("version") && body["version"].is_string())
      return body["version"].get<std::string>();
  }
  return std::nullopt;
}

template <class Check>
bool within(std::chrono::seconds wait, Check check) {
  for (auto end = Clock::now() + wait; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (check()) return true;
  return check();
}

class Setup : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The agents started here fall back to the default browser: in this prefix a recorder that
    // writes down the address it was given (HKCR\\http).
    std::error_code ec;
    fs::remove(browserReport(), ec);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    wchar_t recorder[MAX_PATH];
    DWORD n = GetFullPathNameW(fs::path(BROWSER_RECORDER).wstring().c_str(), MAX_PATH, recorder, nullptr);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::wstring command = L"\"" + std::wstring(recorder, n) + L"\" \"" + browserReport().wstring() + L"\" \"%1\"";
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\ddeexec");
    ASSERT_FALSE(dir_.empty());
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    run(L"C:\\windows\\system32\\taskkill.exe", L"/F /IM pelora.exe");
    CoUninitialize();
  }

  // What a silent install of `version` leaves behind.
  void expectInstalled(const std::string& version) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / "pelora.exe"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "uninstall.exe"));
    EXPECT_EQ(readAll(dir_ / "pelora.json"), readAll(PACKAGED_JSON)) << "the zip's settings file";
    EXPECT_TRUE(sameText(shortcutTarget(shortcut_), (dir_ / "pelora.exe").wstring())) << shortcut_.string();
    std::wstring quotedExe = L"\"" + (dir_ / "pelora.exe").wstring() + L"\"";
    auto start = regText(HKEY_CURRENT_USER, runKey, L"Pelora");
    ASSERT_TRUE(start) << "no start-with-Windows entry";
    EXPECT_TRUE(sameText(*start, quotedExe));

    EXPECT_EQ(regText(HKEY_CURRENT_USER, uninstallKey, L"DisplayName"), L"Pelora");
    EXPECT_EQ(regText(HKEY_CURRENT_USER, uninstallKey, L"DisplayVersion"), fs::path(version).wstring());
    EXPECT_EQ(regText(HKEY_CURRENT_USER, uninstallKey, L"Publisher"), L"Pelora");
    EXPECT_TRUE(sameText(regText(HKEY_CURRENT_USER, uninstallKey, L"DisplayIcon").value_or(L""), quotedExe + L",0"));
    EXPECT_TRUE(sameText(regText(HKEY_CURRENT_USER, uninstallKey, L"InstallLocation").value_or(L""), dir_.wstring()));
    EXPECT_TRUE(sameText(regText(HKEY_CURRENT_USER, uninstallKey, L"UninstallString").value_or(L""),
                         L"\"" + (dir_ / "uninstall.exe").wstring() + L"\""));
    auto kb = regNumber(HKEY_CURRENT_USER, uninstallKey, L"EstimatedSize");
    ASSERT_TRUE(kb);
    auto bytes = fs::file_size(dir_ / "pelora.exe") + fs::file_size(dir_ / "pelora.json") +
                 fs::file_size(dir_ / "uninstall.exe");
    EXPECT_NEAR(static_cast<double>(*kb), static_cast<double>(bytes) / 1024.0, 3.0);
  }

  fs::path dir_ = knownFolder(FOLDERID_LocalAppData) / "Programs" / "Pelora";
  fs::path shortcut_ = knownFolder(FOLDERID_Programs) / "Pelora.lnk";
  int port_ = pelora::testing::freePort();
};

TEST_F(Setup, InstallsServesUpgradesInPlaceAndUninstallsKeepingTheData) {
  // The agents started here, and the one the upgrade starts again, listen on the test's port.
  pelora::testing::ScopedEnv listen("PELORA_LISTEN", "127.0.0.1:" + std::to_string(port_));

  auto began = Clock::now();
  ASSERT_EQ(run(SETUP_EXE, L"/S"), 0u);
  std::cout << "silent install: " << std::chrono::duration<double>(Clock::now() - began).count() << " s\n";
  expectInstalled(THIS_VERSION);
  EXPECT_EQ(fs::file_size(dir_ / "pelora.exe"), fs::file_size(PACKAGED_EXE));

  // Started from where it was installed, the agent serves its page and keeps its data beside it.
  ASSERT_TRUE(run(dir_ / "pelora.exe", L"", false));
  ASSERT_EQ(servedVersion(port_, 60s), THIS_VERSION);
  ASSERT_TRUE(within(10s, [&] { return fs::is_directory(dir_ / "data"); }));
  { std::ofstream(dir_ / "data" / "kept.txt") << "the shop's own file"; }

  // A newer setup over the running agent: the agent is ended, replaced and started again.
  began = Clock::now();
  ASSERT_EQ(run(SETUP_NEXT_EXE, L"/S"), 0u);
  std::cout << "silent upgrade: " << std::chrono::duration<double>(Clock::now() - began).count() << " s\n";
  expectInstalled(NEXT_VERSION);
  EXPECT_EQ(servedVersion(port_, 60s), NEXT_VERSION) << "the new agent runs on the same port";
  EXPECT_EQ(readAll(dir_ / "data" / "kept.txt"), "the shop's own file");

  // The silent uninstall ends the agent and removes everything but the data folder. The
  // uninstaller goes on in a copy of itself, so its end shows in the removed key.
  began = Clock::now();
  ASSERT_EQ(run(dir_ / "uninstall.exe", L"/S"), 0u);
  ASSERT_TRUE(within(120s, [&] { return !keyExists(HKEY_CURRENT_USER, uninstallKey); })) << "uninstall did not finish";
  std::cout << "silent uninstall: " << std::chrono::duration<double>(Clock::now() - began).count() << " s\n";
  EXPECT_FALSE(fs::exists(dir_ / "pelora.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "pelora.json"));
  EXPECT_TRUE(within(10s, [&] { return !fs::exists(dir_ / "uninstall.exe"); }));
  EXPECT_FALSE(fs::exists(shortcut_));
  EXPECT_FALSE(regText(HKEY_CURRENT_USER, runKey, L"Pelora"));
  EXPECT_EQ(readAll(dir_ / "data" / "kept.txt"), "the shop's own file");
  EXPECT_FALSE(servedVersion(port_, 2s)) << "the agent still runs";
}

}  // namespace
