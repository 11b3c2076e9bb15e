#include "reading/shop_read.h"

#include <algorithm>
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

constexpr std::string_view shortMarkSuffix = ".short";

bool largeDropChecked(std::string_view platform) {
  return platform == platforms::baemin || platform == platforms::coupangeats;
}

relay::ReadReview toRelay(const review::Review& r) {
  return {r.PlatformReviewID, r.Rating, r.Content, r.Author, r.CreatedAt, r.OrderedMenu, r.OrderCount, r.PartnerOnly};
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

}  // namespace

// What one read works with.
struct ShopRead::Pass {
  fs::path dataDir;
  std::string phone;
  const Note* note;
  std::map<std::string, std::string> savedAt;  // by platform name as the caller wrote it
  std::map<std::string, Result> accepted;      // by platform key
  std::map<std::string, std::string> failure;  // by platform key: why it was not read

  void say(std::string_view platform, std::string_view what) const {
    if (*note) (*note)(platforms::label(platform) + std::string(what));
  }
  fs::path profile() const { return browser::ProfileDir(dataDir, phone); }
};

bool fetchError(std::string_view body) {
  auto v = json::parse(text::trim(body));
  if (!v) return true;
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
  if (error == "no-screen" || error == "no-list" || error == "no-store") return std::string(wire::readNoScreen);
  const std::string lower = text::toLower(error);
  if (lower.starts_with("http-") || lower.find("fetch") != std::string::npos ||
      lower.find("network") != std::string::npos || lower.find("timeout") != std::string::npos)
    return std::string(wire::readNetwork);
  // "unreadable", "no-period", "short-range" and whatever else the script could not make sense of.
  return std::string(wire::readSiteChanged);
}

std::size_t savedCount(const fs::path& file) {
  auto body = files::readFile(file);
  if (!body) return 0;
  auto v = json::parse(*body);
  return v && v->is_array() ? v->size() : 0;
}

ShopRead::ShopRead(Browser browser, YogiyoUnread yogiyo, Scripts scripts, Context stop, const Clock& clock)
    : browser_(std::move(browser)), yogiyo_(std::move(yogiyo)), scripts_(std::move(scripts)), stop_(std::move(stop)),
      clock_(clock) {}

std::vector<Result> ShopRead::Read(const fs::path& dataDir, std::string_view phone, const std::vector<Account>& accounts,
                                   const Note& note) {
  if (accounts.empty()) return {};
  std::lock_guard lock(readMu_);

  Pass pass{dataDir, std::string(phone), &note, {}, {}, {}};
  link::Assignment assignment{std::string(phone), "", "", accounts};
  std::vector<std::string> names;
  for (const auto& a : accounts) {
    pass.savedAt[a.Platform] = a.SavedAt;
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
    if (!r.Read) {
      auto why = pass.failure.find(l.Platform);
      r.Failure = l.Link == wire::linkBlocked ? std::string(wire::readLogin)
                  : why != pass.failure.end()  ? why->second
                                               : std::string(wire::readNetwork);
    }
    out.push_back(std::move(r));
  }
  return out;
}

void ShopRead::Close(const fs::path& dataDir) {
  if (browser_.closeForShutdown) browser_.closeForShutdown(dataDir);
}

