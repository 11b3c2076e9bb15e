// The owner's posting rules: "post-rules.json", and "replies-seen.json" for the replies that wait
// under them.
#include "core/files.h"
#include "store/store.h"

namespace pelora::store {

Result<PostRules> ValidRules(const PostRules& next) {
  if (next.Hours < 1 || next.Hours > maxRuleHours) return fail(ErrRuleHours);
  if (next.DailyCap < 1 || next.DailyCap > maxRuleCap) return fail(ErrRuleCap);
  return next;
}

Status Store::SaveRules(const PostRules& next) {
  auto clean = ValidRules(next);
  if (!clean) return fail(clean.error());
  std::string body = json::encodeIndented(*clean);
  std::lock_guard lock(mu_);
  return writeAtomic(postRulesFile, body);
}

Result<PostRules> Store::Rules() {
  std::lock_guard lock(mu_);
  auto body = files::readFile(dir_ / postRulesFile);
  if (!body) {
    if (isError(body.error(), files::ErrNotExist)) return PostRules{};
    return fail(body.error());
  }
  auto rules = json::decode<PostRules>(*body);
  if (!rules) return fail(rules.error());
  // A file edited by hand to a value the page does not offer counts as the rule switched off.
  if (!ValidRules(*rules)) rules->AutoPost = false;
  return rules;
}

Status Store::SaveRepliesSeen(const RepliesSeen& seen) {
  std::string body = json::encodeCompact(seen);
  std::lock_guard lock(mu_);
  return writeAtomic(repliesSeenFile, body);
}

RepliesSeen Store::RepliesSeenAt() {
  std::lock_guard lock(mu_);
  auto body = files::readFile(dir_ / repliesSeenFile);
  if (!body) return {};
  auto seen = json::decode<RepliesSeen>(*body);
  return seen ? *seen : RepliesSeen{};
}

}  // namespace pelora::store
