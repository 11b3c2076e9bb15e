// Review days and date texts: every reading of a day from what a platform writes.
#include "input.h"
#include "reading/days.h"
#include "reading/review.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora::reading;
  const auto in = pelora::fuzz::asText(data, size);
  (void)review::DayPrefix(in);
  (void)review::reviewDay(in);
  (void)review::dayFromDigits(in);
  (void)review::coupangCalendarDay(in);
  (void)review::coupangHasZone(in);
  const pelora::Time now = pelora::Time(std::chrono::seconds(1772600767));
  auto p = pelora::fuzz::parts(in);
  (void)review::coupangOwnerReplyOpen(p[0], p.size() > 1 ? p[1].size() % 3 : 0, p.size() > 1 ? p[1] : in, now);
  std::vector<std::string> names(p.begin(), p.end());
  (void)review::joinedNames(names);
  return 0;
}
