#include "manager/storage.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <fmt/format.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/platforms.h"
#include "core/text.h"
#include "manager/migrations.h"
#include "manager/state_cache.h"

namespace pelora::manager {
namespace {

std::string s(std::string_view v) { return std::string(v); }
// Parameters are null, 64-bit integers or text, so flags are stored as 1 and 0.
std::int64_t b(bool v) { return v ? 1 : 0; }

// shopFrom reads these by position, and access(), shops() and state() take their extra columns
// from 11 on. A column added here moves all of those indexes.
constexpr std::string_view shopColumns =
    "phone, biz_no, shop_name, owner_name, manager_phone, password_hash, status, reading, signed_up_at, status_at, "
    "comment_seq";

// "a, b" → "s.a, s.b"
std::string qualified(std::string_view columns, std::string_view table) {
  std::string out;
  for (const auto& c : text::split(columns, ',')) {
    if (!out.empty()) out += ", ";
    out += std::string(table) + "." + text::trim(c);
  }
  return out;
}

// The row must hold shopColumns in their order, starting at cell `at`.
Shop shopFrom(const Row& r, std::size_t at = 0) {
  Shop out;
  out.phone = r.text(at + 0);
  out.bizNo = r.text(at + 1);
  out.shopName = r.text(at + 2);
  out.ownerName = r.text(at + 3);
  out.managerPhone = r.text(at + 4);
  out.passwordHash = r.text(at + 5);
  out.status = r.text(at + 6);
  out.reading = r.flag(at + 7);
  out.signedUpAt = r.integer(at + 8);
  out.statusAt = r.integer(at + 9);
  out.commentSeq = r.integer(at + 10);
  return out;
}

constexpr std::string_view reviewColumns =
    "platform, review_id, rating, content, author, created_at, ordered_menu, order_count, partner_only, unanswered, "
    "first_seen, last_seen, shop_id";

// The review (alias `r`) is on the board: its shop is not one the account's listing dropped.
constexpr std::string_view onBoard =
    "NOT EXISTS (SELECT 1 FROM platform_shops ps WHERE ps.phone = r.phone AND ps.platform = r.platform "
    "AND ps.shop_id = r.shop_id AND ps.listed = 0)";

// The name of the review's shop (alias `r`), as last listed.
constexpr std::string_view shopNameOf =
    "COALESCE((SELECT ps.name FROM platform_shops ps WHERE ps.phone = r.phone AND ps.platform = r.platform "
    "AND ps.shop_id = r.shop_id), '')";

StoredReview reviewFrom(const Row& r) {
  StoredReview out;
  out.platform = r.text(0);
  out.reviewId = r.text(1);
  out.rating = static_cast<int>(r.integer(2));
  out.content = r.text(3);
  out.author = r.text(4);
  out.createdAt = r.text(5);
  out.orderedMenu = r.text(6);
  out.orderCount = r.text(7);
  out.partnerOnly = r.flag(8);
  out.unanswered = r.flag(9);
  out.firstSeen = r.integer(10);
  out.lastSeen = r.integer(11);
  out.shopId = r.text(12);
  out.shopName = r.text(13);  // where the query asks for it
  return out;
}

Result<wire::ReplyPrefs> styleOf(Conn& c, const std::string& phone) {
  auto rows = c.query(
      "SELECT persona, goodbye_baemin, goodbye_coupangeats, goodbye_yogiyo, ceo_only_allowed, shop_goodbyes "
      "FROM envelopes WHERE phone = $1",
      {phone});
  if (!rows) return fail(rows.error());
  wire::ReplyPrefs st{.PersonaCode = std::string(wire::personaCheerful)};
  if (!rows->empty()) {
    const Row& r = rows->front();
    st.PersonaCode = r.text(0);
    st.GoodbyeBaemin = r.text(1);
    st.GoodbyeCoupangeats = r.text(2);
    st.GoodbyeYogiyo = r.text(3);
    st.CeoOnlyAllowed = r.flag(4);
    if (auto v = json::parse(r.text(5)); v && v->is_object())
      for (const auto& [k, g] : v->items())
        if (g.is_string()) st.ShopGoodbyes[k] = g.get<std::string>();
  }
  return st;
}

std::string shopGoodbyesText(const std::map<std::string, std::string>& list) {
  if (list.empty()) return "";
  json::Value v = json::Value::object();
  for (const auto& [k, g] : list) v[k] = g;
  return json::compact(v);
}

// Candidates are kept as a JSON list of texts.
std::string candidatesText(const std::vector<std::string>& list) {
  if (list.empty()) return "";
  json::Value v = json::Value::array();
  for (const auto& t : list) v.push_back(t);
  return json::compact(v);
}

std::vector<std::string> candidatesFrom(const std::string& text, const std::string& sentence) {
  std::vector<std::string> out;
  if (auto v = json::parse(text); v && v->is_array())
    for (const auto& t : *v)
      if (t.is_string()) out.push_back(t.get<std::string>());
  if (out.empty()) out.push_back(sentence);  // written before there were candidates
  return out;
}

// The part of a reply style that the wording depends on.
bool sameWording(const wire::ReplyPrefs& a, const wire::ReplyPrefs& b) {
  return a.PersonaCode == b.PersonaCode && a.GoodbyeBaemin == b.GoodbyeBaemin &&
         a.GoodbyeCoupangeats == b.GoodbyeCoupangeats && a.GoodbyeYogiyo == b.GoodbyeYogiyo &&
         a.ShopGoodbyes == b.ShopGoodbyes;
}

// Works on the caller's connection, so inside a transaction it sees that transaction's own
// changes. An unknown phone is an empty optional, not an error.
Result<std::optional<Shop>> shopIn(Conn& c, const std::string& phone) {
  auto rows = c.query(fmt::format("SELECT {} FROM shops WHERE phone = $1", shopColumns), {phone});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<Shop>();
  return std::optional<Shop>(shopFrom(rows->front()));
}

// Turns "no row matched" into ErrNoShop. Setting a value the row already has still counts as a
// change, so repeating a call succeeds.
Status changed(Result<std::int64_t> r) {
  if (!r) return fail(r.error());
  if (*r == 0) return fail(ErrNoShop);
  return {};
}

// Stable, so the order the query gave survives within each platform. Callers rely on that for
// "newest first".
void platformSort(auto& list, auto key) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const auto& a, const auto& b) { return platforms::rank(key(a)) < platforms::rank(key(b)); });
}

}  // namespace

// Exact comparison with the four words a shop's status can be set to here; other spellings and
// empty text are refused.
bool isStatusWord(std::string_view v) {
  return v == wire::statusWaiting || v == wire::statusApproved || v == wire::statusRefused || v == wire::statusStopped;
}

// Covers the exact bytes, so two sentences that differ by one space have different hashes.
std::string sentenceHash(std::string_view sentence) { return text::hex(crypto::sha256(sentence)); }

