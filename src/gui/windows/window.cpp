// The desktop window on Windows: a WebView2 host sized to the work area, centred, with the
// agent's icon; the default browser when WebView2 cannot be created.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "embedded/gui.h"
#include "gui/window.h"
#include "gui/windows/icon.h"
#include "gui/windows/webview_host.h"
#include "gui/windows/window_parts.h"
#include "platform/detached.h"
#include "platform/exe.h"

namespace pelora::gui {

namespace {

// The icon in use; it stays valid for the life of the process and is never destroyed.
HICON liveWindowIcon = nullptr;

// UTF-8 to UTF-16 (invalid bytes become U+FFFD); false when the text holds a NUL.
bool widen(const std::string& in, std::wstring& out) {
  out.clear();
  // The results are passed on through c_str(), where a NUL would silently cut the text short.
  if (in.find('\0') != std::string::npos) return false;
  // MultiByteToWideChar returns 0 for zero-length input, which the test below would take for a
  // failure.
  if (in.empty()) return true;
  // The first call only measures; the second fills a buffer of exactly that many UTF-16 units,
  // with no terminator counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), out.data(), n) == n;
}

}  // namespace

WorkArea workArea() {
  WorkArea a;
  a.usable = SystemParametersInfoW(SPI_GETWORKAREA, 0, &a.rect, 0) && a.rect.left < a.rect.right && a.rect.top < a.rect.bottom;
  return a;
}

Size windowSize() {
  WorkArea a = workArea();
  if (!a.usable) return {fallbackWidth, fallbackHeight};
  return fitSize(a.rect.right - a.rect.left, a.rect.bottom - a.rect.top);
}

// Measures the window as it really is, so it must run after the final SetSize. With a work area
// from 60 to 1920 and a 1200 wide window, x is 60 + (1860 - 1200) / 2 = 390. A window larger than
// the area is put at its left or top edge, and if either measurement fails the window stays where
// it is.
void centerWindow(HWND hwnd) {
  WorkArea a = workArea();
  RECT r{};
  if (!a.usable || !GetWindowRect(hwnd, &r)) return;
  int areaW = a.rect.right - a.rect.left, areaH = a.rect.bottom - a.rect.top;
  int winW = r.right - r.left, winH = r.bottom - r.top;
  int x = a.rect.left + (areaW - winW) / 2;
  int y = a.rect.top + (areaH - winH) / 2;
  if (x < a.rect.left) x = a.rect.left;
  if (y < a.rect.top) y = a.rect.top;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

namespace {

template <class T>
struct ComRelease {
  // Lets unique_ptr own a COM reference: it takes over the one a create call returned, without an
  // AddRef, and gives it back on every way out.
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// COM for this thread for the length of a call; an apartment set up by someone else is used.
class ComScope {
public:
  // S_FALSE, for a thread already initialised in the same mode, counts as success and also needs
  // its CoUninitialize. A thread in another mode gives RPC_E_CHANGED_MODE, so ok_ is false and
  // nothing is undone.
  ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

private:
  bool ok_;
};

// PNG bytes → premultiplied BGRA rows, top-down; false on any failure or an image over 1024.
bool decodePNG(std::span<const unsigned char> raw, UINT& width, UINT& height, std::vector<BYTE>& pixels) {
  // The stream takes its length as a DWORD, so a larger size would be cut by the cast below.
  if (raw.empty() || raw.size() > MAXDWORD) return false;
  // Declared before the interface pointers so that it is destroyed after them; releasing them once
  // COM is shut down would be an error.
  ComScope com;
  IWICImagingFactory* factoryRaw = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factoryRaw)))) return false;
  ComPtr<IWICImagingFactory> factory(factoryRaw);
  IWICStream* streamRaw = nullptr;
  if (FAILED(factory->CreateStream(&streamRaw))) return false;
  ComPtr<IWICStream> stream(streamRaw);
  // The stream reads straight from raw and makes no copy, so raw must outlive the decoding. The
  // const_cast serves the signature.
  if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(raw.data()), static_cast<DWORD>(raw.size())))) return false;
  IWICBitmapDecoder* decoderRaw = nullptr;
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoderRaw))) return false;
  ComPtr<IWICBitmapDecoder> decoder(decoderRaw);
  if (FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) return false;
  IWICBitmapFrameDecode* frameRaw = nullptr;
  if (FAILED(decoder->GetFrame(0, &frameRaw))) return false;
  ComPtr<IWICBitmapFrameDecode> frame(frameRaw);
  if (FAILED(frame->GetSize(&width, &height))) return false;
  // Checked before anything is allocated. The limit also keeps the byte count well inside a UINT:
  // 1024 x 1024 pixels at 4 bytes are 4,194,304.
  if (width == 0 || height == 0 || width > iconMaxSide || height > iconMaxSide) return false;
  IWICFormatConverter* converterRaw = nullptr;
  if (FAILED(factory->CreateFormatConverter(&converterRaw))) return false;
  ComPtr<IWICFormatConverter> converter(converterRaw);
  if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  // Four bytes per pixel, so rows are 32-bit aligned without padding, as a DIB needs them.
  UINT stride = width * 4;
  pixels.assign(static_cast<std::size_t>(stride) * height, 0);
  return SUCCEEDED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()));
}

}  // namespace

