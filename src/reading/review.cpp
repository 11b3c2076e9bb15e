#include "reading/review.h"

#include "core/files.h"
#include "core/platforms.h"
#include "core/text.h"
#include "embedded/scripts.h"

namespace pelora::reading::review {
namespace {

namespace chr = std::chrono;

// ---- row records of the three platforms ---------------------------------------------------
// Members are matched case-insensitively; a member of the wrong JSON type fails the whole text;
// null leaves the zero value. IDs are kept as JSON values and read by idText.

struct Named {
  std::string name;
};
constexpr auto jsonFields(const Named*) { return std::make_tuple(json::field("name", &Named::name)); }

struct BaeminRow {
  json::Value id;
  std::string contents;
  std::string memberNickname;
  int rating = 0;
  bool writableComment = false;
  std::string blockMessage;
  std::string displayType;
  std::string createdAt;
  std::vector<Named> menus;
};
constexpr auto jsonFields(const BaeminRow*) {
  return std::make_tuple(json::field("id", &BaeminRow::id), json::field("contents", &BaeminRow::contents),
                         json::field("memberNickname", &BaeminRow::memberNickname),
                         json::field("rating", &BaeminRow::rating),
                         json::field("writableComment", &BaeminRow::writableComment),
                         json::field("blockMessage", &BaeminRow::blockMessage),
                         json::field("displayType", &BaeminRow::displayType),
                         json::field("createdAt", &BaeminRow::createdAt), json::field("menus", &BaeminRow::menus));
}
struct BaeminPage {
  std::vector<BaeminRow> reviews;
};
constexpr auto jsonFields(const BaeminPage*) { return std::make_tuple(json::field("reviews", &BaeminPage::reviews)); }

struct Dish {
  std::string dishName;
};
constexpr auto jsonFields(const Dish*) { return std::make_tuple(json::field("dishName", &Dish::dishName)); }
struct Reply {
  std::string comment;
};
constexpr auto jsonFields(const Reply*) { return std::make_tuple(json::field("comment", &Reply::comment)); }

struct CoupangItem {
  json::Value orderReviewId;
  std::string comment;
  std::string customerName;
  int rating = 0;
  // Alternative members for the creation time; firstDate tries them in this order.
  std::string createdAt, created_at, createdDateTime, createdDate, reviewCreatedAt;
  std::vector<Dish> orderInfo;
  json::Value orderCount;
  std::string menu, orderNo, receive;
  std::vector<std::string> images;
  std::string statusType;
  std::vector<Reply> replies;
  bool writableComment = false;
};
constexpr auto jsonFields(const CoupangItem*) {
  using I = CoupangItem;
  return std::make_tuple(
      json::field("orderReviewId", &I::orderReviewId), json::field("comment", &I::comment),
      json::field("customerName", &I::customerName), json::field("rating", &I::rating),
      json::field("createdAt", &I::createdAt), json::field("created_at", &I::created_at),
      json::field("createdDateTime", &I::createdDateTime), json::field("createdDate", &I::createdDate),
      json::field("reviewCreatedAt", &I::reviewCreatedAt), json::field("orderInfo", &I::orderInfo),
      json::field("orderCount", &I::orderCount), json::field("menu", &I::menu), json::field("orderNo", &I::orderNo),
      json::field("receive", &I::receive), json::field("images", &I::images),
      json::field("statusType", &I::statusType), json::field("replies", &I::replies),
      json::field("writableComment", &I::writableComment));
}
struct CoupangData {
  std::vector<CoupangItem> content;
};
constexpr auto jsonFields(const CoupangData*) { return std::make_tuple(json::field("content", &CoupangData::content)); }
struct CoupangPage {
  CoupangData data;
};
constexpr auto jsonFields(const CoupangPage*) { return std::make_tuple(json::field("data", &CoupangPage::data)); }

struct YogiyoItem {
  json::Value id;
  std::string comment;
  std::string nickname;
  int rating = 0;
  // Optional, because absence and false differ here: yogiyoReplyable takes a missing has_reply as
  // false and a missing can_reply as true, so a row with neither can still qualify.
  std::optional<bool> has_reply;
  std::optional<bool> can_reply;
  std::string owner_reply;
  std::string ceo_reply;
  // Kept as raw JSON since its type is not fixed; only whether it is empty matters.
  json::Value reply;
  std::string created_at, createdAt, time;
  std::string menu_summary;
};
constexpr auto jsonFields(const YogiyoItem*) {
  using I = YogiyoItem;
  return std::make_tuple(json::field("id", &I::id), json::field("comment", &I::comment),
                         json::field("nickname", &I::nickname), json::field("rating", &I::rating),
                         json::field("has_reply", &I::has_reply), json::field("can_reply", &I::can_reply),
                         json::field("owner_reply", &I::owner_reply), json::field("ceo_reply", &I::ceo_reply),
                         json::field("reply", &I::reply), json::field("created_at", &I::created_at),
                         json::field("createdAt", &I::createdAt), json::field("time", &I::time),
                         json::field("menu_summary", &I::menu_summary));
}
struct YogiyoPage {
  std::vector<YogiyoItem> reviews;
};
constexpr auto jsonFields(const YogiyoPage*) { return std::make_tuple(json::field("reviews", &YogiyoPage::reviews)); }

// ---- helpers ------------------------------------------------------------------------------

bool blank(std::string_view s) { return text::trim(s).empty(); }

// An ID that may come as a string (trimmed) or as any other JSON value (its JSON text).
std::string flexID(const json::Value& v) {
  // An empty ID makes qualifies drop the row, so a null ID costs one review and not the whole
  // list.
  if (v.is_null()) return "";
  if (v.is_string()) return text::trim(v.get<std::string>());
  // The number 123 and the string "123" both end up as the ID 123.
  return text::trim(json::compact(v));
}

bool validNumberLiteral(std::string_view s) {
  // The whole string has to parse as one JSON number: "12" passes, "12a" and "007" do not. JSON
  // allows blanks around the number, so a string that passes may still need trimming, which
  // takeYogiyoNoReply does.
  auto v = json::parse(s);
  return v && v->is_number();
}

// A Yogiyo ID is a JSON number (or a string holding one) kept as its text.
pelora::Result<std::string> numberText(const json::Value& v) {
  // Null is a success with an empty text, so the row is dropped later by qualifies; the failure
  // below makes takeYogiyoNoReply reject the whole text.
  if (v.is_null()) return std::string();
  if (v.is_number()) return json::compact(v);
  if (v.is_string() && validNumberLiteral(v.get<std::string>())) return v.get<std::string>();
  return fail("json: id is not a number");
}

// Upholds what Review promises about its ID and rating. A rating left at 0 by a null is dropped
// here too.
bool qualifies(const std::string& id, int rating) { return !id.empty() && id != "0" && rating >= 1 && rating <= 5; }

// Texts from a browser may hold invalid UTF-8 or an emoji cut in half (a lone surrogate
// escape); such a character becomes U+FFFD instead of failing the whole list.
std::string mendText(std::string_view raw) {
  auto isHex4 = [&](std::size_t at) {
    if (at + 4 > raw.size()) return false;
    for (std::size_t k = at; k < at + 4; ++k)
      if (!std::isxdigit(static_cast<unsigned char>(raw[k]))) return false;
    return true;
  };
  auto surrogateAt = [&](std::size_t at) -> int {  // 1 high, 2 low, 0 neither ("\uXXXX" at `at`)
    // The length test comes first, so a position past the end answers 0 without being read. The
    // pair check below relies on this when it asks about i + 6.
    if (at + 6 > raw.size() || raw[at] != '\\' || (raw[at + 1] != 'u' && raw[at + 1] != 'U') || !isHex4(at + 2)) return 0;
    unsigned v = std::stoul(std::string(raw.substr(at + 2, 4)), nullptr, 16);
    return v >= 0xD800 && v <= 0xDBFF ? 1 : v >= 0xDC00 && v <= 0xDFFF ? 2 : 0;
  };
  bool needs = !text::validUtf8(raw);
  if (!needs) {
    // Steps over two characters at a time, so the second backslash of an escaped backslash is not
    // mistaken for the start of an escape. A valid pair also sets needs; that only costs a
    // rebuild, which copies the pair unchanged.
    for (std::size_t i = raw.find("\\"); i != std::string_view::npos && !needs; i = raw.find('\\', i + 2))
      needs = surrogateAt(i) != 0;
    if (!needs) return std::string(raw);
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      int kind = surrogateAt(i);
      if (kind == 1 && surrogateAt(i + 6) == 2) {
        out.append(raw.substr(i, 12));
        i += 12;
      } else if (kind != 0) {
        out += "\\ufffd";
        i += 6;
      } else {
        out.append(raw.substr(i, 2));
        i += 2;
      }
      continue;
    }
    auto start = i;
    auto b = static_cast<unsigned char>(raw[i]);
    // The sequence length comes from the lead byte; 0 marks a byte that cannot start a character.
    // validUtf8 then judges the complete sequence, since a fitting lead byte alone does not prove
    // the rest.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len > 0 && i + len <= raw.size() && text::validUtf8(raw.substr(i, len))) {
      out.append(raw.substr(start, len));
      i += len;
    } else {
      // Moves on by a single byte, so a good character after a broken one survives: the bytes E2
      // 82 41 become two U+FFFD and then the letter A.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Mending has to come before parsing, as it works on the escapes in the text. Text that does not
// parse and text with a wrongly typed member give the same empty result.
template <class T>
std::optional<T> decodeAs(std::string_view trimmed) {
  auto v = json::parse(mendText(trimmed));
  if (!v) return std::nullopt;
  T out{};
  if (!json::fromJson(*v, out)) return std::nullopt;
  return out;
}

std::optional<std::vector<Review>> takeBaeminNoComment(std::string_view s) {
  std::vector<BaeminRow> rows;
  // The list may come bare or inside an object's "reviews" member. Any other beginning, empty text
  // included, is a wrong form and not an empty list.
  if (s.starts_with('[')) {
    auto list = decodeAs<std::vector<BaeminRow>>(s);
    if (!list) return std::nullopt;
    rows = std::move(*list);
  } else if (s.starts_with('{')) {
    auto page = decodeAs<BaeminPage>(s);
    if (!page) return std::nullopt;
    rows = std::move(page->reviews);
  } else {
    return std::nullopt;
  }
  std::vector<Review> out;
  for (const auto& r : rows) {
    std::string id = flexID(r.id);
    // Both conditions are needed: the row must allow a comment and carry no block message. A
    // message of blanks alone does not block.
    if (!qualifies(id, r.rating) || !r.writableComment || !blank(r.blockMessage)) continue;
    Review v;
    v.Platform = std::string(platforms::baemin);
    v.PlatformReviewID = id;
    v.Rating = r.rating;
    v.Content = text::trim(r.contents);
    v.Author = text::trim(r.memberNickname);
    v.PartnerOnly = text::equalFold(text::trim(r.displayType), "CEO_ONLY");
    v.CreatedAt = reviewDay(r.createdAt);
    // Without a readable creation time the day is sought in the digits of the ID; it stays empty
    // if that gives nothing either.
    if (v.CreatedAt.empty()) v.CreatedAt = dayFromDigits(id);
    std::vector<std::string> names;
    for (const auto& m : r.menus) names.push_back(m.name);
    v.OrderedMenu = joinedNames(names);
    out.push_back(std::move(v));
  }
  return out;
}

// The first member that is not blank wins, and it is returned untrimmed. Whether it holds a
// readable day is decided later by coupangCalendarDay.
std::string firstDate(const CoupangItem& it) {
  for (const std::string* s : {&it.createdAt, &it.created_at, &it.createdDateTime, &it.createdDate, &it.reviewCreatedAt})
    if (!blank(*s)) return *s;
  return "";
}

std::string dayText(chr::sys_days d) {
  chr::year_month_day ymd(d);
  // Room for the ten characters of YYYY-MM-DD and the terminator; snprintf cuts off anything
  // longer.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::optional<std::vector<Review>> takeCoupangUnreplied(std::string_view s, Time now) {
  if (!s.starts_with('{')) return std::nullopt;
  auto page = decodeAs<CoupangPage>(s);
  if (!page) return std::nullopt;
  std::vector<Review> out;
  for (const auto& it : page->data.content) {
    std::string id = flexID(it.orderReviewId);
    if (!qualifies(id, it.rating)) continue;
    std::string created = firstDate(it);
    // A writable comment is enough by itself, whatever the status, replies or age. The other rows
    // must pass the reply rule, which needs a readable creation day.
    if (!it.writableComment && !coupangOwnerReplyOpen(it.statusType, it.replies.size(), created, now)) continue;
    Review v;
    v.Platform = std::string(platforms::coupangeats);
    v.PlatformReviewID = id;
    v.Rating = it.rating;
    v.Content = text::trim(it.comment);
    v.Author = text::trim(it.customerName);
    // Only a row kept for its writable comment can get here without a day; its CreatedAt then
    // stays empty and is omitted from the saved JSON.
    if (auto day = coupangCalendarDay(created)) v.CreatedAt = dayText(*day);
    std::vector<std::string> names;
    for (const auto& d : it.orderInfo) names.push_back(d.dishName);
    v.OrderedMenu = joinedNames(names);
    v.OrderCount = flexID(it.orderCount);
    v.Menu = text::trim(it.menu);
    v.OrderNo = text::trim(it.orderNo);
    v.Receive = text::trim(it.receive);
    v.Images = it.images;
    out.push_back(std::move(v));
  }
  return out;
}

bool yogiyoReplyable(const YogiyoItem& it) {
  // An explicit has_reply of true or can_reply of false settles the matter before the reply texts
  // are looked at.
  if (it.has_reply.value_or(false) || !it.can_reply.value_or(true)) return false;
  if (!blank(it.owner_reply) || !blank(it.ceo_reply)) return false;
  const auto& r = it.reply;
  // Null, [] and {} count as no reply. Any other value counts as one, even an empty string,
  // because only arrays and objects are tested for emptiness.
  return r.is_null() || ((r.is_array() || r.is_object()) && r.empty());
}

std::optional<std::vector<Review>> takeYogiyoNoReply(std::string_view s) {
  if (!s.starts_with('{')) return std::nullopt;
  auto page = decodeAs<YogiyoPage>(s);
  if (!page) return std::nullopt;
  std::vector<Review> out;
  for (const auto& it : page->reviews) {
    auto idText = numberText(it.id);
    if (!idText) return std::nullopt;  // a wrongly typed member fails the whole text
    std::string id = text::trim(*idText);
    if (!qualifies(id, it.rating) || !yogiyoReplyable(it)) continue;
    // A row with neither text nor nickname is dropped even if its ID and rating are fine; one of
    // the two is enough to keep it.
    if (blank(it.comment) && blank(it.nickname)) continue;
    Review v;
    v.Platform = std::string(platforms::yogiyo);
    v.PlatformReviewID = id;
    v.Rating = it.rating;
    v.Content = text::trim(it.comment);
    v.Author = text::trim(it.nickname);
    // Stops at the first member that is not blank, even when reviewDay finds no day in it.
    for (const std::string* t : {&it.created_at, &it.createdAt, &it.time})
      if (!blank(*t)) {
        v.CreatedAt = reviewDay(*t);
        break;
      }
    v.OrderedMenu = text::trim(it.menu_summary);
    out.push_back(std::move(v));
  }
  return out;
}

chr::sys_days localDay(Time t) {
  // timefmt::day writes the local calendar day as YYYY-MM-DD.
  std::string d = timefmt::day(t);
  // Reads fixed positions, so the year must have four digits: "2024-03-05" gives 2024, 3 and 5.
  int y = std::stoi(d.substr(0, 4));
  unsigned m = static_cast<unsigned>(std::stoi(d.substr(5, 2)));
  unsigned dd = static_cast<unsigned>(std::stoi(d.substr(8, 2)));
  return chr::sys_days(chr::year(y) / chr::month(m) / chr::day(dd));
}

// The platform's script file of a kind ("reviews", "shops"); "" for another platform.
std::string scriptFile(std::string_view platform, std::string_view kind) {
  std::string p = text::toLower(text::trim(platform));
  if (p == "coupang") p = "coupangeats";
  if (p != "baemin" && p != "yogiyo" && p != "coupangeats") return "";
  return p + "_" + std::string(kind) + ".js";
}

pelora::Result<std::string> embeddedScript(std::string_view platform, std::string_view kind) {
  std::string file = scriptFile(platform, kind);
  if (file.empty()) return fail("no page script for platform \"" + std::string(platform) + "\"");
  std::string_view script = embedded::scripts_find(file);
  if (script.empty()) return fail("page script " + file + " is not built into this program");
  return std::string(script);
}

}  // namespace

std::optional<std::vector<Review>> Take(std::string_view platform, std::string_view raw, Time now) {
  // The normalised name only selects the reader. The Platform of each review comes from the
  // platforms constants, so the input "Coupang" still gives reviews marked with
  // platforms::coupangeats.
  std::string p = text::toLower(text::trim(platform));
  std::string s = text::trim(raw);
  if (p == "baemin") return takeBaeminNoComment(s);
  if (p == "yogiyo") return takeYogiyoNoReply(s);
  if (p == "coupang" || p == "coupangeats") return takeCoupangUnreplied(s, now);
  return std::nullopt;
}

std::optional<std::vector<Review>> Take(std::string_view platform, std::string_view raw) {
  return Take(platform, raw, Clock::system().now());
}

std::optional<Extent> ReadExtent(std::string_view platform, std::string_view raw) {
  std::string p = text::toLower(text::trim(platform));
  auto v = json::parse(mendText(text::trim(raw)));
  if (!v) return std::nullopt;
  const json::Value* list = nullptr;
  if (v->is_array() && p == "baemin") list = &*v;
  if (v->is_object()) {
    if (p == "coupang" || p == "coupangeats") {
      if (const json::Value* data = json::find(*v, "data"); data && data->is_object()) list = json::find(*data, "content");
    } else if (p == "baemin" || p == "yogiyo") {
      list = json::find(*v, "reviews");
    } else {
      return std::nullopt;
    }
  } else if (!list) {
    return std::nullopt;
  }
  auto count = [&](std::string_view key) -> std::optional<std::int64_t> {
    if (!v->is_object()) return std::nullopt;
    const json::Value* m = json::find(*v, key);
    if (!m || !m->is_number_integer() || m->get<std::int64_t>() < 0) return std::nullopt;
    return m->get<std::int64_t>();
  };
  Extent e;
  e.rows = count("rows").value_or(list && list->is_array() ? static_cast<std::int64_t>(list->size()) : 0);
  e.listed = count("listed").value_or(-1);
  // A Coupang Eats list holds the unanswered rows only, while the site's total counts every
  // row: without the rows the script went through, nothing says the read fell short.
  if ((p == "coupang" || p == "coupangeats") && !count("rows")) e.listed = -1;
  return e;
}

std::string ReadTo(const std::vector<Review>& read) {
  std::string oldest;
  for (const auto& r : read) {
    if (r.CreatedAt.empty()) return "";
    if (oldest.empty() || r.CreatedAt < oldest) oldest = r.CreatedAt;
  }
  return oldest;
}

bool BeyondRead(std::string_view createdAt, std::string_view readTo) {
  return createdAt.empty() || readTo.empty() || createdAt <= readTo;
}

Status Save(const std::filesystem::path& dir, std::string_view platform, const std::vector<Review>& reviews) {
  if (blank(dir.string()) || blank(platform)) return fail(ErrNoSavePlace);
  auto folder = dir / reviewsDirName;
  if (auto made = files::makeDirs(folder); !made) return made;
  // The platform is used in the file name exactly as given, with no trimming or lower-casing, so
  // callers must pass the same spelling each time to replace the same file. An empty list is
  // written too and replaces the earlier one.
  return files::writeAtomic(folder / (std::string(platform) + ".json"), json::encodeCompact(reviews));
}

std::string FillOrigins(std::string_view script, const PageOrigins& origins) {
  std::string out(script);
  for (auto [mark, value] : {std::pair{"\"@baeminLogin@\"", &origins.baeminLogin},
                             std::pair{"\"@coupangStore@\"", &origins.coupangStore},
                             std::pair{"\"@yogiyoSite@\"", &origins.yogiyoSite},
                             std::pair{"\"@yogiyoApi@\"", &origins.yogiyoApi}}) {
    // The mark includes its quotes and is replaced by a complete JSON string, so quotes or
    // backslashes in an origin arrive escaped and cannot end the literal early.
    std::string quoted = json::compact(json::Value(*value));
    std::string_view m(mark);
    // The search goes on behind the inserted text. Otherwise an origin whose value is
    // @baeminLogin@ would produce its own mark again and the loop would not end.
    for (auto at = out.find(m); at != std::string::npos; at = out.find(m, at + quoted.size()))
      out.replace(at, m.size(), quoted);
  }
  return out;
}

pelora::Result<std::string> FetchExpr(std::string_view platform, const PageOrigins& origins, std::string_view shop) {
  auto script = embeddedScript(platform, "reviews");
  if (!script) return script;
  std::string out = FillOrigins(*script, origins);
  const std::string mark = "\"@shop@\"", quoted = json::compact(json::Value(std::string(shop)));
  for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + quoted.size()))
    out.replace(at, mark.size(), quoted);
  return out;
}