namespace {

// Moves the shop's version on. Every transaction that changes a shop's state does this first:
// its triggers would do it too, but only after the transaction's first row, and writers that
// lock rows in different orders before they meet on the version row could deadlock.
Status bumpVersion(Conn& c, const std::string& phone) {
  // A phone without a version row starts at 1; otherwise 4 becomes 5, and a state cached under 4
  // no longer matches in StateCache::find.
  auto r = c.exec(
      "INSERT INTO shop_versions (phone, version) VALUES ($1, 1) "
      "ON CONFLICT (phone) DO UPDATE SET version = shop_versions.version + 1",
      {phone});
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

// With `cachedStates` 0 the cache stays off and state() goes straight to the full read.
Storage::Storage(std::unique_ptr<Db> db, std::size_t cachedStates)
    : db_(std::move(db)), states_(std::make_unique<StateCache>(cachedStates)) {}
Storage::~Storage() = default;

// ---- managers ---------------------------------------------------------------------------

Status Storage::addManager(const Manager& m) {
  // Adding a phone again renames the manager and keeps the first created_at, so the place in
  // managers() does not change.
  return db_->with([&](Conn& c) -> Status {
    auto r = c.exec(
        "INSERT INTO managers (phone, name, created_at) VALUES ($1, $2, $3) "
        "ON CONFLICT (phone) DO UPDATE SET name = excluded.name",
        {m.phone, m.name, m.createdAt});
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::vector<Manager>> Storage::managers() {
  return db_->with([&](Conn& c) -> Result<std::vector<Manager>> {
    auto rows = c.query("SELECT phone, name, created_at FROM managers ORDER BY created_at, phone");
    if (!rows) return fail(rows.error());
    std::vector<Manager> out;
    for (const auto& r : *rows) out.push_back({r.text(0), r.text(1), r.integer(2)});
    return out;
  });
}

Result<std::optional<Manager>> Storage::manager(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::optional<Manager>> {
    auto rows = c.query("SELECT phone, name, created_at FROM managers WHERE phone = $1", {phone});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<Manager>();
    const Row& r = rows->front();
    return std::optional<Manager>(Manager{r.text(0), r.text(1), r.integer(2)});
  });
}

// ---- shops ------------------------------------------------------------------------------

Result<std::optional<Shop>> Storage::shop(const std::string& phone) {
  return db_->with([&](Conn& c) { return shopIn(c, phone); });
}

Result<std::optional<ShopAccess>> Storage::access(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::optional<ShopAccess>> {
    // The join gives one row per token with the shop repeated in each, so a shop with three tokens
    // comes as three rows. A shop without tokens still comes as one row, its token cell NULL.
    auto rows = c.query(fmt::format("SELECT {}, (SELECT COUNT(*) FROM envelopes e WHERE e.phone = s.phone), "
                                    "t.token_hash FROM shops s LEFT JOIN tokens t ON t.phone = s.phone "
                                    "WHERE s.phone = $1",
                                    qualified(shopColumns, "s")),
                        {phone});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<ShopAccess>();
    ShopAccess a;
    a.shop = shopFrom(rows->front());
    // Cell 11 is the envelope count, right after the eleven shop columns; cell 12 is the token
    // hash.
    a.hasEnvelope = rows->front().integer(11) > 0;
    for (const auto& r : *rows)
      if (!r.null(12)) a.tokenHashes.push_back(r.text(12));
    return std::optional<ShopAccess>(std::move(a));
  });
}

Result<std::vector<ShopLine>> Storage::shops(const std::string& status) {
  return db_->with([&](Conn& c) -> Result<std::vector<ShopLine>> {
    // Both filters mention $1, because `status` is bound either way and SqliteConn refuses a
    // statement whose parameter count differs from the values given.
    std::string filter = status.empty() ? "WHERE $1 = ''" : "WHERE s.status = $1";
    std::string sql = fmt::format(
        "SELECT {}, "
        "(SELECT COUNT(*) FROM accounts a WHERE a.phone = s.phone), "
        "(SELECT COUNT(*) FROM reviews r WHERE r.phone = s.phone AND r.unanswered = 1), "
        "(SELECT e.received_at FROM envelopes e WHERE e.phone = s.phone), "
        "(SELECT MAX(l.received_at) FROM links l WHERE l.phone = s.phone) "
        "FROM shops s {} ORDER BY s.signed_up_at, s.phone",
        qualified(shopColumns, "s"), filter);
    auto rows = c.query(sql, {status});
    if (!rows) return fail(rows.error());
    std::vector<ShopLine> out;
    // Where each phone's line stands in `out`, so that the second query's rows find their shop
    // without a search.
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& r : *rows) {
      at[r.text(0)] = out.size();
      out.push_back({shopFrom(r), r.integer(11), r.integer(12), r.integer(13), r.integer(14), {}});
    }
    // A link result counts only for the version of the account saved now. After an account is
    // saved again, its older result no longer joins and the line shows the account without one.
    auto links = c.query(fmt::format("SELECT a.phone, a.platform, a.saved_at, l.link, l.reason FROM accounts a "
                                     "JOIN shops s ON s.phone = a.phone LEFT JOIN links l ON l.phone = a.phone "
                                     "AND l.platform = a.platform AND l.saved_at = a.saved_at {}",
                                     filter),
                         {status});
    if (!links) return fail(links.error());
    // A shop that appears only in the second query, having signed up between the two, is passed
    // over.
    for (const auto& r : *links)
      if (auto it = at.find(r.text(0)); it != at.end())
        out[it->second].links.push_back({r.text(1), r.text(2), r.text(3), r.text(4)});
    for (auto& line : out) platformSort(line.links, [](const LinkState& l) { return l.platform; });
    return out;
  });
}

Result<SignUpResult> Storage::signUp(const Shop& sh, const std::string& tokenHash, std::int64_t now,
                                     const std::string& replaces) {
  return db_->transact([&](Conn& c) -> Result<SignUpResult> {
    if (auto v = bumpVersion(c, sh.phone); !v) return fail(v.error());
    auto before = shopIn(c, sh.phone);
    if (!before) return fail(before.error());
    // One statement decides: a waiting or refused sign-up is replaced, any other is kept.
    auto n = c.exec(
        "INSERT INTO shops (phone, biz_no, shop_name, owner_name, manager_phone, password_hash, status, reading, "
        "signed_up_at, status_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 1, $8, $8) "
        "ON CONFLICT (phone) DO UPDATE SET biz_no = excluded.biz_no, shop_name = excluded.shop_name, "
        "owner_name = excluded.owner_name, manager_phone = excluded.manager_phone, "
        "password_hash = excluded.password_hash, status = excluded.status, signed_up_at = excluded.signed_up_at, "
        "status_at = excluded.status_at WHERE shops.status IN ($9, $10) AND shops.password_hash = $11",
        {sh.phone, sh.bizNo, sh.shopName, sh.ownerName, sh.managerPhone, sh.passwordHash, s(wire::statusWaiting), now,
         s(wire::statusWaiting), s(wire::statusRefused), replaces});
    if (!n) return fail(n.error());
    if (*n == 0) {
      auto kept = shopIn(c, sh.phone);
      if (!kept) return fail(kept.error());
      if (*kept && (*kept)->status == wire::statusStopped) return SignUpResult::stopped;
      if (*kept && (*kept)->status == wire::statusApproved) return SignUpResult::approved;
      return SignUpResult::taken;
    }
    if (auto r = c.exec("DELETE FROM shop_grams WHERE phone = $1", {sh.phone}); !r) return fail(r.error());
    if (auto r = c.exec(shopGramsInsert("phone = $1"), {sh.phone}); !r) return fail(r.error());
    if (auto r = c.exec("DELETE FROM tokens WHERE phone = $1", {sh.phone}); !r) return fail(r.error());
    if (auto r = c.exec("INSERT INTO tokens (token_hash, phone, seq, created_at) VALUES ($1, $2, 1, $3)",
                        {tokenHash, sh.phone, now});
        !r)
      return fail(r.error());
    return *before ? SignUpResult::replaced : SignUpResult::created;
  });
}

Status Storage::setStatus(const std::string& phone, std::string_view status, std::int64_t now) {
  return db_->transact([&](Conn& c) -> Status {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    // An unknown phone ends in ErrNoShop, through changed(). The status word itself is not checked
    // here; isStatusWord is there for that.
    return changed(c.exec("UPDATE shops SET status = $2, status_at = $3 WHERE phone = $1", {phone, s(status), now}));
  });
}

Status Storage::setReading(const std::string& phone, bool on) {
  return db_->transact([&](Conn& c) -> Status {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    return changed(c.exec("UPDATE shops SET reading = $2 WHERE phone = $1", {phone, b(on)}));
  });
}

Status Storage::rehashPassword(const std::string& phone, const std::string& old, const std::string& fresh) {
  return db_->transact([&](Conn& c) -> Status {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    auto n = c.exec("UPDATE shops SET password_hash = $3 WHERE phone = $1 AND password_hash = $2", {phone, old, fresh});
    if (!n) return fail(n.error());
    return {};
  });
}

Status Storage::deleteShop(const std::string& phone) {
  return db_->transact([&](Conn& c) -> Status {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    // Children first, so that the order never depends on cascading being switched on.
    for (const char* sql : {"DELETE FROM comments WHERE phone = $1", "DELETE FROM owner_phrases WHERE phone = $1",
                            "DELETE FROM reviews WHERE phone = $1", "DELETE FROM platform_shops WHERE phone = $1",
                            "DELETE FROM links WHERE phone = $1", "DELETE FROM accounts WHERE phone = $1",
                            "DELETE FROM envelopes WHERE phone = $1", "DELETE FROM tokens WHERE phone = $1",
                            "DELETE FROM login_counts WHERE key = $1"})
      if (auto r = c.exec(sql, {phone}); !r) return fail(r.error());
    return changed(c.exec("DELETE FROM shops WHERE phone = $1", {phone}));
  });
}

// ---- tokens -----------------------------------------------------------------------------

Status Storage::addToken(const std::string& phone, const std::string& tokenHash, std::int64_t now, int keep) {
  return db_->transact([&](Conn& c) -> Status {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    // A shop without tokens gives 0, so its next token is 1, the number signUp uses.
    auto top = c.query("SELECT COALESCE(MAX(seq), 0) FROM tokens WHERE phone = $1", {phone});
    if (!top) return fail(top.error());
    std::int64_t seq = (top->empty() ? 0 : top->front().integer(0)) + 1;
    if (auto r = c.exec("INSERT INTO tokens (token_hash, phone, seq, created_at) VALUES ($1, $2, $3, $4)",
                        {tokenHash, phone, seq, now});
        !r)
      return fail(r.error());
    // Runs after the insert, so the new token, having the highest seq, is among those kept
    // whenever `keep` is at least 1.
    auto r = c.exec(
        "DELETE FROM tokens WHERE phone = $1 AND token_hash NOT IN "
        "(SELECT token_hash FROM tokens WHERE phone = $1 ORDER BY seq DESC, created_at DESC LIMIT $2)",
        {phone, std::int64_t{keep}});
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::vector<std::string>> Storage::tokenHashes(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<std::string>> {
    auto rows = c.query("SELECT token_hash FROM tokens WHERE phone = $1", {phone});
    if (!rows) return fail(rows.error());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.text(0));
    return out;
  });
}

// ---- login counts -----------------------------------------------------------------------

Result<LoginCount> Storage::countLogin(const std::string& key, std::int64_t now, std::int64_t window) {
  return db_->with([&](Conn& c) -> Result<LoginCount> {
    // Both CASEs see first_at as it was before the update, so count and start restart together.
    // With a window of 900000 and first_at 0, an attempt at 900000 still adds one, and one at
    // 900001 starts again at 1. next_at is untouched either way, so a restart does not free a
    // reserved slot.
    auto rows = c.query(
        "INSERT INTO login_counts (key, failures, first_at, next_at) VALUES ($1, 1, $2, 0) "
        "ON CONFLICT (key) DO UPDATE SET "
        "failures = CASE WHEN $2 - login_counts.first_at > $3 THEN 1 ELSE login_counts.failures + 1 END, "
        "first_at = CASE WHEN $2 - login_counts.first_at > $3 THEN $2 ELSE login_counts.first_at END "
        "RETURNING failures, first_at, next_at",
        {key, now, window});
    // Runs through query rather than exec, because exec would drop the row that RETURNING gives.
    if (!rows) return fail(rows.error());
    if (rows->empty()) return fail("login attempt was not counted");
    const Row& r = rows->front();
    return LoginCount{r.integer(0), r.integer(1), r.integer(2)};
  });
}

Result<LoginCount> Storage::loginCount(const std::string& key, std::int64_t now, std::int64_t window) {
  return db_->with([&](Conn& c) -> Result<LoginCount> {
    // Same limit as in countLogin: a row exactly `window` old still counts, an older one reads as
    // no failures. Nothing is written, so looking does not raise the count.
    auto rows = c.query("SELECT failures, first_at, next_at FROM login_counts WHERE key = $1 AND first_at >= $2",
                        {key, now - window});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return LoginCount{};
    const Row& r = rows->front();
    return LoginCount{r.integer(0), r.integer(1), r.integer(2)};
  });
}

Status Storage::uncountLogin(const std::string& key) {
  return db_->with([&](Conn& c) -> Status {
    // Takes back one counted attempt. The guard keeps the count from falling below 0, and a key
    // that is gone meanwhile is no error.
    auto r = c.exec("UPDATE login_counts SET failures = failures - 1 WHERE key = $1 AND failures > 0", {key});
    if (!r) return fail(r.error());
    return {};
  });
}

Status Storage::forgetLogin(const std::string& key) {
  return db_->with([&](Conn& c) -> Status {
    // Removes the whole row, so a slot reserved in next_at goes with the count.
    if (auto r = c.exec("DELETE FROM login_counts WHERE key = $1", {key}); !r) return fail(r.error());
    return {};
  });
}

Result<bool> Storage::takeLoginSlot(const std::string& key, std::int64_t now, std::int64_t spacing) {
  return db_->with([&](Conn& c) -> Result<bool> {
    // Test and reservation are one statement, so of several callers at the same moment only one
    // gets the slot. With spacing 2000, a slot taken at 10000 sets next_at to 12000; calls before
    // 12000 get false. A key without a row also gets false, so it has to be counted first.
    auto r = c.exec("UPDATE login_counts SET next_at = $2 + $3 WHERE key = $1 AND next_at <= $2", {key, now, spacing});
    if (!r) return fail(r.error());
    return *r > 0;
  });
}

Status Storage::pruneLogins(std::int64_t before) {
  return db_->with([&](Conn& c) -> Status {
    // Both times must have passed, so a row whose next slot is still ahead survives even when its
    // window is over.
    if (auto r = c.exec("DELETE FROM login_counts WHERE first_at < $1 AND next_at < $1", {before}); !r)
      return fail(r.error());
    return {};
  });
}

// ---- envelopes --------------------------------------------------------------------------

Status Storage::putEnvelope(const std::string& phone, const AccountEnvelope& e, std::int64_t now) {
  return db_->transact([&](Conn& c) -> Status {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    const wire::ReplyPrefs& st = e.reply;
    auto before = styleOf(c, phone);
    if (!before) return fail(before.error());
    if (!sameWording(*before, st)) {
      auto stale = c.exec("UPDATE comments SET stale = 1 WHERE phone = $1 AND post_state = ''", {phone});
      if (!stale) return fail(stale.error());
    }
    auto r = c.exec(
        "INSERT INTO envelopes (phone, sealed, sent_at, received_at, has_reply, persona, goodbye_baemin, "
        "goodbye_coupangeats, goodbye_yogiyo, ceo_only_allowed, shop_goodbyes) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
        "ON CONFLICT (phone) DO UPDATE SET sealed = excluded.sealed, sent_at = excluded.sent_at, "
        "received_at = excluded.received_at, has_reply = excluded.has_reply, persona = excluded.persona, "
        "goodbye_baemin = excluded.goodbye_baemin, goodbye_coupangeats = excluded.goodbye_coupangeats, "
        "goodbye_yogiyo = excluded.goodbye_yogiyo, ceo_only_allowed = excluded.ceo_only_allowed, "
        "shop_goodbyes = excluded.shop_goodbyes",
        {phone, e.sealed, e.sentAt, now, b(e.hasReply), st.PersonaCode, st.GoodbyeBaemin, st.GoodbyeCoupangeats,
         st.GoodbyeYogiyo, b(st.CeoOnlyAllowed), shopGoodbyesText(st.ShopGoodbyes)});
    if (!r) return fail(r.error());
    if (auto d = c.exec("DELETE FROM accounts WHERE phone = $1", {phone}); !d) return fail(d.error());
    for (const auto& a : e.accounts) {
      auto ins = c.exec("INSERT INTO accounts (phone, platform, saved_at, with_login) VALUES ($1, $2, $3, $4)",
                        {phone, a.platform, a.savedAt, b(a.withLogin)});
      if (!ins) return fail(ins.error());
    }
    return {};
  });
}

Result<std::optional<AccountEnvelope>> Storage::envelope(const std::string& phone) {
  // The row's presence decides the answer: no envelope gives an empty optional, while an envelope
  // without accounts gives an empty list.
  return db_->with([&](Conn& c) -> Result<std::optional<AccountEnvelope>> {
    auto rows = c.query("SELECT sealed, sent_at, has_reply FROM envelopes WHERE phone = $1", {phone});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<AccountEnvelope>();
    AccountEnvelope e;
    e.sealed = rows->front().text(0);
    e.sentAt = rows->front().text(1);
    e.hasReply = rows->front().flag(2);
    auto st = styleOf(c, phone);
    if (!st) return fail(st.error());
    e.reply = *st;
    auto acc = c.query("SELECT platform, saved_at, with_login FROM accounts WHERE phone = $1", {phone});
    if (!acc) return fail(acc.error());
    for (const auto& r : *acc) e.accounts.push_back({r.text(0), r.text(1), r.flag(2)});
    // The query sets no order, so the platform order comes from here.
    platformSort(e.accounts, [](const EnvelopeAccount& a) { return a.platform; });
    return std::optional<AccountEnvelope>(std::move(e));
  });
}

// ---- review intake ----------------------------------------------------------------------

namespace {

Status noteShop(Conn& c, const std::string& phone, const std::string& platform, const PlatformShopRead& sh,
                         std::int64_t place, std::int64_t now) {
  // The shop as listed, with how its read went; when it was read last stays when it was not.
  auto r = c.exec(
      "INSERT INTO platform_shops (phone, platform, shop_id, name, place, listed, rows_read, rows_listed, partial, "
      "read_to, failure, read_at, reported_at) VALUES ($1, $2, $3, $4, $5, 1, $6, $7, $8, $9, $10, $11, $12) "
      "ON CONFLICT (phone, platform, shop_id) DO UPDATE SET name = CASE WHEN excluded.name = '' "
      "THEN platform_shops.name ELSE excluded.name END, place = excluded.place, listed = 1, "
      "rows_read = excluded.rows_read, rows_listed = excluded.rows_listed, partial = excluded.partial, "
      "read_to = excluded.read_to, failure = excluded.failure, "
      "read_at = CASE WHEN excluded.read_at = 0 THEN platform_shops.read_at ELSE excluded.read_at END, "
      "reported_at = excluded.reported_at",
      {phone, platform, sh.id, sh.name, place, sh.rows, sh.listed, b(sh.read && sh.partial), sh.read ? sh.readTo : "",
       sh.read ? std::string() : sh.failure, sh.read ? now : std::int64_t{0}, now});
  if (!r) return fail(r.error());
  return {};
}

Status takeShopRead(Conn& c, const std::string& phone, const std::string& platform, const PlatformShopRead& sh,
                             const std::vector<StoredReview>& reviews, std::int64_t now) {
  // A whole read's list is the shop's whole set of unanswered reviews: whatever it no longer
  // lists has been answered; what it lists (again) is unanswered. A partial read speaks only
  // for the days it reached: reviews dated after its last day that it does not list were
  // answered, the others may lie beyond what it read.
  Result<std::int64_t> answered = std::int64_t{0};
  if (!sh.partial)
    answered = c.exec("UPDATE reviews SET unanswered = 0 WHERE phone = $1 AND platform = $2 AND shop_id = $3 "
                      "AND unanswered = 1",
                      {phone, platform, sh.id});
  else if (!sh.readTo.empty())
    answered = c.exec("UPDATE reviews SET unanswered = 0 WHERE phone = $1 AND platform = $2 AND shop_id = $3 "
                      "AND unanswered = 1 AND created_at <> '' AND created_at > $4",
                      {phone, platform, sh.id, sh.readTo});
  if (!answered) return fail(answered.error());
  for (const auto& rv : reviews) {
    auto r = c.exec(
        "INSERT INTO reviews (phone, platform, shop_id, review_id, rating, content, author, created_at, ordered_menu, "
        "order_count, partner_only, unanswered, first_seen, last_seen) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 1, $12, $12) "
        "ON CONFLICT (phone, platform, shop_id, review_id) DO UPDATE SET rating = excluded.rating, "
        "content = excluded.content, author = excluded.author, created_at = excluded.created_at, "
        "ordered_menu = excluded.ordered_menu, order_count = excluded.order_count, "
        "partner_only = excluded.partner_only, last_seen = excluded.last_seen, "
        "unanswered = CASE WHEN EXISTS (SELECT 1 FROM comments c WHERE c.phone = $1 AND c.platform = $2 "
        "AND c.shop_id = $3 AND c.review_id = $4 AND c.post_state = 'posted') THEN 0 ELSE 1 END",
        {phone, platform, sh.id, rv.reviewId, std::int64_t{rv.rating}, rv.content, rv.author, rv.createdAt,
         rv.orderedMenu, rv.orderCount, b(rv.partnerOnly), now});
    if (!r) return fail(r.error());
  }
  return {};
}

}  // namespace

Status Storage::takeRead(const std::string& phone, const ReadResult& rr, std::int64_t now) {
  return db_->transact([&](Conn& c) -> Status {
    auto sh = shopIn(c, phone);
    if (!sh) return fail(sh.error());
    if (!*sh) return fail(ErrNoShop);
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    auto l = c.exec(
        "INSERT INTO links (phone, platform, saved_at, link, reason, received_at, failure, next_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
        "ON CONFLICT (phone, platform, saved_at) DO UPDATE SET link = excluded.link, reason = excluded.reason, "
        "received_at = excluded.received_at, failure = excluded.failure, next_at = excluded.next_at",
        {phone, rr.platform, rr.savedAt, rr.link, rr.reason, now, rr.read ? std::string() : rr.failure,
         rr.read ? std::int64_t{0} : rr.nextAt});
    if (!l) return fail(l.error());
    // Results for saved versions that are neither current nor among the latest few go.
    auto prune = c.exec(
        "DELETE FROM links WHERE phone = $1 AND platform = $2 "
        "AND saved_at NOT IN (SELECT saved_at FROM accounts WHERE phone = $1 AND platform = $2) "
        "AND saved_at NOT IN (SELECT saved_at FROM links WHERE phone = $1 AND platform = $2 "
        "ORDER BY received_at DESC LIMIT 3)",
        {phone, rr.platform});
    if (!prune) return fail(prune.error());
    if (rr.shops.empty()) {
      // A PC that does not list shops reads the account's one shop.
      PlatformShopRead one;
      one.read = rr.read;
      one.partial = rr.partial;
      one.readTo = rr.readTo;
      one.rows = rr.rows;
      one.listed = rr.listed;
      if (!rr.read) one.failure = rr.failure;
      if (auto r = noteShop(c, phone, rr.platform, one, 0, now); !r) return fail(r.error());
      if (!rr.read) return {};
      return takeShopRead(c, phone, rr.platform, one, rr.reviews, now);
    }

    for (std::size_t i = 0; i < rr.shops.size(); ++i)
      if (auto r = noteShop(c, phone, rr.platform, rr.shops[i], static_cast<std::int64_t>(i), now); !r)
        return fail(r.error());
    // A shop the listing no longer holds (the account's one shop of before among them) leaves
    // the board.
    Params listing{phone, rr.platform};
    std::string places;
    for (const auto& sh : rr.shops) {
      listing.push_back(sh.id);
      places += fmt::format("{}${}", places.empty() ? "" : ", ", listing.size());
    }
    auto gone = c.exec(fmt::format("UPDATE platform_shops SET listed = 0 WHERE phone = $1 AND platform = $2 "
                                   "AND listed = 1 AND shop_id NOT IN ({})",
                                   places),
                       listing);
    if (!gone) return fail(gone.error());
    if (!rr.read) return {};

    // Reviews of the account's one shop of before are taken over by the shop that lists them;
    // when the account holds one shop, it takes over all of them. The comment goes along.
    auto adopt = [&](const std::string& shop, const std::string* reviewId) -> Status {
      std::string which = reviewId ? " AND review_id = $4" : "";
      Params params{phone, rr.platform, shop};
      if (reviewId) params.push_back(*reviewId);
      auto r = c.exec(fmt::format("UPDATE reviews SET shop_id = $3 WHERE phone = $1 AND platform = $2 AND shop_id = ''{} "
                                  "AND NOT EXISTS (SELECT 1 FROM reviews t WHERE t.phone = $1 AND t.platform = $2 "
                                  "AND t.shop_id = $3 AND t.review_id = reviews.review_id)",
                                  which),
                      params);
      if (!r) return fail(r.error());
      // Where the database did not carry the key over to the comments itself.
      auto m = c.exec(fmt::format("UPDATE comments SET shop_id = $3 WHERE phone = $1 AND platform = $2 AND shop_id = ''{} "
                                  "AND EXISTS (SELECT 1 FROM reviews t WHERE t.phone = $1 AND t.platform = $2 "
                                  "AND t.shop_id = $3 AND t.review_id = comments.review_id) "
                                  "AND NOT EXISTS (SELECT 1 FROM reviews t WHERE t.phone = $1 AND t.platform = $2 "
                                  "AND t.shop_id = '' AND t.review_id = comments.review_id)",
                                  which),
                      params);
      if (!m) return fail(m.error());
      return {};
    };
    std::map<std::string, std::vector<StoredReview>> listed;
    for (const auto& sh : rr.shops)
      if (sh.read) listed[sh.id];
    for (const auto& rv : rr.reviews) {
      auto it = listed.find(rv.shopId);
      if (it == listed.end()) continue;  // of a shop that was not read: nothing it says counts
      if (!rv.shopId.empty())
        if (auto r = adopt(rv.shopId, &rv.reviewId); !r) return fail(r.error());
      it->second.push_back(rv);
    }
    if (rr.shops.size() == 1 && !rr.shops.front().id.empty())
      if (auto r = adopt(rr.shops.front().id, nullptr); !r) return fail(r.error());
    for (const auto& sh : rr.shops)
      if (sh.read)
        if (auto r = takeShopRead(c, phone, rr.platform, sh, listed[sh.id], now); !r) return fail(r.error());
    // With every shop read whole, a review of before that none of them lists was answered.
    bool whole = std::all_of(rr.shops.begin(), rr.shops.end(),
                             [](const PlatformShopRead& sh) { return sh.read && !sh.partial; });
    if (whole) {
      auto r = c.exec("UPDATE reviews SET unanswered = 0 WHERE phone = $1 AND platform = $2 AND shop_id = '' "
                      "AND unanswered = 1",
                      {phone, rr.platform});
      if (!r) return fail(r.error());
    }
    return {};
  });
}

// ---- comments ---------------------------------------------------------------------------

Result<std::vector<PendingComment>> Storage::pendingComments(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<PendingComment>> {
    auto st = styleOf(c, phone);
    if (!st) return fail(st.error());
    auto rows = c.query(
        fmt::format("SELECT {}, {} FROM reviews r "
                    "LEFT JOIN comments c ON c.phone = r.phone AND c.platform = r.platform AND c.shop_id = r.shop_id "
                    "AND c.review_id = r.review_id "
                    "WHERE r.phone = $1 AND r.unanswered = 1 AND (c.review_id IS NULL OR (c.stale = 1 AND "
                    "c.post_state = '')) AND (r.partner_only = 0 OR $2 = 1) AND {} "
                    "ORDER BY r.first_seen, r.platform, r.shop_id, r.review_id",
                    qualified(reviewColumns, "r"), shopNameOf, onBoard),
        {phone, b(st->CeoOnlyAllowed)});
    if (!rows) return fail(rows.error());
    std::vector<PendingComment> out;
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back({reviewFrom(r), *st});
    return out;
  });
}

Result<std::vector<std::string>> Storage::phonesWithPendingComments() {
  return db_->with([&](Conn& c) -> Result<std::vector<std::string>> {
    auto rows = c.query(
        fmt::format("SELECT DISTINCT r.phone FROM reviews r LEFT JOIN comments c ON c.phone = r.phone "
                    "AND c.platform = r.platform AND c.shop_id = r.shop_id AND c.review_id = r.review_id "
                    "WHERE r.unanswered = 1 AND (c.review_id IS NULL OR (c.stale = 1 AND c.post_state = '')) AND {}",
                    onBoard));
    if (!rows) return fail(rows.error());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.text(0));
    return out;
  });
}

// Hashes of all the shop's comments, whether or not their reviews are answered, so a caller can
// avoid repeating a sentence without loading the texts.
Result<std::vector<std::string>> Storage::sentenceHashes(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<std::string>> {
    auto rows = c.query("SELECT sentence_hash FROM comments WHERE phone = $1", {phone});
    if (!rows) return fail(rows.error());
    std::vector<std::string> out;
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back(r.text(0));
    return out;
  });
}

