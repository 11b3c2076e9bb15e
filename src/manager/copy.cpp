#include "manager/copy.h"

#include <string>
#include <vector>

#include "manager/migrations.h"

namespace pelora::manager {
namespace {

struct Table {
  std::string_view name;
  std::string_view columns;  // the key columns first: rows are read in that order
  std::string_view key;
};

// Parents before children, as the foreign keys want them.
const std::vector<Table>& tables() {
  static const std::vector<Table> list = {
      {"managers", "phone, name, created_at, password_hash, disabled", "phone"},
      {"admins", "phone, name, password_hash, disabled, created_at", "phone"},
      {"shops",
       "phone, biz_no, shop_name, owner_name, manager_phone, password_hash, status, reading, signed_up_at, status_at, "
       "comment_seq",
       "phone"},
      {"shop_grams", "gram, phone", "gram, phone"},
      {"tokens", "token_hash, phone, seq, created_at", "token_hash"},
      {"login_counts", "key, failures, first_at, next_at", "key"},
      {"envelopes",
       "phone, sealed, sent_at, received_at, has_reply, persona, goodbye_baemin, goodbye_coupangeats, goodbye_yogiyo, "
       "ceo_only_allowed, shop_goodbyes",
       "phone"},
      {"accounts", "phone, platform, saved_at, with_login", "phone, platform"},
      {"links", "phone, platform, saved_at, link, reason, received_at", "phone, platform, saved_at"},
      {"platform_shops",
       "phone, platform, shop_id, name, place, listed, rows_read, rows_listed, partial, read_to, failure, read_at, "
       "reported_at",
       "phone, platform, shop_id"},
      {"reviews",
       "phone, platform, shop_id, review_id, rating, content, author, created_at, ordered_menu, order_count, "
       "partner_only, unanswered, first_seen, last_seen",
       "phone, platform, shop_id, review_id"},
      {"comments",
       "phone, platform, shop_id, review_id, sentence, sentence_hash, seq, made_at, post_state, post_reason, owner_text, "
       "posted_at, candidates, posted_candidate, stale",
       "phone, platform, shop_id, review_id"},
      {"owner_phrases", "phone, kind, text, times, last_at", "phone, kind, text"},
      // Console sessions are not copied: everyone signs in again on the new database.
      {"audit_log", "id, at, role, actor, action, shop, detail, source", "id"},
  };
  return list;
}

std::size_t countColumns(std::string_view columns) {
  std::size_t n = 1;
  for (char c : columns) n += c == ',';
  return n;
}

}  // namespace

Status copyDatabase(Db& from, Db& to, const CopyProgress& progress) {
  auto vf = schemaVersion(from);
  auto vt = schemaVersion(to);
  if (!vf) return fail(vf.error());
  if (!vt) return fail(vt.error());
  if (*vf != *vt) return fail("the two databases have different schema versions");
  return to.transact([&](Conn& target) -> Status {
    for (const auto& t : tables()) {
      auto existing = target.query("SELECT COUNT(*) FROM " + std::string(t.name));
      if (!existing) return fail(existing.error());
      if (existing->front().integer(0) != 0)
        return fail("the target database is not empty (table " + std::string(t.name) + " has rows)");
    }
    constexpr std::int64_t batch = 5000;
    for (const auto& t : tables()) {
      std::size_t n = countColumns(t.columns);
      std::string insert = "INSERT INTO " + std::string(t.name) + " (" + std::string(t.columns) + ") VALUES (";
      for (std::size_t i = 1; i <= n; ++i) insert += (i > 1 ? ", $" : "$") + std::to_string(i);
      insert += ")";
      std::string select = "SELECT " + std::string(t.columns) + " FROM " + std::string(t.name) + " ORDER BY " +
                           std::string(t.key) + " LIMIT $1 OFFSET $2";
      std::int64_t copied = 0;
      for (;;) {
        auto rows = from.with([&](Conn& c) { return c.query(select, {batch, copied}); });
        if (!rows) return fail(rows.error().wrap(std::string(t.name)));
        for (const auto& r : *rows) {
          Params p;
          p.reserve(n);
          for (std::size_t i = 0; i < n; ++i) p.push_back(r.null(i) ? Param(nullptr) : Param(r.text(i)));
          if (auto e = target.exec(insert, p); !e) return fail(e.error().wrap(std::string(t.name)));
        }
        copied += static_cast<std::int64_t>(rows->size());
        if (static_cast<std::int64_t>(rows->size()) < batch) break;
      }
      if (progress) progress(t.name, copied);
    }
    return {};
  });
}

}  // namespace pelora::manager
