#include "gui/windows/webview_host.h"

#include <objbase.h>

#include "gui/windows/webview2.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace pelora::gui::win {

namespace {

constexpr wchar_t windowClass[] = L"PeloraWebViewHost";

// IIDs of the two completion handlers this host implements, as published.
constexpr GUID environmentCompletedIID = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr GUID controllerCompletedIID = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// A COM completion handler around a function; reference counted, deleted on the last Release.
template <class Interface, class Arg>
class Completed final : public Interface {
public:
  // The count starts at 1, and that reference belongs to whoever called new, so embed has to
  // Release both handlers itself.
  Completed(const GUID& iid, std::function<HRESULT(HRESULT, Arg*)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      // COM hands out an interface pointer with a reference of its own, which the receiver must
      // Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Arg* arg) override { return fn_(result, arg); }

private:
  // Private, so a handler cannot live on the stack or be deleted directly; Release is the way it
  // ends.
  ~Completed() = default;
  GUID iid_;
  std::function<HRESULT(HRESULT, Arg*)> fn_;
  std::atomic<ULONG> refs_{1};
};

using EnvironmentCompleted = Completed<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>;
using ControllerCompleted = Completed<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

}  // namespace

bool WebViewHost::registerClass() {
  // The static makes registration happen once per process; later hosts get the remembered result,
  // a failure included.
  static const bool ok = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = windowClass;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Windows wants a system colour index plus one here, so that index 0 is not mistaken for a
    // null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpfnWndProc = &WebViewHost::windowProc;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return ok;
}

std::expected<std::unique_ptr<WebViewHost>, HostError> WebViewHost::Create(const HostOptions& options,
                                                                          const std::wstring& loaderFolder) {
  auto loader = EnvironmentLoader::Open(loaderFolder);
  if (!loader)
    return std::unexpected(loader.error() == LoaderError::NoRuntime ? HostError::NoRuntime : HostError::Failed);
  const auto failed = std::unexpected(HostError::Failed);
  std::unique_ptr<WebViewHost> host(new WebViewHost());
  host->autoFocus_ = options.autoFocus;

  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  host->comInit_ = SUCCEEDED(co);  // S_FALSE too: every success needs its CoUninitialize
  if (FAILED(co) && co != RPC_E_CHANGED_MODE) return failed;
  host->loader_ = std::move(*loader);

  if (!registerClass()) return failed;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (options.center) {
    RECT area{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) && area.left < area.right && area.top < area.bottom) {
      x = area.left + (area.right - area.left - options.width) / 2;
      y = area.top + (area.bottom - area.top - options.height) / 2;
      if (x < area.left) x = area.left;
      if (y < area.top) y = area.top;
    }
  }
  host->hwnd_ = CreateWindowExW(0, windowClass, options.title.c_str(), WS_OVERLAPPEDWINDOW, x, y, options.width,
                                options.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!host->hwnd_) return failed;
  // Until the host is attached the window procedure leaves everything to DefWindowProcW.
  SetWindowLongPtrW(host->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host.get()));

  if (!host->embed(*host->loader_, options)) return failed;  // the destructor removes the window
  ShowWindow(host->hwnd_, SW_SHOW);
  UpdateWindow(host->hwnd_);
  SetFocus(host->hwnd_);
  return host;
}

// Creates the WebView2 environment and controller, pumping messages until both have answered
// (WebView2 reports on this thread's message loop).
bool WebViewHost::embed(const EnvironmentLoader& loader, const HostOptions& options) {
  // What the handlers report; shared with them, since WebView2 may hold them (and even call
  // them) after this function has given up waiting.
  enum class Step { Waiting, Ready, Failed };
  struct Progress {
    Step step = Step::Waiting;
    ICoreWebView2Controller* controller = nullptr;  // one reference, taken over below
    ~Progress() {
      if (controller) controller->Release();
    }
  };
  auto progress = std::make_shared<Progress>();
  HWND hwnd = hwnd_;

  auto* onController = new ControllerCompleted(controllerCompletedIID, [progress](HRESULT r, ICoreWebView2Controller* c) {
    if (SUCCEEDED(r) && c && progress->step == Step::Waiting) {
      c->AddRef();
      progress->controller = c;
      progress->step = Step::Ready;
    } else if (progress->step == Step::Waiting) {
      progress->step = Step::Failed;
    }
    return S_OK;
  });
  // The environment handler holds a reference of its own to the controller handler.
  onController->AddRef();
  std::shared_ptr<ControllerCompleted> heldController(onController, [](ControllerCompleted* p) { p->Release(); });
  auto* onEnvironment = new EnvironmentCompleted(environmentCompletedIID, [progress, hwnd, heldController](HRESULT r, ICoreWebView2Environment* env) {
    if (FAILED(r) || !env || FAILED(env->CreateCoreWebView2Controller(hwnd, heldController.get()))) progress->step = Step::Failed;
    return S_OK;
  });

  HRESULT hr = loader.CreateEnvironment(options.userDataFolder, onEnvironment);
  if (FAILED(hr)) progress->step = Step::Failed;
  MSG msg;
  while (progress->step == Step::Waiting) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // leave the quit for the caller
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Our references go; WebView2 releases its own when it is done with the handlers.
  onEnvironment->Release();
  onController->Release();
  if (progress->step != Step::Ready || !progress->controller) return false;
  controller_ = std::exchange(progress->controller, nullptr);

  if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) return false;
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
    settings->put_AreDevToolsEnabled(options.devTools ? TRUE : FALSE);
    settings->Release();
  }
  controller_->put_IsVisible(TRUE);
  fitView();
  return true;
}

WebViewHost::~WebViewHost() {
  if (controller_) {
    controller_->Close();
    controller_->Release();
  }
  if (view_) view_->Release();
  if (hwnd_ && !closed_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  // Drop a quit message that DestroyWindow may have posted, so it cannot end a later loop.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (comInit_) CoUninitialize();
  loader_.reset();  // last: nothing of the web view is left to call into it
}

void WebViewHost::SetSize(int width, int height, SizeHint hint) {
  if (!hwnd_) return;
  if (hint == SizeHint::Min) {
    // The minimum is just stored; the window asks for it through WM_GETMINMAXINFO at its next size
    // change.
    minSize_ = {width, height};
    return;
  }
  SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void WebViewHost::SetTitle(const std::wstring& title) {
  if (hwnd_) SetWindowTextW(hwnd_, title.c_str());
}

void WebViewHost::Navigate(const std::wstring& url) {
  if (view_) view_->Navigate(url.c_str());
}

void WebViewHost::Run() {
  MSG msg;
  while (!closed_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void WebViewHost::fitView() {
  if (!controller_ || !hwnd_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

LRESULT CALLBACK WebViewHost::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* host = reinterpret_cast<WebViewHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Null during CreateWindowExW and again after the destructor has detached the host.
  if (!host) return DefWindowProcW(hwnd, msg, wp, lp);
  return host->handle(msg, wp, lp);
}

LRESULT WebViewHost::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      fitView();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // With either side at 0 the system's own minimum stays. The size is that of the whole
      // window, frame included.
      if (minSize_.x > 0 && minSize_.y > 0) info->ptMinTrackSize = minSize_;
      return 0;
    }
    case WM_SETFOCUS:
      if (autoFocus_ && controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      // Sends WM_DESTROY before it returns, so closed_ is already set when Run tests it again.
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      closed_ = true;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

}  // namespace pelora::gui::win
