#include "manager/console_store.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/platforms.h"
#include "core/text.h"
#include "manager/migrations.h"
#include "wire/vocabulary.h"

namespace pelora::manager {
namespace {

std::string s(std::string_view v) { return std::string(v); }

std::string_view staffTable(std::string_view role) { return role == roleAdmin ? "admins" : "managers"; }

Staff staffFrom(const Row& r, std::string_view role) {
  Staff out;
  out.role = role;
  out.phone = r.text(0);
  out.name = r.text(1);
  out.passwordHash = r.text(2);
  out.disabled = r.flag(3);
  out.createdAt = r.integer(4);
  return out;
}

Result<std::optional<Staff>> staffIn(Conn& c, std::string_view role, const std::string& phone) {
  if (role != roleAdmin && role != roleManager) return std::optional<Staff>();
  auto rows = c.query(fmt::format("SELECT phone, name, password_hash, disabled, created_at FROM {} WHERE phone = $1",
                                  staffTable(role)),
                      {phone});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<Staff>();
  return std::optional<Staff>(staffFrom(rows->front(), role));
}

// "%part%" for LIKE, with the pattern characters of `part` taken literally.
std::string likeContaining(std::string_view part) {
  std::string out = "%";
  for (char ch : part) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

// An audit row's key: its time, a number counting this process's rows (so that rows written
// in one millisecond keep their order), and random digits that keep processes apart.
std::string newId(std::int64_t at) {
  static std::atomic<std::uint32_t> counter{0};
  auto raw = crypto::randomBytes(4);
  return fmt::format("{:013d}{:010d}{}", at, counter++, raw ? text::hex(*raw) : std::string("0"));
}

// Builds a statement's parameters as its conditions are added.
struct Where {
  std::vector<std::string> parts;
  Params params;
  std::string add(Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  }
  std::string sql() const {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "WHERE " : " AND ") + p;
    return out;
  }
};

constexpr std::string_view rowColumns =
    "s.phone, s.biz_no, s.shop_name, s.owner_name, s.manager_phone, s.status, s.reading, s.signed_up_at, "
    "s.status_at, s.comment_seq, COALESCE(m.name, ''), "
    "(SELECT e.received_at FROM envelopes e WHERE e.phone = s.phone), "
    "(SELECT MAX(l.received_at) FROM links l WHERE l.phone = s.phone), "
    "(SELECT COUNT(*) FROM reviews r WHERE r.phone = s.phone AND r.unanswered = 1), "
    "(SELECT COUNT(*) FROM reviews r WHERE r.phone = s.phone AND r.unanswered = 1 AND r.rating <= 3)";

ShopRow rowFrom(const Row& r) {
  ShopRow out;
  out.shop.phone = r.text(0);
  out.shop.bizNo = r.text(1);
  out.shop.shopName = r.text(2);
  out.shop.ownerName = r.text(3);
  out.shop.managerPhone = r.text(4);
  out.shop.status = r.text(5);
  out.shop.reading = r.flag(6);
  out.shop.signedUpAt = r.integer(7);
  out.shop.statusAt = r.integer(8);
  out.shop.commentSeq = r.integer(9);
  out.managerName = r.text(10);
  out.accountsAt = r.null(11) ? 0 : r.integer(11);
  out.lastRead = r.null(12) ? 0 : r.integer(12);
  out.unanswered = r.integer(13);
  out.lowRated = r.integer(14);
  return out;
}

// The accounts of the given shops with their link states and latest reads, in platform order.
Status addLinks(Conn& c, std::vector<ShopRow>& rows) {
  if (rows.empty()) return {};
  Params p;
  std::string in;
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    p.push_back(rows[i].shop.phone);
    in += (i ? ", $" : "$") + std::to_string(i + 1);
    at[rows[i].shop.phone] = i;
  }
  auto links = c.query(
      "SELECT a.phone, a.platform, a.saved_at, l.link, l.reason, "
      "(SELECT MAX(x.received_at) FROM links x WHERE x.phone = a.phone AND x.platform = a.platform) "
      "FROM accounts a LEFT JOIN links l ON l.phone = a.phone AND l.platform = a.platform AND l.saved_at = a.saved_at "
      "WHERE a.phone IN (" + in + ")",
      p);
  if (!links) return fail(links.error());
  for (const auto& r : *links)
    if (auto it = at.find(r.text(0)); it != at.end())
      rows[it->second].links.push_back({r.text(1), r.text(2), r.text(3), r.text(4), r.null(5) ? 0 : r.integer(5)});
  for (auto& row : rows)
    std::stable_sort(row.links.begin(), row.links.end(), [](const PlatformLink& a, const PlatformLink& b) {
      return platforms::rank(a.platform) < platforms::rank(b.platform);
    });
  return {};
}

// The rarest of the term's pieces ("shop_grams"), and of its digits' when it may be a phone:
// every shop the search can find has that piece, so the list is read from those shops alone.
// Nothing when the term is too short for a piece or every piece is common; the list is then
// read in its order until a page is full, which such a term fills soon.
Result<std::vector<std::string>> candidates(Conn& c, std::string_view term, std::string_view digits) {
  auto rarest = [&](std::string_view kind, std::string_view t) -> Result<std::optional<std::string>> {
    auto chars = text::characters(t);
    std::size_t width = chars.size() >= 3 ? 3 : chars.size() == 2 && kind == "n" ? 2 : 0;
    if (!width) return std::optional<std::string>();
    std::optional<std::string> best;
    std::int64_t fewest = 0;
    for (std::size_t i = 0; i + width <= chars.size(); ++i) {
      std::string piece;
      for (std::size_t k = i; k < i + width; ++k) piece += chars[k];
      auto rows = c.query(fmt::format("SELECT {0} || lower($1), (SELECT COUNT(*) FROM (SELECT 1 FROM shop_grams WHERE "
                                      "gram = {0} || lower($1) LIMIT {1}) x)",
                                      kind == "n" ? "'n'" : "'p'", gramListLimit + 1),
                          {piece});
      if (!rows) return fail(rows.error());
      if (rows->empty()) continue;
      std::int64_t n = rows->front().integer(1);
      if (!best || n < fewest) best = rows->front().text(0), fewest = n;
      if (n == 0) break;
    }
    if (!best || fewest > static_cast<std::int64_t>(gramListLimit)) return std::optional<std::string>();
    return best;
  };
  std::vector<std::string> out;
  auto name = rarest("n", term);
  if (!name) return fail(name.error());
  if (!*name) return out;
  out.push_back(**name);
  if (!digits.empty()) {
    auto phone = rarest("p", digits);
    if (!phone) return fail(phone.error());
    if (!*phone) return std::vector<std::string>();
    out.push_back(**phone);
  }
  return out;
}

}  // namespace

