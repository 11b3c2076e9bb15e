#pragma once
// What a customer's review talks about, read the way customers write in Korean: spacing left
// out, slang, ㅋㅋ/ㅠㅠ and emoji, negation ("안 짜요", "친절하지 않아요") and contrast ("맛은
// 있는데 양이 적어요"). The reply writer answers the points found here.
#include <cstddef>
#include <string_view>
#include <vector>

namespace pelora::manager {

enum class Aspect { taste, portion, temperature, delivery, packaging, service, price, hygiene, order, revisit, spice, request };
inline constexpr std::size_t aspectCount = 12;
enum class Tone { praise, complaint };

struct ReviewPoint {
  Aspect aspect;
  Tone tone;
  bool operator==(const ReviewPoint&) const = default;
};

struct ReviewReading {
  // One point per aspect, in the order the reply should take them up: for a rating of 3 or
  // less (or any serious complaint) complaints first, the serious ones leading; otherwise
  // praise first.
  std::vector<ReviewPoint> points;
  // A foreign object, hygiene, a spoiled dish, or a missing or wrong item.
  bool serious = false;
  bool has(Aspect a, Tone t) const;
  bool hasComplaint() const;
};

ReviewReading readReview(std::string_view content, int rating);

std::string_view aspectName(Aspect a);  // "taste", "portion", … (for tests and prompts)

}  // namespace pelora::manager
