#pragma once
// The local store: small JSON files in the data directory, one mutex over all of them.
//
// Files (each one JSON object, 2-space indent, no trailing newline):
//   "pos-profile.json"        the shop profile (PosProfile)
//   "relay-token.json"        the relay token, protected for the OS user, with its phone
//   "platform-accounts.json"  the delivery-platform accounts, IDs and passwords protected
//   "reply.json"              the reply preferences (ReplyPrefs)
//   "read-pace.json"          the reader's pace by phone: the start of the last pass that
//                             visited an account, and each account's latest visit (compact)
//   "update-login.json"       the login mark kept across an update restart, protected for the
//                             OS user (read once, then removed)
//   "post-rules.json"         the owner's rules for posting replies by themselves (PostRules)
//   "replies-seen.json"       when each reply waiting under a rule was first on the board
//   "shop-choice.json"        the shops under each platform login that the owner left out of
//                             the reading, by phone and platform
//
// Nothing is cached: every operation reads the files anew, so a change made by one caller is
// seen by the next. Every public operation takes the store's mutex for its file work; the
// mutex is always the innermost lock of the program (callers take their own locks first, the
// store never calls back). Secrets are protected before the lock is taken where possible.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "wire/records.h"
#include "wire/vocabulary.h"

namespace pelora::store {

// ---- error values (their texts are shown to the owner unchanged) -------------------------

inline const Error ErrNeedLogin = Error::sentinel("아이디와 비밀번호를 입력하세요.");
inline const Error ErrNeedAuth = Error::sentinel("중간관리자 승인 후 입력할 수 있습니다.");
inline const Error ErrBadPlatform = Error::sentinel("지원하지 않는 배달앱입니다.");
inline const Error ErrTooLong = Error::sentinel("입력이 너무 깁니다.");
inline const Error ErrBadPersona = Error::sentinel("답변 스타일을 확인해 주세요.");

// ---- file names ---------------------------------------------------------------------------

inline constexpr std::string_view profileFile = "pos-profile.json";
inline constexpr std::string_view relayTokenFile = "relay-token.json";
inline constexpr std::string_view accountsFile = "platform-accounts.json";
inline constexpr std::string_view replyFile = "reply.json";
inline constexpr std::string_view readPaceFile = "read-pace.json";
inline constexpr std::string_view updateLoginFile = "update-login.json";
inline constexpr std::string_view postRulesFile = "post-rules.json";
inline constexpr std::string_view repliesSeenFile = "replies-seen.json";
inline constexpr std::string_view shopChoiceFile = "shop-choice.json";

// Limits in Unicode code points, counted after trimming.
inline constexpr std::size_t maxIDLength = 100;
inline constexpr std::size_t maxPasswordLength = 200;
inline constexpr std::size_t maxGoodbyeLength = 200;
// Shop numbers of a platform are short digit or letter codes; a login holds a handful of shops.
inline constexpr std::size_t maxShopIDLength = 40;
inline constexpr std::size_t maxShopsLeftOut = 50;
inline constexpr std::size_t maxShopGoodbyes = 50;

// ---- records ------------------------------------------------------------------------------

// The reader's latest visit of one account.
struct PaceVisit {
  std::string Platform{};
  std::string SavedAt{};  // the version of the account that was visited
  Time At{};              // start of the pass that visited it
  bool Failed = false;    // its reviews were not read, so it is tried again sooner
  bool operator==(const PaceVisit&) const = default;
};

// The reader's pace of one shop ("read-pace.json").
struct ReadPace {
  Time At{};                        // start of the last pass that visited an account
  std::vector<PaceVisit> Visits{};  // one per platform
  // Read from the older form, which kept the start alone: every account saved before it
  // counts as visited then.
  bool Legacy = false;
};

// The shop profile ("pos-profile.json"); all six keys are always written, in this order.
struct PosProfile {
  std::string BizNo{};
  std::string ShopName{};
  std::string OwnerName{};
  std::string Phone{};         // digits only; the shop's identity everywhere
  std::string ManagerPhone{};  // the middle manager who approves the shop
  std::string Status{};        // approval state as the management server words it ("승인" …)

