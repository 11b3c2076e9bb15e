#pragma once
// The window icon from PNG bytes (Windows).
#include <windows.h>

#include <span>

namespace pelora::gui {

// Largest icon source accepted, in pixels per side.
inline constexpr UINT iconMaxSide = 1024;

// An icon handle from the PNG, or nullptr on any failure: not a PNG, a side of 0 or over
// iconMaxSide, or a GDI failure. The caller owns the handle.
HICON hiconFromPNG(std::span<const unsigned char> raw);

}  // namespace pelora::gui
