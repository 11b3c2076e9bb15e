#pragma once
// The Yogiyo owner-API reader: logs into the owner API with the account's ID and password,
// lists the account's contracted vendors (its shops) and pages through each one's reviews that
// have no reply yet, without a browser. Each vendor's result has the Yogiyo page script's form,
// {"reviews":[…],"storeId":"…"}, so the same extraction reads either.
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
#include <vector>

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
// One contracted vendor: its store code and name.
struct YogiyoVendor {
  std::string ID;
  std::string Name;
};
// The vendors of a vendor list (a list, or one under "data" or "results") with a usable id, in
// its order, each once.
std::vector<YogiyoVendor> yogiyoVendors(std::string_view vendors);
// The store code of a vendor list: that of the first vendor with a usable id; "" when none.
std::string yogiyoStoreCode(std::string_view vendors);

// What the reader gave for one vendor: its result text, or why not (one of the texts below), or
// neither when it was skipped.
struct YogiyoVendorRead {
  YogiyoVendor Vendor;
  std::optional<std::string> Body;
  std::string Error;
};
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

  // The unanswered reviews of the last 180 days of every contracted vendor but those in
  // `skip` (listed, without a body), each as {"reviews":[…],"storeId":"…","listed":N}. An error
  // when the login or the vendor list fails, or the list names no vendor.
  pelora::Result<std::vector<YogiyoVendorRead>> ReadVendors(const Context& ctx, std::string_view username,
                                                            std::string_view password,
                                                            const std::vector<std::string>& skip = {}) const;

private:
  std::string origin_;
  const Clock& clock_;
  std::chrono::milliseconds limit_;
};

}  // namespace pelora::reading
