// The admin commands of pelora-manager, run in-process on a SQLite file.
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/files.h"
#include "manager/admin_key.h"
#include "manager/auth.h"
#include "manager/cli.h"
#include "manager/console_store.h"
#include "core/text.h"
#include "fixture.h"
#include "manager/storage.h"

namespace pelora::manager {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int code;
  std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
  Outcome run(std::vector<std::string> args, bool withDb = true) {
    if (!withDb) {
      std::istringstream in;
      std::ostringstream out, err;
      int code = runCli(args, in, out, err);
      return {code, out.str(), err.str()};
    }
    return runWith(std::move(args), "");
  }
  // With `input` as the standard input (a new password is read from there).
  Outcome runWith(std::vector<std::string> args, std::string input) {
    args.push_back("--db");
    args.push_back(db_);
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = runCli(args, in, out, err);
    return {code, out.str(), err.str()};
  }
  Storage& storage() {
    if (!storage_) {
      auto db = openDb(db_, 1);
      EXPECT_TRUE(db) << db.error().text();
      storage_ = std::make_unique<Storage>(std::move(*db));
    }
    return *storage_;
  }
  // A waiting shop, with a token, a password hash and a reviewed platform.
  void shop(const std::string& phone, const std::string& name) {
    Shop s;
    s.phone = phone;
    s.bizNo = "1234567890";
    s.shopName = name;
    s.ownerName = "박사장";
    s.managerPhone = "01055556666";
    s.passwordHash = *hashPassword("password123", {1u << 10, 8, 1});
    ASSERT_TRUE(storage().signUp(s, tokenHash("the-relay-token-" + phone), 1000));
  }

  // The order of the members matters: db_ is built from dir_, and storage_ comes last so that it
  // is destroyed, and its database let go, before the directory.
  files::TempDir dir_{"pelora-cli-test"};
  std::string db_ = "sqlite:" + (dir_.path() / "manager.db").string();
  std::unique_ptr<Storage> storage_;
};

TEST_F(CliTest, KeygenWritesAPrivateFileAndPrintsThePublicKey) {
  auto key = (dir_.path() / "admin.key").string();
  auto made = run({"keygen", "--key", key}, false);
  ASSERT_EQ(made.code, 0) << made.err;
  std::string pub = made.out.substr(0, made.out.find('\n'));
  // Base64 turns 32 bytes into 44 characters: eleven groups of four, the last one padded.
  EXPECT_EQ(pub.size(), 44u);
  auto raw = base64::decode(pub);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask leaves the permission bits; 0600 lets the owner read and write and gives nobody else
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto shown = run({"pubkey", "--key", key}, false);
  EXPECT_EQ(shown.out, made.out);

  // A second keygen on the same path must refuse and leave the file alone, which the pubkey call
  // after it confirms by printing the first key again.
  auto again = run({"keygen", "--key", key}, false);
  EXPECT_EQ(again.code, 1);
  EXPECT_THAT(again.err, HasSubstr("exists"));
  EXPECT_EQ(run({"pubkey", "--key", key}, false).out, made.out) << "the key is kept";
  EXPECT_EQ(run({"keygen"}, false).code, 1);
}

TEST_F(CliTest, ManagersAreAddedAndListed) {
  auto added = run({"managers", "add", "010-5555-6666", "김중간"});
  ASSERT_EQ(added.code, 0) << added.err;
  // The number was typed with hyphens and is stored and shown as digits only.
  EXPECT_THAT(added.out, HasSubstr("01055556666"));
  run({"managers", "add", "01077778888", "이중간"});
  auto list = run({"managers", "list"});
  ASSERT_EQ(list.code, 0);
  EXPECT_THAT(list.out, HasSubstr("01055556666"));
  EXPECT_THAT(list.out, HasSubstr("김중간"));
  EXPECT_THAT(list.out, HasSubstr("이중간"));
  auto m = storage().manager("01055556666");
  // Two layers: the outer value says whether the query worked, the inner one whether such a
  // manager exists.
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->name, "김중간");
}