Result<std::vector<RecentReply>> Storage::recentReplies(const std::string& phone, std::int64_t since) {
  return db_->with([&](Conn& c) -> Result<std::vector<RecentReply>> {
    auto rows = c.query(
        "SELECT CASE WHEN c.owner_text <> '' THEN c.owner_text ELSE c.sentence END, COALESCE(r.author, ''), "
        "c.platform, c.shop_id FROM comments c LEFT JOIN reviews r ON r.phone = c.phone AND r.platform = c.platform "
        "AND r.shop_id = c.shop_id AND r.review_id = c.review_id "
        "WHERE c.phone = $1 AND (c.made_at >= $2 OR c.posted_at >= $2) "
        "AND NOT (c.stale = 1 AND c.post_state = '')",
        {phone, since});
    if (!rows) return fail(rows.error());
    std::vector<RecentReply> out;
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back({r.text(0), r.text(1), r.text(2), r.text(3)});
    return out;
  });
}

Result<std::vector<NewComment>> Storage::addComments(const std::string& phone, const std::vector<NewComment>& list,
                                                     std::int64_t now) {
  return db_->transact([&](Conn& c) -> Result<std::vector<NewComment>> {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    // Holds the shop's row until the end, so that writers in other server processes number
    // their comments one after the other (otherwise two could raise the count to the same
    // value, and the comments tag would not change for the later ones).
    if (auto lock = changed(c.exec("UPDATE shops SET comment_seq = comment_seq WHERE phone = $1", {phone})); !lock)
      return fail(lock.error());
    auto top = c.query("SELECT comment_seq FROM shops WHERE phone = $1", {phone});
    if (!top) return fail(top.error());
    if (top->empty()) return fail(ErrNoShop);
    std::int64_t seq = top->front().integer(0);
    std::vector<NewComment> taken;
    for (const auto& nc : list) {
      std::string hash = sentenceHash(nc.sentence), cands = candidatesText(nc.candidates);
      auto has = c.query("SELECT stale, post_state FROM comments WHERE phone = $1 AND platform = $2 AND shop_id = $3 "
                         "AND review_id = $4",
                         {phone, nc.platform, nc.shopId, nc.reviewId});
      if (!has) return fail(has.error());
      if (!has->empty()) {
        // A comment written again in a new style, unless the owner posted it meanwhile.
        if (!has->front().flag(0) || !has->front().text(1).empty()) continue;
        auto other = c.query(
            "SELECT 1 FROM comments WHERE phone = $1 AND sentence_hash = $2 "
            "AND NOT (platform = $3 AND shop_id = $4 AND review_id = $5)",
            {phone, hash, nc.platform, nc.shopId, nc.reviewId});
        if (!other) return fail(other.error());
        if (!other->empty()) {
          taken.push_back(nc);
          continue;
        }
        auto r = c.exec(
            "UPDATE comments SET sentence = $5, sentence_hash = $6, seq = $7, made_at = $8, candidates = $9, stale = 0 "
            "WHERE phone = $1 AND platform = $2 AND shop_id = $3 AND review_id = $4",
            {phone, nc.platform, nc.shopId, nc.reviewId, nc.sentence, hash, seq + 1, now, cands});
        if (!r) return fail(r.error());
        ++seq;
        continue;
      }
      auto r = c.exec(
          "INSERT INTO comments (phone, platform, shop_id, review_id, sentence, sentence_hash, seq, made_at, candidates) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT DO NOTHING",
          {phone, nc.platform, nc.shopId, nc.reviewId, nc.sentence, hash, seq + 1, now, cands});
      if (!r) return fail(r.error());
      if (*r == 1) {
        ++seq;
        continue;
      }
      auto again = c.query("SELECT 1 FROM comments WHERE phone = $1 AND platform = $2 AND shop_id = $3 AND review_id = $4",
                           {phone, nc.platform, nc.shopId, nc.reviewId});
      if (!again) return fail(again.error());
      if (again->empty()) taken.push_back(nc);
    }
    if (auto r = c.exec("UPDATE shops SET comment_seq = $2 WHERE phone = $1", {phone, seq}); !r)
      return fail(r.error());
    return taken;
  });
}

