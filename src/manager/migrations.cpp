#include "manager/migrations.h"

#include <chrono>
#include <set>
#include <span>

#include <fmt/format.h>

namespace pelora::manager {
namespace {

// Every row written to these tables moves its shop's version on.
constexpr std::string_view versionedTables[] = {"shops", "tokens", "envelopes", "accounts", "links", "reviews"};
// Tables added later that the status view reads as well.
constexpr std::string_view platformShopTables[] = {"reviews", "platform_shops"};

constexpr std::string_view bumpVersion =
    "INSERT INTO shop_versions (phone, version) VALUES ({}, 1) "
    "ON CONFLICT (phone) DO UPDATE SET version = shop_versions.version + 1";

std::vector<std::string> shopGrams(Dialect d) {
  return {
      fmt::format(R"(CREATE TABLE shop_grams (
                gram TEXT NOT NULL,
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                PRIMARY KEY (gram, phone)){})",
                  d == Dialect::sqlite ? " WITHOUT ROWID" : ""),
      "CREATE INDEX shop_grams_phone ON shop_grams (phone)",
      shopGramsInsert("TRUE"),
  };
}

// The triggers that move the version on for the rows of `tables`.
std::vector<std::string> tableTriggers(Dialect d, std::span<const std::string_view> tables) {
  std::vector<std::string> out;
  if (d == Dialect::postgres) {
    for (auto t : tables)
      out.push_back(fmt::format("CREATE TRIGGER {0}_version AFTER INSERT OR UPDATE OR DELETE ON {0} "
                                "FOR EACH ROW EXECUTE FUNCTION bump_shop_version()",
                                t));
    return out;
  }
  for (auto t : tables)
    for (std::string_view event : {"INSERT", "UPDATE", "DELETE"})
      out.push_back(fmt::format("CREATE TRIGGER {}_{}_version AFTER {} ON {} BEGIN {}; END", t, event, event, t,
                                fmt::format(fmt::runtime(bumpVersion), event == "DELETE" ? "OLD.phone" : "NEW.phone")));
  return out;
}

// Reviews, comments and posts keyed by the platform's shop as well; a table of the platform
// shops each account holds. The review table is made anew (its key changes), and with it its
// triggers.
std::vector<std::string> platformShops(Dialect d) { return tableTriggers(d, platformShopTables); }

