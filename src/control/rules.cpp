// "/api/post-rules": the owner's rules for replies posted without a press, kept on this PC, and
// the replies they hand the posting queue (asked by the queue while it is idle).
#include <set>

#include "control/server.h"
#include "core/platforms.h"

namespace pelora::control {
namespace {

constexpr std::string_view msgRulesSaved = "자동 등록 규칙을 저장했습니다.";

}  // namespace

Reply Server::rules() {
  auto r = st_->Rules();
  if (!r) return errReply(500, msgReadStore);
  json::Value v = json::toJson(*r);
  v["today"] = poster_->autoOnDay(clock_->now());
  return {200, Body{{"status", "ok"}, {"rules", std::move(v)}}};
}

Reply Server::saveRules(const RulesChange& in) {
  auto r = st_->Rules();
  if (!r) return errReply(500, msgReadStore);
  store::PostRules next = *r;
  if (in.AutoPost) next.AutoPost = *in.AutoPost;
  if (in.Hours) next.Hours = *in.Hours;
  if (in.DailyCap) next.DailyCap = *in.DailyCap;
  // Turned on afresh: the hours count from now for every reply on the board.
  if (next.AutoPost && !r->AutoPost) (void)st_->SaveRepliesSeen({});
  if (auto saved = st_->SaveRules(next); !saved) {
    if (isError(saved.error(), store::ErrRuleHours) || isError(saved.error(), store::ErrRuleCap))
      return errReply(400, saved.error().text());
    return errReply(500, msgSaveStore);
  }
  json::Value v = json::toJson(next);
  v["today"] = poster_->autoOnDay(clock_->now());
  return {200, Body{{"status", "ok"}, {"message", msgRulesSaved}, {"rules", std::move(v)}}};
}

std::map<std::string, Server::RuleState> Server::ruleStates(const store::PostRules& rules, const posting::Poster& poster,
                                                            Time now, const store::RepliesSeen& seen) {
  std::map<std::string, RuleState> out;
  auto prof = st_->Profile();
  if (!prof || prof->Status != wire::statusApproved || prof->Phone.empty()) return out;
  const auto replies = byReview(reader_.comments().Comments);
  std::set<std::string> pressed;
  for (const auto& v : poster.views()) pressed.insert(reviewKey(v.Platform, v.PlatformShopID, v.PlatformReviewID));
  std::size_t today = poster.autoOnDay(now);
  for (auto key : platforms::order) {
    const std::string platform(key);
    if (!poster.canPost(platform)) continue;
    auto saved = reader_.savedReviews(prof->Phone, platform);
    if (!saved) continue;
    // The reviews the board shows: a shop the owner left out posts nothing by rule.
    for (const auto& r : onBoard(shopsOf(prof->Phone, platform, *saved), *saved)) {
      const std::string& shop = r.PlatformShopID;
      const std::string k = reviewKey(platform, shop, r.PlatformReviewID);
      auto c = findReview(replies, platform, shop, r.PlatformReviewID);
      RuleReview rr{r.Rating, r.PartnerOnly, c == replies.end() ? nullptr : &c->second,
                    findReview(pressed, platform, shop, r.PlatformReviewID) != pressed.end(), std::nullopt};
      // A time after now (the PC's clock set back) counts from now.
      if (auto s = findReview(seen, platform, shop, r.PlatformReviewID); s != seen.end()) rr.SeenAt = std::min(s->second, now);
      RuleState st{judge(rules, rr, now, today), rr.SeenAt, platform, shop, r.PlatformReviewID};
      if (st.says == RuleSays::post) ++today;  // the cap holds within one look
      out.emplace(k, st);
    }
  }
  return out;
}

std::vector<posting::Press> Server::duePosts(const posting::Poster& poster) {
  auto rules = st_->Rules();
  if (!rules) return {};
  store::RepliesSeen seen = st_->RepliesSeenAt();
  if (!rules->AutoPost) {
    if (!seen.empty()) (void)st_->SaveRepliesSeen({});
    return {};
  }
  const Time now = clock_->now();
  auto states = ruleStates(*rules, poster, now, seen);
  const auto replies = byReview(reader_.comments().Comments);
  std::vector<posting::Press> out;
  store::RepliesSeen next;
  for (const auto& [k, st] : states) {
    // Its reply not here yet (the reader fetches the comments again after a start): the time
    // it was first seen stays.
    if (st.says == RuleSays::noReply && st.seenAt) next[k] = *st.seenAt;
    if (st.says != RuleSays::wait && st.says != RuleSays::cap && st.says != RuleSays::post) continue;
    next[k] = st.seenAt.value_or(now);
    if (st.says != RuleSays::post) continue;
    auto c = findReview(replies, st.platform, st.shop, st.id);
    out.push_back({st.platform, st.id, firstCandidate(c->second), false, "1", true, st.shop});
  }
  if (next != seen) (void)st_->SaveRepliesSeen(next);
  return out;
}

}  // namespace pelora::control
