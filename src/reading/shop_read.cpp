#include "reading/shop_read.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "browser/profiles.h"
#include "core/files.h"
#include "core/platforms.h"
#include "core/text.h"
#include "reading/days.h"
#include "reading/link.h"
#include "reading/review.h"
#include "wire/vocabulary.h"

namespace pelora::reading {
namespace {

namespace fs = std::filesystem;

// Yogiyo is not checked. readAccount can call take twice for it in one read, and a mark set by the
// first call would then pass as confirmation in the second.
bool largeDropChecked(std::string_view platform) {
  return platform == platforms::baemin || platform == platforms::coupangeats;
}

relay::ReadReview toRelay(const review::Review& r) {
  return {r.PlatformReviewID, r.Rating,      r.Content,        r.Author,          r.CreatedAt,
          r.OrderedMenu,      r.OrderCount,  r.PartnerOnly,    r.PlatformShopID,  r.PlatformShopName};
}

// The list kept in a reviews file; empty when there is none or it cannot be read.
std::vector<review::Review> savedList(const fs::path& file) {
  std::vector<review::Review> list;
  auto body = files::readFile(file);
  if (!body) return list;
  auto v = json::parse(*body);
  if (!v || !v->is_array() || !json::fromJson(*v, list)) list.clear();
  return list;
}

// A mark file's name for a shop number: letters, digits, "-" and "_" kept, anything else "_".
std::string markPart(std::string_view id) {
  std::string out;
  for (char c : id) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  return out;
}

std::string readWord(bool blocked) { return std::string(blocked ? wire::readLogin : wire::readNetwork); }

}  // namespace

// What one read works with.
struct ShopRead::Pass {
  fs::path dataDir;
  std::string phone;
  const Note* note;
  std::map<std::string, std::string> savedAt;                // by platform name as the caller wrote it
  std::map<std::string, std::vector<std::string>> leftOut;  // the same
  std::map<std::string, Result> accepted;      // by platform key: the account's read, once its shops were judged
  std::map<std::string, std::string> failure;  // by platform key: why it was not read

  // A progress line: the platform's label, the shop's name when the account holds several.
  void say(std::string_view platform, std::string_view shop, std::string_view what) const {
    if (!*note) return;
    std::string line = platforms::label(platform);
    if (!shop.empty()) line += " " + std::string(shop);
    (*note)(line + std::string(what));
  }
  void say(std::string_view platform, std::string_view what) const { say(platform, "", what); }
  fs::path profile() const { return browser::ProfileDir(dataDir, phone); }
  fs::path reviewsDir() const { return profile() / review::reviewsDirName; }
  const std::vector<std::string>& leftOutOf(const std::string& platform) const {
    static const std::vector<std::string> none;
    auto it = leftOut.find(platform);
    return it == leftOut.end() ? none : it->second;
  }
};

// One shop of an account in a read: what its read brought (a body, or why none), then how it was
// judged.
struct ShopRead::ShopTurn {
  Shop shop;
  bool leftOut = false;
  std::optional<std::string> body;
  std::string failure;  // why it was not read ("" when it was)
  std::optional<std::vector<review::Review>> list;  // the accepted list
  review::Extent extent;
  std::size_t readCount = 0;
  std::string readTo;
};

bool fetchError(std::string_view body) {
  auto v = json::parse(text::trim(body));
  if (!v) return true;
  // Null is no error here, but review::Take rejects it, so it is reported as a bad form.
  if (v->is_null()) return false;
  if (!v->is_object()) return true;
  const json::Value* err = json::find(*v, "error");
  if (!err || err->is_null()) return false;
  if (!err->is_string()) return true;
  return !text::trim(err->get<std::string>()).empty();
}

std::string scriptFailure(std::string_view body) {
  auto v = json::parse(text::trim(body));
  if (!v || !v->is_object()) return std::string(wire::readSiteChanged);
  if (json::textAt(*v, "popup") == "blocked") return std::string(wire::readPopup);
  const std::string error = text::trim(json::textAt(*v, "error").value_or(""));
  if (error == "login") return std::string(wire::readLogin);
  if (error == "no-screen" || error == "no-list" || error == "no-store" || error == "no-shop")
    return std::string(wire::readNoScreen);
  const std::string lower = text::toLower(error);
  if (lower.starts_with("http-") || lower.find("fetch") != std::string::npos ||
      lower.find("network") != std::string::npos || lower.find("timeout") != std::string::npos)
    return std::string(wire::readNetwork);
  // "unreadable", "no-period", "short-range" and whatever else the script could not make sense of.
  return std::string(wire::readSiteChanged);
}

std::size_t savedCount(const fs::path& file) {
  auto body = files::readFile(file);
  // A count of 0 means there is nothing to compare with, so an unreadable file never makes a new
  // list look like a large drop.
  if (!body) return 0;
  auto v = json::parse(*body);
  return v && v->is_array() ? v->size() : 0;
}

std::optional<std::vector<Shop>> shopsOf(std::string_view body) {
  auto v = json::parse(text::trim(body));
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* list = json::find(*v, "shops");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<Shop> out;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::nullopt;
    const json::Value* id = json::find(item, "id");
    std::string number = !id || id->is_null() ? "" : id->is_string() ? text::trim(id->get<std::string>())
                                                                     : text::trim(json::compact(*id));
    if (number.empty() || std::ranges::any_of(out, [&](const Shop& s) { return s.ID == number; })) continue;
    out.push_back({number, text::trim(json::textAt(item, "name").value_or(""))});
  }
  return out;
}