std::vector<std::string> versionTriggers(Dialect d) {
  std::vector<std::string> out;
  if (d == Dialect::postgres) {
    out.push_back(fmt::format(R"(CREATE FUNCTION bump_shop_version() RETURNS trigger LANGUAGE plpgsql AS $$
      DECLARE p TEXT;
      BEGIN
        IF TG_OP = 'DELETE' THEN p := OLD.phone; ELSE p := NEW.phone; END IF;
        {};
        RETURN NULL;
      END $$)",
                              fmt::format(fmt::runtime(bumpVersion), "p")));
  }
  for (auto& t : tableTriggers(d, versionedTables)) out.push_back(std::move(t));
  return out;
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       "shops, managers, tokens, envelopes, accounts, links, reviews, comments",
       {
           R"(CREATE TABLE managers (
                phone TEXT PRIMARY KEY,
                name TEXT NOT NULL,
                created_at BIGINT NOT NULL))",
           // password_hash: scrypt; status: 대기, 승인, 거절 or 중지; reading: the reading flag
           // handed to the shop's PC; comment_seq counts the comments ever made for the shop.
           R"(CREATE TABLE shops (
                phone TEXT PRIMARY KEY,
                biz_no TEXT NOT NULL,
                shop_name TEXT NOT NULL,
                owner_name TEXT NOT NULL,
                manager_phone TEXT NOT NULL,
                password_hash TEXT NOT NULL,
                status TEXT NOT NULL,
                reading INTEGER NOT NULL DEFAULT 1,
                signed_up_at BIGINT NOT NULL,
                status_at BIGINT NOT NULL,
                comment_seq BIGINT NOT NULL DEFAULT 0))",
           "CREATE INDEX shops_status ON shops (status, phone)",
           // Relay tokens are kept only as SHA-256 hashes; seq orders a shop's tokens by age.
           R"(CREATE TABLE tokens (
                token_hash TEXT PRIMARY KEY,
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                seq BIGINT NOT NULL,
                created_at BIGINT NOT NULL))",
           "CREATE INDEX tokens_phone ON tokens (phone, seq)",
           // Failed logins per phone (also for phones without a shop, so that refusals look alike).
           R"(CREATE TABLE login_failures (
                phone TEXT PRIMARY KEY,
                failures INTEGER NOT NULL,
                first_at BIGINT NOT NULL,
                locked_until BIGINT NOT NULL))",
           // The last account envelope exactly as it arrived, still sealed for the admin key:
           // the platform credentials inside it are never stored opened. The reply preferences
           // it carried are kept beside it in plain.
           R"(CREATE TABLE envelopes (
                phone TEXT PRIMARY KEY REFERENCES shops (phone) ON DELETE CASCADE,
                sealed TEXT NOT NULL,
                sent_at TEXT NOT NULL,
                received_at BIGINT NOT NULL,
                has_reply INTEGER NOT NULL,
                persona TEXT NOT NULL,
                goodbye_baemin TEXT NOT NULL,
                goodbye_coupangeats TEXT NOT NULL,
                goodbye_yogiyo TEXT NOT NULL,
                ceo_only_allowed INTEGER NOT NULL))",
           R"(CREATE TABLE accounts (
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                platform TEXT NOT NULL,
                saved_at TEXT NOT NULL,
                with_login INTEGER NOT NULL,
                PRIMARY KEY (phone, platform)))",
           // Link results per saved version of an account.
           R"(CREATE TABLE links (
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                platform TEXT NOT NULL,
                saved_at TEXT NOT NULL,
                link TEXT NOT NULL,
                reason TEXT NOT NULL,
                received_at BIGINT NOT NULL,
                PRIMARY KEY (phone, platform, saved_at)))",
           R"(CREATE TABLE reviews (
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                platform TEXT NOT NULL,
                review_id TEXT NOT NULL,
                rating INTEGER NOT NULL,
                content TEXT NOT NULL,
                author TEXT NOT NULL,
                created_at TEXT NOT NULL,
                ordered_menu TEXT NOT NULL,
                order_count TEXT NOT NULL,
                partner_only INTEGER NOT NULL,
                unanswered INTEGER NOT NULL,
                first_seen BIGINT NOT NULL,
                last_seen BIGINT NOT NULL,
                PRIMARY KEY (phone, platform, review_id)))",
           "CREATE INDEX reviews_open ON reviews (phone, unanswered)",
           // One comment per review; sentence_hash keeps a shop's sentences distinct.
           R"(CREATE TABLE comments (
                phone TEXT NOT NULL,
                platform TEXT NOT NULL,
                review_id TEXT NOT NULL,
                sentence TEXT NOT NULL,
                sentence_hash TEXT NOT NULL,
                seq BIGINT NOT NULL,
                made_at BIGINT NOT NULL,
                PRIMARY KEY (phone, platform, review_id),
                FOREIGN KEY (phone, platform, review_id) REFERENCES reviews (phone, platform, review_id)
                  ON DELETE CASCADE))",
           "CREATE UNIQUE INDEX comments_sentence ON comments (phone, sentence_hash)",
       }},
      {2,
       "login counts per source address, phone and pair",
       {
           // Failed logins within a window, kept under a key: "a|ADDRESS" for a source address,
           // "p|PHONE|ADDRESS" for a phone tried from one address, "PHONE" for a phone from
           // anywhere. next_at paces a phone's password checks while it is under attack.
           R"(CREATE TABLE login_counts (
                key TEXT PRIMARY KEY,
                failures INTEGER NOT NULL,
                first_at BIGINT NOT NULL,
                next_at BIGINT NOT NULL))",
           "CREATE INDEX login_counts_first ON login_counts (first_at)",
           "DROP TABLE login_failures",
           // The shops list asks for each shop's latest read result.
           "CREATE INDEX links_received ON links (phone, received_at)",
       }},
      {3,
       "shop state versions",
       {
           // A number per shop that moves on with every change to what its status view and
           // token check read (triggers below, so that changes made by hand count too). Servers
           // keep shop states in memory and look up only this number while it stands. A row
           // outlives its shop, so that a shop signed up again never meets a number it had.
           R"(CREATE TABLE shop_versions (
                phone TEXT PRIMARY KEY,
                version BIGINT NOT NULL))",
           "INSERT INTO shop_versions (phone, version) SELECT phone, 1 FROM shops",
       },
       versionTriggers},
      {4,
       "replies posted on the owner's press",
       {
           // What became of a comment the owner approved on the board: post_state "posted" or
           // "refused" ("" : not pressed), the reason of a refusal, the text as the owner sent
           // it when it differs from the sentence written here, and when the PC said so.
           "ALTER TABLE comments ADD COLUMN post_state TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE comments ADD COLUMN post_reason TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE comments ADD COLUMN owner_text TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE comments ADD COLUMN posted_at BIGINT NOT NULL DEFAULT 0",
       }},
      {5,
       "web console: staff passwords, admins, sessions, audit log, shop list indexes",
       {
           // A middle manager signs in to the console once a password is set ("" : none yet);
           // a disabled one cannot sign in.
           "ALTER TABLE managers ADD COLUMN password_hash TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE managers ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0",
           R"(CREATE TABLE admins (
                phone TEXT PRIMARY KEY,
                name TEXT NOT NULL,
                password_hash TEXT NOT NULL,
                disabled INTEGER NOT NULL DEFAULT 0,
                created_at BIGINT NOT NULL))",
           // Console sessions: only the SHA-256 of the cookie's token is kept. role is "admin" or
           // "manager"; seen_at moves on with use (idle limit), created_at bounds the whole life.
           R"(CREATE TABLE console_sessions (
                token_hash TEXT PRIMARY KEY,
                role TEXT NOT NULL,
                phone TEXT NOT NULL,
                created_at BIGINT NOT NULL,
                seen_at BIGINT NOT NULL,
                address TEXT NOT NULL))",
           "CREATE INDEX console_sessions_who ON console_sessions (role, phone)",
           // Every console sign-in and action and every admin command: who (role and phone, or
           // the command line's user), what, which shop, when, from where.
           R"(CREATE TABLE audit_log (
                id TEXT PRIMARY KEY,
                at BIGINT NOT NULL,
                role TEXT NOT NULL,
                actor TEXT NOT NULL,
                action TEXT NOT NULL,
                shop TEXT NOT NULL,
                detail TEXT NOT NULL,
                source TEXT NOT NULL))",
           "CREATE INDEX audit_log_at ON audit_log (at, id)",
           // The console's shop pages: newest sign-ups first, per manager and per status.
           "CREATE INDEX shops_signed ON shops (signed_up_at, phone)",
           "CREATE INDEX shops_manager ON shops (manager_phone, signed_up_at, phone)",
           "CREATE INDEX shops_manager_status ON shops (manager_phone, status, signed_up_at, phone)",
           "CREATE INDEX shops_status_signed ON shops (status, signed_up_at, phone)",
       }},
      {6,
       "shop names in the console's list index",
       {
           // A search by a part of a name reads the list in its order: with the name in the
           // index, a shop is fetched only when its name matches.
           "DROP INDEX shops_signed",
           "CREATE INDEX shops_signed ON shops (signed_up_at, phone, shop_name)",
       }},
      {7,
       "pieces of shop names and phones for the console's search",
       {},
       shopGrams},
      {8,
       "why a platform was not read, and when its PC tries again",
       {
           // failure: "" when the reviews were read, else the PC's word for why not ("network",
           // "no-screen", …); next_at: when the PC tries again (0: it waits for the owner).
           "ALTER TABLE links ADD COLUMN failure TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE links ADD COLUMN next_at BIGINT NOT NULL DEFAULT 0",
       }},
      {9,
       "reply candidates, the candidate posted, comments to write again in a new style",
       {
           // The reply candidates as a JSON list of texts, the first equal to the sentence ("":
           // written before there were candidates); which one the owner posted unchanged ("1"
           // to "3", "" for the owner's own text); and stale = 1 for a comment not yet posted
           // that is to be written again, after the shop changed its reply style. Comments
           // not yet posted are written again now, so that every one has its candidates.
           "ALTER TABLE comments ADD COLUMN candidates TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE comments ADD COLUMN posted_candidate TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE comments ADD COLUMN stale INTEGER NOT NULL DEFAULT 0",
           "UPDATE comments SET stale = 1 WHERE post_state = ''",
           // The owner's own words, learned from the replies they edited before posting: per
           // shop, a sentence (with "{name}" and "{dish}" in place) and what it is: "opening",
           // "closing" or "phrase" the owner wrote, or "cut", one of ours the owner deleted; with
           // how often.
           R"(CREATE TABLE owner_phrases (
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                kind TEXT NOT NULL,
                text TEXT NOT NULL,
                times BIGINT NOT NULL,
                last_at BIGINT NOT NULL,
                PRIMARY KEY (phone, kind, text)))",
       }},
      {10,
       "reviews, comments and posts per platform shop; the platform shops of each account",
       {
           // shop_id: the platform's number of the shop under the account (Baemin's shop number,
           // Coupang Eats' store ID, Yogiyo's vendor ID); '' for the account's one shop, as
           // every review was kept before an account could hold several.
           R"(CREATE TABLE reviews_by_shop (
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                platform TEXT NOT NULL,
                shop_id TEXT NOT NULL,
                review_id TEXT NOT NULL,
                rating INTEGER NOT NULL,
                content TEXT NOT NULL,
                author TEXT NOT NULL,
                created_at TEXT NOT NULL,
                ordered_menu TEXT NOT NULL,
                order_count TEXT NOT NULL,
                partner_only INTEGER NOT NULL,
                unanswered INTEGER NOT NULL,
                first_seen BIGINT NOT NULL,
                last_seen BIGINT NOT NULL,
                PRIMARY KEY (phone, platform, shop_id, review_id)))",
           "INSERT INTO reviews_by_shop SELECT phone, platform, '', review_id, rating, content, author, created_at, "
           "ordered_menu, order_count, partner_only, unanswered, first_seen, last_seen FROM reviews",
           // A review taken over by the shop that lists it (from '') takes its comment along.
           R"(CREATE TABLE comments_by_shop (
                phone TEXT NOT NULL,
                platform TEXT NOT NULL,
                shop_id TEXT NOT NULL,
                review_id TEXT NOT NULL,
                sentence TEXT NOT NULL,
                sentence_hash TEXT NOT NULL,
                seq BIGINT NOT NULL,
                made_at BIGINT NOT NULL,
                post_state TEXT NOT NULL DEFAULT '',
                post_reason TEXT NOT NULL DEFAULT '',
                owner_text TEXT NOT NULL DEFAULT '',
                posted_at BIGINT NOT NULL DEFAULT 0,
                candidates TEXT NOT NULL DEFAULT '',
                posted_candidate TEXT NOT NULL DEFAULT '',
                stale INTEGER NOT NULL DEFAULT 0,
                PRIMARY KEY (phone, platform, shop_id, review_id),
                FOREIGN KEY (phone, platform, shop_id, review_id)
                  REFERENCES reviews_by_shop (phone, platform, shop_id, review_id)
                  ON DELETE CASCADE ON UPDATE CASCADE))",
           "INSERT INTO comments_by_shop SELECT phone, platform, '', review_id, sentence, sentence_hash, seq, made_at, "
           "post_state, post_reason, owner_text, posted_at, candidates, posted_candidate, stale FROM comments",
           "DROP TABLE comments",
           "DROP TABLE reviews",
           "ALTER TABLE reviews_by_shop RENAME TO reviews",
           "ALTER TABLE comments_by_shop RENAME TO comments",
           "CREATE INDEX reviews_open ON reviews (phone, unanswered)",
           "CREATE INDEX reviews_id ON reviews (phone, platform, review_id)",
           "CREATE UNIQUE INDEX comments_sentence ON comments (phone, sentence_hash)",
           // The shops each platform account holds, as the latest read listed them: name and
           // place in the site's order; listed = 0 for one the account no longer holds (its
           // reviews leave the board); how its latest read went (rows read of those listed,
           // partial down to read_to, failure) and when it was last read (read_at, 0: never).
           R"(CREATE TABLE platform_shops (
                phone TEXT NOT NULL REFERENCES shops (phone) ON DELETE CASCADE,
                platform TEXT NOT NULL,
                shop_id TEXT NOT NULL,
                name TEXT NOT NULL,
                place INTEGER NOT NULL,
                listed INTEGER NOT NULL,
                rows_read BIGINT NOT NULL,
                rows_listed BIGINT NOT NULL,
                partial INTEGER NOT NULL,
                read_to TEXT NOT NULL,
                failure TEXT NOT NULL,
                read_at BIGINT NOT NULL,
                reported_at BIGINT NOT NULL,
                PRIMARY KEY (phone, platform, shop_id)))",
           // Every account with reviews so far holds its one shop.
           "INSERT INTO platform_shops (phone, platform, shop_id, name, place, listed, rows_read, rows_listed, partial, "
           "read_to, failure, read_at, reported_at) SELECT phone, platform, '', '', 0, 1, 0, 0, 0, '', '', "
           "MAX(last_seen), MAX(last_seen) FROM reviews GROUP BY phone, platform",
           // The closing greetings of single shops ("platform/shopId" → greeting), as JSON.
           "ALTER TABLE envelopes ADD COLUMN shop_goodbyes TEXT NOT NULL DEFAULT ''",
       },
       platformShops},
  };
  return list;
}

