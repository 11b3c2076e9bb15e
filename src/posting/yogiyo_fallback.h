#pragma once
// Yogiyo's two ways in: the owner API first (YogiyoReplies), and the logged-in owner site in the
// login Chrome (PageReplies, js/yogiyo_reply.js) where the API will not take the agent's own
// calls: a login turned away for anything but wrong credentials or a locked account (a
// robot check, no answer, no token or store), or a reply refused as unauthorised or forbidden.
// Such a refusal means the reply did not reach the site, and the site's press looks again before
// it posts, so a review is never posted twice. What the platform says of a reply (posted,
// already answered, over, a banned word) is its answer whichever way it came.
#include <memory>
#include <optional>

#include "posting/site.h"

namespace pelora::posting {

class YogiyoFallback final : public ReplySite {
public:
  YogiyoFallback(std::unique_ptr<ReplySite> api, std::unique_ptr<ReplySite> page);

  Answer open(const Context& ctx, const wire::Account& account) override;
  using ReplySite::look;
  using ReplySite::press;
  Result<Seen> look(const Context& ctx, std::string_view shopId, std::string_view reviewId) override;
  Answer press(const Context& ctx, std::string_view shopId, std::string_view reviewId, std::string_view text) override;
  void close() override;

  // Whether an answer of the API's leaves the agent out, so that the site is tried instead.
  static bool loginTurnedAway(const Answer& opened);
  static bool pressTurnedAway(const Answer& pressed);

private:
  Answer openPage(const Context& ctx);

  std::unique_ptr<ReplySite> api_;
  std::unique_ptr<ReplySite> page_;
  ReplySite* using_ = nullptr;
  std::optional<wire::Account> account_;
};

}  // namespace pelora::posting
