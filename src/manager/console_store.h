#pragma once
// What the web console keeps and reads beside the shops' own data: the staff who sign in
// (admins, and middle managers once a password is set), their sessions, the audit log, and
// the shop pages (a page of shops under filters, one shop in detail). Each call lends a
// database connection for its statements only. Times are Unix milliseconds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "manager/db.h"
#include "manager/storage.h"

namespace pelora::manager {

inline constexpr std::string_view roleAdmin = "admin";
inline constexpr std::string_view roleManager = "manager";
inline constexpr std::string_view roleCommand = "command";  // the admin commands on the server

// Identity of "no such admin or middle manager".
inline const Error ErrNoStaff = Error::sentinel("no such staff member");

struct Staff {
  std::string role;  // roleAdmin or roleManager
  std::string phone;
  std::string name;
  std::string passwordHash;  // empty: none set, cannot sign in
  bool disabled = false;
  std::int64_t createdAt = 0;
  std::int64_t shops = 0;  // in lists of middle managers: the shops that signed up under them
};

struct ConsoleSession {
  std::string role;
  std::string phone;
  std::string name;
  bool disabled = false;
  std::int64_t createdAt = 0;
  std::int64_t seenAt = 0;
};

struct AuditEntry {
  std::string id;
  std::int64_t at = 0;
  std::string role;
  std::string actor;
  std::string action;
  std::string shop;
  std::string detail;
  std::string source;
};

// A page of shops, newest sign-ups first, continued after (afterAt, afterPhone).
struct ShopQuery {
  std::string manager;  // empty: every manager's shops (admins)
  std::string status;   // empty: any status
  std::string search;   // a part of the shop's name or of its phone
  bool unread = false;  // only approved shops with accounts that nobody reads (see unreadBefore)
  std::int64_t unreadBefore = 0;  // no read result since this time (nor since the accounts arrived)
  std::optional<std::pair<std::int64_t, std::string>> after;
  int limit = 50;
};

struct PlatformLink {
  std::string platform;
  std::string savedAt;
  std::string link;    // empty: no result for the saved version yet
  std::string reason;
  std::int64_t lastRead = 0;  // the latest read result of the platform (0: none)
};

struct ShopRow {
  Shop shop;  // without the password hash
  std::string managerName;
  std::int64_t accountsAt = 0;
  std::int64_t lastRead = 0;
  std::int64_t unanswered = 0;
  std::int64_t lowRated = 0;  // unanswered reviews of 1 to 3 stars
  std::vector<PlatformLink> links;  // in platform order
};

struct ShopPage {
  std::vector<ShopRow> rows;
  std::optional<std::pair<std::int64_t, std::string>> next;  // where the next page starts
};

struct ReadHistory {
  std::string platform;
  std::string savedAt;
  std::string link;
  std::string reason;
  std::int64_t at = 0;
  std::string failure;      // why the reviews were not read ("" when they were)
  std::int64_t nextAt = 0;  // when the PC tries again (0: none said)
};

struct OpenReview {
  StoredReview review;
  std::string comment;  // the generated reply (empty: none yet)
  std::int64_t commentAt = 0;
};

struct ShopDetail {
  ShopRow row;
  std::vector<OpenReview> reviews;   // unanswered, newest first, at most maxReviews
  std::vector<ReadHistory> history;  // read results, newest first, at most maxHistory per platform
};

class ConsoleStore {
public:
  explicit ConsoleStore(Db& db) : db_(db) {}

  static constexpr std::size_t maxReviews = 200;
  static constexpr std::size_t maxHistory = 20;

  // Staff. A phone that is an admin signs in as the admin.
  Result<std::optional<Staff>> signInStaff(const std::string& phone);
  Result<std::optional<Staff>> staff(std::string_view role, const std::string& phone);
  Status setPassword(std::string_view role, const std::string& phone, const std::string& hash);  // ErrNoStaff
  Status setDisabled(std::string_view role, const std::string& phone, bool disabled);            // ErrNoStaff
  Status addAdmin(const std::string& phone, const std::string& name, const std::string& hash, std::int64_t now);
  Result<std::vector<Staff>> admins();
  Result<std::vector<Staff>> managers();  // with their shop counts

  // Sessions, kept under the SHA-256 of their token.
  Status addSession(const std::string& tokenHash, std::string_view role, const std::string& phone, std::int64_t now,
                    const std::string& address);
  Result<std::optional<ConsoleSession>> session(const std::string& tokenHash);
  Status touchSession(const std::string& tokenHash, std::int64_t now);
  Status endSession(const std::string& tokenHash);
  // Ends every session of the person but `keep` (empty: all); returns how many ended.
  Result<std::int64_t> endSessions(std::string_view role, const std::string& phone, const std::string& keep = {});
  // Removes sessions idle since `idleBefore` or begun before `startedBefore`.
  Status pruneSessions(std::int64_t idleBefore, std::int64_t startedBefore);

  // The audit log, newest first.
  Status audit(AuditEntry e);
  Result<std::vector<AuditEntry>> auditPage(std::optional<std::pair<std::int64_t, std::string>> before,
                                            const std::string& shop, int limit);

  // Shops.
  Result<ShopPage> shops(const ShopQuery& q);
  Result<std::int64_t> waitingCount(const std::string& manager);  // empty: every manager's
  Result<std::optional<ShopDetail>> detail(const std::string& phone);

private:
  Db& db_;
};

// The audit row of an admin command run on the server (role "command", the system user).
AuditEntry commandAudit(std::string action, std::string shop, std::string detail, std::int64_t now);

}  // namespace pelora::manager
