#pragma once
// The Yogiyo owner-API reader: logs into the owner API with the account's ID and password,
// finds the shop's store code and pages through the reviews that have no reply yet, without a
// browser. Its result has the Yogiyo page script's form, {"reviews":[…],"storeId":"…"}, so the
// same extraction reads either.
//
// It only reads: an address that would post a reply ("/reply/") is never requested, also not
// through a redirect. Every failure is one of the fixed texts below; a network failure gives
// the step's "HTTP 0" text without detail. The password goes only into the login body and the
// token only into the Authorization header, never to another host through a redirect.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/timefmt.h"

namespace pelora::reading {

// The environment variable that moves the owner API elsewhere.
inline constexpr const char* yogiyoAPIVariable = "REVIEW_YOGIYO_API";

// REVIEW_YOGIYO_API trimmed of white space and of every trailing "/", when that leaves
// something; else the origin of the owner-API host setting.
std::string YogiyoAPIOrigin(const settings::Hosts& hosts, const settings::Getenv& getenv);

// "요기요 로그인 HTTP %d", "요기요 리뷰 HTTP %d"
std::string yogiyoLoginHTTP(int status);
std::string yogiyoReviewHTTP(int status);
inline constexpr std::string_view msgYogiyoNoToken = "요기요 로그인 토큰이 없습니다";
inline constexpr std::string_view msgYogiyoNoStore = "요기요 가게 코드가 없습니다";

// A store code from a vendor's "id": the digits of a number (rounded to a whole number) or of a
// string of ASCII digits; "" for anything else, for 0 and for a missing value.
std::string yogiyoDigits(const json::Value* value);
// The store code of a vendor list (a list, or one under "data" or "results"): that of the
// first vendor with a usable id; "" when there is none.
std::string yogiyoStoreCode(std::string_view vendors);
// Appends the rows of one page of reviews (under "reviews", else "results") to `rows` and
// gives their number; nothing when the page is not an object or a list is of another type.
// With `listed`, the page's "total_count" (a whole number, 0 or more) is stored there.
std::optional<std::size_t> yogiyoPageRows(std::string_view page, json::Value& rows, std::int64_t* listed = nullptr);

class YogiyoReader {
public:
  static constexpr std::size_t bodyLimit = 4 * 1024 * 1024;
  static constexpr int pageSize = 50;
  static constexpr int maxPages = 80;

  // `exchangeLimit` bounds each exchange (request, redirects, answer and body).
  explicit YogiyoReader(std::string origin, const Clock& clock = Clock::system(),
                        std::chrono::milliseconds exchangeLimit = std::chrono::seconds(20));

  // The unanswered reviews of the last 180 days, as {"reviews":[…],"storeId":"…"}.
  pelora::Result<std::string> ReadUnread(const Context& ctx, std::string_view username, std::string_view password) const;

private:
  std::string origin_;
  const Clock& clock_;
  std::chrono::milliseconds limit_;
};

}  // namespace pelora::reading