Result<bool> Storage::takePost(const std::string& phone, const PostReport& p, std::int64_t now) {
  return db_->transact([&](Conn& c) -> Result<bool> {
    if (auto v = bumpVersion(c, phone); !v) return fail(v.error());
    // The comments tag moves on, so that the PC fetches the comments without this one.
    if (auto lock = changed(c.exec("UPDATE shops SET comment_seq = comment_seq + 1 WHERE phone = $1", {phone})); !lock)
      return fail(lock.error());
    auto known = c.query("SELECT 1 FROM reviews WHERE phone = $1 AND platform = $2 AND shop_id = $3 AND review_id = $4",
                         {phone, p.platform, p.shopId, p.reviewId});
    if (!known) return fail(known.error());
    if (known->empty()) return false;
    std::string state = p.posted ? "posted" : "refused";
    if (p.posted) {
      auto r = c.exec("UPDATE reviews SET unanswered = 0 WHERE phone = $1 AND platform = $2 AND shop_id = $3 "
                      "AND review_id = $4",
                      {phone, p.platform, p.shopId, p.reviewId});
      if (!r) return fail(r.error());
    }
    auto had = c.query("SELECT sentence FROM comments WHERE phone = $1 AND platform = $2 AND shop_id = $3 "
                       "AND review_id = $4",
                       {phone, p.platform, p.shopId, p.reviewId});
    if (!had) return fail(had.error());
    if (!had->empty()) {
      std::string owner = had->front().text(0) == p.text ? "" : p.text;
      auto r = c.exec(
          "UPDATE comments SET post_state = $5, post_reason = $6, owner_text = $7, posted_at = $8, "
          "posted_candidate = $9, stale = 0 WHERE phone = $1 AND platform = $2 AND shop_id = $3 AND review_id = $4",
          {phone, p.platform, p.shopId, p.reviewId, state, p.reason, owner, now, p.candidate});
      if (!r) return fail(r.error());
      return true;
    }
    // The owner wrote the reply alone: it becomes the review's comment. Its sentence is kept
    // apart from the shop's other sentences by the review it answers when the text was used
    // before.
    auto top = c.query("SELECT comment_seq FROM shops WHERE phone = $1", {phone});
    if (!top) return fail(top.error());
    if (top->empty()) return fail(ErrNoShop);
    std::int64_t seq = top->front().integer(0);
    auto used = c.query("SELECT 1 FROM comments WHERE phone = $1 AND sentence_hash = $2", {phone, sentenceHash(p.text)});
    if (!used) return fail(used.error());
    // (The shop's number is in the key only when there is one, so that the hashes of before stay.)
    std::string key = p.platform + "\x1f" + (p.shopId.empty() ? "" : p.shopId + "\x1f") + p.reviewId;
    std::string hash = used->empty() ? sentenceHash(p.text) : sentenceHash(key + "\x1f" + p.text);
    auto r = c.exec(
        "INSERT INTO comments (phone, platform, shop_id, review_id, sentence, sentence_hash, seq, made_at, post_state, "
        "post_reason, owner_text, posted_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, '', $8)",
        {phone, p.platform, p.shopId, p.reviewId, p.text, hash, seq, now, state, p.reason});
    if (!r) return fail(r.error());
    return true;
  });
}

