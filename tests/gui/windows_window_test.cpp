// The Windows window's own pieces under Wine: the icon from PNG bytes, the placement on the
// work area, and the fallback when no WebView2 runtime is installed (the page in the default
// browser and the message box), seen from outside the probe program that runs the window.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "embedded/gui.h"
#include "gui/windows/icon.h"
#include "gui/windows/window_parts.h"

namespace pelora::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- PNG bytes for the icon tests: 8-bit RGBA, stored (uncompressed) deflate blocks. ----

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, crc32(body));
}

// Every pixel is `rgba` except the first, which is `first` (0xRRGGBBAA).
std::string pngOf(std::uint32_t width, std::uint32_t height, std::uint32_t rgba, std::uint32_t first) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) put32(raw, x == 0 && y == 0 ? first : rgba);
  }
  std::string z = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n >= raw.size() ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xff));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xff));
    z.push_back(static_cast<char>((~n >> 8) & 0xff));
    z.append(raw, at, n);
  }
  put32(z, (b << 16) | a);
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

struct IconShape {
  LONG width = 0, height = 0;
  std::vector<std::uint8_t> firstPixel;  // B, G, R, A of the top-left pixel
};

// The colour bitmap behind an icon; the icon is destroyed.
IconShape shapeOf(HICON icon) {
  IconShape s;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return s;
  BITMAP bm{};
  if (GetObjectW(info.hbmColor, sizeof bm, &bm)) {
    s.width = bm.bmWidth;
    s.height = bm.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 4);
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, px.data(), &bi, DIB_RGB_COLORS))
      s.firstPixel.assign(px.begin(), px.begin() + 4);
    ReleaseDC(nullptr, dc);
  }
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  return s;
}

TEST(WindowsIcon, SizeLimits) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  const Case cases[] = {{1, 1, true}, {1024, 1024, true}, {1025, 10, false}, {10, 1025, false}, {0, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    std::string png = pngOf(c.w, c.h, 0x0f766eff, 0x0f766eff);
    HICON icon = hiconFromPNG(bytes(png));
    EXPECT_EQ(icon != nullptr, c.ok);
    if (!icon) continue;
    IconShape s = shapeOf(icon);
    EXPECT_EQ(s.width, static_cast<LONG>(c.w));
    EXPECT_EQ(s.height, static_cast<LONG>(c.h));
  }
}

TEST(WindowsIcon, PixelsArePremultipliedBlueGreenRedAlpha) {
  // Half-transparent pure red in the top-left corner.
  HICON icon = hiconFromPNG(bytes(pngOf(2, 2, 0x000000ff, 0xff000080)));
  ASSERT_NE(icon, nullptr);
  IconShape s = shapeOf(icon);
  ASSERT_EQ(s.firstPixel.size(), 4u);
  EXPECT_EQ(s.firstPixel[0], 0);  // blue
  EXPECT_EQ(s.firstPixel[1], 0);  // green
  EXPECT_NEAR(s.firstPixel[2], 0x80, 1);  // red, times the alpha
  EXPECT_EQ(s.firstPixel[3], 0x80);
}

TEST(WindowsIcon, BrokenBytesAndTheEmbeddedIcon) {
  std::string png = pngOf(16, 16, 0x0f766eff, 0x0f766eff);
  EXPECT_EQ(hiconFromPNG({}), nullptr);
  EXPECT_EQ(hiconFromPNG(bytes("not a png at all")), nullptr);
  EXPECT_EQ(hiconFromPNG(bytes(png.substr(0, png.size() / 2))), nullptr);

  HICON icon = hiconFromPNG(embedded::gui_icon_png);
  ASSERT_NE(icon, nullptr);
  IconShape s = shapeOf(icon);
  EXPECT_EQ(s.width, 269);
  EXPECT_EQ(s.height, 267);
}

// ---- Placement and the icon on a real window. ----

struct Window {
  explicit Window(int w, int h, DWORD style = WS_OVERLAPPEDWINDOW)
      : hwnd(CreateWindowExW(0, L"STATIC", L"probe", style, 3, 7, w, h, nullptr, nullptr, nullptr, nullptr)) {}
  ~Window() {
    if (hwnd) DestroyWindow(hwnd);
  }
  RECT rect() const {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }
  HWND hwnd;
};

TEST(WindowsPlacement, CentresOnTheWorkAreaButNeverPastItsTopLeft) {
  WorkArea area = workArea();
  ASSERT_TRUE(area.usable);
  const RECT& a = area.rect;
  EXPECT_EQ(windowSize(), fitSize(a.right - a.left, a.bottom - a.top));

  Window small(301, 201);
  ASSERT_NE(small.hwnd, nullptr);
  centerWindow(small.hwnd);
  RECT r = small.rect();
  EXPECT_EQ(r.right - r.left, 301) << "size kept";
  EXPECT_EQ(r.left, a.left + (a.right - a.left - 301) / 2);
  EXPECT_EQ(r.top, a.top + (a.bottom - a.top - 201) / 2);

  // Wider and taller than the work area: pinned to its top-left corner.
  Window big(a.right - a.left + 300, a.bottom - a.top + 200, WS_POPUP);
  ASSERT_NE(big.hwnd, nullptr);
  ASSERT_GT(big.rect().right - big.rect().left, a.right - a.left) << "the window was made smaller";
  centerWindow(big.hwnd);
  EXPECT_EQ(big.rect().left, a.left);
  EXPECT_EQ(big.rect().top, a.top);
}

