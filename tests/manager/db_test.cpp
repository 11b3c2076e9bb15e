// The storage layer on its database: schema migrations and statements that take outside text
// as data only.
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "manager/console_store.h"
#include "manager/copy.h"
#include "manager/migrations.h"
#include "pg_cluster.h"
#include "support/needs.h"

namespace pelora::manager::testing {
namespace {

class DbTest : public ::testing::Test {
protected:
  void SetUp() override {
    PELORA_NEED(!testingPostgres() || PgCluster::available(), "PostgreSQL");
    auto u = freshDatabase(dir_);
    ASSERT_TRUE(u) << u.error().text();
    url_ = *u;
  }
  // Two server processes' storages on this test's database (fewer when one fails to open).
  std::vector<std::unique_ptr<Storage>> twoServers(std::size_t connections) {
    std::vector<std::unique_ptr<Storage>> out;
    for (int i = 0; i < 2; ++i) {
      auto db = openDb(url_, connections);
      EXPECT_TRUE(db) << db.error().text();
      if (db) out.push_back(std::make_unique<Storage>(std::move(*db)));
    }
    return out;
  }

  static Shop sampleShop() {
    Shop s;
    s.phone = "01012345678";
    s.bizNo = "1234567890";
    s.shopName = "행복분식";
    s.ownerName = "박사장";
    s.managerPhone = "01055556666";
    s.passwordHash = "scrypt$1$1$1$AA==$AA==";
    return s;
  }

  files::TempDir dir_{"pelora-db-test"};
  std::string url_;
};

TEST_F(DbTest, MigrationsRunOnceAndAreRecorded) {
  for (int open = 0; open < 2; ++open) {
    auto db = openDb(url_, 2);
    ASSERT_TRUE(db) << db.error().text();
    auto v = schemaVersion(**db);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, migrations().back().version);
    auto rows = (*db)->with([](Conn& c) { return c.query("SELECT COUNT(*) FROM schema_migrations"); });
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().integer(0), static_cast<std::int64_t>(migrations().size()));
  }
}

TEST_F(DbTest, ADatabaseFromANewerProgramIsRefused) {
  {
    auto db = openDb(url_, 1);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->with([](Conn& c) {
      return c.exec("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)",
                    {std::int64_t{999}, std::string("future"), std::int64_t{0}});
    }));
  }
  auto again = openDb(url_, 1);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("newer"), std::string::npos) << again.error().text();
}

TEST_F(DbTest, OutsideTextIsStoredAsDataAndShopsStayApart) {
  auto db = openDb(url_, 2);
  ASSERT_TRUE(db);
  Storage st(std::move(*db));
  const std::string hostile = "x'); DROP TABLE shops; -- $1 ?1 \"\\ 가게";
  Shop a;
  a.phone = "01012345678";
  a.bizNo = "1234567890";
  a.shopName = hostile;
  a.ownerName = "' OR '1'='1";
  a.managerPhone = "01055556666";
  a.passwordHash = "scrypt$1$1$1$AA==$AA==";
  ASSERT_TRUE(st.signUp(a, "hash-a", 1));
  Shop b = a;
  b.phone = "01087654321";
  b.shopName = "옆가게";
  ASSERT_TRUE(st.signUp(b, "hash-b", 1));

  auto got = st.shop(a.phone);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->shopName, hostile);
  EXPECT_EQ((*got)->ownerName, "' OR '1'='1");
  auto looked = st.shop("' OR '1'='1");
  ASSERT_TRUE(looked);
  EXPECT_FALSE(*looked);

  ASSERT_TRUE(st.takeRead(a.phone, linkedRead("baemin", "s1", {storedReview("r1'--", 1, "", hostile)}), 10));
  auto aa = st.access(a.phone);
  auto ab = st.access(b.phone);
  ASSERT_TRUE(aa && *aa && ab && *ab);
  EXPECT_EQ((*aa)->tokenHashes, std::vector<std::string>{"hash-a"});
  auto va = st.view(**aa, 100);
  auto vb = st.view(**ab, 100);
  ASSERT_TRUE(va && vb);
  ASSERT_EQ(va->alerts.size(), 1u);
  EXPECT_EQ(va->alerts[0].reviewId, "r1'--");
  EXPECT_EQ(va->alerts[0].author, hostile);
  EXPECT_TRUE(vb->alerts.empty());

  auto all = st.shops("");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  ASSERT_TRUE(st.deleteShop(a.phone));
  EXPECT_TRUE(isError(st.deleteShop(a.phone).error(), ErrNoShop));
  auto left = st.shops("");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().shop.phone, b.phone);
}