Status Storage::learnVoice(const std::string& phone, const replies::OwnerEdit& edit, std::int64_t now) {
  if (edit.empty()) return {};
  return db_->transact([&](Conn& c) -> Status {
    for (auto [kind, list] : {std::pair{"opening", &edit.openings}, std::pair{"closing", &edit.closings},
                              std::pair{"phrase", &edit.phrases}, std::pair{"cut", &edit.deleted}})
      for (const auto& t : *list) {
        auto r = c.exec(
            "INSERT INTO owner_phrases (phone, kind, text, times, last_at) VALUES ($1, $2, $3, 1, $4) "
            "ON CONFLICT (phone, kind, text) DO UPDATE SET times = owner_phrases.times + 1, last_at = excluded.last_at",
            {phone, std::string(kind), t, now});
        if (!r) return fail(r.error());
      }
    return {};
  });
}

Result<replies::OwnerVoice> Storage::ownerVoice(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<replies::OwnerVoice> {
    // Twice makes a habit; a few of each, the most used first.
    auto rows = c.query(
        "SELECT kind, text FROM owner_phrases WHERE phone = $1 AND times >= 2 ORDER BY times DESC, last_at DESC, text",
        {phone});
    if (!rows) return fail(rows.error());
    replies::OwnerVoice v;
    for (const auto& r : *rows) {
      std::string kind = r.text(0);
      auto* into = kind == "opening" ? &v.openings : kind == "closing" ? &v.closings : kind == "phrase" ? &v.phrases
                                                                                                      : &v.avoid;
      if (into != &v.avoid && into->size() >= 3) continue;
      into->push_back(r.text(1));
    }
    return v;
  });
}

