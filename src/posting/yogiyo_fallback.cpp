#include "posting/yogiyo_fallback.h"

namespace pelora::posting {

YogiyoFallback::YogiyoFallback(std::unique_ptr<ReplySite> api, std::unique_ptr<ReplySite> page)
    : api_(std::move(api)), page_(std::move(page)) {}

bool YogiyoFallback::loginTurnedAway(const Answer& opened) {
  if (opened.said == Said::failed) return true;
  return opened.said == Said::login && opened.detail == "captcha";
}

bool YogiyoFallback::pressTurnedAway(const Answer& pressed) {
  // A 401 reads as Said::login (YogiyoReplies::refusal); a 403 without a reason of the platform's as failed.
  return pressed.said == Said::login || (pressed.said == Said::failed && pressed.detail == "reply 403");
}

Answer YogiyoFallback::openPage(const Context& ctx) {
  using_ = nullptr;
  Answer a = page_->open(ctx, *account_);
  if (a.said == Said::posted) using_ = page_.get();
  return a;
}

Answer YogiyoFallback::open(const Context& ctx, const wire::Account& account) {
  account_ = account;
  using_ = nullptr;
  Answer a = api_->open(ctx, account);
  if (a.said == Said::posted) {
    using_ = api_.get();
    return a;
  }
  if (!loginTurnedAway(a)) return a;
  return openPage(ctx);
}

Result<Seen> YogiyoFallback::look(const Context& ctx, std::string_view shopId, std::string_view reviewId) {
  if (!using_) return fail("not open");
  return using_->look(ctx, shopId, reviewId);
}

Answer YogiyoFallback::press(const Context& ctx, std::string_view shopId, std::string_view reviewId,
                             std::string_view text) {
  if (!using_) return {Said::failed, "", "not open"};
  Answer a = using_->press(ctx, shopId, reviewId, text);
  if (using_ != api_.get() || !pressTurnedAway(a)) return a;
  // The API took nothing: the site's press, which looks at the review again first.
  if (Answer opened = openPage(ctx); opened.said != Said::posted) return opened;
  return page_->press(ctx, shopId, reviewId, text);
}

void YogiyoFallback::close() {
  if (using_ == page_.get()) page_->close();
  using_ = nullptr;
}

}  // namespace pelora::posting