std::vector<relay::ReadShop> savedShops(const fs::path& profile, std::string_view platform) {
  std::vector<relay::ReadShop> shops;
  auto body = files::readFile(profile / review::reviewsDirName / (std::string(platform) + std::string(ShopRead::shopsSuffix)));
  if (!body) return shops;
  auto v = json::parse(*body);
  if (!v || !v->is_array() || !json::fromJson(*v, shops)) shops.clear();
  return shops;
}

ShopRead::ShopRead(Browser browser, YogiyoUnread yogiyo, Scripts scripts, Context stop, const Clock& clock)
    : browser_(std::move(browser)), yogiyo_(std::move(yogiyo)), scripts_(std::move(scripts)), stop_(std::move(stop)),
      clock_(clock) {}

std::vector<Result> ShopRead::Read(const fs::path& dataDir, std::string_view phone, const std::vector<Account>& accounts,
                                   const Note& note) {
  if (accounts.empty()) return {};
  std::lock_guard lock(readMu_);

  Pass pass{dataDir, std::string(phone), &note, {}, {}, {}, {}};
  link::Assignment assignment{std::string(phone), "", "", accounts};
  std::vector<std::string> names;
  for (const auto& a : accounts) {
    pass.savedAt[a.Platform] = a.SavedAt;
    pass.leftOut[a.Platform] = a.LeftOutShops;
    names.push_back(a.Platform);
  }

  if (browser_.begin) browser_.begin();
  // However the read ends: the platforms' cookies are forgotten, then the browser is closed
  // (and the lock, taken above, is released last).
  struct End {
    const Browser& b;
    const std::vector<std::string>& names;
    ~End() {
      if (b.forgetCookies) b.forgetCookies(names);
      if (b.finish) b.finish();
    }
  } end{browser_, names};

  auto links = link::Run(assignment, [&](std::string_view platform, std::string_view id, std::string_view password) {
    try {
      return readAccount(pass, std::string(platform), id, password);
    } catch (const std::exception&) {
      return std::string("other");  // an unexpected failure leaves the link open, not the read
    }
  });

  std::vector<Result> out;
  for (const auto& l : links) {
    auto it = pass.accepted.find(l.Platform);
    Result r = it != pass.accepted.end() ? it->second : Result{};
    r.Platform = l.Platform;
    r.SavedAt = l.SavedAt;
    r.Link = l.Link;
    r.Reason = l.Reason;
    if (!r.Read && r.Failure.empty()) {
      auto why = pass.failure.find(l.Platform);
      r.Failure = l.Link == wire::linkBlocked ? std::string(wire::readLogin)
                  : why != pass.failure.end()  ? why->second
                                               : std::string(wire::readNetwork);
    }
    writeShops(pass, r);
    out.push_back(std::move(r));
  }
  return out;
}

void ShopRead::Close(const fs::path& dataDir) {
  if (browser_.closeForShutdown) browser_.closeForShutdown(dataDir);
}