TEST(WindowsPlacement, TheWindowGetsTheEmbeddedIcon) {
  Window w(300, 200);
  ASSERT_NE(w.hwnd, nullptr);
  applyWindowIcon(w.hwnd);
  HICON big = reinterpret_cast<HICON>(SendMessageW(w.hwnd, WM_GETICON, ICON_BIG, 0));
  HICON small = reinterpret_cast<HICON>(SendMessageW(w.hwnd, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(small, big);
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(w.hwnd, GCLP_HICON)), big);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(big, &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_EQ(bm.bmWidth, 269);
  applyWindowIcon(nullptr);  // nothing to do, nothing breaks
}

// ---- The fallback, in the probe program (which blocks for ever once it has fallen back). ----

std::wstring wide(const std::string& s) { return fs::path(s).wstring(); }

// A full Windows path (build paths come as /work/..., which only this process's drive resolves).
std::wstring windowsPath(const fs::path& p) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetFullPathNameW(p.wstring().c_str(), MAX_PATH, buf, nullptr);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : p.wstring();
}

void setRegistryText(HKEY root, const std::wstring& key, const std::wstring& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

struct FoundBox {
  HWND hwnd = nullptr;
  DWORD pid = 0;
};

BOOL CALLBACK findBox(HWND hwnd, LPARAM param) {
  auto* want = reinterpret_cast<FoundBox*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[32] = {}, title[64] = {};
  GetClassNameW(hwnd, cls, 32);
  GetWindowTextW(hwnd, title, 64);
  if (pid == want->pid && std::wstring(cls) == L"#32770" && std::wstring(title) == L"Pelora") {
    want->hwnd = hwnd;
    return FALSE;
  }
  return TRUE;
}

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

TEST(WindowsFallback, WithoutARuntimeThePageOpensInTheBrowserAndTheOwnerIsTold) {
  files::TempDir dir("pelora-fallback");
  fs::path report = dir.path() / "browser.txt";
  // This prefix's default browser is the recorder (HKCR\http); it writes the URL it was given.
  setRegistryText(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command",
                  L"\"" + windowsPath(BROWSER_RECORDER) + L"\" \"" + report.wstring() + L"\" \"%1\"");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\ddeexec");

  // The browser is sent to the one-time address; the owner is told the page's own.
  const std::string url = "http://127.0.0.1:18766/open?once=0123abcd";
  const std::string shown = "http://127.0.0.1:18766/";
  std::wstring cmd = L"\"" + windowsPath(FALLBACK_PROBE) + L"\" \"" + wide(url) + L"\" \"" +
                     (dir.path() / "data").wstring() + L"\" \"" + wide(shown) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));

  FoundBox box;
  box.pid = pi.dwProcessId;
  for (auto end = std::chrono::steady_clock::now() + 60s; !box.hwnd && std::chrono::steady_clock::now() < end;) {
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&box));
    if (!box.hwnd) std::this_thread::sleep_for(100ms);
  }
  std::string text;
  if (box.hwnd) {
    wchar_t buf[2048] = {};
    GetDlgItemTextW(box.hwnd, 0xFFFF, buf, 2048);  // the message's static control
    text = narrow(buf);
  }
  std::string browserLine;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    std::ifstream in(report);
    if (in && std::getline(in, browserLine) && !browserLine.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  bool stillRunning = WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  ASSERT_NE(box.hwnd, nullptr) << "no message box from the probe";
  EXPECT_EQ(text, fallbackText(shown, win::HostError::NoRuntime));
  EXPECT_NE(text.find("WebView2를 열지 못했습니다.\n" + shown), std::string::npos) << text;
  EXPECT_EQ(text.find("once"), std::string::npos) << text;
  EXPECT_NE(text.find(runtimeDownloadURL), std::string::npos) << text;
  EXPECT_EQ(browserLine, url);
  EXPECT_TRUE(stillRunning) << "the fallback keeps the process alive";
  EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "webview2"));
}

TEST(WindowsFallback, TheMessageNamesTheRuntimeOnlyWhenItIsMissing) {
  const std::string url = "http://127.0.0.1:18766/";
  EXPECT_EQ(fallbackText(url, win::HostError::Failed), "WebView2를 열지 못했습니다.\n" + url);
  EXPECT_EQ(fallbackText(url, win::HostError::NoRuntime).rfind("WebView2를 열지 못했습니다.\n" + url + "\n\n", 0), 0u);
}

}  // namespace
}  // namespace pelora::gui
