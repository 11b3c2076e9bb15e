#include "gui/linux/icon.h"

#include <cstring>

namespace pelora::gui {

namespace {

// The loader is always closed before it goes: a failed write closes it itself.
struct LoaderUnref {
  void operator()(GdkPixbufLoader* l) const { g_object_unref(l); }
};

}  // namespace

PixbufPtr iconFromPNG(std::span<const unsigned char> raw) {
  if (raw.empty()) return nullptr;
  GError* err = nullptr;
  std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(gdk_pixbuf_loader_new_with_type("png", &err));
  if (!loader) {
    g_clear_error(&err);
    return nullptr;
  }
  // Refuse oversized images from the header alone, before the pixels are decoded.
  bool tooLarge = false;
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader*, int w, int h, gpointer flag) {
                     if (w <= 0 || h <= 0 || w > iconMaxSide || h > iconMaxSide) *static_cast<bool*>(flag) = true;
                   }),
                   &tooLarge);
  bool ok = gdk_pixbuf_loader_write(loader.get(), raw.data(), raw.size(), &err) &&
            gdk_pixbuf_loader_close(loader.get(), &err);
  g_clear_error(&err);
  if (!ok || tooLarge) return nullptr;
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pix) return nullptr;
  int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  if (w <= 0 || h <= 0 || w > iconMaxSide || h > iconMaxSide) return nullptr;
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pix)));
}

}  // namespace pelora::gui