void ShopRead::writeShops(const Pass& pass, const Result& r) {
  std::vector<relay::ReadShop> shops = r.Shops;
  if (shops.empty()) {
    // The shops were not listed in this pass: those of the last, none of them read now (a shop
    // the owner left out still said so); else the account's one shop.
    shops = savedShops(pass.profile(), r.Platform);
    const auto& leftOut = pass.leftOutOf(r.Platform);
    for (auto& s : shops)
      s = {s.PlatformShopID, s.PlatformShopName, false, false, 0, 0, "",
           std::ranges::find(leftOut, s.PlatformShopID) != leftOut.end() ? std::string(wire::readLeftOut) : r.Failure};
    if (shops.empty() || r.Read) shops = {{"", "", r.Read, r.Partial, r.Rows, r.Listed, r.ReadTo, r.Failure}};
  }
  if (files::makeDirs(pass.reviewsDir()))
    (void)files::writeAtomic(pass.reviewsDir() / (r.Platform + std::string(shopsSuffix)), json::encodeCompact(shops));
}

std::string ShopRead::readAccount(Pass& pass, const std::string& platform, std::string_view id,
                                  std::string_view password) {
  // Yogiyo through the owner API first; any failure there goes on through the browser.
  if (platform == platforms::yogiyo && !text::trim(id).empty() && !password.empty() && yogiyo_ &&
      readThroughAPI(pass, platform, id, password))
    return "ok";

  auto saved = pass.savedAt.find(platform);
  std::string kind = browser_.entryKind(pass.dataDir, pass.phone, platform, id, password,
                                        saved == pass.savedAt.end() ? "" : saved->second);
  if (kind != "ok") {
    auto [state, reason] = link::Outcome(kind);
    // A login that came to no verdict: the site did not answer as a login page does.
    pass.failure[platform] = readWord(state == wire::linkBlocked);
    if (*pass.note) (*pass.note)(text::trim(platforms::label(platform) + " 로그인 " + state + " " + reason));
    return kind;
  }
  pass.say(platform, msgReading);
  readPages(pass, platform);
  return kind;  // the link works, whatever became of the reading
}

bool ShopRead::readThroughAPI(Pass& pass, const std::string& platform, std::string_view id, std::string_view password) {
  const auto& leftOut = pass.leftOutOf(platform);
  auto vendors = yogiyo_(stop_, id, password, leftOut);
  if (!vendors || vendors->empty()) return false;
  std::vector<ShopTurn> turns;
  for (auto& v : *vendors) {
    ShopTurn t;
    t.shop = v.Vendor;
    t.leftOut = std::ranges::find(leftOut, v.Vendor.ID) != leftOut.end();
    t.body = std::move(v.Body);
    if (!t.leftOut && !t.body) t.failure = std::string(wire::readNetwork);
    turns.push_back(std::move(t));
  }
  Result r = settle(pass, platform, turns, true);
  // Nothing read where something was to be read: the owner site may do better.
  const bool any = std::ranges::any_of(turns, [](const ShopTurn& t) { return !t.leftOut; });
  if (!r.Read && any) return false;
  pass.accepted[platform] = std::move(r);
  pass.say(platform, msgAPIRead);
  return true;
}