TEST_F(DbTest, ManyThreadsShareThePool) {
  auto db = openDb(url_, 3);
  ASSERT_TRUE(db);
  Storage st(std::move(*db));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Manager m{"0100000" + std::to_string(1000 + t * 100 + i), "m", i};
        if (!st.addManager(m) || !st.managers()) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto list = st.managers();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 160u);
}

TEST_F(DbTest, CommentWritersOfSeveralServersNumberTheirCommentsApart) {
  // Two server processes on one database, each writing comments for the same shop.
  auto servers = twoServers(2);
  ASSERT_EQ(servers.size(), 2u);
  Shop s = sampleShop();
  ASSERT_TRUE(servers[0]->signUp(s, "hash", 1));
  ReadResult r = linkedRead("baemin", "b1");
  constexpr int perWriter = 15, writers = 4;
  for (int i = 0; i < perWriter * writers; ++i) r.reviews.push_back(storedReview("r" + std::to_string(i), 5));
  ASSERT_TRUE(servers[0]->takeRead(s.phone, r, 2));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      Storage& st = *servers[static_cast<std::size_t>(w % 2)];
      for (int i = w * perWriter; i < (w + 1) * perWriter; ++i) {
        std::string id = "r" + std::to_string(i);
        auto taken = st.addComments(s.phone, {{"baemin", id, "감사합니다 " + id, {}}}, 3);
        if (!taken || !taken->empty()) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto a = servers[1]->access(s.phone);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->shop.commentSeq, perWriter * writers) << "every comment raised the count";
  auto all = servers[1]->comments(s.phone);
  ASSERT_TRUE(all);
  std::set<std::int64_t> seqs;
  for (const auto& c : *all) seqs.insert(c.seq);
  EXPECT_EQ(seqs.size(), static_cast<std::size_t>(perWriter * writers)) << "no two comments share a number";
}