// The caller owns the returned icon; null means the image could not be decoded or a bitmap or the
// icon could not be made.
HICON hiconFromPNG(std::span<const unsigned char> raw) {
  UINT width = 0, height = 0;
  std::vector<BYTE> pixels;
  if (!decodePNG(raw, width, height, pixels)) return nullptr;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color || !bits) {
    if (color) DeleteObject(color);
    return nullptr;
  }
  // Both sides have rows of width * 4 bytes from the top down, so one copy moves the whole image.
  std::memcpy(bits, pixels.data(), pixels.size());

  // One bit per pixel, all zero: the mask hides nothing and the alpha channel of the colour bitmap
  // decides what shows. Rows are rounded up to 32 bits, at least as much as CreateBitmap reads; a
  // width of 48 gives (48 + 31) / 32 = 2 words, or 8 bytes a row.
  std::vector<BYTE> maskBits(static_cast<std::size_t>(height) * ((width + 31) / 32) * 4, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, maskBits.data());
  if (!mask) {
    DeleteObject(color);
    return nullptr;
  }
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.xHotspot = 0;
  ii.yHotspot = 0;
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

void applyWindowIcon(HWND hwnd) {
  if (!hwnd) return;
  HICON icon = hiconFromPNG(embedded::gui_icon_png);
  // Without an icon the window simply keeps the one it has.
  if (!icon) return;
  liveWindowIcon = icon;
  auto value = reinterpret_cast<LONG_PTR>(icon);
  // The class icons serve any window of this class; the WM_SETICON messages below set the window's
  // own icons, which take precedence.
  SetClassLongPtrW(hwnd, GCLP_HICON, value);
  SetClassLongPtrW(hwnd, GCLP_HICONSM, value);
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, value);
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, value);
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL2, value);
  // Nothing moves or changes size; SWP_FRAMECHANGED makes Windows work out the frame again.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

std::string fallbackText(const std::string& uiURL, win::HostError why) {
  std::string text = "WebView2를 열지 못했습니다.\n" + uiURL;
  if (why == win::HostError::NoRuntime)
    text += std::string("\n\n이 PC에 Microsoft Edge WebView2 런타임이 없습니다. ") + runtimeDownloadURL +
            " 에서 Evergreen 부트스트래퍼를 받아 설치한 뒤 Pelora를 다시 실행해 주세요. "
            "그때까지는 기본 브라우저에서 위 주소로 쓸 수 있습니다.";
  return text;
}

// Through the system's own rundll32.
void OpenInBrowser(const std::string& url) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::filesystem::path rundll = std::filesystem::path(system) / L"rundll32.exe";
  (void)platform::StartDetached(rundll, {"url.dll,FileProtocolHandler", url});
}

void Run(const std::string& uiURL, const std::filesystem::path& dataDir, const std::string& shownURL) {
  Size size = windowSize();
  std::filesystem::path userData = dataDir / "webview2";
  std::error_code ec;
  std::filesystem::create_directories(userData, ec);

  std::wstring title, url;
  widen(windowTitle, title);
  widen(uiURL, url);
  win::HostOptions options;
  options.devTools = false;
  options.autoFocus = true;
  options.userDataFolder = userData.wstring();
  options.title = title;
  options.width = size.width;
  options.height = size.height;
  options.center = true;
  std::wstring loaderFolder;
  if (auto exe = platform::executablePath()) loaderFolder = exe->parent_path().wstring();
  auto created = win::WebViewHost::Create(options, loaderFolder);
  if (!created) {
    OpenInBrowser(uiURL);
    Fail(windowTitle, fallbackText(shownURL.empty() ? uiURL : shownURL, created.error()));
    // No window: keep serving until the process is ended some other way.
    for (;;) Sleep(INFINITE);
  }
  std::unique_ptr<win::WebViewHost> host = std::move(*created);
  host->SetSize(minWidth, minHeight, win::SizeHint::Min);
  host->SetSize(size.width, size.height, win::SizeHint::None);
  centerWindow(host->Window());
  host->SetTitle(title);
  applyWindowIcon(host->Window());
  host->Navigate(url);
  host->Run();
}

void Fail(const std::string& title, const std::string& text) {
  std::wstring t, m;
  if (!widen(title, t) || !widen(text, m)) return;
  MessageBoxW(nullptr, m.c_str(), t.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace pelora::gui
