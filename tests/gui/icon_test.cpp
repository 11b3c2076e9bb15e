/*
 * Checks the decoder of the window icon: pngOf draws a filled picture of a given size and encodes
 * it, bytes lends the encoded string as a span, and iconFromPNG must give back a picture of that
 * size or null.
 */
#include <gtest/gtest.h>

#include <string>

#include "embedded/gui.h"
#include "gui/linux/icon.h"

namespace pelora::gui {
namespace {

std::string pngOf(int width, int height) {
  PixbufPtr pix(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  gdk_pixbuf_fill(pix.get(), 0x0f766eff);
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pix.get(), &buf, &len, "png", &err, nullptr));
  g_clear_error(&err);
  // The PNG holds zero bytes, so the string is built from pointer and length; buf belongs to GLib
  // and goes back through g_free.
  std::string out(buf, len);
  g_free(buf);
  return out;
}

// The span only points into the string, so the string must outlive the call that reads it.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(IconFromPNG, SizeLimits) {
  struct Case {
    int w, h;
    bool ok;
  };
  const Case cases[] = {{1, 1, true}, {1024, 1024, true}, {1025, 10, false}, {10, 1025, false}};
  for (const Case& c : cases) {
    std::string png = pngOf(c.w, c.h);
    PixbufPtr icon = iconFromPNG(bytes(png));
    EXPECT_EQ(icon != nullptr, c.ok) << c.w << " x " << c.h;
    if (icon) {
      EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), c.w);
      EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), c.h);
    }
  }
}

TEST(IconFromPNG, RejectsBrokenBytes) {
  std::string png = pngOf(16, 16);
  EXPECT_EQ(iconFromPNG({}), nullptr);
  EXPECT_EQ(iconFromPNG(bytes("not a png at all")), nullptr);
  EXPECT_EQ(iconFromPNG(bytes(png.substr(0, png.size() / 2))), nullptr);
}

TEST(IconFromPNG, EmbeddedWindowIcon) {
  PixbufPtr icon = iconFromPNG(embedded::gui_icon_png);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), 269);
  EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), 267);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon.get()));
}

}  // namespace
}  // namespace pelora::gui
