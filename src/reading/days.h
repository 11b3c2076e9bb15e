#pragma once
// Alert selection and review days: which unanswered reviews the owner must hear about, and the
// one calendar-day form (YYYY-MM-DD) that the many ways of writing a review's date come down to.
// Pure functions, no state.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace pelora::reading::review {

struct Review;

// One alert, made from one review. Kind is "low" (rated 1 to 3) or "partner" (rated 4 or 5 and
// shown to the shop alone).
struct Alert {
  std::string PlatformReviewID;
  int Rating = 0;
  std::string Author;
  std::string Content;
  bool PartnerOnly = false;
  std::string Kind;
  std::string CreatedAt;  // YYYY-MM-DD or empty

  bool operator==(const Alert&) const = default;
};
constexpr auto jsonFields(const Alert*) {
  return std::make_tuple(json::field("platformReviewId", &Alert::PlatformReviewID), json::field("rating", &Alert::Rating),
                         json::field("author", &Alert::Author), json::field("content", &Alert::Content),
                         json::field("partnerOnly", &Alert::PartnerOnly), json::field("kind", &Alert::Kind),
                         json::field("createdAt", &Alert::CreatedAt, json::Omit::empty));
}

inline constexpr std::string_view kindLow = "low";
inline constexpr std::string_view kindPartner = "partner";

// Ratings 1, 2 and 3.
bool IsLowScore(int rating);
// The alerts of `reviews`, in their order: a low rating wins over the partner mark; ratings
// outside 1 to 5 never alert.
std::vector<Alert> SelectAlerts(const std::vector<Review>& reviews);

// The YYYY-MM-DD at the start of `raw` (trimmed), or "". Only the shape is checked.
std::string DayPrefix(std::string_view raw);
// The day that `raw` names: a YYYY-MM-DD prefix, a Korean date (2024년 5월 3일) anywhere in the
// text, or a prefix written with "." or "/" in place of "-"; else "".
std::string reviewDay(std::string_view raw);
// The day spelt by the first eight digits of a review number (2024050312… → 2024-05-03), or "".
std::string dayFromDigits(std::string_view id);
// The names trimmed, blank ones dropped, joined with ", ".
std::string joinedNames(const std::vector<std::string>& names);

}  // namespace pelora::reading::review