TEST_F(DbTest, AKeptShopStateGivesWayToEveryChange) {
  // One server reads and keeps the shop's state; each change is made through another server
  // on the same database, or by hand, and the first server's next read must show it.
  auto servers = twoServers(1);
  ASSERT_EQ(servers.size(), 2u);
  Storage& reader = *servers[0];
  Storage& writer = *servers[1];
  Shop s = sampleShop();
  ASSERT_TRUE(writer.signUp(s, "t1", 1));
  ASSERT_TRUE(writer.setStatus(s.phone, wire::statusApproved, 2));
  AccountEnvelope e;
  e.sealed = "sealed";
  e.accounts = {{"baemin", "b1", true}};
  ASSERT_TRUE(writer.putEnvelope(s.phone, e, 3));
  ASSERT_TRUE(writer.takeRead(s.phone, linkedRead("baemin", "b1", {storedReview("r1", 2, "짜요")}), 4));

  auto byHand = [&](std::string sql) {
    return [sql](Storage& st) -> Status {
      auto r = st.db().with([&](Conn& c) { return c.exec(sql, {std::string("01012345678")}); });
      if (!r) return fail(r.error());
      return {};
    };
  };
  auto alertIds = [](const ShopState& st) {
    std::vector<std::string> ids;
    for (const auto& a : st.view.alerts) ids.push_back(a.reviewId);
    return ids;
  };
  struct Change {
    std::string name;
    std::function<Status(Storage&)> make;
    std::function<bool(const ShopState&)> shows;
  };
  std::vector<Change> changes = {
      {"stopped", [&](Storage& st) { return st.setStatus(s.phone, wire::statusStopped, 5); },
       [](const ShopState& st) { return st.access.shop.status == wire::statusStopped; }},
      {"reading off", [&](Storage& st) { return st.setReading(s.phone, false); },
       [](const ShopState& st) { return !st.access.shop.reading; }},
      {"token revoked by a newer one", [&](Storage& st) { return st.addToken(s.phone, "t2", 6, 1); },
       [](const ShopState& st) { return st.access.tokenHashes == std::vector<std::string>{"t2"}; }},
      {"accounts replaced",
       [&](Storage& st) {
         AccountEnvelope next = e;
         next.accounts = {{"yogiyo", "y1", true}};
         return st.putEnvelope(s.phone, next, 7);
       },
       [](const ShopState& st) { return st.view.accounts.size() == 1 && st.view.accounts[0].platform == "yogiyo"; }},
      {"reviews read",
       [&](Storage& st) {
         return st.takeRead(s.phone, linkedRead("baemin", "b1", {storedReview("r2", 1, "식었어요")}), 8);
       },
       [&](const ShopState& st) { return alertIds(st) == std::vector<std::string>{"r2"}; }},
      {"comment made",
       [&](Storage& st) -> Status {
         auto r = st.addComments(s.phone, {{"baemin", "r2", "죄송합니다.", {}}}, 9);
         if (!r) return fail(r.error());
         return {};
       },
       [](const ShopState& st) { return !st.view.commentsTag.empty(); }},
      {"refused by hand", byHand("UPDATE shops SET status = '거절' WHERE phone = $1"),
       [](const ShopState& st) { return st.access.shop.status == wire::statusRefused; }},
      {"tokens deleted by hand", byHand("DELETE FROM tokens WHERE phone = $1"),
       [](const ShopState& st) { return st.access.tokenHashes.empty(); }},
      {"review answered by hand", byHand("UPDATE reviews SET unanswered = 0 WHERE phone = $1"),
       [&](const ShopState& st) { return st.view.alerts.empty(); }},
  };
  for (const auto& ch : changes) {
    auto before = reader.state(s.phone, 10);
    ASSERT_TRUE(before && *before) << ch.name;
    ASSERT_FALSE(ch.shows(**before)) << ch.name << ": already so before the change";
    auto kept = reader.state(s.phone, 10);
    ASSERT_TRUE(kept && *kept) << ch.name;
    ASSERT_TRUE(ch.make(writer)) << ch.name;
    auto after = reader.state(s.phone, 10);
    ASSERT_TRUE(after && *after) << ch.name;
    EXPECT_TRUE(ch.shows(**after)) << ch.name << ": the kept state was served";
  }

  // Deleted, then signed up again: the new shop is never served the old one's state.
  ASSERT_TRUE(reader.state(s.phone, 10));
  ASSERT_TRUE(writer.deleteShop(s.phone));
  auto gone = reader.state(s.phone, 10);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  ASSERT_TRUE(writer.signUp(s, "t3", 10));
  auto again = reader.state(s.phone, 10);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->access.tokenHashes, std::vector<std::string>{"t3"});
  EXPECT_EQ((*again)->access.shop.status, wire::statusWaiting);
  EXPECT_TRUE((*again)->view.accounts.empty());
}

