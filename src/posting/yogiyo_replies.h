#pragma once
// Yogiyo through its owner API: logs in with the account, finds the store code, looks at a
// review in the store's review list and posts a reply with
//   POST /vendor/{store}/reviews/{review}/reply/  {"comment": "…"}  → {"id": …}
// Redirects are not followed; the token goes only to the API's origin.
#include <chrono>
#include <string>

#include "posting/site.h"

namespace pelora::posting {

class YogiyoReplies final : public ReplySite {
public:
  explicit YogiyoReplies(std::string origin, std::chrono::milliseconds exchangeLimit = std::chrono::seconds(20));

  Answer open(const Context& ctx, const wire::Account& account) override;
  Result<Seen> look(const Context& ctx, std::string_view reviewId) override;
  Answer press(const Context& ctx, std::string_view reviewId, std::string_view text) override;

  // The site's answer to a refused reply, read from its JSON body ("detail" or "message").
  static Answer refusal(int status, std::string_view body);

private:
  std::string origin_;
  std::chrono::milliseconds limit_;
  std::string authorization_;  // "Bearer …" after open
  std::string store_;
};

}  // namespace pelora::posting