TEST_F(CliTest, ApprovalWorkChangesTheStatus) {
  // The name hides two "clear screen" sequences: ESC [2J, and the same with U+009B, the
  // one-character form of ESC [, as its UTF-8 bytes. The literal is split before "2J" because a
  // hex escape takes in every hex digit that follows and would swallow the 2.
  shop("01012345678", "행복분식\x1b[2J\xc2\x9b" "2J");
  struct Step {
    std::vector<std::string> args;
    std::string_view status;
  };
  // The steps run in order on one shop, each from the status the last one left. The final step
  // shows that a refused shop can be approved again.
  const Step steps[] = {{{"approve", "010-1234-5678"}, wire::statusApproved},
                        {{"stop", "01012345678"}, wire::statusStopped},
                        {{"refuse", "01012345678"}, wire::statusRefused},
                        {{"approve", "01012345678"}, wire::statusApproved}};
  for (const auto& s : steps) {
    auto r = run(s.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string(s.status)));
    EXPECT_THAT(r.out, HasSubstr("행복분식"));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b"))) << "the shop name is shown without its escapes";
    EXPECT_THAT(r.out, Not(HasSubstr("\xc2\x9b")));
    EXPECT_EQ((*storage().shop("01012345678"))->status, s.status);
  }
  // Reading is a switch of its own, apart from the status that the steps changed.
  ASSERT_EQ(run({"reading", "01012345678", "off"}).code, 0);
  EXPECT_FALSE((*storage().shop("01012345678"))->reading);
  ASSERT_EQ(run({"reading", "01012345678", "on"}).code, 0);
  EXPECT_TRUE((*storage().shop("01012345678"))->reading);
  ASSERT_EQ(run({"delete", "01012345678"}).code, 0);
  // The query itself must work; it is the inner value that is empty once the shop is gone.
  EXPECT_FALSE(*storage().shop("01012345678"));
}

