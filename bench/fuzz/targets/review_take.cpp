// Review extraction: what a page script (or the Yogiyo reader) hands back, read for the
// platform that the first byte picks, then the alerts chosen from the accepted list.
#include "input.h"
#include "reading/days.h"
#include "reading/review.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora;
  if (size == 0) return 0;
  static constexpr std::string_view platforms[] = {"baemin", "coupangeats", "yogiyo"};
  // A fixed moment, so that a run repeats: 2026-03-04 05:06:07 UTC.
  const Time now = Time(std::chrono::seconds(1772600767));
  auto got = reading::review::Take(platforms[data[0] % 3], fuzz::asText(data + 1, size - 1), now);
  if (got) (void)reading::review::SelectAlerts(*got);
  return 0;
}