Result<std::optional<Staff>> ConsoleStore::signInStaff(const std::string& phone) {
  return db_.with([&](Conn& c) -> Result<std::optional<Staff>> {
    auto admin = staffIn(c, roleAdmin, phone);
    if (!admin || *admin) return admin;
    return staffIn(c, roleManager, phone);
  });
}

Result<std::optional<Staff>> ConsoleStore::staff(std::string_view role, const std::string& phone) {
  return db_.with([&](Conn& c) { return staffIn(c, role, phone); });
}

Status ConsoleStore::setPassword(std::string_view role, const std::string& phone, const std::string& hash) {
  return db_.with([&](Conn& c) -> Status {
    auto n = c.exec(fmt::format("UPDATE {} SET password_hash = $2 WHERE phone = $1", staffTable(role)), {phone, hash});
    if (!n) return fail(n.error());
    if (*n == 0) return fail(ErrNoStaff);
    return {};
  });
}

Status ConsoleStore::setDisabled(std::string_view role, const std::string& phone, bool disabled) {
  return db_.with([&](Conn& c) -> Status {
    auto n = c.exec(fmt::format("UPDATE {} SET disabled = $2 WHERE phone = $1", staffTable(role)),
                    {phone, std::int64_t{disabled ? 1 : 0}});
    if (!n) return fail(n.error());
    if (*n == 0) return fail(ErrNoStaff);
    return {};
  });
}

