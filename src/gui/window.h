#pragma once
// The agent's desktop window: a top-level window hosting a web view that shows the control
// page served on the loopback address. GTK 3 with WebKitGTK on Linux, WebView2 on Windows.
// Everything here runs on the process's main thread.
#include <filesystem>
#include <string>

namespace pelora::gui {

// Window title, also used as the title of start-up message boxes.
inline constexpr const char* windowTitle = "Pelora";

// Size limits of the window and the size used when the work area is unknown.
inline constexpr int minWidth = 640;
inline constexpr int maxWidth = 800;
inline constexpr int minHeight = 520;
inline constexpr int maxHeight = 600;
inline constexpr int fallbackWidth = 800;
inline constexpr int fallbackHeight = 600;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Initial window size for a work area of the given size: 94 % of the width within 640..800,
// 90 % of the height within 520..600 (integer arithmetic, truncated). On a small screen the
// window may be larger than the work area.
Size fitSize(int areaWidth, int areaHeight);

// Shows the window at uiURL, keeping the view's user data in dataDir/"webview2", and returns
// when the owner closes it (or the process is asked to stop by SIGINT/SIGTERM).
// When the view cannot be created (no display, no web view runtime) uiURL is opened in the
// default browser, Fail tells the owner the page's address (shownURL, or uiURL when it is
// empty: uiURL may be a one-time address), and the call blocks: the process keeps serving
// without a window until it is stopped.
void Run(const std::string& uiURL, const std::filesystem::path& dataDir, const std::string& shownURL = "");

// Opens the address in the owner's default browser (xdg-open on Linux, rundll32's
// FileProtocolHandler on Windows); a failed start is ignored. Safe from any thread.
void OpenInBrowser(const std::string& url);

// A modal information box with one OK button and no owner window. Without a display (Linux)
// the title and text go to standard error instead.
void Fail(const std::string& title, const std::string& text);

}  // namespace pelora::gui
