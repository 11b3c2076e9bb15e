/*
 * Converts between Time values and RFC 3339 text, and reads the system clocks. utc and local join
 * the same two pieces, civil for the whole seconds and fraction for the rest; both count from the
 * second below, so they agree before 1970 too. parse goes the other way, checking the shape first,
 * then the calendar, then the range a Time can hold. The zone offset comes from the operating
 * system, through a separate localOffset for Windows.
 */
#include "core/timefmt.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#include <fmt/format.h>

namespace pelora {
namespace timefmt {
namespace {

using namespace std::chrono;

std::string fraction(Time t) {
  auto ns = (t.time_since_epoch() % seconds(1)).count();
  // The remainder takes the sign of the time: a quarter second before the epoch gives -250000000,
  // which becomes 750000000 to match the floor in civil.
  if (ns < 0) ns += 1'000'000'000;
  if (ns == 0) return "";
  std::string f = fmt::format(".{:09d}", ns);
  while (f.back() == '0') f.pop_back();
  return f;
}

std::string civil(Time t, int offsetSeconds) {
  // The offset is added before the split into days, so the date moves with it: 20:00 UTC at +9
  // hours becomes 05:00 on the next day.
  auto shifted = floor<seconds>(t) + seconds(offsetSeconds);
  auto dp = floor<days>(shifted);
  year_month_day ymd{dp};
  hh_mm_ss hms{shifted - dp};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

#ifdef _WIN32
// The system's time zone (not the C runtime's TZ variable), with its daylight rules for t's year.
int localOffset(Time t) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr long long epochSteps = 116444736000000000LL;
  long long steps = duration_cast<seconds>(t.time_since_epoch()).count() * 10'000'000LL + epochSteps;
  if (steps < 0) return 0;
  FILETIME ft{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  SYSTEMTIME utcTime, localTime;
  if (!::FileTimeToSystemTime(&ft, &utcTime) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime))
    return 0;
  FILETIME lft;
  if (!::SystemTimeToFileTime(&localTime, &lft)) return 0;
  // The local wall time is converted back as if it were UTC, so its distance from the true UTC
  // steps is the zone offset.
  long long localSteps = (static_cast<long long>(lft.dwHighDateTime) << 32) | lft.dwLowDateTime;
  return static_cast<int>((localSteps - steps) / 10'000'000LL);
}
#else
int localOffset(Time t) {
  std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}
#endif

// Reads exactly n decimal digits at pos, with no sign or space. The length check comes first, so
// parse may pass a position beyond the end.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string utc(Time t) {
  if (isZero(t)) return "0001-01-01T00:00:00Z";
  return civil(t, 0) + fraction(t) + "Z";
}

std::string local(Time t) {
  int off = localOffset(t);
  if (off == 0) return civil(t, 0) + fraction(t) + "Z";
  char sign = off < 0 ? '-' : '+';
  // Works on the magnitude so that the sign is written once: -12600 gives 3 hours and 210 % 60 =
  // 30 minutes, "-03:30".
  int a = off < 0 ? -off : off;
  return civil(t, off) + fraction(t) + fmt::format("{}{:02d}:{:02d}", sign, a / 3600, a / 60 % 60);
}

std::string day(Time t) { return civil(t, localOffset(t)).substr(0, 10); }

Result<Time> parse(std::string_view s) {
  auto bad = [&] { return fail(fmt::format("bad time text \"{}\"", s)); };
  int y, mo, d, h, mi, sec;
  // Nineteen characters of date and time plus at least one of zone; testing the size first keeps
  // the fixed indexes in bounds.
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  // The "no time" text that utc writes. Year 1 is outside a Time's span, so it has to be caught
  // before the range check.
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && sec == 0) return Time{};
  std::size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read but dropped; shorter fractions are scaled up below, so ".5"
      // becomes 500000000.
      if (n < 9) ns = ns * 10 + (s[i] - '0');
      ++n, ++i;
    }
    if (n == 0) return bad();
    for (int k = n; k < 9; ++k) ns *= 10;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)), std::chrono::day(unsigned(d))};
  // ok() refuses days the month lacks, such as 30 February. Second 60 is refused as well, so leap
  // seconds do not parse.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  using namespace std::chrono;
  // The offset is subtracted to reach UTC: 13:58:57+09:00 becomes 04:58:57. The sum is in whole
  // seconds, where four-digit years fit; only the later step to nanoseconds could overflow.
  auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
  // A Time counts nanoseconds in 64 bits (years 1677 to 2262); a text outside that span has
  // no Time.
  constexpr auto lo = duration_cast<seconds>(Duration::min()) + seconds(1);
  // The one-second margin leaves room for the fraction that is added after the check.
  constexpr auto hi = duration_cast<seconds>(Duration::max()) - seconds(1);
  if (tp.time_since_epoch() < lo || tp.time_since_epoch() > hi) return bad();
  return Time(tp) + nanoseconds(ns);
}

}  // namespace timefmt

// The system clock's tick may be coarser than a nanosecond, so the reading is converted to Time's
// unit.
Time Clock::now() const { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); }

Instant Clock::steady() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

const Clock& Clock::system() {
  // Made on the first call and shared by all callers; the language makes this initialisation
  // thread-safe.
  static const Clock clock;
  return clock;
}

}  // namespace pelora