Result<std::optional<std::pair<StoredComment, StoredReview>>> Storage::commentOf(const std::string& phone,
                                                                                 const std::string& platform,
                                                                                 const std::string& shopId,
                                                                                 const std::string& reviewId) {
  using Found = std::optional<std::pair<StoredComment, StoredReview>>;
  return db_->with([&](Conn& c) -> Result<Found> {
    auto rows = c.query(fmt::format("SELECT c.sentence, c.candidates, {} FROM comments c JOIN reviews r ON "
                                    "r.phone = c.phone AND r.platform = c.platform AND r.shop_id = c.shop_id "
                                    "AND r.review_id = c.review_id "
                                    "WHERE c.phone = $1 AND c.platform = $2 AND c.shop_id = $3 AND c.review_id = $4",
                                    qualified(reviewColumns, "r")),
                        {phone, platform, shopId, reviewId});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return Found();
    Row r = rows->front();
    StoredComment sc;
    sc.platform = platform;
    sc.reviewId = reviewId;
    sc.shopId = shopId;
    sc.sentence = r.text(0);
    sc.candidates = candidatesFrom(r.text(1), sc.sentence);
    r.cells.erase(r.cells.begin(), r.cells.begin() + 2);
    return Found(std::pair{std::move(sc), reviewFrom(r)});
  });
}

