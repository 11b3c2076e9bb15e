#pragma once
// What a customer's review says, read the way customers write in Korean: spacing left out,
// slang, ㅋㅋ/ㅠㅠ and emoji, negation ("안 짜요", "친절하지 않아요") and contrast ("맛은 있는데
// 양이 적어요"). The words are read before the stars: a review that praises under two stars is
// praise, a complaint under five stars is a complaint. The reply writer answers the points
// found here, and the agent's own rules (which replies may go out by themselves) rely on the
// concerns read from them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::replies {

enum class Aspect {
  taste, portion, temperature, delivery, packaging, service, price, hygiene, order, revisit, spice, request,
  salt, sweet, soggy, rider, loyalty, wishes, question, overall
};
inline constexpr std::size_t aspectCount = 20;
enum class Tone { praise, complaint };

// What a request asks for, so that the reply can answer it in its own words.
enum class Ask { lessSalt, lessSpicy, moreSpicy, lessSweet, moreSauce, morePortion, other };
inline constexpr std::size_t askCount = 7;

struct ReviewPoint {
  Aspect aspect;
  Tone tone;
  bool operator==(const ReviewPoint&) const = default;
};

struct ReviewReading {
  // One point per aspect, complaints first (the serious ones leading), then requests and
  // questions, then praise, each group in the order written. Requests and questions count as
  // complaints in tone (never as praise).
  std::vector<ReviewPoint> points;
  // A foreign object, hygiene, a spoiled dish, or a missing or wrong item.
  bool serious = false;
  std::vector<Ask> asks;  // what the requests ask, in the order written (`other` when unnamed)
  bool wordless = false;  // no letter at all: empty, emoji, ㅋㅋ or ㅠㅠ only
  bool emoji = false;     // pictures among what was written
  bool english = false;   // written mostly in Latin letters
  // Words were written but nothing was read from them, and some of them hint at displeasure
  // ("좀", "근데", "ㅡㅡ", "…").
  bool unreadDoubt = false;

  bool has(Aspect a, Tone t) const;
  bool has(Aspect a) const;
  // Something went wrong in the customer's eyes (requests and questions are not complaints).
  bool hasComplaint() const;
  bool hasPraise() const;
};

ReviewReading readReview(std::string_view content, int rating);

// What a review asks of the shop beyond thanks: any of "complaint", "request", "question", in
// this order. Empty only for a review of four or five stars that praises or says nothing;
// anything else that is not plainly praise counts as a complaint, since the agent may post the
// reply to a review without concerns by itself.
std::vector<std::string> concernsOf(const ReviewReading& r, int rating);
std::vector<std::string> concernsOf(std::string_view content, int rating);

std::string_view aspectName(Aspect a);  // "taste", "portion", … (for tests and prompts)

}  // namespace pelora::replies
