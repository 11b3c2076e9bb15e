#pragma once
// The pieces of the Windows desktop window that stand on their own: placement on the work
// area, the icon, and what the owner is told when the window cannot be made.
#include <windows.h>

#include <string>

#include "gui/window.h"
#include "gui/windows/webview_host.h"

namespace pelora::gui {

struct WorkArea {
  RECT rect{};
  bool usable = false;  // SPI_GETWORKAREA succeeded and the rectangle is not empty
};

// The primary monitor's work area.
WorkArea workArea();
// fitSize of the work area, or the fallback size when it is not usable.
Size windowSize();
// Centres the window on the work area, never past its left or top edge; nothing happens when
// the work area is not usable or the window's rectangle cannot be read.
void centerWindow(HWND hwnd);
// Gives the window the embedded icon (kept for the life of the process); nothing happens for
// a null window or when no icon can be made.
void applyWindowIcon(HWND hwnd);

// Where the runtime can be had, named in the message.
inline constexpr const char* runtimeDownloadURL = "https://developer.microsoft.com/microsoft-edge/webview2/";
// The message box text when the window cannot be made: the page's URL, and for a missing
// runtime how to get it.
std::string fallbackText(const std::string& uiURL, win::HostError why);

}  // namespace pelora::gui
