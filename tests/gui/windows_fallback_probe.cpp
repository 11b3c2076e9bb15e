// Runs the desktop window: windows_fallback_probe URL DATA_DIR. Without a WebView2 runtime it
// falls back (browser, message box) and never returns; the window tests end it.
#include "gui/window.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  pelora::gui::Run(argv[1], argv[2]);
  return 0;
}