TEST_F(CliTest, ShopsAreListedWithoutSecretsAndFilteredByStatus) {
  shop("01012345678", "행복분식");
  shop("01087654321", "옆집국수");
  ASSERT_TRUE(storage().setStatus("01087654321", wire::statusApproved, 2000));
  auto all = run({"shops"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("행복분식"));
  EXPECT_THAT(all.out, HasSubstr("옆집국수"));
  // Three things must stay out of the list: the password hash, recognised by its scheme name, the
  // hash of the relay token, and the token itself.
  EXPECT_THAT(all.out, Not(HasSubstr("scrypt")));
  EXPECT_THAT(all.out, Not(HasSubstr(tokenHash("the-relay-token-01012345678"))));
  EXPECT_THAT(all.out, Not(HasSubstr("the-relay-token")));
  auto approved = run({"shops", "--status", "승인"});
  EXPECT_THAT(approved.out, HasSubstr("옆집국수"));
  EXPECT_THAT(approved.out, Not(HasSubstr("행복분식")));
  // No shop has this status, and the command says so instead of printing nothing.
  EXPECT_THAT(run({"shops", "--status", "중지"}).out, HasSubstr("no shops"));
}

TEST_F(CliTest, ShopsThatNobodyReadsAreFlagged) {
  // The commands measure age against the real clock, so the test's times are set back from now.
  // The command runs a moment later, and whole hours still come out as 7 and 10.
  std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::int64_t hour = 3600000;
  // Stores two linked accounts for a shop. For a shop that was never read, the time given here is
  // where the count of unread hours starts.
  auto accounts = [&](const std::string& phone, std::int64_t at) {
    AccountEnvelope e;
    e.sealed = "sealed";
    e.accounts = {{"baemin", "b1", false}, {"yogiyo", "y1", false}};
    ASSERT_TRUE(storage().putEnvelope(phone, e, at));
  };
  auto read = [&](const std::string& phone, std::string link, std::string reason, std::int64_t at) {
    ReadResult r;
    r.platform = "baemin";
    // The same mark as the baemin account above, which ties the read to that account.
    r.savedAt = "b1";
    r.link = std::move(link);
    r.reason = std::move(reason);
    ASSERT_TRUE(storage().takeRead(phone, r, at));
  };
  // Never read since its accounts came 7 hours ago, with reading switched off.
  shop("01011110001", "안읽는가게");
  // Approved only now, yet the list is to show 7h: the age runs from the arrival of the accounts,
  // not from the approval.
  ASSERT_TRUE(storage().setStatus("01011110001", wire::statusApproved, now));
  ASSERT_TRUE(storage().setReading("01011110001", false));
  accounts("01011110001", now - 7 * hour);
  // Read an hour ago.
  shop("01011110002", "잘읽는가게");
  ASSERT_TRUE(storage().setStatus("01011110002", wire::statusApproved, now));
  accounts("01011110002", now - 20 * hour);
  read("01011110002", "연동확인", "", now - hour);
  // Last read ten hours ago: its reading stopped.
  shop("01011110003", "멈춘가게");
  ASSERT_TRUE(storage().setStatus("01011110003", wire::statusApproved, now));
  accounts("01011110003", now - 20 * hour);
  // This read failed on the credentials but still counts as the last read, so the shop shows 10h
  // and not the 20h since its accounts came.
  read("01011110003", "연동불가", "credentials", now - 10 * hour);
  // Waiting for approval: nothing to read yet.
  shop("01011110004", "대기가게");
  accounts("01011110004", now - 20 * hour);

  auto all = run({"shops"});
  ASSERT_EQ(all.code, 0) << all.err;
  // Cuts from the phone number to the end of its line, so that a match can't come from another
  // shop's row. A number that isn't listed gives an empty string.
  auto lineOf = [&](const std::string& out, const std::string& phone) {
    auto at = out.find(phone);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_THAT(lineOf(all.out, "01011110001"), HasSubstr("never read, 7h (reading off)"));
  // The dash stands for a linked platform without a read so far.
  EXPECT_THAT(lineOf(all.out, "01011110001"), HasSubstr("배민 —, 요기요 —"));
  EXPECT_THAT(lineOf(all.out, "01011110002"), HasSubstr("배민 확인, 요기요 —"));
  EXPECT_THAT(lineOf(all.out, "01011110002"), Not(HasSubstr("read for")));
  EXPECT_THAT(lineOf(all.out, "01011110003"), HasSubstr("no read for 10h"));
  EXPECT_THAT(lineOf(all.out, "01011110003"), HasSubstr("배민 계정재입력(credentials)"));
  EXPECT_THAT(lineOf(all.out, "01011110004"), Not(HasSubstr("read,")));

  // With a limit of 6 hours, the shops at 7h and 10h are listed and the one read an hour ago is
  // not. The waiting shop stays out although its accounts are 20 hours old; with a limit of 12
  // nothing is left.
  auto unread = run({"shops", "--unread", "6"});
  EXPECT_THAT(unread.out, HasSubstr("01011110001"));
  EXPECT_THAT(unread.out, HasSubstr("01011110003"));
  EXPECT_THAT(unread.out, Not(HasSubstr("01011110002")));
  EXPECT_THAT(unread.out, Not(HasSubstr("01011110004")));
  auto laxer = run({"shops", "--unread", "12"});
  EXPECT_THAT(laxer.out, HasSubstr("no shops without reads"));
}

TEST_F(CliTest, ReviewsAndCommentsOfAShopAreShown) {
  shop("01012345678", "행복분식");
  StoredReview rv = testing::storedReview("cp-77", 2, "국물이\n식었어요", "쿠팡손님");
  rv.createdAt = "2026-12-13\x1b]0;owned\x07";
  ASSERT_TRUE(storage().takeRead("01012345678", testing::linkedRead("coupangeats", "s1", {rv}), 5000));
  ASSERT_TRUE(storage().addComments("01012345678", {{"coupangeats", "cp-77", "쿠팡손님님, 죄송합니다.", {}}}, 6000));
  auto reviews = run({"reviews", "01012345678"});
  ASSERT_EQ(reviews.code, 0) << reviews.err;
  EXPECT_THAT(reviews.out, HasSubstr("쿠팡이츠"));
  EXPECT_THAT(reviews.out, HasSubstr("cp-77"));
  EXPECT_THAT(reviews.out, HasSubstr("국물이 식었어요")) << "one line per review";
  EXPECT_THAT(reviews.out, Not(HasSubstr("\x1b"))) << "no terminal escape from a shop's PC";
  auto comments = run({"comments", "01012345678"});
  ASSERT_EQ(comments.code, 0) << comments.err;
  EXPECT_THAT(comments.out, HasSubstr("쿠팡손님님, 죄송합니다."));
}

TEST_F(CliTest, MistakesEndWithOneLineAndANonZeroCode) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // No shop is created in this test. "approve abc" is therefore told apart from an unknown but
  // well-formed number, and "reading ... maybe" has to fail on its last word before the shop is
  // looked up.
  const Case cases[] = {
      {{"approve", "01099990000"}, "no shop"},
      {{"approve", "abc"}, "not a phone number"},
      {{"approve"}, "usage"},
      {{"reading", "01012345678", "maybe"}, "on or off"},
      {{"shops", "--status", "ok"}, "--status"},
      {{"shops", "--color", "red"}, "unknown option"},
      {{"managers", "add", "01055556666"}, "usage"},
      {{"managers", "remove", "x"}, "usage"},
      {{"frobnicate"}, "unknown command"},
      {{"reviews", "01099990000"}, "no shop"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_NE(r.code, 0) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.args[0];
    // Exactly one line break: the message is a single line, with no help text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Passes its own --db, so run() must not add a second one. The message names a form that is
  // accepted.
  auto badDb = run({"shops", "--db", "mysql://x"}, false);
  EXPECT_EQ(badDb.code, 1);
  EXPECT_THAT(badDb.err, HasSubstr("sqlite:PATH"));
}

TEST_F(CliTest, ConsolePasswordsAreReadFromStandardInputNeverFromArguments) {
  ASSERT_EQ(run({"managers", "add", "01055556666", "김중간"}).code, 0);
  ConsoleStore console(storage().db());
  ASSERT_TRUE(console.addSession("session-hash", roleManager, "01055556666", 1000, "127.0.0.1"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string says;  // on standard error; empty: it works
  };
  const Case cases[] = {
      {{"managers", "passwd", "01055556666"}, "", "no password given"},
      {{"managers", "passwd", "01055556666"}, "short\n", "at least 8"},
      {{"managers", "passwd", "01099999999"}, "long-enough-1\n", "no middle manager"},
      {{"managers", "passwd", "01055556666", "long-enough-1"}, "", "usage"},
      {{"admins", "add", "01090000001"}, "long-enough-1\n", "usage"},
      {{"admins", "passwd", "01090000001"}, "long-enough-1\n", "no admin"},
      {{"managers", "passwd", "010-5555-6666"}, "manager-secret\r\n", ""},
      {{"admins", "add", "010-9000-0001", "운영자"}, "admin-secret-1\nignored\n", ""},
  };
  for (const auto& c : cases) {
    auto r = runWith(c.args, c.input);
    if (c.says.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
      EXPECT_THAT(r.err, HasSubstr(c.says));
    }
  }
  auto m = console.staff(roleManager, "01055556666");
  ASSERT_TRUE(m && *m);
  EXPECT_TRUE(*verifyPassword("manager-secret", (*m)->passwordHash));
  auto gone = console.session("session-hash");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone) << "a new password ends the manager's sessions";
  auto admin = console.signInStaff("01090000001");
  ASSERT_TRUE(admin && *admin);
  EXPECT_EQ((*admin)->role, roleAdmin);
  EXPECT_TRUE(*verifyPassword("admin-secret-1", (*admin)->passwordHash));
  auto list = run({"admins", "list"});
  EXPECT_THAT(list.out, HasSubstr("운영자"));
  EXPECT_THAT(list.out, Not(HasSubstr("scrypt")));
  EXPECT_THAT(run({"managers", "list"}).out, HasSubstr("can sign in"));
}

TEST_F(CliTest, CommandsWriteTheAuditLog) {
  shop("01012345678", "행복분식");
  const std::vector<std::vector<std::string>> steps = {
      {"managers", "add", "01077778888", "이중간"}, {"approve", "01012345678"}, {"stop", "01012345678"},
      {"refuse", "01012345678", "--reason", "서류 미비"}, {"reading", "01012345678", "off"}, {"delete", "01012345678"}};
  for (const auto& s : steps) ASSERT_EQ(run(s).code, 0) << s[0];
  auto log = ConsoleStore(storage().db()).auditPage(std::nullopt, "", 50);
  ASSERT_TRUE(log);
  std::vector<std::string> seen;
  for (auto it = log->rbegin(); it != log->rend(); ++it) {
    EXPECT_EQ(it->role, roleCommand);
    EXPECT_FALSE(it->actor.empty());
    EXPECT_THAT(it->source, HasSubstr("pelora-manager@"));
    EXPECT_GT(it->at, 0);
    seen.push_back(it->action + "|" + it->shop + "|" + it->detail);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("manager-add||중간관리자 01077778888: 이중간", "approve|01012345678|대기 → 승인",
                                           "stop|01012345678|승인 → 중지", "refuse|01012345678|중지 → 거절: 서류 미비",
                                           "reading|01012345678|읽기 끔", "delete|01012345678|"));
}

TEST_F(CliTest, TheCommandListFitsEightyColumns) {
  auto overview = run({"--help"}, false);
  for (const auto& line : text::split(overview.out, '\n')) EXPECT_LE(text::codePoints(line), 80u) << line;
  EXPECT_THAT(overview.out, HasSubstr("  serve     serve the management API and the web console"));
}

TEST_F(CliTest, EveryCommandExplainsItselfWithHelp) {
  for (const char* cmd : {"keygen", "pubkey", "serve", "managers", "admins", "shops", "approve", "refuse", "stop",
                          "delete", "reading", "reviews", "comments", "copy"}) {
    auto r = run({cmd, "--help"}, false);
    EXPECT_EQ(r.code, 0) << cmd;
    EXPECT_THAT(r.out, HasSubstr(std::string("usage: pelora-manager ") + cmd)) << cmd;
  }
  auto overview = run({"--help"}, false);
  EXPECT_EQ(overview.code, 0);
  EXPECT_THAT(overview.out, HasSubstr("--db URL"));
}

}  // namespace
}  // namespace pelora::manager
