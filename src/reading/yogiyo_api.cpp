#include "reading/yogiyo_api.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "browser/url.h"
#include "core/http_client.h"
#include "core/text.h"

namespace pelora::reading {
namespace {

constexpr std::string_view replyPiece = "/reply/";
constexpr int maxRequests = 3;  // per exchange: the request and at most two redirects

bool hasReplyPiece(std::string_view address) { return address.find(replyPiece) != std::string_view::npos; }

// Go's rule for carrying credentials across a redirect: only to the same host or one of its
// subdomains.
bool sameSite(const std::string& from, const std::string& to) {
  // Host names are compared in lower case. The added dot keeps look-alikes out: from "b.test",
  // "a.b.test" matches but "ab.test" does not. Going up from a subdomain to its parent does not
  // match either.
  auto a = browser::parseURL(from), b = browser::parseURL(to);
  if (!a || !b) return false;
  std::string fh = text::toLower(a->hostname()), th = text::toLower(b->hostname());
  return th == fh || (th.size() > fh.size() && th.ends_with("." + fh));
}

struct Answer {
  int status = 0;
  std::string body;
};

// One exchange, following at most two redirects by hand. Nothing on any failure: transport,
// time-out, a body over the limit, a refused redirect.
std::optional<Answer> exchange(const Context& ctx, http::Request req) {
  // A longer body comes back marked as truncated and is refused below, so half a JSON text never
  // reaches a parser.
  req.maxBody = YogiyoReader::bodyLimit;
  req.stopAtMax = true;
  for (int made = 1;; ++made) {
    // The time left is worked out again for each hop, so redirects share one deadline instead of
    // each getting the full limit. A rest below one millisecond is cast to 0 and ends the exchange
    // too.
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.remaining());
    if (ctx.done() || req.timeout.count() <= 0) return std::nullopt;
    auto got = http::send(req, ctx);
    if (!got || got->truncated) return std::nullopt;
    bool redirect = got->status == 301 || got->status == 302 || got->status == 303 || got->status == 307 ||
                    got->status == 308;
    // A redirect status without a Location counts as a plain answer. The caller then reports its
    // number, because ok() accepts only 200 to 299.
    if (!redirect || got->location.empty()) return Answer{got->status, std::move(got->body)};
    auto target = browser::parseURL(got->location);
    // With maxRequests at 3, redirects met on requests 1 and 2 are followed, and one met on
    // request 3 fails the exchange.
    if (!target || hasReplyPiece(target->path) || made >= maxRequests) return std::nullopt;
    // After 301, 302 or 303 the next request is a GET without a body, so the Content-Type that
    // described the body goes as well.
    if (got->status != 307 && got->status != 308 && req.method != "HEAD") {
      req.method = "GET";
      req.body.clear();
      std::erase_if(req.headers, [](const auto& h) { return text::equalFold(h.first, "Content-Type"); });
    }
    // This has to run before req.url is overwritten, as it compares the old address with the new
    // one. Once removed, the header stays off for later hops, even if one leads back to the first
    // host.
    if (!sameSite(req.url, got->location))
      std::erase_if(req.headers, [](const auto& h) { return text::equalFold(h.first, "Authorization"); });
    req.url = got->location;
  }
}

bool ok(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string yogiyoLoginHTTP(int status) { return fmt::format("요기요 로그인 HTTP {}", status); }
// Status 0 also stands for a review page that arrived but did not have the expected JSON form.
std::string yogiyoReviewHTTP(int status) { return fmt::format("요기요 리뷰 HTTP {}", status); }

std::string YogiyoAPIOrigin(const settings::Hosts& hosts, const settings::Getenv& getenv) {
  if (const char* env = getenv ? getenv(yogiyoAPIVariable) : nullptr) {
    // Trailing slashes go because ReadUnread appends paths that begin with one. A value of only
    // blanks or slashes ends up empty and falls through to the host setting.
    std::string v = text::trim(env);
    while (!v.empty() && v.back() == '/') v.pop_back();
    if (!v.empty()) return v;
  }
  return settings::origin(hosts.yogiyoApi);
}

// Turns every kind of value into text first, so that one digit check at the end decides for all of
// them. The number 12.6 gives "13", -5 fails on its minus sign, and the string "007" is kept as it
// stands.
std::string yogiyoDigits(const json::Value* value) {
  std::string s;
  if (!value || value->is_null()) s = "<nil>";
  else if (value->is_number_integer()) s = json::compact(*value);
  else if (value->is_number()) s = fmt::format("{:.0f}", std::round(value->get<double>()));
  else if (value->is_string()) s = value->get<std::string>();
  else s = json::compact(*value);  // never digits only
  s = text::trim(s);
  if (s.empty() || s == "0" || s == "<nil>") return "";
  for (char c : s)
    if (c < '0' || c > '9') return "";
  return s;
}

std::vector<YogiyoVendor> yogiyoVendors(std::string_view vendors) {
  std::vector<YogiyoVendor> out;
  auto v = json::parse(vendors);
  if (!v) return out;
  const json::Value* list = nullptr;
  if (v->is_array()) list = &*v;
  else if (v->is_object()) {
    if (auto it = v->find("data"); it != v->end() && it->is_array()) list = &*it;
    else if (auto r = v->find("results"); r != v->end() && r->is_array()) list = &*r;
  }
  for (std::size_t i = 0; list && i < list->size(); ++i) {
    const auto& vendor = (*list)[i];
    if (!vendor.is_object()) continue;
    auto id = vendor.find("id");
    std::string code = yogiyoDigits(id == vendor.end() ? nullptr : &*id);
    if (code.empty() || std::ranges::any_of(out, [&](const YogiyoVendor& x) { return x.ID == code; })) continue;
    out.push_back({code, text::trim(json::textAt(vendor, "name").value_or(""))});
  }
  return out;
}

std::string yogiyoStoreCode(std::string_view vendors) {
  auto all = yogiyoVendors(vendors);
  return all.empty() ? "" : all.front().ID;
}

std::optional<std::size_t> yogiyoPageRows(std::string_view page, json::Value& rows, std::int64_t* listed) {
  auto v = json::parse(page);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* reviews = json::find(*v, "reviews");
  const json::Value* results = json::find(*v, "results");
  for (const json::Value* m : {reviews, results})
    if (m && !m->is_null() && !m->is_array()) return std::nullopt;
  // The API's count of every row the query matches: what the site lists.
  if (const json::Value* total = json::find(*v, "total_count");
      listed && total && total->is_number_integer() && total->get<std::int64_t>() >= 0)
    *listed = total->get<std::int64_t>();
  const json::Value* pageRows = reviews && !reviews->is_null() ? reviews : results;
  std::size_t n = pageRows && !pageRows->is_null() ? pageRows->size() : 0;
  for (std::size_t i = 0; i < n; ++i) rows.push_back((*pageRows)[i]);
  return n;
}

// The clock is held by reference and must outlive the reader.
YogiyoReader::YogiyoReader(std::string origin, const Clock& clock, std::chrono::milliseconds exchangeLimit)
    : origin_(std::move(origin)), clock_(clock), limit_(exchangeLimit) {}

pelora::Result<std::vector<YogiyoVendorRead>> YogiyoReader::ReadVendors(const Context& ctx, std::string_view username,
                                                                       std::string_view password,
                                                                       const std::vector<std::string>& skip) const {
  if (hasReplyPiece(origin_)) return fail(yogiyoLoginHTTP(0));

  // Log in.
  json::Value credentials = json::Value::object();
  credentials["password"] = std::string(password);
  credentials["username"] = std::string(username);
  http::Request login;
  login.method = "POST";
  login.url = origin_ + "/login/";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = json::compact(credentials);
  auto answered = exchange(ctx.withTimeout(limit_), std::move(login));
  if (!answered) return fail(yogiyoLoginHTTP(0));
  if (!ok(answered->status)) return fail(yogiyoLoginHTTP(answered->status));
  std::string token;
  if (auto v = json::parse(answered->body); v && v->is_object()) {
    token = text::trim(json::text(json::find(*v, "access_token")).value_or(""));
    if (token.empty()) token = text::trim(json::text(json::find(*v, "token")).value_or(""));
  }
  if (token.empty()) return fail(std::string(msgYogiyoNoToken));
  std::string authorization = token.starts_with("Bearer ") ? token : "Bearer " + token;

  auto get = [&](const std::string& address) -> pelora::Result<std::string> {
    if (hasReplyPiece(address)) return fail(yogiyoReviewHTTP(0));
    http::Request req;
    req.url = address;
    req.headers = {{"Accept", "application/json"}, {"Authorization", authorization}};
    auto got = exchange(ctx.withTimeout(limit_), std::move(req));
    if (!got) return fail(yogiyoReviewHTTP(0));
    if (!ok(got->status)) return fail(yogiyoReviewHTTP(got->status));
    return std::move(got->body);
  };

  auto list = get(origin_ + "/vendor/?is_contracted=1");
  if (!list) return fail(list.error());
  auto vendors = yogiyoVendors(*list);
  if (vendors.empty()) return fail(std::string(msgYogiyoNoStore));

  // The last 180 days, as UTC dates.
  Time now = clock_.now();
  std::string to = timefmt::utc(now).substr(0, 10);
  std::string from = timefmt::utc(now - std::chrono::hours(180 * 24)).substr(0, 10);

  // One vendor's pages.
  auto readVendor = [&](const std::string& store) -> pelora::Result<std::string> {
    json::Value rows = json::Value::array();
    std::int64_t listed = -1;
    for (int page = 0; page < maxPages; ++page) {
      auto body = get(fmt::format("{}/vendor/{}/reviews/v2/?create_from={}&create_to={}&no_reply_only=true&page_size={}&page={}",
                                  origin_, store, from, to, pageSize, page));
      if (!body) return fail(body.error());
      auto n = yogiyoPageRows(*body, rows, page == 0 ? &listed : nullptr);
      if (!n) return fail(yogiyoReviewHTTP(0));
      if (*n < static_cast<std::size_t>(pageSize)) break;
    }
    json::Value result = json::Value::object();
    result["reviews"] = std::move(rows);
    result["storeId"] = store;
    if (listed >= 0) result["listed"] = listed;
    std::string out = json::compact(result);
    if (out.find(authorization) != std::string::npos) return fail(yogiyoReviewHTTP(0));
    return out;
  };

  std::vector<YogiyoVendorRead> out;
  for (auto& v : vendors) {
    YogiyoVendorRead r{std::move(v), std::nullopt, ""};
    if (std::ranges::find(skip, r.Vendor.ID) == skip.end()) {
      if (auto body = readVendor(r.Vendor.ID)) r.Body = std::move(*body);
      else r.Error = body.error().text();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace pelora::reading