Status ConsoleStore::addAdmin(const std::string& phone, const std::string& name, const std::string& hash,
                              std::int64_t now) {
  return db_.with([&](Conn& c) -> Status {
    auto r = c.exec(
        "INSERT INTO admins (phone, name, password_hash, disabled, created_at) VALUES ($1, $2, $3, 0, $4) "
        "ON CONFLICT (phone) DO UPDATE SET name = excluded.name, password_hash = excluded.password_hash, disabled = 0",
        {phone, name, hash, now});
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::vector<Staff>> ConsoleStore::admins() {
  return db_.with([&](Conn& c) -> Result<std::vector<Staff>> {
    auto rows = c.query("SELECT phone, name, password_hash, disabled, created_at FROM admins ORDER BY created_at, phone");
    if (!rows) return fail(rows.error());
    std::vector<Staff> out;
    for (const auto& r : *rows) out.push_back(staffFrom(r, roleAdmin));
    return out;
  });
}

Result<std::vector<Staff>> ConsoleStore::managers() {
  return db_.with([&](Conn& c) -> Result<std::vector<Staff>> {
    auto rows = c.query(
        "SELECT m.phone, m.name, m.password_hash, m.disabled, m.created_at, "
        "(SELECT COUNT(*) FROM shops s WHERE s.manager_phone = m.phone) FROM managers m ORDER BY m.created_at, m.phone");
    if (!rows) return fail(rows.error());
    std::vector<Staff> out;
    for (const auto& r : *rows) {
      out.push_back(staffFrom(r, roleManager));
      out.back().shops = r.integer(5);
    }
    return out;
  });
}

Status ConsoleStore::addSession(const std::string& tokenHash, std::string_view role, const std::string& phone,
                                std::int64_t now, const std::string& address) {
  return db_.with([&](Conn& c) -> Status {
    auto r = c.exec(
        "INSERT INTO console_sessions (token_hash, role, phone, created_at, seen_at, address) "
        "VALUES ($1, $2, $3, $4, $4, $5)",
        {tokenHash, s(role), phone, now, address});
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::optional<ConsoleSession>> ConsoleStore::session(const std::string& tokenHash) {
  return db_.with([&](Conn& c) -> Result<std::optional<ConsoleSession>> {
    auto rows = c.query(
        "SELECT x.role, x.phone, x.created_at, x.seen_at, COALESCE(a.name, m.name), COALESCE(a.disabled, m.disabled) "
        "FROM console_sessions x "
        "LEFT JOIN admins a ON x.role = 'admin' AND a.phone = x.phone "
        "LEFT JOIN managers m ON x.role = 'manager' AND m.phone = x.phone WHERE x.token_hash = $1",
        {tokenHash});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<ConsoleSession>();
    const Row& r = rows->front();
    ConsoleSession out;
    out.role = r.text(0);
    out.phone = r.text(1);
    out.createdAt = r.integer(2);
    out.seenAt = r.integer(3);
    out.name = r.text(4);
    // A person no longer on file is as good as disabled.
    out.disabled = r.null(5) || r.flag(5);
    return std::optional<ConsoleSession>(std::move(out));
  });
}

Status ConsoleStore::touchSession(const std::string& tokenHash, std::int64_t now) {
  return db_.with([&](Conn& c) -> Status {
    auto r = c.exec("UPDATE console_sessions SET seen_at = $2 WHERE token_hash = $1", {tokenHash, now});
    if (!r) return fail(r.error());
    return {};
  });
}

Status ConsoleStore::endSession(const std::string& tokenHash) {
  return db_.with([&](Conn& c) -> Status {
    auto r = c.exec("DELETE FROM console_sessions WHERE token_hash = $1", {tokenHash});
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::int64_t> ConsoleStore::endSessions(std::string_view role, const std::string& phone, const std::string& keep) {
  return db_.with([&](Conn& c) {
    return c.exec("DELETE FROM console_sessions WHERE role = $1 AND phone = $2 AND token_hash <> $3",
                  {s(role), phone, keep});
  });
}

Status ConsoleStore::pruneSessions(std::int64_t idleBefore, std::int64_t startedBefore) {
  return db_.with([&](Conn& c) -> Status {
    auto r = c.exec("DELETE FROM console_sessions WHERE seen_at < $1 OR created_at < $2", {idleBefore, startedBefore});
    if (!r) return fail(r.error());
    return {};
  });
}

Status ConsoleStore::audit(AuditEntry e) {
  if (e.id.empty()) e.id = newId(e.at);
  return db_.with([&](Conn& c) -> Status {
    auto r = c.exec(
        "INSERT INTO audit_log (id, at, role, actor, action, shop, detail, source) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {e.id, e.at, e.role, e.actor, e.action, e.shop, e.detail, e.source});
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::vector<AuditEntry>> ConsoleStore::auditPage(std::optional<std::pair<std::int64_t, std::string>> before,
                                                        const std::string& shop, int limit) {
  return db_.with([&](Conn& c) -> Result<std::vector<AuditEntry>> {
    Where w;
    if (!shop.empty()) w.parts.push_back("shop = " + w.add(shop));
    if (before) {
      std::string at = w.add(before->first), id = w.add(before->second);
      w.parts.push_back(fmt::format("(at < {0} OR (at = {0} AND id < {1}))", at, id));
    }
    std::string lim = w.add(std::int64_t{limit});
    auto rows = c.query(fmt::format("SELECT id, at, role, actor, action, shop, detail, source FROM audit_log {} "
                                    "ORDER BY at DESC, id DESC LIMIT {}",
                                    w.sql(), lim),
                        w.params);
    if (!rows) return fail(rows.error());
    std::vector<AuditEntry> out;
    for (const auto& r : *rows)
      out.push_back({r.text(0), r.integer(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6), r.text(7)});
    return out;
  });
}

Result<ShopPage> ConsoleStore::shops(const ShopQuery& q) {
  return db_.with([&](Conn& c) -> Result<ShopPage> {
    Where w;
    if (!q.manager.empty()) w.parts.push_back("s.manager_phone = " + w.add(q.manager));
    if (!q.status.empty()) w.parts.push_back("s.status = " + w.add(q.status));
    if (std::string term = text::trim(q.search); !term.empty()) {
      // Case-blind on both databases (PostgreSQL's LIKE is not).
      std::string cond = "lower(s.shop_name) LIKE lower(" + w.add(likeContaining(term)) + ") ESCAPE '\\'";
      std::string digits = text::digitsOnly(term);
      bool phoneLike = std::all_of(term.begin(), term.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || ch == '-' || ch == ' ';
      });
      if (phoneLike && !digits.empty()) cond += " OR s.phone LIKE " + w.add(likeContaining(digits));
      w.parts.push_back("(" + cond + ")");
      auto pick = candidates(c, term, phoneLike ? digits : std::string());
      if (!pick) return fail(pick.error());
      if (!pick->empty()) {
        std::string in;
        for (const auto& g : *pick)
          in += (in.empty() ? "" : " UNION ") + std::string("SELECT phone FROM shop_grams WHERE gram = ") + w.add(g);
        w.parts.push_back("s.phone IN (" + in + ")");
      }
    }
    if (q.unread) {
      // As the shops command flags them: approved, with accounts, and no read result since
      // the limit (or, never read, none since the accounts arrived).
      w.parts.push_back("s.status = " + w.add(s(wire::statusApproved)));
      w.parts.push_back("EXISTS (SELECT 1 FROM accounts a WHERE a.phone = s.phone)");
      w.parts.push_back("COALESCE((SELECT MAX(l.received_at) FROM links l WHERE l.phone = s.phone), "
                        "(SELECT e.received_at FROM envelopes e WHERE e.phone = s.phone)) < " +
                        w.add(q.unreadBefore));
    }
    if (q.after) {
      std::string at = w.add(q.after->first), phone = w.add(q.after->second);
      w.parts.push_back(fmt::format("(s.signed_up_at < {0} OR (s.signed_up_at = {0} AND s.phone < {1}))", at, phone));
    }
    std::string lim = w.add(std::int64_t{q.limit + 1});
    auto rows = c.queryPlannedEach(fmt::format("SELECT {} FROM shops s LEFT JOIN managers m ON m.phone = s.manager_phone {} "
                                               "ORDER BY s.signed_up_at DESC, s.phone DESC LIMIT {}",
                                    rowColumns, w.sql(), lim),
                        w.params);
    if (!rows) return fail(rows.error());
    ShopPage page;
    for (const auto& r : *rows) page.rows.push_back(rowFrom(r));
    if (page.rows.size() > static_cast<std::size_t>(q.limit)) {
      page.rows.resize(static_cast<std::size_t>(q.limit));
      page.next = std::make_pair(page.rows.back().shop.signedUpAt, page.rows.back().shop.phone);
    }
    if (auto l = addLinks(c, page.rows); !l) return fail(l.error());
    return page;
  });
}

Result<std::int64_t> ConsoleStore::waitingCount(const std::string& manager) {
  return db_.with([&](Conn& c) -> Result<std::int64_t> {
    auto rows = manager.empty()
                    ? c.query("SELECT COUNT(*) FROM shops WHERE status = $1", {s(wire::statusWaiting)})
                    : c.query("SELECT COUNT(*) FROM shops WHERE manager_phone = $1 AND status = $2",
                              {manager, s(wire::statusWaiting)});
    if (!rows) return fail(rows.error());
    return rows->empty() ? 0 : rows->front().integer(0);
  });
}

Result<std::optional<ShopDetail>> ConsoleStore::detail(const std::string& phone) {
  return db_.with([&](Conn& c) -> Result<std::optional<ShopDetail>> {
    auto rows = c.query(fmt::format("SELECT {} FROM shops s LEFT JOIN managers m ON m.phone = s.manager_phone "
                                    "WHERE s.phone = $1",
                                    rowColumns),
                        {phone});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<ShopDetail>();
    ShopDetail out;
    std::vector<ShopRow> one{rowFrom(rows->front())};
    if (auto l = addLinks(c, one); !l) return fail(l.error());
    out.row = std::move(one.front());

    auto reviews = c.query(
        "SELECT r.platform, r.review_id, r.rating, r.content, r.author, r.created_at, r.ordered_menu, r.order_count, "
        "r.partner_only, r.unanswered, r.first_seen, r.last_seen, c.sentence, c.made_at, r.shop_id, "
        "COALESCE((SELECT p.name FROM platform_shops p WHERE p.phone = r.phone AND p.platform = r.platform "
        "AND p.shop_id = r.shop_id), '') FROM reviews r "
        "LEFT JOIN comments c ON c.phone = r.phone AND c.platform = r.platform AND c.shop_id = r.shop_id "
        "AND c.review_id = r.review_id "
        "WHERE r.phone = $1 AND r.unanswered = 1 ORDER BY r.first_seen DESC, r.review_id LIMIT $2",
        {phone, static_cast<std::int64_t>(maxReviews)});
    if (!reviews) return fail(reviews.error());
    for (const auto& r : *reviews) {
      OpenReview o;
      o.review.platform = r.text(0);
      o.review.reviewId = r.text(1);
      o.review.rating = static_cast<int>(r.integer(2));
      o.review.content = r.text(3);
      o.review.author = r.text(4);
      o.review.createdAt = r.text(5);
      o.review.orderedMenu = r.text(6);
      o.review.orderCount = r.text(7);
      o.review.partnerOnly = r.flag(8);
      o.review.unanswered = r.flag(9);
      o.review.firstSeen = r.integer(10);
      o.review.lastSeen = r.integer(11);
      o.comment = r.text(12);
      o.commentAt = r.null(13) ? 0 : r.integer(13);
      o.review.shopId = r.text(14);
      o.review.shopName = r.text(15);
      out.reviews.push_back(std::move(o));
    }

    auto history = c.query(
        "SELECT platform, saved_at, link, reason, received_at, failure, next_at FROM links WHERE phone = $1 "
        "ORDER BY received_at DESC, platform",
        {phone});
    if (!history) return fail(history.error());
    std::map<std::string, std::size_t> perPlatform;
    for (const auto& r : *history) {
      if (perPlatform[r.text(0)]++ >= maxHistory) continue;
      out.history.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.text(5), r.integer(6)});
    }
    return std::optional<ShopDetail>(std::move(out));
  });
}

AuditEntry commandAudit(std::string action, std::string shop, std::string detail, std::int64_t now) {
  std::string user;
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) user = sudo;
  else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  AuditEntry e;
  e.at = now;
  e.role = roleCommand;
  e.actor = user.empty() ? std::to_string(::getuid()) : user;
  e.action = std::move(action);
  e.shop = std::move(shop);
  e.detail = std::move(detail);
  e.source = std::string("pelora-manager@") + host;
  return e;
}

}  // namespace pelora::manager
