#include <gtest/gtest.h>

#include "gui/window.h"

namespace pelora::gui {
namespace {

TEST(FitSize, WorkAreas) {
  struct Case {
    int areaW, areaH;
    Size want;
  };
  const Case cases[] = {
      {1920, 1040, {800, 600}},
      {1280, 680, {800, 600}},   // 612 lowered to 600
      {700, 560, {658, 520}},    // 504 raised to 520
      {851, 667, {799, 600}},    // 799.94 truncated
      {680, 577, {640, 520}},    // 639.2 raised, 519.3 raised
      {681, 578, {640, 520}},    // 640.14 truncated to 640, 520.2 truncated to 520
      {690, 580, {648, 522}},
      {320, 240, {640, 520}},    // larger than a small screen
      {0, 0, {640, 520}},
      {1 << 30, 1 << 30, {800, 600}},  // no overflow on absurd areas
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitSize(c.areaW, c.areaH), c.want) << c.areaW << " x " << c.areaH;
  }
}

}  // namespace
}  // namespace pelora::gui