Result<std::optional<std::string>> Storage::reviewShop(const std::string& phone, const std::string& platform,
                                                       const std::string& shopId, const std::string& reviewId) {
  return db_->with([&](Conn& c) -> Result<std::optional<std::string>> {
    auto rows = c.query(
        "SELECT shop_id FROM reviews WHERE phone = $1 AND platform = $2 AND review_id = $3 "
        "ORDER BY CASE WHEN shop_id = $4 THEN 0 ELSE 1 END, unanswered DESC, last_seen DESC, shop_id LIMIT 1",
        {phone, platform, reviewId, shopId});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<std::string>();
    return std::optional<std::string>(rows->front().text(0));
  });
}

// Changes whenever comments are added: signed up at 1700 with 4 comments gives "1700-4". The
// sign-up time is part of it because a phone deleted and signed up again counts from the start,
// and the bare number could repeat. Without comments the tag is empty.
std::string Storage::commentsTag(const Shop& sh) const {
  if (sh.commentSeq == 0) return "";
  return fmt::format("{}-{}", sh.signedUpAt, sh.commentSeq);
}

Result<ViewData> Storage::view(const ShopAccess& sa, std::size_t maxAlerts) {
  // Only the phone is taken from `sa`; the shop is looked up again, so one deleted since the
  // access check ends in ErrNoShop.
  auto st = state(sa.shop.phone, maxAlerts);
  if (!st) return fail(st.error());
  if (!*st) return fail(ErrNoShop);
  return std::move((*st)->view);
}

namespace {

// Every cell as text, so that the four parts below line up in one result on both databases.
std::string asText(std::string_view columns, std::string_view table) {
  std::string out;
  for (const auto& c : text::split(columns, ',')) {
    if (!out.empty()) out += ", ";
    out += fmt::format("CAST({}{}{} AS TEXT)", table, table.empty() ? "" : ".", text::trim(c));
  }
  return out;
}

// Filler columns with a leading comma, so it can follow a column directly: 2 gives ", NULL, NULL".
std::string nulls(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += ", NULL";
  return out;
}

// The shop with its version, its token hashes, its accounts with the link results of their saved
// versions, and its newest alerts, in one statement (so all of it is of the version read).
const std::string& stateSql() {
  static const std::string sql = fmt::format(
      "SELECT '0', {}, CAST((SELECT COUNT(*) FROM envelopes e WHERE e.phone = s.phone) AS TEXT), "
      "CAST((SELECT v.version FROM shop_versions v WHERE v.phone = s.phone) AS TEXT), NULL FROM shops s "
      "WHERE s.phone = $1 "
      "UNION ALL SELECT '1', token_hash{} FROM tokens WHERE phone = $1 "
      "UNION ALL SELECT '2', a.platform, a.saved_at, CAST(a.with_login AS TEXT), l.link, l.reason{} FROM accounts a "
      "LEFT JOIN links l ON l.phone = a.phone AND l.platform = a.platform AND l.saved_at = a.saved_at "
      "WHERE a.phone = $1 "
      "UNION ALL SELECT '3', q.* FROM (SELECT {}, CAST({} AS TEXT) FROM reviews r WHERE r.phone = $1 "
      "AND r.unanswered = 1 AND ((r.rating >= 1 AND r.rating <= 3) OR (r.partner_only = 1 AND r.rating >= 4 "
      "AND r.rating <= 5)) AND {} ORDER BY r.first_seen DESC, r.review_id DESC LIMIT $2) q",
      asText(shopColumns, "s"), nulls(13), nulls(9), asText(reviewColumns, "r"), shopNameOf, onBoard);
  return sql;
}

}  // namespace

