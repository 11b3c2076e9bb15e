#pragma once
// What the reader loop hands to the shop read and what comes back.
//
// The shop read visits every platform account of one shop once: it logs into each platform's
// owner site (or, for Yogiyo, asks the owner API), reads the unanswered reviews, keeps them in
// the shop's reviews files under the reader directory and picks the alerts. It returns one
// result per account visited, in platform order, carrying the account's link state and, when
// the reviews were read and accepted, the reviews and alerts.
//
// The reader loop holds the shop read as a function value (`ReadShop`) and its shutdown close
// as another (`CloseShopRead`); the agent's start-up puts the real ones in, tests their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "relay/client.h"
#include "relay/envelope.h"
#include "wire/records.h"

namespace pelora::reading {

// One account to read: the platform key as the store keeps it, the plain ID and password, and
// the savedAt of the account version handed over.
using Account = wire::Account;

// One unanswered review. It travels to the management server field for field, so it is the
// relay's review record itself.
using Review = relay::ReadReview;

// One alert for the owner (platform key, rating, author, kind "low" or "partner", createdAt),
// the same five fields the status view carries.
using Alert = relay::Alert;

// The outcome of one account.
struct Result {
  std::string Platform{};  // platform key
  std::string SavedAt{};   // as handed in
  std::string Link{};      // link state of the login ("연동대기", "연동불가", "연동확인")
  std::string Reason{};    // its reason ("", "other", "credentials", "captcha", "locked", "form")
  bool Read = false;       // this read's list was accepted and saved
  std::vector<Review> Reviews{};  // the accepted list; empty when Read is false
  std::vector<Alert> Alerts{};    // alerts of the accepted lists (and of the lists that failed shops of the
                                  // account kept); empty when Read is false
  // How far the accepted read went: rows read and rows the site listed (0 when it said none).
  // A partial read (fewer rows than listed) keeps the saved reviews that may lie beyond what it
  // read; ReadTo is the oldest day it read ("" when unknown).
  bool Partial = false;
  std::int64_t Rows = 0;
  std::int64_t Listed = 0;
  std::string ReadTo{};
  // Why the reviews were not read (wire::readLogin …); empty when Read is true.
  std::string Failure{};
  // Every shop found under the account, in the site's order, with how its read went; each of
  // Reviews and Alerts names its shop. Empty when the shops were not listed (the login failed
  // before): the members above then speak for the account's one shop.
  std::vector<relay::ReadShop> Shops{};
};

// One shop under a platform account, as its site lists it: the platform's shop number (Baemin's
// shop number, Coupang Eats' store ID, Yogiyo's vendor ID) and the shop's name.
struct Shop {
  std::string ID{};
  std::string Name{};
  bool operator==(const Shop&) const = default;
};

// What the Yogiyo owner API gave for one vendor of the account: its unanswered reviews in the
// page script's form, or nothing when it was skipped (left out) or its reviews could not be read
// (`Error` then says why).
struct VendorRead {
  Shop Vendor{};
  std::optional<std::string> Body{};
  std::string Error{};
};

// Progress lines of a read ("배민 리뷰 읽는 중" …); may be called at any time during the read.
using Note = std::function<void(std::string_view line)>;

// Reads the accounts of the shop with `phone`. `dataDir` is the reader directory (browser
// profiles and saved reviews live there). Returns when every account is done; may take
// minutes. Only one read runs at a time in the process.
using ReadShop = std::function<std::vector<Result>(const std::filesystem::path& dataDir, std::string_view phone,
                                                   const std::vector<Account>& accounts, const Note& note)>;

// Closes the login browser of the reader directory `dataDir` for shutdown.
using CloseShopRead = std::function<void(const std::filesystem::path& dataDir)>;

// The shop read itself. It logs into each account through the login browser (Yogiyo is first
// asked through its owner API), lists the shops under the login the way its site does, and
// reads each shop the owner did not leave out with the platform's page script in the logged-in
// page (a login with one shop: the screen as it opens, as before logins held several). It
// guards each shop's kept list against reads that went wrong: a failed or malformed read keeps
// the shop's previous list, and a list that shrinks sharply (Baemin and Coupang Eats) is
// accepted only when the next read sees the same. A partial read (the site listed more rows
// than were read) is accepted with the saved reviews it may not have reached kept beside what
// it read.
//
// Files in <profile>/reviews: <platform>.json every shop's accepted list, each review with its
// shop (a review of a list kept before the shops were known belongs to the shop whose read
// lists it, else to the first shop; a shop no longer listed loses its reviews);
// <platform>.shops.json the shops of the last pass (relay::ReadShop, as the envelope carries
// them); the large-drop mark <platform>.short (<platform>.<shop>.short when the login holds
// several shops).
//
// One read at a time: a second caller waits for the first to end. Whatever happens during a
// read, it ends by forgetting the platforms' login cookies and closing the login browser.
class ShopRead {
public:
  // What a read asks of the login browser.
  struct Browser {
    // Logs into the owner site in the shop's profile; answers the entry kind ("ok" …).
    std::function<std::string(const std::filesystem::path& dataDir, std::string_view phone, std::string_view platform,
                              std::string_view id, std::string_view password, std::string_view savedAt)>
        entryKind;
    // Evaluates a page script in the logged-in page and answers its text.
    std::function<pelora::Result<std::string>(const Context& ctx, std::string_view script)> evalPage;
    // Clears the platforms' login cookies in the open browser.
    std::function<void(const std::vector<std::string>& platforms)> forgetCookies;
    // Between these the browser stays open from one account to the next; after `finish` it is closed.
    std::function<void()> begin;
    std::function<void()> finish;
    // Closes the browser at shutdown.
    std::function<void(const std::filesystem::path& dataDir)> closeForShutdown;
  };
  // Reads Yogiyo's unanswered reviews through the owner API, every contracted vendor of the
  // account but those in `skip` (listed all the same, without a body); an error when the login or
  // the vendor list fails.
  using YogiyoUnread = std::function<pelora::Result<std::vector<VendorRead>>(
      const Context& ctx, std::string_view id, std::string_view password, const std::vector<std::string>& skip)>;

