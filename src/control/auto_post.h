#pragma once
// The owner's rule for replies that go up without a press: a review rated 4 or 5 that asks
// nothing of the shop (the management server said so: no complaint, request or question) and
// that the customer did not show to the shop alone gets the server's first candidate once the
// reply has been on the board for the rule's hours, at most the rule's number a day. Nothing is
// posted by rule while the owner has not turned it on, and nothing for a review the server did
// not read for concerns (older servers).
#include <cstddef>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "core/timefmt.h"
#include "relay/client.h"
#include "store/store.h"

namespace pelora::control {

// One review on the board as the rule sees it.
struct RuleReview {
  int Rating = 0;
  bool PartnerOnly = false;
  const relay::Comment* Reply = nullptr;  // the server's reply; nothing while none came
  bool Pressed = false;                   // queued, posted or tried already, by press or rule
  std::optional<Time> SeenAt;             // when the reply was first on the board under the rule
};

// What the rule says of a review, in the order it is checked.
enum class RuleSays {
  off,       // the owner has not turned the rule on
  pressed,   // the review's reply was queued, posted or tried already
  rating,    // 3 stars or fewer (or no rating)
  partner,   // shown to the shop alone
  noReply,   // no reply from the server yet
  unread,    // the server did not say what the review asks (older server)
  concerns,  // the review complains, requests or asks
  wait,      // due at SeenAt + hours
  cap,       // due, but today's posts by rule have reached the cap
  post,      // due now
};

RuleSays judge(const store::PostRules& rules, const RuleReview& r, Time now, std::size_t postedToday);

// The text the rule posts: the first candidate (the sentence for servers that send none).
std::string firstCandidate(const relay::Comment& c);

// Which candidate `text` is, "1" to "3", when it is one of them unchanged (white space folded);
// "" for the owner's own text. A server that sends no candidates has its sentence as the first.
std::string candidateOf(const relay::Comment* c, std::string_view text);

// The key of a review on the board and in "replies-seen.json": "platform/review id" for the
// account's one shop (as keys were before a login could hold several), "platform/shop/review id"
// for a review that knows its shop.
std::string reviewKey(std::string_view platform, std::string_view shop, std::string_view id);
// The comments by review key (platform names made canonical; the first of a key wins).
std::map<std::string, relay::Comment> byReview(const std::vector<relay::Comment>& comments);

// The entry of a review of a shop in a map by review key; else the one kept without a shop for
// the same review number (from an older server or file, before the review knew its shop).
template <class Map>
auto findReview(const Map& m, std::string_view platform, std::string_view shop, std::string_view id) {
  auto it = m.find(reviewKey(platform, shop, id));
  if (it == m.end() && !shop.empty()) it = m.find(reviewKey(platform, "", id));
  return it;
}

}  // namespace pelora::control