Result<std::optional<ShopState>> Storage::state(const std::string& phone, std::size_t maxAlerts) {
  std::optional<ShopState> kept;
  auto rows = db_->with([&](Conn& c) -> Result<std::vector<Row>> {
    if (states_->enabled()) {
      auto v = c.query("SELECT version FROM shop_versions WHERE phone = $1", {phone});
      if (!v) return fail(v.error());
      if (!v->empty() && (kept = states_->find(phone, v->front().integer(0), maxAlerts))) return std::vector<Row>();
    }
    return c.query(stateSql(), {phone, static_cast<std::int64_t>(maxAlerts)});
  });
  if (!rows) return fail(rows.error());
  if (kept) return kept;
  ShopState st;
  bool found = false;
  std::optional<std::int64_t> version;
  for (auto& r : *rows) {
    std::string kind = r.text(0);
    r.cells.erase(r.cells.begin());
    if (kind == "0") {
      found = true;
      st.access.shop = shopFrom(r);
      st.access.hasEnvelope = r.integer(11) > 0;
      if (!r.null(12)) version = r.integer(12);
    } else if (kind == "1") {
      st.access.tokenHashes.push_back(r.text(0));
    } else if (kind == "2") {
      st.view.accounts.push_back({r.text(0), r.text(1), r.flag(2)});
      if (!r.null(3)) st.view.links.push_back({r.text(0), r.text(1), r.text(3), r.text(4)});
    } else {
      st.view.alerts.push_back(reviewFrom(r));
    }
  }
  if (!found) {
    states_->forget(phone);
    return std::optional<ShopState>();
  }
  st.view.commentsTag = commentsTag(st.access.shop);
  st.view.hasEnvelope = st.access.hasEnvelope;
  platformSort(st.view.accounts, [](const EnvelopeAccount& a) { return a.platform; });
  std::sort(st.view.alerts.begin(), st.view.alerts.end(), [](const StoredReview& a, const StoredReview& b) {
    int ra = platforms::rank(a.platform), rb = platforms::rank(b.platform);
    if (ra != rb) return ra < rb;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;  // newest day first
    if (a.firstSeen != b.firstSeen) return a.firstSeen > b.firstSeen;
    if (a.reviewId != b.reviewId) return a.reviewId > b.reviewId;
    return a.shopId > b.shopId;
  });
  if (version) states_->keep(phone, *version, maxAlerts, st);
  return std::optional<ShopState>(std::move(st));
}

Result<std::vector<StoredComment>> Storage::openComments(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<StoredComment>> {
    auto st = styleOf(c, phone);
    if (!st) return fail(st.error());
    auto rows = c.query(
        fmt::format("SELECT c.platform, c.review_id, c.sentence, c.seq, c.made_at, r.partner_only, c.candidates, "
                    "r.rating, r.content, c.shop_id FROM comments c "
                    "JOIN reviews r ON r.phone = c.phone AND r.platform = c.platform AND r.shop_id = c.shop_id "
                    "AND r.review_id = c.review_id "
                    "WHERE c.phone = $1 AND r.unanswered = 1 AND (r.partner_only = 0 OR $2 = 1) AND {} "
                    "ORDER BY c.seq DESC",
                    onBoard),
        {phone, b(st->CeoOnlyAllowed)});
    if (!rows) return fail(rows.error());
    std::vector<StoredComment> out;
    out.reserve(rows->size());
    for (const auto& r : *rows) {
      StoredComment& sc = out.emplace_back();
      sc.platform = r.text(0);
      sc.reviewId = r.text(1);
      sc.sentence = r.text(2);
      sc.seq = r.integer(3);
      sc.madeAt = r.integer(4);
      sc.unanswered = true;
      sc.partnerOnly = r.flag(5);
      sc.candidates = candidatesFrom(r.text(6), sc.sentence);
      sc.rating = static_cast<int>(r.integer(7));
      sc.content = r.text(8);
      sc.shopId = r.text(9);
    }
    platformSort(out, [](const StoredComment& x) { return x.platform; });
    return out;
  });
}

Result<std::vector<StoredReview>> Storage::reviews(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<StoredReview>> {
    auto rows = c.query(
        fmt::format("SELECT {}, {} FROM reviews r WHERE r.phone = $1 "
                    "ORDER BY r.unanswered DESC, r.first_seen DESC, r.review_id",
                    qualified(reviewColumns, "r"), shopNameOf),
        {phone});
    if (!rows) return fail(rows.error());
    std::vector<StoredReview> out;
    for (const auto& r : *rows) out.push_back(reviewFrom(r));
    platformSort(out, [](const StoredReview& x) { return x.platform; });
    return out;
  });
}

Result<std::vector<StoredComment>> Storage::comments(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<StoredComment>> {
    auto rows = c.query(
        fmt::format("SELECT c.platform, c.review_id, c.sentence, c.seq, c.made_at, r.unanswered, r.partner_only, "
                    "c.post_state, c.post_reason, c.owner_text, c.posted_at, c.candidates, c.posted_candidate, r.rating, "
                    "r.content, c.shop_id, {} FROM comments c "
                    "JOIN reviews r ON r.phone = c.phone AND r.platform = c.platform AND r.shop_id = c.shop_id "
                    "AND r.review_id = c.review_id WHERE c.phone = $1 ORDER BY c.seq DESC",
                    shopNameOf),
        {phone});
    if (!rows) return fail(rows.error());
    std::vector<StoredComment> out;
    for (const auto& r : *rows)
      out.push_back({r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4), r.flag(5), r.flag(6), r.text(7),
                     r.text(8), r.text(9), r.integer(10), candidatesFrom(r.text(11), r.text(2)), r.text(12),
                     static_cast<int>(r.integer(13)), r.text(14), r.text(16), r.text(15)});
    return out;
  });
}

Result<std::vector<PlatformShop>> Storage::platformShops(const std::string& phone) {
  return db_->with([&](Conn& c) -> Result<std::vector<PlatformShop>> {
    auto rows = c.query(
        "SELECT p.platform, p.shop_id, p.name, p.listed, p.rows_read, p.rows_listed, p.partial, p.failure, p.read_at, "
        "(SELECT COUNT(*) FROM reviews r WHERE r.phone = p.phone AND r.platform = p.platform "
        "AND r.shop_id = p.shop_id AND r.unanswered = 1), "
        "(SELECT COUNT(*) FROM reviews r WHERE r.phone = p.phone AND r.platform = p.platform "
        "AND r.shop_id = p.shop_id AND r.unanswered = 1 AND r.rating >= 1 AND r.rating <= 3) "
        "FROM platform_shops p WHERE p.phone = $1 ORDER BY p.platform, p.listed DESC, p.place, p.shop_id",
        {phone});
    if (!rows) return fail(rows.error());
    std::vector<PlatformShop> out;
    for (const auto& r : *rows)
      out.push_back({r.text(0), r.text(1), r.text(2), r.flag(3), r.integer(4), r.integer(5), r.flag(6), r.text(7),
                     r.integer(8), r.integer(9), r.integer(10)});
    platformSort(out, [](const PlatformShop& x) { return x.platform; });
    return out;
  });
}

}  // namespace pelora::manager