void ShopRead::readPages(Pass& pass, const std::string& platform) {
  auto failAll = [&](std::string why, std::string_view said) {
    pass.failure[platform] = std::move(why);
    pass.say(platform, said);
  };
  auto evaluate = [&](const pelora::Result<std::string>& script, std::string& failure) -> std::optional<std::string> {
    if (!script) {
      failure = std::string(wire::readSiteChanged);
      return std::nullopt;
    }
    auto body = browser_.evalPage(stop_, *script);
    if (!body) {
      failure = std::string(wire::readNetwork);
      return std::nullopt;
    }
    return std::move(*body);
  };

  // The shops under the login, as the site lists them.
  std::vector<Shop> shops;
  bool listed = false;
  if (scripts_.shops) {
    if (auto lister = scripts_.shops(platform)) {
      std::string failure;
      auto body = evaluate(lister, failure);
      std::optional<std::vector<Shop>> found;
      if (body && fetchError(*body)) failure = scriptFailure(*body);
      else if (body && !(found = shopsOf(*body))) failure = std::string(wire::readSiteChanged);
      if (found) {
        shops = std::move(*found);
        listed = !shops.empty();
      } else {
        // A lapsed login, or an account known to hold several shops: no shop is read blind.
        auto known = savedShops(pass.profile(), platform);
        if (failure == wire::readLogin || known.size() > 1)
          return failAll(failure, failure == wire::readLogin ? msgKeptAfterError : msgNoShops);
      }
    }
  }
  if (!listed) {
    // Nothing listed: the account's one shop, as the screen opens; the shop the last pass found,
    // when it found one.
    auto known = savedShops(pass.profile(), platform);
    if (known.size() > 1) return failAll(std::string(wire::readSiteChanged), msgNoShops);
    if (known.size() == 1 && !known[0].PlatformShopID.empty()) {
      shops = {{known[0].PlatformShopID, known[0].PlatformShopName}};
      listed = true;
    }
  }

  std::vector<ShopTurn> turns;
  const auto& leftOut = pass.leftOutOf(platform);
  if (!listed) turns.push_back({});
  for (const auto& shop : shops) {
    ShopTurn t;
    t.shop = shop;
    t.leftOut = std::ranges::find(leftOut, shop.ID) != leftOut.end();
    turns.push_back(std::move(t));
  }
  const bool several = turns.size() > 1;
  // One shop: the screen as it opens, exactly as before an account could hold several; unless
  // the login held several before, when the screen may open on one that is gone.
  const bool choose = several || (listed && savedShops(pass.profile(), platform).size() > 1);
  for (auto& t : turns) {
    if (t.leftOut) continue;
    if (!scripts_.reviews) {
      t.failure = std::string(wire::readSiteChanged);
    } else if (auto body = evaluate(scripts_.reviews(platform, choose ? t.shop.ID : ""), t.failure)) {
      t.body = std::move(body);
    }
    if (!t.body) pass.say(platform, several ? std::string_view(t.shop.Name) : std::string_view(), msgReadFailed);
  }
  Result r = settle(pass, platform, turns, listed);
  if (r.Read || !r.Shops.empty()) pass.accepted[platform] = std::move(r);
  else pass.failure[platform] = r.Failure;
}

