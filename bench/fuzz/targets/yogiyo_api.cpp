// The Yogiyo owner-API reader's JSON: the vendor list, then pages of reviews (parts of the
// input cut at NUL bytes), put together as the reader does and read as Yogiyo reviews.
#include "core/json.h"
#include "input.h"
#include "reading/review.h"
#include "reading/yogiyo_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora;
  auto p = fuzz::parts(fuzz::asText(data, size));
  std::string store = reading::yogiyoStoreCode(p[0]);
  json::Value rows = json::Value::array();
  std::int64_t listed = -1;
  for (std::size_t i = 1; i < p.size(); ++i)
    if (!reading::yogiyoPageRows(p[i], rows, i == 1 ? &listed : nullptr)) return 0;
  json::Value result = json::Value::object();
  result["reviews"] = std::move(rows);
  result["storeId"] = store;
  if (listed >= 0) result["listed"] = listed;
  (void)reading::review::Take("yogiyo", json::compact(result), Time(std::chrono::seconds(1772600767)));
  return 0;
}
