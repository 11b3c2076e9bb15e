#include "control/auto_post.h"

#include <chrono>

#include "core/platforms.h"
#include "posting/site.h"

namespace pelora::control {

RuleSays judge(const store::PostRules& rules, const RuleReview& r, Time now, std::size_t postedToday) {
  if (!rules.AutoPost) return RuleSays::off;
  if (r.Pressed) return RuleSays::pressed;
  if (r.Rating != 4 && r.Rating != 5) return RuleSays::rating;
  if (r.PartnerOnly) return RuleSays::partner;
  if (!r.Reply || firstCandidate(*r.Reply).empty()) return RuleSays::noReply;
  if (!r.Reply->Concerns) return RuleSays::unread;
  if (!r.Reply->Concerns->empty()) return RuleSays::concerns;
  if (!r.SeenAt || now < *r.SeenAt + std::chrono::hours(rules.Hours)) return RuleSays::wait;
  if (postedToday >= static_cast<std::size_t>(rules.DailyCap)) return RuleSays::cap;
  return RuleSays::post;
}

std::string firstCandidate(const relay::Comment& c) {
  return c.Candidates.empty() ? c.Sentence : c.Candidates.front();
}

std::string candidateOf(const relay::Comment* c, std::string_view text) {
  if (!c) return "";
  auto same = [&](std::string_view t) { return !t.empty() && posting::sameReply(t, text); };
  if (c->Candidates.empty()) return same(c->Sentence) ? "1" : "";
  for (std::size_t i = 0; i < c->Candidates.size() && i < 3; ++i)
    if (same(c->Candidates[i])) return std::to_string(i + 1);
  return "";
}

std::string reviewKey(std::string_view platform, std::string_view shop, std::string_view id) {
  std::string k(platform);
  k += '/';
  if (!shop.empty()) {
    k += shop;
    k += '/';
  }
  return k += id;
}

std::map<std::string, relay::Comment> byReview(const std::vector<relay::Comment>& comments) {
  std::map<std::string, relay::Comment> out;
  for (const auto& c : comments)
    out.emplace(reviewKey(platforms::canonical(c.Platform), c.PlatformShopID, c.PlatformReviewID), c);
  return out;
}

}  // namespace pelora::control