Result ShopRead::settle(Pass& pass, const std::string& platform, std::vector<ShopTurn>& turns, bool listed) {
  const bool several = turns.size() > 1;
  auto shopName = [&](const ShopTurn& t) { return several ? std::string_view(t.shop.Name) : std::string_view(); };

  // Each read judged as a platform's read is: errors, form.
  for (auto& t : turns) {
    if (t.leftOut || !t.body) continue;
    if (fetchError(*t.body)) {
      t.failure = scriptFailure(*t.body);
      pass.say(platform, shopName(t), msgKeptAfterError);
    } else if (!(t.list = review::Take(platform, *t.body, clock_.now()))) {
      t.failure = std::string(wire::readSiteChanged);
      pass.say(platform, shopName(t), msgKeptAfterBadForm);
    }
  }

  // The saved reviews of each shop. One of a list kept before the shops were known belongs to
  // the shop whose read lists it, else to the first shop; one of a shop no longer listed is
  // dropped.
  const fs::path file = pass.reviewsDir() / (platform + ".json");
  std::vector<std::vector<review::Review>> kept(turns.size());
  for (auto& r : savedList(file)) {
    std::size_t owner = 0;
    if (listed && !r.PlatformShopID.empty()) {
      auto at = std::ranges::find_if(turns, [&](const ShopTurn& t) { return t.shop.ID == r.PlatformShopID; });
      if (at == turns.end()) continue;
      owner = static_cast<std::size_t>(at - turns.begin());
    } else if (listed) {
      for (std::size_t i = 0; i < turns.size(); ++i)
        if (turns[i].list && std::ranges::any_of(*turns[i].list, [&](const review::Review& v) {
              return v.PlatformReviewID == r.PlatformReviewID;
            })) {
          owner = i;
          break;
        }
    }
    kept[owner].push_back(std::move(r));
  }

  // Extent, partial reads and the large-drop guard, per shop.
  for (std::size_t i = 0; i < turns.size(); ++i) {
    auto& t = turns[i];
    if (!t.list) continue;
    t.extent = review::ReadExtent(platform, *t.body).value_or(review::Extent{});
    t.readCount = t.list->size();
    if (t.extent.partial()) {
      // A partial read keeps the saved reviews it may not have reached, after what it read.
      t.readTo = review::ReadTo(*t.list);
      std::set<std::string> have;
      for (const auto& r : *t.list) have.insert(r.PlatformReviewID);
      for (const auto& r : kept[i])
        if (!have.contains(r.PlatformReviewID) && review::BeyondRead(r.CreatedAt, t.readTo)) t.list->push_back(r);
    }
    const fs::path mark =
        pass.reviewsDir() / (platform + (several ? "." + markPart(t.shop.ID) : "") + std::string(shortSuffix));
    if (!shortReadConfirmed(platform, mark, kept[i].size(), t.list->size())) {
      t.failure = std::string(wire::readLargeDrop);
      t.list.reset();
      pass.say(platform, shopName(t), msgLargeDrop);
    }
  }

  // One saved list for every shop, each review with its shop: a shop's new list, else what it
  // kept.
  auto tagged = [&](const ShopTurn& t, review::Review r) {
    if (listed) {
      r.PlatformShopID = t.shop.ID;
      r.PlatformShopName = t.shop.Name;
    }
    return r;
  };
  std::vector<review::Review> next;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    for (const auto& r : turns[i].list ? *turns[i].list : kept[i]) next.push_back(tagged(turns[i], r));
    if (turns[i].list)
      for (auto& r : *turns[i].list) r = tagged(turns[i], std::move(r));
  }
  const bool anyRead = std::ranges::any_of(turns, [](const ShopTurn& t) { return t.list.has_value(); });
  if (anyRead || listed) {
    if (!review::Save(pass.profile(), platform, next)) {
      for (auto& t : turns)
        if (t.list) {
          t.list.reset();
          t.failure = std::string(wire::readNotSaved);
          pass.say(platform, shopName(t), msgKeptAfterSaveError);
        }
    }
  }

  // The account's result: every shop, and for older servers the account as a whole. The alerts
  // shown on this PC stay those of a shop whose read failed, from the list it kept.
  Result out;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    auto& t = turns[i];
    if (several && !t.list && !t.leftOut)
      for (const auto& a : review::SelectAlerts(kept[i]))
        out.Alerts.push_back({platform, a.Rating, a.Author, a.Kind, a.CreatedAt, t.shop.ID, t.shop.Name});
    relay::ReadShop s{t.shop.ID, t.shop.Name, t.list.has_value(), false, 0, 0, "",
                      t.leftOut ? std::string(wire::readLeftOut) : t.failure};
    if (t.list) {
      s.Failure.clear();
      s.Partial = t.extent.partial();
      s.Rows = t.extent.rows;
      s.Listed = std::max<std::int64_t>(t.extent.listed, 0);
      s.ReadTo = t.readTo;
      for (const auto& v : *t.list) out.Reviews.push_back(toRelay(v));
      for (const auto& a : review::SelectAlerts(*t.list))
        out.Alerts.push_back({platform, a.Rating, a.Author, a.Kind, a.CreatedAt, t.shop.ID, t.shop.Name});
      std::string said = " 미답변 " + std::to_string(t.readCount) + "건";
      if (s.Partial) said += std::string(msgPartial) + " (" + std::to_string(s.Rows) + " / " + std::to_string(s.Listed) + ")";
      pass.say(platform, shopName(t), said);
    }
    if (listed) out.Shops.push_back(std::move(s));
    else out.Shops = {std::move(s)};
  }
  if (!several) {
    const relay::ReadShop& one = out.Shops.front();
    out.Read = one.Read;
    out.Partial = one.Partial;
    out.Rows = one.Rows;
    out.Listed = one.Listed;
    out.ReadTo = one.ReadTo;
    out.Failure = one.Failure;
  } else {
    for (const auto& s : out.Shops) {
      out.Read = out.Read || s.Read;
      out.Partial = out.Partial || s.Partial || !s.Read;
      out.Rows += s.Rows;
      out.Listed += s.Listed;
      if (!s.Read && out.Failure.empty() && s.Failure != wire::readLeftOut) out.Failure = s.Failure;
    }
    if (out.Read) out.Failure.clear();
    else if (out.Failure.empty()) out.Failure = std::string(wire::readLeftOut);
  }
  if (!listed) out.Shops.clear();  // the account's one shop, unnamed: the members above speak for it
  return out;
}

bool ShopRead::shortReadConfirmed(const std::string& platform, const fs::path& mark, std::size_t saved, std::size_t n) {
  if (!largeDropChecked(platform)) return true;
  bool large = (n == 0 && saved > 0) || (n > 0 && saved >= 10 && 2 * n < saved);
  std::error_code ec;
  if (large && !fs::exists(mark, ec)) {
    if (!files::makeDirs(mark.parent_path())) return false;
    (void)files::writeFile(mark, "1");
    return false;
  }
  (void)files::removeFile(mark);
  return true;
}

}  // namespace pelora::reading
