#pragma once
// A top-level Win32 window hosting the WebView2 control: the embedding the desktop window
// needs (create with options, size hints, native handle, title, navigate, message loop,
// destroy). WebView2 is found at run time (webview2_loader.h), so a PC without the WebView2
// runtime only fails Create.
// Everything here runs on the thread that created the host (an STA thread).
#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "gui/windows/webview2_loader.h"

struct ICoreWebView2Controller;
struct ICoreWebView2;

namespace pelora::gui::win {

struct HostOptions {
  bool devTools = false;
  bool autoFocus = true;      // the web view takes the focus whenever the window gets it
  std::wstring userDataFolder;
  std::wstring title;
  int width = 0;
  int height = 0;
  bool center = true;         // centred on the primary monitor's work area
};

enum class SizeHint { None, Min };

enum class HostError {
  NoRuntime,  // no WebView2 runtime on this PC
  Failed,     // the window or the web view could not be made
};

class WebViewHost {
public:
  // The host with its web view ready. `loaderFolder` is where a WebView2Loader.dll is looked
  // for first (the executable's folder).
  static std::expected<std::unique_ptr<WebViewHost>, HostError> Create(const HostOptions& options,
                                                                       const std::wstring& loaderFolder);
  ~WebViewHost();  // destroy: closes the web view and the window
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  void SetSize(int width, int height, SizeHint hint);
  HWND Window() const { return hwnd_; }
  void SetTitle(const std::wstring& title);
  void Navigate(const std::wstring& url);
  // The message loop; returns when the window is closed.
  void Run();

private:
  WebViewHost() = default;
  static bool registerClass();
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool embed(const EnvironmentLoader& loader, const HostOptions& options);
  void fitView();

  HWND hwnd_ = nullptr;
  std::optional<EnvironmentLoader> loader_;  // kept loaded while the web view lives
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  bool autoFocus_ = true;
  POINT minSize_{0, 0};
  bool closed_ = false;
  bool comInit_ = false;
};

}  // namespace pelora::gui::win