// A comment an older server wrote has no candidates: it is served with its sentence alone until
// it is written again (the upgrade marks every comment not yet posted so), and then replaced in
// place; one the owner posted meanwhile is left alone.
TEST_F(DbTest, CommentsFromBeforeCandidatesAreServedAndWrittenAgain) {
  auto db = openDb(url_, 1);
  ASSERT_TRUE(db);
  Storage st(std::move(*db));
  Shop s = sampleShop();
  ASSERT_TRUE(st.signUp(s, "token-hash", 1));
  ASSERT_TRUE(st.setStatus(s.phone, wire::statusApproved, 2));
  ASSERT_TRUE(st.takeRead(s.phone, linkedRead("baemin", "b1", {storedReview("r1", 2, "국물이 식었어요"), storedReview("r2", 5)}), 3));
  ASSERT_TRUE(st.addComments(s.phone, {{"baemin", "r1", "죄송합니다.", {}}, {"baemin", "r2", "감사합니다.", {}}}, 4));
  auto open = st.openComments(s.phone);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 2u);
  for (const auto& c : *open) EXPECT_EQ(c.candidates, std::vector<std::string>{c.sentence});
  EXPECT_EQ((*open)[0].content.empty() ? (*open)[1].rating : (*open)[0].rating, 2) << "the review comes with it";

  ASSERT_TRUE(st.db().with([](Conn& c) -> Status {
    if (auto r = c.exec("UPDATE comments SET stale = 1 WHERE post_state = ''"); !r) return fail(r.error());
    return {};
  }));
  ASSERT_TRUE(st.takePost(s.phone, {"baemin", "r2", true, "", "감사합니다.", "1"}, 5));
  auto pending = st.pendingComments(s.phone);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u) << "the posted one is not written again";
  EXPECT_EQ(pending->front().review.reviewId, "r1");
  auto phones = st.phonesWithPendingComments();
  ASSERT_TRUE(phones);
  EXPECT_EQ(*phones, std::vector<std::string>{s.phone});

  auto taken = st.addComments(s.phone, {{"baemin", "r1", "새 답변", {"새 답변", "김치찌개 답변", "긴 답변"}},
                                        {"baemin", "r2", "다른 답변", {"다른 답변", "b", "c"}}}, 6);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->empty());
  auto all = st.comments(s.phone);
  ASSERT_TRUE(all);
  for (const auto& c : *all) {
    if (c.reviewId == "r1") {
      EXPECT_EQ(c.sentence, "새 답변");
      EXPECT_EQ(c.candidates, (std::vector<std::string>{"새 답변", "김치찌개 답변", "긴 답변"}));
    } else {
      EXPECT_EQ(c.sentence, "감사합니다.") << "posted: kept as it went out";
      EXPECT_EQ(c.postedCandidate, "1");
    }
  }
  pending = st.pendingComments(s.phone);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

TEST_F(DbTest, CopyMovesEveryRowIntoAnEmptyDatabase) {
  // From a SQLite file into this test's database (PostgreSQL in the postgres build).
  auto src = openDb("sqlite:" + (dir_.path() / "source.db").string(), 1);
  ASSERT_TRUE(src);
  {
    Storage st(std::move(*src));
    ASSERT_TRUE(st.addManager({"01055556666", "김중간", 5}));
    Shop s = sampleShop();
    ASSERT_TRUE(st.signUp(s, "token-hash", 7));
    ASSERT_TRUE(st.setStatus(s.phone, wire::statusApproved, 8));
    AccountEnvelope e;
    e.sealed = "sealed";
    e.accounts = {{"baemin", "b1", true}};
    ASSERT_TRUE(st.putEnvelope(s.phone, e, 9));
    ASSERT_TRUE(st.takeRead(s.phone, linkedRead("baemin", "b1", {storedReview("r1", 2, "국물이 식었어요")}), 10));
    ASSERT_TRUE(st.addComments(s.phone, {{"baemin", "r1", "죄송합니다.", {}}}, 11));
    // The owner's edit was refused by the platform: kept with the comment.
    ASSERT_TRUE(st.takePost(s.phone, {"baemin", "r1", false, "금지어 '배민'", "배민 고객님 죄송합니다.", ""}, 12));
    ConsoleStore console(st.db());
    ASSERT_TRUE(console.setPassword(roleManager, "01055556666", "manager-hash"));
    ASSERT_TRUE(console.addAdmin("01090000001", "운영자", "admin-hash", 12));
    ASSERT_TRUE(console.audit({"", 13, std::string(roleAdmin), "01090000001", "approve", s.phone, "대기 → 승인", "10.0.0.1"}));
    ASSERT_TRUE(console.addSession("session-hash", roleAdmin, "01090000001", 14, "10.0.0.1"));
  }
  auto from = openDb("sqlite:" + (dir_.path() / "source.db").string(), 1);
  auto to = openDb(url_, 1);
  ASSERT_TRUE(from && to);
  std::vector<std::string> tables;
  ASSERT_TRUE(copyDatabase(**from, **to, [&](std::string_view t, std::int64_t) { tables.emplace_back(t); }));
  EXPECT_EQ(tables.size(), 14u);
  auto again = copyDatabase(**from, **to);
  ASSERT_FALSE(again) << "a target with data is refused";

  Storage st(std::move(*to));
  auto a = st.access("01012345678");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->shop.shopName, "행복분식");
  EXPECT_EQ((*a)->shop.status, "승인");
  EXPECT_EQ((*a)->shop.commentSeq, 2);
  EXPECT_EQ((*a)->tokenHashes, std::vector<std::string>{"token-hash"});
  auto v = st.view(**a, 10);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->links.size(), 1u);
  EXPECT_EQ(v->links[0].link, "연동확인");
  ASSERT_EQ(v->alerts.size(), 1u);
  EXPECT_EQ(v->alerts[0].content, "국물이 식었어요");
  auto c = st.openComments("01012345678");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ(c->front().sentence, "죄송합니다.");
  auto all = st.comments("01012345678");
  ASSERT_TRUE(all && all->size() == 1u);
  EXPECT_EQ(all->front().postState, "refused");
  EXPECT_EQ(all->front().postReason, "금지어 '배민'");
  EXPECT_EQ(all->front().ownerText, "배민 고객님 죄송합니다.");
  EXPECT_EQ(all->front().postedAt, 12);
  // The console's people and log come along; its sessions do not.
  ConsoleStore console(st.db());
  auto m = console.staff(roleManager, "01055556666");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->passwordHash, "manager-hash");
  auto admin = console.signInStaff("01090000001");
  ASSERT_TRUE(admin && *admin);
  EXPECT_EQ((*admin)->name, "운영자");
  auto log = console.auditPage(std::nullopt, "01012345678", 10);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log->front().detail, "대기 → 승인");
  auto session = console.session("session-hash");
  ASSERT_TRUE(session);
  EXPECT_FALSE(*session);
}