  bool operator==(const PosProfile&) const = default;
};
constexpr auto jsonFields(const PosProfile*) {
  return std::make_tuple(json::field("bizNo", &PosProfile::BizNo), json::field("shopName", &PosProfile::ShopName),
                         json::field("ownerName", &PosProfile::OwnerName), json::field("phone", &PosProfile::Phone),
                         json::field("managerPhone", &PosProfile::ManagerPhone),
                         json::field("status", &PosProfile::Status));
}

// One platform account as listed to the control page.
struct Account {
  std::string Platform{};
  std::string ID{};            // plain
  bool PasswordSet = false;  // always true for a listed account; the password is never listed
  std::string SavedAt{};
  std::string Link{};          // shown link state (displayLink)
  std::string Reason{};
  std::string Row{};           // the shown link state again

  bool operator==(const Account&) const = default;
};
constexpr auto jsonFields(const Account*) {
  using json::Omit;
  return std::make_tuple(json::field("platform", &Account::Platform), json::field("id", &Account::ID),
                         json::field("passwordSet", &Account::PasswordSet),
                         json::field("savedAt", &Account::SavedAt, Omit::empty),
                         json::field("link", &Account::Link, Omit::empty),
                         json::field("reason", &Account::Reason, Omit::empty),
                         json::field("row", &Account::Row, Omit::empty));
}

// Plain credentials of one account, handed to the relay synchronisation and the reader in
// memory only; never written to disk.
using HandoffAccount = wire::Account;

// The plain accounts of the current owner, in platform order. Phone is empty when there is
// nothing to hand off.
struct Handoff {
  std::string Phone{};
  std::string ShopName{};
  std::vector<HandoffAccount> Accounts{};
};

// A link result to apply to a stored account (ApplyKeptLink). SavedAt names the saved version
// of the account the result was obtained with; ID and Password must be empty.
struct LinkResult {
  std::string Phone{};
  std::string Platform{};
  std::string SendID{};
  std::string SavedAt{};
  std::string Link{};
  std::string Reason{};
  std::string ID{};
  std::string Password{};
};

// Reply preferences ("reply.json"); the record reads its older form itself (UnmarshalJSON).
using ReplyPrefs = wire::ReplyPrefs;
using wire::UnmarshalJSON;

// The login mark written before an update restart.
struct UpdateLogin {
  std::string Phone{};
  std::string At{};  // local time with its zone offset
};
constexpr auto jsonFields(const UpdateLogin*) {
  return std::make_tuple(json::field("phone", &UpdateLogin::Phone), json::field("at", &UpdateLogin::At));
}

// The owner's rule for replies posted without a press ("post-rules.json"): a 4 or 5 star review
// that asks nothing of the shop gets the server's first candidate `Hours` after the reply was
// first on the board, at most `DailyCap` a day. Off until the owner turns it on.
struct PostRules {
  bool AutoPost = false;
  int Hours = 3;
  int DailyCap = 20;

  bool operator==(const PostRules&) const = default;
};
constexpr auto jsonFields(const PostRules*) {
  return std::make_tuple(json::field("autoPost", &PostRules::AutoPost), json::field("hours", &PostRules::Hours),
                         json::field("dailyCap", &PostRules::DailyCap));
}
inline constexpr int maxRuleHours = 72;
inline constexpr int maxRuleCap = 100;
inline const Error ErrRuleHours = Error::sentinel("자동 등록까지의 시간은 1시간부터 72시간까지 정할 수 있습니다.");
inline const Error ErrRuleCap = Error::sentinel("하루 자동 등록 건수는 1건부터 100건까지 정할 수 있습니다.");

// When each reply waiting under the rule was first on the board, by review key (the board's
// "platform/review id", or "platform/shop/review id" for a shop of a login with several).
using RepliesSeen = std::map<std::string, Time>;

// The shops of one phone that the owner left out of the reading: platform key → the platform's
// shop numbers, in the order they were left out. Every shop not named here is read.
using ShopChoice = std::map<std::string, std::vector<std::string>>;
inline const Error ErrBadShop = Error::sentinel("가게를 확인해 주세요.");

// ---- plain functions ----------------------------------------------------------------------

// One of "baemin", "coupangeats", "yogiyo" after trimming and lower-casing, else nothing.
// The login automation's aliases are not accepted here.
std::optional<std::string> normalizePlatform(std::string_view name);
// The link state shown to the owner: "" and "연동대기" → "연동대기", "연동불가" → "계정재입력",
// "연동확인" and "연동완료" → "확인", anything else unchanged.
std::string displayLink(std::string_view stored);

// The trimmed greeting, or ErrTooLong.
Result<std::string> trimGoodbye(std::string_view text);
// The cleaned record, or ErrBadPersona / ErrTooLong.
Result<ReplyPrefs> ValidReply(const ReplyPrefs& next);
// What Reply returns while nothing is stored: "yukwae", no greetings, false.
ReplyPrefs DefaultReply();
// The trimmed shop number, or ErrBadShop for an empty or overlong one.
Result<std::string> validShopID(std::string_view shopId);
// The rules as given, or ErrRuleHours / ErrRuleCap.
Result<PostRules> ValidRules(const PostRules& next);

// ---- the store ----------------------------------------------------------------------------

struct accountFile;

class Store {
public:
  // Only records the directory; nothing is read, checked or created. `clock` stamps savedAt.
  explicit Store(std::filesystem::path dir, const Clock& clock = Clock::system());
  static std::shared_ptr<Store> Open(std::filesystem::path dir, const Clock& clock = Clock::system());

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }

  // Profile and relay token.
  Status SaveProfile(const PosProfile& p);
  Result<PosProfile> Profile();  // no file: the all-empty profile
  Status SaveRelayToken(std::string_view phone, std::string_view token);
  // The token of the current profile's phone, or "" when there is none for it.
  Result<std::string> RelayToken();
  Status ClearRelayToken();

  // Platform accounts.
  Status SavePlatform(std::string_view platform, std::string_view id, std::string_view password);
  Status DeletePlatform(std::string_view platform);
  Result<std::vector<Account>> Accounts();
  // May write the file: rows saved without a time get one first.
  Result<pelora::store::Handoff> Handoff();
  // True when the result was applied (and the file written).
  Result<bool> ApplyKeptLink(const LinkResult& r);

  // Reply preferences.
  Status SaveReply(const ReplyPrefs& next);
  Result<ReplyPrefs> Reply();  // no file: DefaultReply()
  bool ReplySaved();           // "reply.json" exists

  // The owner's posting rules; no file: off. The times the waiting replies were first seen;
  // no file or an unreadable one: none.
  Status SaveRules(const PostRules& next);
  Result<PostRules> Rules();
  Status SaveRepliesSeen(const RepliesSeen& seen);
  RepliesSeen RepliesSeenAt();

  // The shops `phone` left out; no file or an unreadable one: none. Handoff hands each account
  // its platform's list as LeftOutShops.
  ShopChoice LeftOutShops(std::string_view phone);
  // Leaves one shop of a platform's login out of the reading, or takes it back. True when the
  // choice changed (and the file was written). ErrBadPlatform / ErrBadShop / ErrTooLong.
  Result<bool> ChooseShop(std::string_view phone, std::string_view platform, std::string_view shopId, bool leftOut);

  // The reader's pace of `phone`; empty when there is none or the file cannot be read. A
  // file in the older form (phone → start) gives the start with `Legacy` set.
  ReadPace Pace(std::string_view phone);
  // When the last pass for `phone` that visited an account started. No time when there is
  // none, the file cannot be read, or the time lies after `now`.
  Time LastRead(std::string_view phone, Time now);
  // Rewrites the file with this phone's pace alone, times in local time.
  Status SavePace(std::string_view phone, const ReadPace& pace);

  // The login mark kept across an update restart.
  Status SaveUpdateLogin(const UpdateLogin& mark);
  // The kept mark, removed as it is read; nothing when there is none or it does not open.
  std::optional<UpdateLogin> TakeUpdateLogin();

private:
  // Internal, with mu_ held.
  Status writeAtomic(std::string_view name, std::string_view body);
  Result<PosProfile> readProfile();
  Result<accountFile> readAccounts();
  Status writeAccounts(const accountFile& f);
  Result<ReplyPrefs> readReply();
  json::Value readShopChoice();
  ShopChoice shopChoiceOf(const json::Value& all, std::string_view phone);

  std::filesystem::path dir_;
  const Clock& clock_;
  std::mutex mu_;
};

}  // namespace pelora::store