namespace {

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<int> currentVersion(Conn& c) {
  auto rows = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!rows) return fail(rows.error());
  return rows->empty() ? 0 : static_cast<int>(rows->front().integer(0));
}

Result<std::set<int>> appliedVersions(Conn& c) {
  auto rows = c.query("SELECT version FROM schema_migrations");
  if (!rows) return fail(rows.error());
  std::set<int> out;
  for (const auto& r : *rows) out.insert(static_cast<int>(r.integer(0)));
  return out;
}

}  // namespace

Status migrate(Db& db) {
  return db.transact([&](Conn& c) -> Status {
    // Two servers starting at once: the second waits for the first one's migration.
    if (db.dialect() == Dialect::postgres)
      if (auto r = c.query("SELECT pg_advisory_xact_lock(7310411)"); !r) return fail(r.error());
    if (auto r = c.exec(R"(CREATE TABLE IF NOT EXISTS schema_migrations (
                             version INTEGER PRIMARY KEY,
                             name TEXT NOT NULL,
                             applied_at BIGINT NOT NULL))");
        !r)
      return fail(r.error().wrap("schema"));
    auto have = currentVersion(c);
    if (!have) return fail(have.error().wrap("schema"));
    int latest = migrations().empty() ? 0 : migrations().back().version;
    if (*have > latest)
      return fail("database schema version " + std::to_string(*have) + " is newer than this program knows (" +
                  std::to_string(latest) + ")");
    auto applied = appliedVersions(c);
    if (!applied) return fail(applied.error().wrap("schema"));
    // Every migration not recorded yet, also one below the newest (a schema put back by hand).
    for (const auto& m : migrations()) {
      if (applied->contains(m.version)) continue;
      std::vector<std::string> sqls(m.statements.begin(), m.statements.end());
      if (m.written)
        for (auto& sql : m.written(db.dialect())) sqls.push_back(std::move(sql));
      for (const auto& sql : sqls)
        if (auto r = c.exec(sql); !r) return fail(r.error().wrap("migration " + std::to_string(m.version)));
      if (auto r = c.exec("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)",
                          {std::int64_t{m.version}, std::string(m.name), nowMillis()});
          !r)
        return fail(r.error().wrap("migration " + std::to_string(m.version)));
    }
    return {};
  });
}

std::string shopGramsInsert(std::string_view shopsWhere) {
  // Every start of a piece of two characters, and of three where there are three; a phone's
  // starts of three digits. UNION drops a piece that comes twice in one name.
  return fmt::format(
      "WITH RECURSIVE "
      "n (phone, t, i) AS (SELECT phone, lower(shop_name), 1 FROM shops WHERE ({0}) AND length(shop_name) >= 2 "
      "UNION ALL SELECT phone, t, i + 1 FROM n WHERE i + 1 < length(t)), "
      "p (phone, i) AS (SELECT phone, 1 FROM shops WHERE ({0}) AND length(phone) >= 3 "
      "UNION ALL SELECT phone, i + 1 FROM p WHERE i + 2 < length(phone)) "
      "INSERT INTO shop_grams (gram, phone) "
      "SELECT 'n' || substr(t, i, 2), phone FROM n "
      "UNION SELECT 'n' || substr(t, i, 3), phone FROM n WHERE i + 2 <= length(t) "
      "UNION SELECT 'p' || substr(phone, i, 3), phone FROM p",
      shopsWhere);
}

Result<int> schemaVersion(Db& db) {
  return db.with([](Conn& c) { return currentVersion(c); });
}

}  // namespace pelora::manager