// A database made by the program before accounts could hold several shops (the migrations up
// to 9, rows as that program wrote them) keeps working after the upgrade: its reviews and
// comments belong to each account's one shop, an older PC's reads and posts go on as before,
// and a PC that lists the shops takes them over.
TEST_F(DbTest, ADatabaseFromBeforePlatformShopsKeepsWorking) {
  const std::string phone = "01012345678";
  {
    bool sqlite = url_.starts_with("sqlite:");
    std::string url = sqlite ? url_.substr(7) : url_;
    Db old(sqlite ? Dialect::sqlite : Dialect::postgres,
           [&]() { return sqlite ? connectSqlite(url) : connectPostgres(url); }, 1);
    ASSERT_TRUE(old.transact([&](Conn& c) -> Status {
      if (auto r = c.exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                          "applied_at BIGINT NOT NULL)");
          !r)
        return fail(r.error());
      for (const auto& m : migrations()) {
        if (m.version > 9) break;
        std::vector<std::string> sqls(m.statements.begin(), m.statements.end());
        if (m.written)
          for (auto& sql : m.written(old.dialect())) sqls.push_back(std::move(sql));
        for (const auto& sql : sqls)
          if (auto r = c.exec(sql); !r) return fail(r.error().wrap(sql));
        if (auto r = c.exec("INSERT INTO schema_migrations VALUES ($1, $2, 1)", {std::int64_t{m.version}, std::string(m.name)});
            !r)
          return fail(r.error());
      }
      const char* rows[] = {
          "INSERT INTO shops (phone, biz_no, shop_name, owner_name, manager_phone, password_hash, status, reading, "
          "signed_up_at, status_at, comment_seq) VALUES ('01012345678', '1234567890', '행복분식', '박사장', "
          "'01055556666', 'x', '승인', 1, 1, 2, 2)",
          "INSERT INTO envelopes (phone, sealed, sent_at, received_at, has_reply, persona, goodbye_baemin, "
          "goodbye_coupangeats, goodbye_yogiyo, ceo_only_allowed) VALUES ('01012345678', 'sealed', 'at', 3, 1, "
          "'yukwae', '또 오세요!', '', '', 0)",
          "INSERT INTO accounts (phone, platform, saved_at, with_login) VALUES ('01012345678', 'baemin', 'b1', 0)",
          "INSERT INTO links (phone, platform, saved_at, link, reason, received_at, failure, next_at) "
          "VALUES ('01012345678', 'baemin', 'b1', '연동확인', '', 4, '', 0)",
          "INSERT INTO reviews (phone, platform, review_id, rating, content, author, created_at, ordered_menu, "
          "order_count, partner_only, unanswered, first_seen, last_seen) VALUES "
          "('01012345678', 'baemin', 'r1', 2, '국물이 식었어요', '김손님', '2026-12-10', '', '', 0, 1, 4, 4), "
          "('01012345678', 'baemin', 'r2', 5, '맛있어요', '이손님', '2026-12-10', '', '', 0, 1, 4, 4), "
          "('01012345678', 'baemin', 'r3', 5, '좋아요', '박손님', '2026-12-09', '', '', 0, 1, 4, 4)",
          "INSERT INTO comments (phone, platform, review_id, sentence, sentence_hash, seq, made_at, candidates) VALUES "
          "('01012345678', 'baemin', 'r1', '김손님님, 죄송합니다. 또 오세요!', 'h1', 1, 5, ''), "
          "('01012345678', 'baemin', 'r2', '이손님님, 감사합니다. 또 오세요!', 'h2', 2, 5, '')",
      };
      for (const char* sql : rows)
        if (auto r = c.exec(sql); !r) return fail(r.error().wrap(sql));
      return {};
    }));
  }
  auto db = openDb(url_, 2);
  ASSERT_TRUE(db) << db.error().text();
  Storage st(std::move(*db));
  auto v = schemaVersion(st.db());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, migrations().back().version);

  auto keyed = [&] {
    std::map<std::string, bool> out;  // shop/review → unanswered
    auto list = st.reviews(phone);
    EXPECT_TRUE(list);
    if (list)
      for (const auto& r : *list) out[r.shopId + "/" + r.reviewId] = r.unanswered;
    return out;
  };
  auto commented = [&] {
    std::map<std::string, std::string> out;  // shop/review → sentence
    auto list = st.openComments(phone);
    EXPECT_TRUE(list);
    if (list)
      for (const auto& c : *list) out[c.shopId + "/" + c.reviewId] = c.sentence;
    return out;
  };
  EXPECT_EQ(keyed(), (std::map<std::string, bool>{{"/r1", true}, {"/r2", true}, {"/r3", true}}));
  EXPECT_EQ(commented().size(), 2u);
  auto a = st.access(phone);
  ASSERT_TRUE(a && *a);
  auto view = st.view(**a, 10);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->alerts.size(), 1u);
  EXPECT_EQ(view->alerts[0].reviewId, "r1");
  auto env = st.envelope(phone);
  ASSERT_TRUE(env && *env);
  EXPECT_EQ((*env)->reply.Goodbye("baemin", "14522306"), "또 오세요!");
  auto shops = st.platformShops(phone);
  ASSERT_TRUE(shops);
  ASSERT_EQ(shops->size(), 1u) << "the account's one shop";
  EXPECT_EQ(shops->front().id, "");
  EXPECT_EQ(shops->front().unanswered, 3);

  // An older PC reads as before: r3 is no longer listed.
  ASSERT_TRUE(st.takeRead(phone, linkedRead("baemin", "b1", {storedReview("r1", 2), storedReview("r2", 5)}), 10));
  EXPECT_EQ(keyed(), (std::map<std::string, bool>{{"/r1", true}, {"/r2", true}, {"/r3", false}}));
  // A PC that lists the login's one shop: the shop takes over every review of before, with its
  // comment; a whole read of it answers what it no longer lists.
  ReadResult listed = linkedRead("baemin", "b1", {storedReview("r1", 2)});
  listed.reviews[0].shopId = "14522306";
  listed.shops = {{.id = "14522306", .name = "행복분식 본점", .read = true, .rows = 1, .listed = 1}};
  ASSERT_TRUE(st.takeRead(phone, listed, 11));
  EXPECT_EQ(keyed(), (std::map<std::string, bool>{{"14522306/r1", true}, {"14522306/r2", false}, {"14522306/r3", false}}));
  EXPECT_EQ(commented(), (std::map<std::string, std::string>{{"14522306/r1", "김손님님, 죄송합니다. 또 오세요!"}}));
  // An older PC's post names no shop: the review ID finds it.
  auto shop = st.reviewShop(phone, "baemin", "", "r1");
  ASSERT_TRUE(shop && *shop);
  EXPECT_EQ(**shop, "14522306");
  PostReport p{"baemin", "r1", true, "", "김손님님, 죄송합니다. 또 오세요!", ""};
  p.shopId = **shop;
  auto took = st.takePost(phone, p, 12);
  ASSERT_TRUE(took);
  EXPECT_TRUE(*took);
  EXPECT_TRUE(commented().empty());
  auto all = st.comments(phone);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  for (const auto& c : *all) EXPECT_EQ(c.shopName, "행복분식 본점") << c.reviewId;
}