  // The page scripts of a platform key (review::FetchExpr and review::ShopsExpr with the
  // configured origins): the one that lists the shops under the logged-in account, and the one
  // that reads one shop's unanswered reviews ("" the screen as it opens: the one-shop case).
  struct Scripts {
    std::function<pelora::Result<std::string>(std::string_view platform)> shops;
    std::function<pelora::Result<std::string>(std::string_view platform, std::string_view shop)> reviews;
  };

  // `stop` ends page scripts and owner-API reads when the program stops.
  ShopRead(Browser browser, YogiyoUnread yogiyo, Scripts scripts, Context stop = Context::background(),
           const Clock& clock = Clock::system());

  std::vector<Result> Read(const std::filesystem::path& dataDir, std::string_view phone,
                           const std::vector<Account>& accounts, const Note& note);
  void Close(const std::filesystem::path& dataDir);
  // The lock a read holds for its whole pass: the login Chrome's turn, shared with posting.
  std::mutex& turn() { return readMu_; }

  // Progress texts, after the platform's label ("배민" …).
  static constexpr std::string_view msgAPIRead = " 계정 조회로 읽음";
  static constexpr std::string_view msgReading = " 리뷰 읽는 중";
  static constexpr std::string_view msgReadFailed = " 미답변 읽기 실패";
  static constexpr std::string_view msgKeptAfterError = " 미답변 읽기 실패, 이전 목록 유지";
  static constexpr std::string_view msgKeptAfterBadForm = " 미답변 형식 오류, 이전 목록 유지";
  static constexpr std::string_view msgLargeDrop = " 미답변이 크게 줄어 다음 읽기에서 다시 확인";
  static constexpr std::string_view msgKeptAfterSaveError = " 미답변 저장 실패, 이전 목록 유지";
  // After " 미답변 N건": the read stopped before the end of the site's list.
  static constexpr std::string_view msgPartial = ", 일부만 읽음";
  // The shops under the account could not be listed, and it is known to hold several.
  static constexpr std::string_view msgNoShops = " 가게 목록 읽기 실패, 이전 목록 유지";

  // The files beside a platform's saved list.
  static constexpr std::string_view shopsSuffix = ".shops.json";
  static constexpr std::string_view shortSuffix = ".short";

private:
  struct Pass;
  struct ShopTurn;
  Result settle(Pass& pass, const std::string& platform, std::vector<ShopTurn>& turns, bool listed);
  bool shortReadConfirmed(const std::string& platform, const std::filesystem::path& mark, std::size_t saved,
                          std::size_t n);
  void writeShops(const Pass& pass, const Result& r);
  std::string readAccount(Pass& pass, const std::string& platform, std::string_view id, std::string_view password);
  bool readThroughAPI(Pass& pass, const std::string& platform, std::string_view id, std::string_view password);
  void readPages(Pass& pass, const std::string& platform);

  Browser browser_;
  YogiyoUnread yogiyo_;
  Scripts scripts_;
  Context stop_;
  const Clock& clock_;
  std::mutex readMu_;
};

// A body reports an error when, trimmed, it is not a JSON object (null passes), or its member
// "error" holds anything but a string or null, or a non-blank string.
bool fetchError(std::string_view body);
// Why a page script's body that reports an error did not read (wire::readNoScreen …).
std::string scriptFailure(std::string_view body);
// The number of reviews kept in a reviews file (0 when missing, unreadable or not a JSON list).
std::size_t savedCount(const std::filesystem::path& file);
// The shops of a listing script's body, {"shops":[{"id":…,"name":…},…]} in the site's order
// (each number once, blank ones left out); nothing when the body is not of that form.
std::optional<std::vector<Shop>> shopsOf(std::string_view body);
// The shops of the last pass of a platform (<profile>/reviews/<platform>.shops.json); empty when
// there is none or it cannot be read.
std::vector<relay::ReadShop> savedShops(const std::filesystem::path& profile, std::string_view platform);

}  // namespace pelora::reading