std::string ShopRead::readAccount(Pass& pass, const std::string& platform, std::string_view id,
                                  std::string_view password) {
  // Yogiyo through the owner API first; any failure there goes on through the browser.
  if (platform == platforms::yogiyo && !text::trim(id).empty() && !password.empty() && yogiyo_) {
    if (auto body = yogiyo_(stop_, id, password)) {
      if (auto read = take(pass, platform, *body)) {
        pass.accepted[platform] = std::move(*read);
        pass.say(platform, msgAPIRead);
        return "ok";
      }
    }
  }

  auto saved = pass.savedAt.find(platform);
  std::string kind = browser_.entryKind(pass.dataDir, pass.phone, platform, id, password,
                                        saved == pass.savedAt.end() ? "" : saved->second);
  if (kind != "ok") {
    auto [state, reason] = link::Outcome(kind);
    // A login that came to no verdict: the site did not answer as a login page does.
    pass.failure[platform] = std::string(state == wire::linkBlocked ? wire::readLogin : wire::readNetwork);
    if (*pass.note) (*pass.note)(text::trim(platforms::label(platform) + " 로그인 " + state + " " + reason));
    return kind;
  }

  pass.say(platform, msgReading);
  auto script = scripts_ ? scripts_(platform) : fail("no page scripts");
  if (!script) {
    pass.failure[platform] = std::string(wire::readSiteChanged);
    pass.say(platform, msgReadFailed);
    return kind;
  }
  auto body = browser_.evalPage(stop_, *script);
  if (!body) {
    pass.failure[platform] = std::string(wire::readNetwork);
    pass.say(platform, msgReadFailed);
    return kind;
  }
  if (auto read = take(pass, platform, *body)) pass.accepted[platform] = std::move(*read);
  return kind;  // the link works, whatever became of the reading
}

std::optional<Result> ShopRead::take(Pass& pass, const std::string& platform, std::string_view body) {
  if (fetchError(body)) {
    pass.failure[platform] = scriptFailure(body);
    pass.say(platform, msgKeptAfterError);
    return std::nullopt;
  }
  auto list = review::Take(platform, body, clock_.now());
  if (!list) {
    pass.failure[platform] = std::string(wire::readSiteChanged);
    pass.say(platform, msgKeptAfterBadForm);
    return std::nullopt;
  }
  // A partial read keeps the saved reviews it may not have reached, after what it read.
  const review::Extent extent = review::ReadExtent(platform, body).value_or(review::Extent{});
  const std::size_t readCount = list->size();
  std::string readTo;
  if (extent.partial()) {
    readTo = review::ReadTo(*list);
    std::set<std::string> have;
    for (const auto& r : *list) have.insert(r.PlatformReviewID);
    for (auto& r : savedList(pass.profile() / review::reviewsDirName / (platform + ".json")))
      if (!have.contains(r.PlatformReviewID) && review::BeyondRead(r.CreatedAt, readTo)) list->push_back(std::move(r));
  }
  if (!shortReadConfirmed(pass, platform, list->size())) {
    pass.failure[platform] = std::string(wire::readLargeDrop);
    pass.say(platform, msgLargeDrop);
    return std::nullopt;
  }
  if (!review::Save(pass.profile(), platform, *list)) {
    pass.failure[platform] = std::string(wire::readNotSaved);
    pass.say(platform, msgKeptAfterSaveError);
    return std::nullopt;
  }
  pass.failure.erase(platform);
  Result r;
  r.Read = true;
  for (const auto& v : *list) r.Reviews.push_back(toRelay(v));
  for (const auto& a : review::SelectAlerts(*list)) r.Alerts.push_back({platform, a.Rating, a.Author, a.Kind, a.CreatedAt});
  r.Partial = extent.partial();
  r.Rows = extent.rows;
  r.Listed = std::max<std::int64_t>(extent.listed, 0);
  r.ReadTo = readTo;
  std::string said = " 미답변 " + std::to_string(readCount) + "건";
  if (r.Partial) said += std::string(msgPartial) + " (" + std::to_string(r.Rows) + " / " + std::to_string(r.Listed) + ")";
  pass.say(platform, said);
  return r;
}

bool ShopRead::shortReadConfirmed(const Pass& pass, const std::string& platform, std::size_t n) {
  if (!largeDropChecked(platform)) return true;
  fs::path dir = pass.profile() / review::reviewsDirName;
  std::size_t saved = savedCount(dir / (platform + ".json"));
  bool large = (n == 0 && saved > 0) || (n > 0 && saved >= 10 && 2 * n < saved);
  fs::path mark = dir / (platform + std::string(shortMarkSuffix));
  std::error_code ec;
  if (large && !fs::exists(mark, ec)) {
    if (!files::makeDirs(dir)) return false;
    (void)files::writeFile(mark, "1");
    return false;
  }
  (void)files::removeFile(mark);
  return true;
}

}  // namespace pelora::reading