// Shops as the console's search sees them: by any part of the name (one, two, three or more
// characters, any case) or of the phone, a name changed by signing up again, and shops signed
// up before the search kept pieces of their names.
TEST_F(DbTest, TheShopSearchFindsAnyPartOfANameOrPhone) {
  auto db = openDb(url_, 1);
  ASSERT_TRUE(db);
  Storage st(std::move(*db));
  struct Named { const char* phone; const char* name; };
  const Named shops[] = {{"01012345678", "행복분식"}, {"01099990000", "Happy Pizza"},
                         {"01022223333", "김밥천국 2호점"}, {"01077778888", "100% 국산 떡볶이"}};
  std::int64_t at = 1;
  for (const auto& n : shops) {
    Shop s = sampleShop();
    s.phone = n.phone;
    s.shopName = n.name;
    ASSERT_TRUE(st.signUp(s, std::string("t") + n.phone, at++));
  }
  auto found = [&](const std::string& term) {
    ShopQuery q;
    q.search = term;
    std::set<std::string> out;
    auto page = ConsoleStore(st.db()).shops(q);
    EXPECT_TRUE(page) << page.error().text();
    if (page)
      for (const auto& r : page->rows) out.insert(r.shop.phone);
    return out;
  };
  using Set = std::set<std::string>;
  struct Case { const char* term; Set want; };
  const Case cases[] = {
      {"분", {"01012345678"}},
      {"행복", {"01012345678"}},
      {"복분식", {"01012345678"}},
      {"happy", {"01099990000"}},
      {"PIZZA", {"01099990000"}},
      {"y P", {"01099990000"}},
      {"2호점", {"01022223333"}},
      {"2345", {"01012345678"}},
      {"010-2222", {"01022223333"}},
      {"100%", {"01077778888"}},
      {"0%", {"01077778888"}},
      {"%", {"01077778888"}},
      {"_", {}},
      {"없는가게", {}},
      {"행복 분식", {}},
  };
  auto check = [&](const char* when) {
    for (const auto& c : cases) EXPECT_EQ(found(c.term), c.want) << when << ": " << c.term;
  };
  check("as signed up");

  // A waiting sign-up sent again with a new name is found by the new name only.
  Shop renamed = sampleShop();
  renamed.shopName = "새봄식당";
  ASSERT_TRUE(st.signUp(renamed, "t-again", at++, renamed.passwordHash));
  EXPECT_EQ(found("행복"), Set{});
  EXPECT_EQ(found("새봄"), Set{"01012345678"});
  EXPECT_EQ(found("1234"), Set{"01012345678"});

  // Shops signed up before the pieces were kept are found once the schema has them.
  ASSERT_TRUE(st.db().with([](Conn& c) -> Status {
    for (const char* sql : {"DROP TABLE shop_grams", "DELETE FROM schema_migrations WHERE version = 7"})
      if (auto r = c.exec(sql); !r) return fail(r.error());
    return {};
  }));
  ASSERT_TRUE(migrate(st.db()));
  EXPECT_EQ(found("새봄"), Set{"01012345678"});
  EXPECT_EQ(found("Pizz"), Set{"01099990000"});
  EXPECT_EQ(found("9999"), Set{"01099990000"});
}

TEST(DbUrl, UnknownSchemesAndMissingPathsAreRefusedAndPasswordsHidden) {
  EXPECT_FALSE(openDb("mysql://x", 1));
  EXPECT_FALSE(openDb("sqlite:", 1));
  auto e = openDb("ftp://user:hunter2@host/db", 1);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text().find("hunter2"), std::string::npos);
  EXPECT_EQ(redactUrl("postgresql://pelora:s3cret@db:5432/x?sslmode=require"), "postgresql://pelora:***@db:5432/x?sslmode=require");
  EXPECT_EQ(redactUrl("postgresql:///x?user=a&password=s3cret&host=/tmp"), "postgresql:///x?user=a&password=***&host=/tmp");
}

}  // namespace
}  // namespace pelora::manager::testing
