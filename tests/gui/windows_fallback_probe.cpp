// Runs the desktop window: windows_fallback_probe URL DATA_DIR [SHOWN_URL]. Without a WebView2
// runtime it falls back (browser at URL, message box naming SHOWN_URL) and never returns; the
// window tests end it.
#include "gui/window.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  pelora::gui::Run(argv[1], argv[2], argc == 4 ? argv[3] : "");
  return 0;
}
