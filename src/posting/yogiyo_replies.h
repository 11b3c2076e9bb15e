#pragma once
// Yogiyo through its owner API: logs in with the account, lists the login's contracted vendors
// (its shops), looks at a review in its vendor's review list and posts a reply with
//   POST /vendor/{vendor}/reviews/{review}/reply/  {"comment": "…"}  → {"id": …}
// A review without a shop (the account's one shop) goes to the first vendor listed.
// Redirects are not followed; the token goes only to the API's origin.
#include <chrono>
#include <string>
#include <vector>

#include "posting/site.h"

namespace pelora::posting {

class YogiyoReplies final : public ReplySite {
public:
  explicit YogiyoReplies(std::string origin, std::chrono::milliseconds exchangeLimit = std::chrono::seconds(20));

  Answer open(const Context& ctx, const wire::Account& account) override;
  using ReplySite::look;
  using ReplySite::press;
  Result<Seen> look(const Context& ctx, std::string_view shopId, std::string_view reviewId) override;
  Answer press(const Context& ctx, std::string_view shopId, std::string_view reviewId, std::string_view text) override;

  // The site's answer to a refused reply, read from its JSON body ("detail" or "message").
  static Answer refusal(int status, std::string_view body);

private:
  std::string origin_;
  std::chrono::milliseconds limit_;
  std::string authorization_;  // "Bearer …" after open
  std::vector<std::string> vendors_;  // the login's contracted vendors, as listed

  // The vendor of a review's shop: the shop itself when the login holds it, the first vendor
  // for no shop; "" otherwise.
  std::string vendorOf(std::string_view shopId) const;
};

}  // namespace pelora::posting