pelora::Result<std::string> ShopsExpr(std::string_view platform, const PageOrigins& origins) {
  auto script = embeddedScript(platform, "shops");
  if (!script) return script;
  return FillOrigins(*script, origins);
}

bool coupangHasZone(std::string_view raw) {
  auto n = raw.size();
  // Expects trimmed text, as a trailing blank would hide the zone.
  if (n > 0 && (raw.back() == 'Z' || raw.back() == 'z')) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // In "2024-03-05T10:00:00+09:00" the sign is sixth from the end and the colon third. The bare
  // date "2024-03-05" also has a hyphen sixth from the end, but no colon in that place, so it is
  // not taken for a zone.
  if (n > 5 && (raw[n - 6] == '+' || raw[n - 6] == '-') && raw[n - 3] == ':') return true;
  return n > 4 && (raw[n - 5] == '+' || raw[n - 5] == '-') && digit(raw[n - 4]);
}

std::optional<chr::sys_days> coupangCalendarDay(std::string_view raw) {
  std::string s = text::trim(raw);
  if (s.empty()) return std::nullopt;
  if (coupangHasZone(s)) {
    // Conversion can change the day: 20:00Z on 4 March is already 5 March in a zone nine hours
    // ahead. If the text does not parse as a time, its written day is used below.
    if (auto t = timefmt::parse(s)) return localDay(*t);
  }
  std::string d = reviewDay(s);
  if (d.empty()) return std::nullopt;
  chr::year_month_day ymd{chr::year(std::stoi(d.substr(0, 4))), chr::month(static_cast<unsigned>(std::stoi(d.substr(5, 2)))),
                          chr::day(static_cast<unsigned>(std::stoi(d.substr(8, 2))))};
  // Rejects days such as 30 February, which the conversion to sys_days would silently carry over
  // into March.
  if (!ymd.ok()) return std::nullopt;
  return chr::sys_days(ymd);
}

bool coupangOwnerReplyOpen(std::string_view status, std::size_t replies, std::string_view created, Time now) {
  std::string st = text::trim(status);
  // The status is compared in exact capitals after trimming.
  if (st == "SUSPEND" || st == "BLIND" || replies > 0) return false;
  auto day = coupangCalendarDay(created);
  // Without a known day the age cannot be judged, so the review counts as closed. For a review of
  // 1 March the difference is 13 on 14 March, still open, and 14 on 15 March, closed. A creation
  // day after today gives a negative count and stays open.
  if (!day) return false;
  // Calendar days in one zone: the count of midnights between them, daylight saving or not.
  return (localDay(now) - *day).count() < 14;
}

}  // namespace pelora::reading::review
