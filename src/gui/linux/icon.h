#pragma once
// The window icon from PNG bytes, through GdkPixbuf (no display needed).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <span>

namespace pelora::gui {

// Largest icon source accepted, in pixels per side.
inline constexpr int iconMaxSide = 1024;

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The decoded image, or null when the bytes are not a PNG, a side is 0 or over iconMaxSide.
PixbufPtr iconFromPNG(std::span<const unsigned char> raw);

}  // namespace pelora::gui
