#include <algorithm>

#include "gui/window.h"

namespace pelora::gui {

Size fitSize(int areaWidth, int areaHeight) {
  // Widen before multiplying so that no work area overflows.
  auto scaled = [](int v, int percent) { return static_cast<int>(static_cast<long long>(v) * percent / 100); };
  int width = std::max(std::min(scaled(areaWidth, 94), maxWidth), minWidth);
  int height = std::max(std::min(scaled(areaHeight, 90), maxHeight), minHeight);
  return {width, height};
}

}  // namespace pelora::gui
