// The management API over real HTTP: account actions, relay actions with sealed envelopes made
// by the agent's own relay code, review intake, the status view and comments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <thread>
#include <set>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/http_client.h"
#include "core/text.h"
#include "fixture.h"
#include "manager/console_store.h"
#include "replies/writer.h"

namespace pelora::manager::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The digits-only form under which a shop is stored. signupFields writes the same number as
// 010-1234-5678, so a lookup with Phone after such a sign-up also shows that the hyphens were
// dropped.
constexpr const char* Phone = "01012345678";

using ApiTest = ServerFixture;

// A valid sign-up, built anew at each call, so a test can change one field without touching the
// next case. The password is the one the fixture's signUp uses too, which lets a test replace that
// sign-up.
std::map<std::string, std::string> signupFields() {
  return {{"bizNo", "1234567890"}, {"shopName", "행복분식"},   {"ownerName", "박사장"},
          {"phone", "010-1234-5678"}, {"password", "password123"}, {"approvalCode", "010-5555-6666"}};
}

// ---- sign-up ----------------------------------------------------------------------------

TEST_F(ApiTest, SignUpRefusesEachInvalidFieldWithItsSentence) {
  struct Case {
    const char* field;
    std::string value;
    std::string_view message;
  };
  const Case cases[] = {
      {"bizNo", "123456789", msg::bizNo},
      {"bizNo", "12345678901", msg::bizNo},
      {"bizNo", "12345a7890", msg::bizNo},
      {"shopName", "   ", msg::shopName},
      {"shopName", std::string(101 * 3, 'x'), msg::shopNameLong},
      {"ownerName", "", msg::ownerName},
      {"phone", "02-123-4567", msg::phone},
      {"phone", "010-1234-567", msg::phone},
      {"phone", "010-1234-5678x", msg::phone},
      {"password", "short12", msg::passwordShort},
      {"password", "비밀번호일곱자", msg::passwordShort},
      {"password", std::string(129, 'p'), msg::passwordLong},
      {"approvalCode", "", msg::approvalCode},
  };
  for (const auto& c : cases) {
    auto f = signupFields();
    f[c.field] = c.value;
    auto a = post("pos-signup", f);
    EXPECT_EQ(a.status, 400) << c.field << "=" << c.value;
    EXPECT_EQ(a.body.value("status", ""), "error") << c.field;
    EXPECT_EQ(a.body.value("message", ""), c.message) << c.field << "=" << c.value;
    EXPECT_FALSE(a.body.contains("relayToken"));
  }
  auto none = storage_->shop(Phone);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no refused sign-up is stored";
}

TEST_F(ApiTest, SignUpStoresWaitingShopWithDigitsOnlyPhoneAndHandsOutToken) {
  auto a = post("pos-signup", signupFields());
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body.value("status", ""), "ok");
  EXPECT_EQ(a.body.value("posStatus", ""), "대기");
  // The empty default turns a missing token into a failed size check instead of an exception from
  // the JSON library.
  std::string token = a.body.value("relayToken", "");
  EXPECT_EQ(token.size(), 43u);

  auto s = storage_->shop(Phone);
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->status, "대기");
  EXPECT_EQ((*s)->bizNo, "1234567890");
  EXPECT_EQ((*s)->managerPhone, "01055556666");
  EXPECT_THAT((*s)->passwordHash, Not(HasSubstr("password123")));
  auto hashes = storage_->tokenHashes(Phone);
  ASSERT_TRUE(hashes);
  ASSERT_EQ(hashes->size(), 1u);
  EXPECT_NE((*hashes)[0], token) << "tokens are kept only as hashes";
  EXPECT_TRUE(tokenMatches(token, *hashes));
}

// A new sign-up for the same phone replaces the stored one while its state is waiting or refused,
// and puts it back to waiting. Approved and stopped shops keep their name and state, and the
// sender gets the sentence for that state.
TEST_F(ApiTest, WaitingOrRefusedShopSignsUpAgainButApprovedAndStoppedOnesAreRefused) {
  // This sign-up and the one below share a password; with another one the second would be refused
  // as taken, as the next test shows.
  std::string first = signUp(Phone, "첫가게");
  auto f = signupFields();
  f["shopName"] = "새가게";
  auto again = post("pos-signup", f);
  ASSERT_EQ(again.body.value("status", ""), "ok") << again.raw;
  auto s = storage_->shop(Phone);
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->shopName, "새가게");
  auto hashes = storage_->tokenHashes(Phone);
  ASSERT_TRUE(hashes);
  EXPECT_FALSE(tokenMatches(first, *hashes)) << "the replaced sign-up's token is revoked";
  EXPECT_TRUE(tokenMatches(again.body.value("relayToken", ""), *hashes));

  ASSERT_TRUE(storage_->setStatus(Phone, wire::statusRefused, 0));
  EXPECT_EQ(post("pos-signup", f).body.value("status", ""), "ok");
  EXPECT_EQ((*storage_->shop(Phone))->status, "대기");

  struct Case {
    std::string_view status, message;
  };
  for (auto c : {Case{wire::statusApproved, msg::alreadyApproved}, Case{wire::statusStopped, msg::signUpStopped}}) {
    ASSERT_TRUE(storage_->setStatus(Phone, c.status, 0));
    f["shopName"] = "덮어쓰기";
    auto a = post("pos-signup", f);
    EXPECT_EQ(a.body.value("status", ""), "error");
    EXPECT_EQ(a.body.value("message", ""), c.message);
    auto kept = storage_->shop(Phone);
    EXPECT_EQ((*kept)->shopName, "새가게");
    EXPECT_EQ((*kept)->status, c.status);
  }
}

TEST_F(ApiTest, AWaitingOrRefusedSignUpIsReplacedOnlyWithItsOwnPassword) {
  std::string token = signUp(Phone);
  for (auto status : {wire::statusWaiting, wire::statusRefused}) {
    ASSERT_TRUE(storage_->setStatus(Phone, status, 0));
    auto f = signupFields();
    f["shopName"] = "남의가게";
    f["password"] = "attacker-pw";
    auto a = post("pos-signup", f);
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.body.value("message", ""), msg::signUpRefused);
    EXPECT_FALSE(a.body.contains("relayToken"));
    auto kept = storage_->shop(Phone);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->shopName, "행복분식");
    EXPECT_EQ((*kept)->status, status);
    EXPECT_TRUE(tokenMatches(token, *storage_->tokenHashes(Phone))) << "the owner's PC keeps its token";
    EXPECT_EQ(post("pos-login", {{"phone", Phone}, {"password", "attacker-pw"}}).status, 401);
  }
  // Once the middle manager has deleted it, the phone signs up afresh with any password.
  ASSERT_TRUE(storage_->deleteShop(Phone));
  auto f = signupFields();
  f["password"] = "new-password";
  EXPECT_EQ(post("pos-signup", f).body.value("status", ""), "ok");
}

// ---- login ------------------------------------------------------------------------------

TEST_F(ApiTest, LoginChecksThePairAndHandsOutAFreshToken) {
  std::string signupToken = signUp(Phone);
  // A wrong password, an unknown phone, an empty phone and an empty password get one and the same
  // sentence, so the reply does not tell whether a phone is signed up.
  for (auto [phone, password] : {std::pair{Phone, "wrongpass1"}, std::pair{"01099990000", "password123"},
                                 std::pair{"", "password123"}, std::pair{Phone, ""}}) {
    auto a = post("pos-login", {{"phone", phone}, {"password", password}});
    EXPECT_EQ(a.body.value("status", ""), "error") << phone;
    EXPECT_EQ(a.body.value("message", ""), "전화번호 또는 비밀번호가 맞지 않습니다.") << phone;
    EXPECT_FALSE(a.body.contains("relayToken"));
  }
  // The phone is written with spaces here and still finds the shop stored under its bare digits.
  auto ok = post("pos-login", {{"phone", "010 1234 5678"}, {"password", "password123"}});
  ASSERT_EQ(ok.body.value("status", ""), "ok") << ok.raw;
  EXPECT_EQ(ok.body.value("posStatus", ""), "대기");
  EXPECT_EQ(ok.body.value("shopName", ""), "행복분식");
  std::string token = ok.body.value("relayToken", "");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_NE(token, signupToken);
  auto hashes = storage_->tokenHashes(Phone);
  EXPECT_TRUE(tokenMatches(token, *hashes));
  EXPECT_TRUE(tokenMatches(signupToken, *hashes)) << "a second PC does not log the first one out";
}

// Five failures lock the login for 15 minutes of the test's clock. At minute 14 the right password
// is still refused, at minute 16 it passes; the refused attempt in between therefore does not
// start the wait again.
TEST_F(ApiTest, RepeatedLoginFailuresLockThePhoneForAWhile) {
  signUp(Phone);
  auto login = [&](const char* pw) { return post("pos-login", {{"phone", Phone}, {"password", pw}}); };
  // Each of the five is still checked and answered as a wrong login; the refusal starts with the
  // sixth attempt.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrongpass1").body.value("message", ""), msg::wrongLogin);
  auto locked = login("password123");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body.value("message", ""), msg::loginLocked) << "even the right password waits";
  EXPECT_FALSE(locked.body.contains("relayToken"));

  clock_.advance(std::chrono::minutes(14));
  EXPECT_EQ(login("password123").body.value("message", ""), msg::loginLocked);
  clock_.advance(std::chrono::minutes(2));
  EXPECT_EQ(login("password123").body.value("status", ""), "ok");

  // A success starts the count over: four more failures do not lock.
  for (int i = 0; i < 4; ++i) login("wrongpass1");
  EXPECT_EQ(login("password123").body.value("status", ""), "ok");
  // Another phone is not affected by this one's failures.
  signUp("01011112222");
  for (int i = 0; i < 5; ++i) login("wrongpass1");
  EXPECT_EQ(post("pos-login", {{"phone", "01011112222"}, {"password", "password123"}}).body.value("status", ""), "ok");
}

// Counts the stored login counters whose key matches a LIKE pattern; without one, the whole table.
// A failed query gives -1, so that an expected 0 cannot be met by an error.
std::int64_t loginRows(Storage& st, const std::string& like = "%") {
  auto rows = st.db().with([&](Conn& c) { return c.query("SELECT COUNT(*) FROM login_counts WHERE key LIKE $1", {like}); });
  return rows ? rows->front().integer(0) : -1;
}

TEST_F(ApiTest, LoginsThatCannotNameAShopStoreNothing) {
  // No row can belong to a stored shop: the phones are malformed or too long, and the last
  // password is over the length limit. They must leave no counter behind, or callers could fill
  // the table with invented keys.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(1 << 20, '1'), "password123"},   // a megabyte of digits
      {"010-1234-5678" + std::string(20, '9'), "password123"},
      {"02-123-4567", "password123"},
      {"010-1234-567a", "password123"},
      {Phone, std::string(129, 'p')},
  };
  for (const auto& [phone, password] : cases) {
    auto a = post("pos-login", {{"phone", phone}, {"password", password}});
    // The first case, 1,048,576 digits, is already over the limit for the request body and gets
    // 413. The others are read and answered like any wrong login.
    EXPECT_EQ(a.status, phone.size() > 10000 ? 413 : 401) << phone.substr(0, 20);
  }
  EXPECT_EQ(loginRows(*storage_), 0);
}

TEST_F(ApiTest, LoginCountsOlderThanTheWindowArePruned) {
  signUp(Phone);
  // The phones are 01011111000 to 01011111002. Each failure writes two rows, hence 3 x 2 = 6, and
  // the pattern 0101111 leaves out the rows of Phone, which does not contain it.
  for (int i = 0; i < 3; ++i) post("pos-login", {{"phone", "0101111" + std::to_string(1000 + i)}, {"password", "wrongpass1"}});
  EXPECT_EQ(loginRows(*storage_, "%0101111%"), 6) << "each phone, and each phone from this address";
  // 16 minutes put the six rows outside the 15-minute window. The rows are counted again only
  // after a login of a different phone, which none of them concerns.
  clock_.advance(std::chrono::minutes(16));
  EXPECT_EQ(post("pos-login", {{"phone", Phone}, {"password", "password123"}}).body.value("status", ""), "ok");
  EXPECT_EQ(loginRows(*storage_, "%0101111%"), 0) << "only the rows of the window are kept";
}

// Logins through a proxy at 127.0.0.1 that names each client in X-Forwarded-For.
class ThrottleTest : public ServerFixture {
protected:
  // The test's own connections come from 127.0.0.1. Naming that address as a proxy makes the
  // server believe the header that postFrom sends; without it all logins would count as one
  // client.
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.trustedProxies = {"127.0.0.1"};
    return o;
  }
  Answer login(const std::string& from, const std::string& password, const std::string& phone = Phone) {
    return postFrom(from, "pos-login", {{"phone", phone}, {"password", password}});
  }
};

TEST_F(ThrottleTest, GuessesFromOneAddressDoNotLockTheOwnerOut) {
  signUp(Phone);
  // Five failures of one address on one phone block that pair, not the phone. The 900 in the
  // refusal is the full 15 minutes in seconds, since the clock has not been moved since the
  // failures.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("203.0.113.9", "wrongpass1").status, 401);
  auto locked = login("203.0.113.9", "password123");
  EXPECT_EQ(locked.status, 429) << "the guessing address waits, even with the right password";
  EXPECT_EQ(locked.body.value("message", ""), msg::loginLocked);
  EXPECT_EQ(locked.retryAfter, "900");
  // The owner, elsewhere, is not held up at all.
  auto owner = login("198.51.100.7", "password123");
  EXPECT_EQ(owner.body.value("status", ""), "ok") << owner.raw;
}

TEST_F(ThrottleTest, OneAddressTriesOnlySoManyPhones) {
  // The address tries 30 different phones, 01099991000 to 01099991029, once each, so no single
  // phone comes near its own limit of five. The 31st phone is refused, although nobody has tried
  // it before.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(login("203.0.113.9", "wrongpass1", "0109999" + std::to_string(1000 + i)).status, 401);
  EXPECT_EQ(login("203.0.113.9", "wrongpass1", "01088887777").status, 429);
  // The same phone from another address is checked as usual, which shows that the refusal was tied
  // to the address and not to the phone.
  EXPECT_EQ(login("203.0.113.10", "wrongpass1", "01088887777").status, 401) << "other addresses are not counted";
  clock_.advance(std::chrono::minutes(16));
  EXPECT_EQ(login("203.0.113.9", "wrongpass1", "01088887777").status, 401);
}

TEST_F(ThrottleTest, APhoneUnderAttackIsCheckedAtAPaceButTheOwnerGetsThrough) {
  signUp(Phone);
  // Five addresses fail once each: the phone is now under attack.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(login("203.0.113." + std::to_string(i), "wrongpass1").status, 401);
  // Addresses that failed already take turns: one check per pace between them all.
  EXPECT_EQ(login("203.0.113.1", "wrongpass2").status, 401);
  // The check just made for the first address used up the turn, so this one is refused with the
  // right password and told to wait 2 seconds. The refusal is about time alone: after exactly 2
  // seconds the same login passes.
  auto early = login("203.0.113.2", "password123");
  EXPECT_EQ(early.status, 429);
  EXPECT_EQ(early.retryAfter, "2");
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(login("203.0.113.2", "password123").body.value("status", ""), "ok") << "the right password still passes";
  // An address that has not failed on the phone is not paced.
  EXPECT_EQ(login("198.51.100.7", "password123").body.value("status", ""), "ok");
  EXPECT_EQ(login("198.51.100.8", "wrongpass3").status, 401);
}

// This fixture names no proxy, so the header is ignored. The five invented senders and the later
// login from a sixth all count as the address of the connection, and the sixth attempt is refused.
TEST_F(ApiTest, AForwardedForHeaderCountsOnlyFromATrustedProxy) {
  signUp(Phone);
  for (int i = 0; i < 5; ++i) postFrom("203.0.113." + std::to_string(i), "pos-login", {{"phone", Phone}, {"password", "wrongpass1"}});
  EXPECT_EQ(postFrom("198.51.100.7", "pos-login", {{"phone", Phone}, {"password", "password123"}}).status, 429)
      << "every guess came from this test's own address";
}

TEST(ClientAddress, TheNearestAddressThatIsNotOurProxy) {
  const std::vector<std::string> proxies = {"10.0.0.1", "10.0.0.2"};
  struct Case {
    std::string peer, forwarded, client;
  };
  const Case cases[] = {
      {"203.0.113.9", "", "203.0.113.9"},
      {"203.0.113.9", "198.51.100.7", "203.0.113.9"},                    // not a proxy of ours: ignored
      {"10.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"10.0.0.1", "1.1.1.1, 198.51.100.7", "198.51.100.7"},            // the client's own say is left aside
      {"10.0.0.1", "198.51.100.7, 10.0.0.2", "198.51.100.7"},           // through two of our proxies
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.7, not-an-address", "10.0.0.1"},
      {"::ffff:10.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"10.0.0.1", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},          // one subscriber's network
      {"2001:db8:aa:bb::1", "", "2001:db8:aa:bb::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(clientAddress(c.peer, c.forwarded, proxies), c.client) << c.peer << " | " << c.forwarded;
}

// Password checks slow enough that guesses sent side by side are all under way at once.
class SlowPasswordTest : public ServerFixture {
protected:
  // Taking over the fixture's options and changing the cost alone keeps the other settings, so
  // that a difference in behaviour comes from the slower check.
  Options options() const override {
    Options o = ServerFixture::options();
    o.passwordCost = {1u << 14, 8, 1};
    return o;
  }
};

// An attempt must be counted before its password check starts. Counted only afterwards, all twelve
// could start while the count still stood at zero, and all would be checked.
TEST_F(SlowPasswordTest, GuessesSentSideBySideAreCountedBeforeTheyAreChecked) {
  signUp(Phone);
  std::vector<std::future<Answer>> guesses;
  for (int i = 0; i < 12; ++i)
    guesses.push_back(std::async(std::launch::async, [&] {
      return post("pos-login", {{"phone", Phone}, {"password", "wrongpass1"}});
    }));
  int checked = 0, locked = 0;
  for (auto& g : guesses) {
    auto a = g.get();
    if (a.status == 401) ++checked;
    if (a.status == 429) ++locked;
  }
  // Fewer than five may be checked, depending on how the requests interleave, but not more. The
  // sum below makes sure that no guess ended in some other way, and the last login that the phone
  // is still locked.
  EXPECT_LE(checked, 5) << "no more guesses are checked than the limit allows";
  EXPECT_EQ(checked + locked, 12);
  EXPECT_EQ(post("pos-login", {{"phone", Phone}, {"password", "password123"}}).status, 429);
}

// Six tokens are handed out, one with the shop and five by logins, and five are kept. The first no
// longer works, the other five do.
TEST_F(ApiTest, AShopKeepsFiveTokensAndTheOldestGoesFirst) {
  std::vector<std::string> tokens = {approvedShop(Phone)};
  for (int i = 0; i < 5; ++i) {
    // Each login gets its own second, so that it is clear which token is the oldest.
    clock_.advance(std::chrono::seconds(1));
    tokens.push_back(post("pos-login", {{"phone", Phone}, {"password", "password123"}}).body.value("relayToken", ""));
  }
  auto c = client();
  auto first = c.Get(Phone, tokens[0]);
  ASSERT_FALSE(first);
  EXPECT_TRUE(isError(first.error(), relay::ErrAuth)) << first.error().text();
  for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_TRUE(c.Get(Phone, tokens[i])) << "token " << i;
}

// ---- status -----------------------------------------------------------------------------

TEST_F(ApiTest, StatusOfAnUnknownPhoneIsExactlyTheGoneReply) {
  // The raw text is compared, not the parsed fields, so an added field or a changed order fails as
  // well. An unknown phone, an empty one and a deleted shop must all get this same reply.
  for (auto phone : {"01099990000", ""}) {
    auto a = post("pos-status", {{"phone", phone}});
    EXPECT_EQ(a.raw, R"({"status":"error","message":"가입이 없습니다."})");
  }
  signUp(Phone);
  ASSERT_TRUE(storage_->deleteShop(Phone));
  EXPECT_EQ(post("pos-status", {{"phone", Phone}}).raw, R"({"status":"error","message":"가입이 없습니다."})");
}

TEST_F(ApiTest, StatusTellsTheWordNameIntervalReadingFlagAndViewForAValidToken) {
  std::string token = signUp(Phone);
  auto waiting = post("pos-status", {{"phone", Phone}, {"token", token}});
  EXPECT_EQ(waiting.body.value("status", ""), "ok");
  EXPECT_EQ(waiting.body.value("posStatus", ""), "대기");
  EXPECT_EQ(waiting.body.value("shopName", ""), "행복분식");
  EXPECT_EQ(waiting.body.value("next", 0), 300);
  EXPECT_EQ(waiting.body.value("posRead", true), false);
  EXPECT_FALSE(waiting.body.contains("relay"));
  // Without a token the phone is answered as one that never signed up; with another token,
  // the token is refused, as for any phone.
  auto others = [&] {
    EXPECT_EQ(post("pos-status", {{"phone", Phone}, {"token", ""}}).raw, R"({"status":"error","message":"가입이 없습니다."})");
    EXPECT_EQ(post("pos-status", {{"phone", Phone}, {"token", "not-the-token"}}).raw,
              R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})");
  };
  others();

  approve(Phone);
  auto approved = post("pos-status", {{"phone", Phone}, {"token", token}});
  EXPECT_EQ(approved.body.value("posStatus", ""), "승인");
  EXPECT_EQ(approved.body.value("posRead", false), true);
  ASSERT_TRUE(approved.body.contains("relay"));
  auto view = relay::ParseView(approved.body["relay"]);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_FALSE(view->Ready);

  others();

  ASSERT_TRUE(storage_->setReading(Phone, false));
  EXPECT_EQ(post("pos-status", {{"phone", Phone}, {"token", token}}).body.value("posRead", true), false);
  ASSERT_TRUE(storage_->setStatus(Phone, wire::statusStopped, 0));
  auto stopped = post("pos-status", {{"phone", Phone}, {"token", token}});
  EXPECT_EQ(stopped.body.value("posStatus", ""), "중지");
  EXPECT_FALSE(stopped.body.contains("relay"));
}

// ---- relay refusals ---------------------------------------------------------------------

TEST_F(ApiTest, RelayActionsRefuseATokenThatIsNotValidForThePhone) {
  std::string token = approvedShop(Phone);
  std::string other = approvedShop("01011112222", "다른가게");
  struct Case {
    std::string phone, token;
  };
  const Case cases[] = {{Phone, "wrong"}, {Phone, ""}, {Phone, other}, {"01011112222", token}, {"01099990000", token}};
  for (auto action : {"relay-put", "relay-get", "relay-reviews", "relay-comments", "relay-posted"}) {
    for (const auto& c : cases) {
      auto a = post(action, {{"phone", c.phone}, {"token", c.token}, {"platform", "baemin"}, {"blob", "x"}});
      EXPECT_EQ(a.body.value("status", ""), "error") << action;
      EXPECT_EQ(a.body.value("message", ""), "중간문 인증이 맞지 않습니다.") << action << " " << c.phone;
    }
  }
  // The agent's client recognises the refusal by identity.
  auto viaClient = client().Get(Phone, other);
  ASSERT_FALSE(viaClient);
  EXPECT_TRUE(isError(viaClient.error(), relay::ErrAuth));
}

TEST_F(ApiTest, RelayActionsOfAShopThatIsNotApprovedAreRefusedWithItsState) {
  std::string token = signUp(Phone);
  struct Case {
    std::string_view status, message;
  };
  for (auto c : {Case{wire::statusWaiting, msg::waiting}, Case{wire::statusRefused, msg::refused}, Case{wire::statusStopped, msg::stopped}}) {
    ASSERT_TRUE(storage_->setStatus(Phone, c.status, 0));
    // The token is valid throughout, so the refusal can come only from the state. The agent's
    // client passes the manager's sentence on as the text of its error.
    auto r = client().Get(Phone, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
  }
}

// ---- sealed envelopes -------------------------------------------------------------------

relay::Envelope accountsOf(const std::string& phone, std::vector<relay::Account> accounts,
                           std::optional<wire::ReplyPrefs> reply = std::nullopt) {
  // Shop name and time are fixed because the tests vary only the accounts and the reply
  // preferences. Without preferences the optional stays empty.
  relay::Envelope e;
  e.Phone = phone;
  e.ShopName = "행복분식";
  e.At = "2026-12-14T00:00:00Z";
  e.Accounts = std::move(accounts);
  e.Reply = std::move(reply);
  return e;
}

// Follows an envelope through the agent's client into storage and back as a view. The stored text
// must not show the password, and must open again with the admin's private key and the phone it
// was sealed for.
TEST_F(ApiTest, AccountEnvelopeRoundTripThroughTheAgentsRelayClient) {
  std::string token = approvedShop(Phone);
  auto env = accountsOf(Phone, {{"baemin", "bm-owner", "bm-secret-pw", "2026-12-14T00:00:01.5Z"},
                                {"yogiyo", "yg-owner", "yg-secret-pw", "2026-12-14T00:00:02Z"}});
  auto c = client();
  ASSERT_TRUE(c.Put(Phone, token, sealEnvelope(env)));
  auto view = c.Get(Phone, token);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_TRUE(view->Ready);
  EXPECT_TRUE(view->Accounts.empty()) << "no link state is known before a read of the saved version";
  EXPECT_TRUE(view->Alerts.empty());

  // The credentials are kept only sealed.
  auto kept = storage_->envelope(Phone);
  ASSERT_TRUE(kept && *kept);
  EXPECT_THAT((*kept)->sealed, Not(HasSubstr("bm-secret-pw")));
  auto opened = relay::Open(adminPrivate_, Phone, (*kept)->sealed);
  ASSERT_TRUE(opened);
  EXPECT_THAT(*opened, HasSubstr("bm-secret-pw"));
  EXPECT_TRUE((*kept)->accounts[0].withLogin);

  EXPECT_EQ((*kept)->accounts.size(), 2u);

  // A new envelope replaces the list.
  ASSERT_TRUE(c.Put(Phone, token, sealEnvelope(accountsOf(Phone, {{"yogiyo", "", "", "2026-12-14T00:00:02Z"}}))));
  kept = storage_->envelope(Phone);
  ASSERT_TRUE(kept && *kept);
  ASSERT_EQ((*kept)->accounts.size(), 1u);
  EXPECT_EQ((*kept)->accounts[0].platform, "yogiyo");
}

// Each step goes past one check and fails at the next: the token, then the seal, then the JSON
// inside, then the match between content and request. The order decides which message the sender
// sees.
TEST_F(ApiTest, EnvelopesThatDoNotBelongToTheRequestAreRefused) {
  std::string token = approvedShop(Phone);
  std::string otherToken = approvedShop("01011112222", "다른가게");
  auto env = accountsOf(Phone, {{"baemin", "id", "pw", "2026-12-14T00:00:01Z"}});
  std::string blob = sealEnvelope(env);

  // Sealed for this phone, presented under another: the seal does not open.
  auto moved = post("relay-put", {{"phone", "01011112222"}, {"token", otherToken}, {"blob", blob}});
  EXPECT_EQ(moved.body.value("message", ""), msg::notOpened);
  // Sealed for the request's phone, but naming another shop inside.
  auto inner = accountsOf("01011112222", {{"baemin", "id", "pw", "2026-12-14T00:00:01Z"}});
  auto lied = post("relay-put", {{"phone", Phone}, {"token", token}, {"blob", seal(Phone, json::encodeCompact(inner))}});
  EXPECT_EQ(lied.body.value("message", ""), msg::mismatch);
  EXPECT_EQ(post("relay-put", {{"phone", Phone}, {"token", token}, {"blob", "bm90IHNlYWxlZA=="}}).body.value("message", ""),
            msg::notOpened);
  // The blob before this one fails at opening. This one is sealed correctly and opens, but an
  // array is no envelope, so the message differs.
  EXPECT_EQ(post("relay-put", {{"phone", Phone}, {"token", token}, {"blob", seal(Phone, "[1,2]")}}).body.value("message", ""),
            msg::badEnvelope);
  // Two entries for one platform are refused as a whole, because accounts are told apart by their
  // platform.
  auto twice = accountsOf(Phone, {{"baemin", "a", "b", "1"}, {"baemin", "c", "d", "2"}});
  EXPECT_EQ(post("relay-put", {{"phone", Phone}, {"token", token}, {"blob", sealEnvelope(twice)}}).body.value("message", ""),
            msg::badEnvelope);

  // Review envelopes: another platform inside, another phone inside, an unknown platform.
  auto read = readOf(Phone, "yogiyo", "s1", {review("r1", 1)});
  auto wrongPlatform = post("relay-reviews", {{"phone", Phone}, {"token", token}, {"platform", "baemin"},
                                              {"blob", sealRead(read)}});
  EXPECT_EQ(wrongPlatform.body.value("message", ""), msg::mismatch);
  auto otherPhone = readOf("01011112222", "yogiyo", "s1", {review("r1", 1)});
  EXPECT_EQ(post("relay-reviews", {{"phone", Phone}, {"token", token}, {"platform", "yogiyo"},
                                   {"blob", seal(Phone, json::encodeCompact(otherPhone))}})
                .body.value("message", ""),
            msg::mismatch);
  EXPECT_EQ(post("relay-reviews", {{"phone", Phone}, {"token", token}, {"platform", "배민"}, {"blob", sealRead(read)}})
                .body.value("message", ""),
            msg::badPlatform);
  // A refused link needs a reason. Only the waiting state may come without one, as the first
  // intake test shows.
  auto badLink = readOf(Phone, "yogiyo", "s1", {}, "연동불가", "");
  EXPECT_EQ(post("relay-reviews", {{"phone", Phone}, {"token", token}, {"platform", "yogiyo"}, {"blob", sealRead(badLink)}})
                .body.value("message", ""),
            msg::badEnvelope);
  auto reviews = storage_->reviews(Phone);
  ASSERT_TRUE(reviews);
  EXPECT_TRUE(reviews->empty()) << "nothing of a refused envelope is kept";
}

// ---- review intake, view and comments ---------------------------------------------------

class IntakeTest : public ServerFixture {
protected:
  // A failed assertion or a skip in the base SetUp only returns from that function, so it has to
  // be asked for here; otherwise the shop would be created against a server that may not exist.
  void SetUp() override {
    ServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    token_ = approvedShop(Phone);
    putAccounts(std::nullopt);
  }
  void putAccounts(std::optional<wire::ReplyPrefs> reply) {
    // The save stamps are short labels such as b1 and c1. A read counts for the link state of an
    // account only if it carries the same label, so the tests can tell old and new saves apart at
    // sight.
    auto env = accountsOf(Phone, {{"baemin", "", "", "b1"}, {"coupangeats", "", "", "c1"}}, std::move(reply));
    ASSERT_TRUE(client().Put(Phone, token_, sealEnvelope(env)));
    // New preferences can call for comments on reviews already stored, for instance once
    // partner-only reviews may be answered. Waiting here lets the test see them at once.
    service_->settle();
  }
  // Sends a review envelope and waits for the comments it calls for.
  void send(const relay::ReadEnvelope& e) {
    // The platform goes along twice, in the request and inside the seal; taking both from the
    // envelope keeps them equal, as the server demands.
    auto r = client().Reviews(Phone, token_, e.Platform, sealRead(e));
    ASSERT_TRUE(r) << r.error().text();
    service_->settle();
  }
  relay::View view() {
    auto v = client().Get(Phone, token_);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : relay::View{};
  }
  relay::CommentsReply comments() {
    auto c = client().Comments(Phone, token_);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : relay::CommentsReply{};
  }
  // The result is a set of "platform/review" keys, so tests compare which reviews have a comment
  // without depending on the order of the reply.
  static std::set<std::string> ids(const relay::CommentsReply& r) {
    std::set<std::string> out;
    for (const auto& c : r.Comments) out.insert(c.Platform + "/" + c.PlatformReviewID);
    return out;
  }
  std::string token_;
};

TEST_F(IntakeTest, TheViewStatesOnlyLinksKnownFromAReadOfTheSavedVersion) {
  auto links = [&] {
    std::vector<std::string> out;
    for (const auto& a : view().Accounts) out.push_back(a.Platform + " " + a.SavedAt + " " + a.Link + " " + a.Reason);
    return out;
  };
  EXPECT_TRUE(links().empty()) << "nothing is read yet: no state is made up";

  send(readOf(Phone, "baemin", "b1", {}, "연동불가", "credentials", false));
  send(readOf(Phone, "coupangeats", "c0", {}, "연동확인", ""));  // an older save
  EXPECT_EQ(links(), std::vector<std::string>{"baemin b1 연동불가 credentials"})
      << "a result for another save does not count";

  // A waiting result travels with "other" only; without a reason it is refused whole.
  EXPECT_FALSE(client().Reviews(Phone, token_, "coupangeats",
                                sealRead(readOf(Phone, "coupangeats", "c1", {}, "연동대기", "", false))));
  EXPECT_EQ(links(), std::vector<std::string>{"baemin b1 연동불가 credentials"});
  send(readOf(Phone, "coupangeats", "c1", {}, "연동대기", "other", false));
  EXPECT_EQ(links(), (std::vector<std::string>{"baemin b1 연동불가 credentials", "coupangeats c1 연동대기 other"}));

  // The owner saves the Baemin account again: it leaves the view until a read of the new save
  // arrives, so the refusal the PC may still hold for it is not overwritten.
  auto env = accountsOf(Phone, {{"baemin", "", "", "b2"}, {"coupangeats", "", "", "c1"}});
  ASSERT_TRUE(client().Put(Phone, token_, sealEnvelope(env)));
  EXPECT_EQ(links(), std::vector<std::string>{"coupangeats c1 연동대기 other"});
  send(readOf(Phone, "baemin", "b2", {}, "연동확인", ""));
  EXPECT_EQ(links(), (std::vector<std::string>{"baemin b2 연동확인 ", "coupangeats c1 연동대기 other"}));
}

TEST_F(IntakeTest, AlertsAndCommentsFollowTheCurrentUnansweredReviews) {
  // Ratings up to 3 give a "low" alert, a partner-only review with a higher rating a "partner"
  // one. The partner-only review with one star gives a single "low" alert, not two, and five stars
  // give none.
  send(readOf(Phone, "baemin", "b1",
              {review("b-low", 2, "김**"), review("b-mid", 3), review("b-good", 5), review("b-partner", 4, "비밀손님", "", true),
               review("b-partner-low", 1, "숨김", "", true)}));
  send(readOf(Phone, "coupangeats", "c1", {review("c-low", 1, "쿠팡손님", "떡볶이, 순대")}));

  auto v = view();
  EXPECT_EQ(v.Accounts[0].Link, "연동확인");
  std::vector<std::pair<std::string, std::string>> alerts;
  for (const auto& a : v.Alerts) alerts.emplace_back(a.Platform + ":" + std::to_string(a.Rating) + ":" + a.Author, a.Kind);
  // Sorted because only the order of the platforms is promised; the unsorted list is checked for
  // that further down.
  std::sort(alerts.begin(), alerts.end());
  EXPECT_EQ(alerts, (std::vector<std::pair<std::string, std::string>>{{"baemin:1:숨김", "low"},
                                                                      {"baemin:2:김**", "low"},
                                                                      {"baemin:3:맛집탐방", "low"},
                                                                      {"baemin:4:비밀손님", "partner"},
                                                                      {"coupangeats:1:쿠팡손님", "low"}}));
  EXPECT_EQ(v.Alerts.front().Platform, "baemin") << "alerts come in platform order";
  EXPECT_EQ(v.Alerts.back().Platform, "coupangeats");
  EXPECT_EQ(v.Alerts.front().CreatedAt, "2026-12-13");
  ASSERT_FALSE(v.CommentsTag.empty());

  // Partner-only reviews are not answered while the style does not allow it.
  auto c = comments();
  EXPECT_EQ(c.CommentsTag, v.CommentsTag);
  EXPECT_EQ(ids(c), (std::set<std::string>{"baemin/b-low", "baemin/b-mid", "baemin/b-good", "coupangeats/c-low"}));
  for (const auto& cm : c.Comments) EXPECT_FALSE(cm.Sentence.empty());

  // The last value now allows answers to partner-only reviews. The two that were left out get
  // their comments without a new read, so the set grows from 4 to 6 and the tag changes.
  putAccounts(wire::ReplyPrefs{"ogul", "배민 고객님 또 만나요!", "쿠팡 고객님 감사합니다!", "", true});
  auto after = comments();
  EXPECT_NE(after.CommentsTag, c.CommentsTag) << "new comments change the tag";
  EXPECT_EQ(view().CommentsTag, after.CommentsTag);
  EXPECT_EQ(ids(after).size(), 6u);
  for (const auto& cm : after.Comments)
    if (cm.PlatformReviewID == "b-partner") {
      EXPECT_THAT(cm.Sentence, HasSubstr("비밀손님"));
    }

  // The next read no longer lists two of them: answered, so no alert and no comment.
  send(readOf(Phone, "baemin", "b1", {review("b-mid", 3), review("b-good", 5), review("b-partner", 4, "비밀손님", "", true)}));
  v = view();
  for (const auto& a : v.Alerts) EXPECT_NE(a.Author, "김**");
  auto later = comments();
  EXPECT_EQ(ids(later), (std::set<std::string>{"baemin/b-mid", "baemin/b-good", "baemin/b-partner", "coupangeats/c-low"}));
  EXPECT_EQ(later.CommentsTag, after.CommentsTag) << "no new comment, same tag";

  // A read that failed changes the link state only.
  send(readOf(Phone, "baemin", "b1", {}, "연동불가", "captcha", false));
  EXPECT_EQ(ids(comments()), ids(later));
  EXPECT_EQ(view().Accounts[0].Link, "연동불가");

  // A review listed again after it was answered elsewhere counts as unanswered again.
  send(readOf(Phone, "baemin", "b1", {review("b-low", 2, "김**")}));
  EXPECT_TRUE(ids(comments()).contains("baemin/b-low"));
}

TEST_F(IntakeTest, APostedReplyLeavesTheBoardAndAlertsAndIsNeverWrittenAgain) {
  // b-own is shown to the shop alone, which this style does not answer: it has no comment.
  send(readOf(Phone, "baemin", "b1", {review("b-low", 2, "김**"), review("b-good", 5), review("b-own", 4, "비밀손님", "", true)}));
  auto before = comments();
  ASSERT_TRUE(ids(before).contains("baemin/b-low"));
  std::string written;
  for (const auto& cm : before.Comments)
    if (cm.PlatformReviewID == "b-low") written = cm.Sentence;

  // Posted as written; refused with its reason; an edited text goes back too.
  auto posted = [&](std::string id, std::string outcome, std::string reason, std::string text) {
    return client().Posted(Phone, token_, {"baemin", std::move(id), std::move(outcome), std::move(reason), std::move(text), ""});
  };
  ASSERT_TRUE(posted("b-low", "posted", "", written + " 또 뵙겠습니다."));
  ASSERT_TRUE(posted("b-good", "refused", "금지어 '요기요'", "요기요보다 맛있어요"));
  EXPECT_TRUE(posted("b-unknown", "posted", "", "고맙습니다")) << "nothing for the PC to send again";

  auto after = comments();
  EXPECT_NE(after.CommentsTag, before.CommentsTag) << "the PC fetches the list without it";
  EXPECT_FALSE(ids(after).contains("baemin/b-low"));
  EXPECT_TRUE(ids(after).contains("baemin/b-good")) << "a refused reply stays for the owner to edit";
  for (const auto& a : view().Alerts) EXPECT_NE(a.Author, "김**") << "a posted review raises no alert";

  // The platform is slow to show it: the next read still lists the posted review. It stays
  // answered and gets no second comment.
  send(readOf(Phone, "baemin", "b1", {review("b-low", 2, "김**"), review("b-good", 5), review("b-own", 4, "비밀손님", "", true)}));
  EXPECT_FALSE(ids(comments()).contains("baemin/b-low"));
  for (const auto& a : view().Alerts) EXPECT_NE(a.Author, "김**");

  // A reply the owner wrote alone for a review without a comment becomes its comment.
  ASSERT_TRUE(posted("b-own", "posted", "", "비밀손님님, 고맙습니다."));
  auto all = storage_->comments(Phone);
  ASSERT_TRUE(all);
  std::map<std::string, StoredComment> byId;
  for (const auto& c : *all) byId[c.reviewId] = c;
  EXPECT_EQ(byId["b-low"].postState, "posted");
  EXPECT_EQ(byId["b-low"].ownerText, written + " 또 뵙겠습니다.");
  EXPECT_FALSE(byId["b-low"].unanswered);
  EXPECT_EQ(byId["b-good"].postState, "refused");
  EXPECT_EQ(byId["b-good"].postReason, "금지어 '요기요'");
  EXPECT_EQ(byId["b-own"].postState, "posted");
  EXPECT_EQ(byId["b-own"].sentence, "비밀손님님, 고맙습니다.");

  // Bad reports are refused.
  for (auto [id, outcome, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "posted", "x"}, {"b-good", "maybe", "x"}, {"b-good", "posted", ""}, {"b-good", "posted", std::string(2001, 'a')}})
    EXPECT_FALSE(posted(id, outcome, "", text)) << id << " " << outcome;
  EXPECT_FALSE(client().Posted(Phone, token_, {"nowhere", "b-good", "posted", "", "x", ""}));
  EXPECT_FALSE(client().Posted(Phone, "", {"baemin", "b-good", "posted", "", "x", ""}));
}

TEST_F(IntakeTest, APartialReadMarksAnsweredOnlyWhatItReached) {
  auto dated = [](std::string id, std::string day) {
    auto r = review(std::move(id), 5);
    r.CreatedAt = std::move(day);
    return r;
  };
  send(readOf(Phone, "baemin", "b1",
              {dated("new", "2026-12-10"), dated("mid", "2026-12-05"), dated("same-day", "2026-12-05"),
               dated("old", "2026-11-20"), dated("undated", "")}));
  ASSERT_EQ(ids(comments()).size(), 5u);

  // The site listed 5, the read reached down to 2026-12-05 and found "mid" only: "new" was
  // answered; "same-day", "old" and "undated" may lie beyond what it read.
  auto partial = readOf(Phone, "baemin", "b1", {dated("mid", "2026-12-05")});
  partial.Partial = true;
  partial.Rows = 1;
  partial.Listed = 5;
  partial.ReadTo = "2026-12-05";
  send(partial);
  const std::set<std::string> kept = {"baemin/mid", "baemin/same-day", "baemin/old", "baemin/undated"};
  EXPECT_EQ(ids(comments()), kept);

  // A partial read that names no day, or a day in another form, marks nothing answered.
  for (std::string readTo : {"", "0", "2026-12-5"}) {
    partial.Reviews = {};
    partial.ReadTo = readTo;
    send(partial);
    EXPECT_EQ(ids(comments()), kept) << readTo;
  }

  // A whole read is the whole list again.
  send(readOf(Phone, "baemin", "b1", {dated("mid", "2026-12-05")}));
  EXPECT_EQ(ids(comments()), std::set<std::string>{"baemin/mid"});
}

// One login with several shops: each shop's read is judged on its own.
TEST_F(IntakeTest, EachShopOfALoginIsJudgedByItsOwnRead) {
  auto of = [](std::string shop, std::string id, int rating, std::string day) {
    auto r = review(std::move(id), rating, "손님" + shop);
    r.PlatformShopID = std::move(shop);
    r.PlatformShopName = "가게" + r.PlatformShopID;
    r.CreatedAt = std::move(day);
    return r;
  };
  auto shop = [](std::string id, bool read, std::string failure = "") {
    return relay::ReadShop{id, "가게" + id, read, false, 1, 1, "", std::move(failure)};
  };
  auto withShops = [&](std::vector<relay::ReadReview> reviews, std::vector<relay::ReadShop> shops) {
    auto e = readOf(Phone, "baemin", "b1", std::move(reviews));
    e.Shops = std::move(shops);
    return e;
  };
  auto open = [&] {
    std::map<std::string, bool> out;  // review ID → unanswered
    auto list = storage_->reviews(Phone);
    EXPECT_TRUE(list);
    for (const auto& r : *list) out[r.shopId + "/" + r.reviewId] = r.unanswered;
    return out;
  };
  auto commented = [&] {
    std::set<std::string> out;
    auto got = post("relay-comments", {{"phone", Phone}, {"token", token_}});
    for (const auto& c : got.body.at("comments"))
      out.insert(c.value("platformShopId", "") + "/" + c.value("platformReviewId", ""));
    return out;
  };
  auto unread = shop("E", true);  // partial, to no day: marks nothing answered
  unread.Partial = true;
  // Reviews of the login's one shop from before shops were listed.
  send(readOf(Phone, "baemin", "b1", {review("a1", 2), review("old", 5)}));

  send(withShops({of("A", "a1", 2, "2026-12-12"), of("A", "a2", 5, "2026-12-12"), of("B", "b1", 5, "2026-12-12"),
                  of("B", "b2", 5, "2026-12-01"), of("C", "c1", 1, "2026-12-12"), of("D", "d1", 5, "2026-12-12"),
                  of("E", "e1", 1, "2026-12-12")},
                 {shop("A", true), shop("B", true), shop("C", true), shop("D", true), unread}));
  EXPECT_FALSE(open().contains("/a1")) << "taken over by the shop that lists it";
  EXPECT_TRUE(open().at("/old")) << "not listed by a shop: kept while a read was not whole";
  EXPECT_EQ(commented(), (std::set<std::string>{"A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "D/d1", "E/e1"}));

  auto partial = shop("B", true);
  partial.Partial = true;
  partial.ReadTo = "2026-12-10";
  send(withShops({of("A", "a1", 2, "2026-12-12"), of("C", "x1", 5, "2026-12-12")},
                 {shop("A", true), partial, shop("C", false, "network"), shop("D", false, "left-out")}));
  std::map<std::string, bool> want = {
      {"A/a1", true},  {"A/a2", false},  // whole: what it no longer lists was answered
      {"B/b1", false}, {"B/b2", true},   // partial to 12-10: only what is dated after it
      {"C/c1", true},                    // failed: nothing changes (nor does its stray review count)
      {"D/d1", true},                    // left out: nothing changes
      {"E/e1", true},                    // no longer listed: not answered, but off the board
      {"/old", true},
  };
  EXPECT_EQ(open(), want);
  EXPECT_EQ(commented(), (std::set<std::string>{"A/a1", "B/b2", "C/c1", "D/d1"}));
  std::set<std::string> alerted;
  for (const auto& a : view().Alerts) alerted.insert(a.PlatformShopID + "/" + a.PlatformShopName);
  EXPECT_EQ(alerted, (std::set<std::string>{"A/가게A", "C/가게C"})) << "E's 1-star review is not alerted";

  // Posting names the shop; an older PC names none and the review ID finds it.
  auto posted = [&](std::string id, std::optional<std::string> shop) {
    std::map<std::string, std::string> f = {{"phone", Phone}, {"token", token_}, {"platform", "baemin"},
                                            {"platformReviewId", id}, {"outcome", "posted"}, {"sentence", "감사합니다."}};
    if (shop) f["platformShopId"] = *shop;
    return post("relay-posted", f).status;
  };
  EXPECT_EQ(posted("a1", "A"), 200);
  EXPECT_EQ(posted("c1", std::nullopt), 200);
  EXPECT_FALSE(open().at("A/a1"));
  EXPECT_FALSE(open().at("C/c1"));

  // Every listed shop read whole: a review of before that none lists was answered. E, listed
  // again, is back on the board.
  send(withShops({of("E", "e1", 1, "2026-12-12")}, {shop("A", true), shop("B", true), shop("C", true),
                                                     shop("D", true), shop("E", true)}));
  EXPECT_FALSE(open().at("/old"));
  EXPECT_EQ(commented(), (std::set<std::string>{"E/e1"}));
  auto shops = storage_->platformShops(Phone);
  ASSERT_TRUE(shops);
  ASSERT_EQ(shops->size(), 6u);
  EXPECT_EQ(shops->front().id, "A");
  EXPECT_EQ(shops->back().id, "") << "the one shop of before, no longer listed, comes last";
  EXPECT_FALSE(shops->back().listed);

  // A shop's number named twice is refused.
  auto twice = withShops({}, {shop("A", true), shop("A", true)});
  EXPECT_FALSE(client().Reviews(Phone, token_, "baemin", sealRead(twice)));
}

// Two shops of one owner on a platform (two brands of one kitchen) say no sentence alike on
// one day, each closing with its own greeting.
TEST_F(IntakeTest, TwoBrandsOfOneKitchenNeverAnswerAlike) {
  wire::ReplyPrefs prefs{.PersonaCode = "yukwae", .GoodbyeBaemin = "배민에서 또 만나요!"};
  prefs.ShopGoodbyes["baemin/A"] = "치킨집 A였습니다!";
  putAccounts(prefs);
  std::vector<relay::ReadReview> list;
  constexpr int kReviews = 12;
  for (std::string shop : {"A", "B"})
    for (int i = 0; i < kReviews; ++i) {
      auto r = review(shop + std::to_string(i), 5, "단골" + std::to_string(i), "양념치킨");
      r.Content = "맛있어요";
      r.PlatformShopID = shop;
      list.push_back(r);
    }
  auto e = readOf(Phone, "baemin", "b1", list);
  e.Shops = {{"A", "치킨A", true, false, kReviews, kReviews, "", ""}, {"B", "치킨B", true, false, kReviews, kReviews, "", ""}};
  send(e);
  std::map<std::string, std::set<std::string>> said;  // shop → sentences of its replies
  auto got = post("relay-comments", {{"phone", Phone}, {"token", token_}}).body.at("comments");
  ASSERT_EQ(got.size(), 2u * kReviews);
  for (const auto& c : got) {
    std::string shop = c.value("platformShopId", ""), id = c.value("platformReviewId", "");
    std::string author = "단골" + id.substr(1);
    ASSERT_EQ(shop, id.substr(0, 1));
    for (const auto& text : c.at("candidates")) {
      std::string reply = text.get<std::string>();
      EXPECT_TRUE(reply.ends_with(shop == "A" ? "치킨집 A였습니다!" : "배민에서 또 만나요!")) << reply;
    }
    for (const auto& s : replies::replySentences(c.value("sentence", ""), author))
      if (!s.ends_with("였습니다!") && !s.ends_with("또 만나요!")) said[shop].insert(s);
  }
  for (const auto& s : said["A"]) EXPECT_FALSE(said["B"].contains(s)) << "both brands said: " << s;
}

TEST_F(IntakeTest, CommentsUseTheStyleAndEndWithThePlatformsGreeting) {
  // The preferences are stored before the reviews arrive, so that the comments are written with
  // this style and these greetings from the start.
  putAccounts(wire::ReplyPrefs{"yukwae", "배민에서 또 만나요!", "쿠팡이츠에서 또 뵙겠습니다.", "", false});
  // The author's name already ends in the polite syllable 님, which must not be added a second
  // time. The review below has no author and is addressed as 고객님 instead.
  send(readOf(Phone, "baemin", "b1", {review("b1", 5, "단골손님", "김치찌개, 공기밥")}));
  send(readOf(Phone, "coupangeats", "c1", {review("c1", 2, "")}));
  auto c = comments();
  ASSERT_EQ(c.Comments.size(), 2u);
  for (const auto& cm : c.Comments) {
    if (cm.Platform == "baemin") {
      EXPECT_TRUE(cm.Sentence.ends_with("배민에서 또 만나요!")) << cm.Sentence;
      EXPECT_THAT(cm.Sentence, HasSubstr("단골손님"));
      EXPECT_THAT(cm.Sentence, Not(HasSubstr("단골손님님")));
    } else {
      EXPECT_TRUE(cm.Sentence.ends_with("쿠팡이츠에서 또 뵙겠습니다.")) << cm.Sentence;
      EXPECT_THAT(cm.Sentence, HasSubstr("고객님"));
    }
  }
}

TEST_F(IntakeTest, CommentsCarryThreeCandidatesAndWhatTheReviewAsksOfTheShop) {
  auto with = [](relay::ReadReview r, std::string content) {
    r.Content = std::move(content);
    return r;
  };
  send(readOf(Phone, "baemin", "b1",
              {with(review("praise", 5, "단골손님", "김치찌개"), "맛있어요 또 시킬게요"),
               with(review("salt", 5, "단골손님", "김치찌개"), "다음엔 덜 짜게 부탁드려요"),
               with(review("cold", 2, "단골손님", "김치찌개"), "다 식어서 왔어요 언제 오나요?")}));
  auto c = comments();
  ASSERT_EQ(c.Comments.size(), 3u);
  std::map<std::string, relay::Comment> by;
  for (const auto& cm : c.Comments) by[cm.PlatformReviewID] = cm;
  for (const auto& [id, cm] : by) {
    ASSERT_EQ(cm.Candidates.size(), 3u) << id;
    EXPECT_EQ(cm.Candidates[0], cm.Sentence) << "older agents take the first";
    EXPECT_THAT(cm.Candidates[1], HasSubstr("김치찌개"));
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(by["praise"].Concerns, V{});
  EXPECT_EQ(by["salt"].Concerns, V{"request"});
  EXPECT_EQ(by["cold"].Concerns, (V{"complaint", "question"}));
  EXPECT_THAT(by["salt"].Sentence, HasSubstr("간을 조금 더 약하게"));

  // The owner posts the second candidate of one unchanged, and writes another one's reply alone.
  ASSERT_TRUE(client().Posted(Phone, token_, {"baemin", "praise", "posted", "", by["praise"].Candidates[1], "2"}));
  ASSERT_TRUE(client().Posted(Phone, token_, {"baemin", "cold", "refused", "금지어", "사장님이 직접 쓴 답", "9"}));
  auto stored = storage_->comments(Phone);
  ASSERT_TRUE(stored);
  for (const auto& sc : *stored) {
    if (sc.reviewId == "praise") {
      EXPECT_EQ(sc.postedCandidate, "2");
    }
    if (sc.reviewId == "cold") {
      EXPECT_EQ(sc.postedCandidate, "") << "only 1 to 3 name a candidate";
    }
  }

  // A new style: what the owner has not posted is written again in it; the posted reply stays.
  std::string tag = c.CommentsTag;
  putAccounts(wire::ReplyPrefs{"ogul", "배민에서 또 만나요!", "", "", false});
  auto after = comments();
  EXPECT_NE(after.CommentsTag, tag);
  std::map<std::string, relay::Comment> now;
  for (const auto& cm : after.Comments) now[cm.PlatformReviewID] = cm;
  EXPECT_FALSE(now.contains("praise")) << "posted";
  ASSERT_TRUE(now.contains("salt"));
  EXPECT_NE(now["salt"].Sentence, by["salt"].Sentence);
  for (const auto& cand : now["salt"].Candidates) EXPECT_TRUE(cand.ends_with("배민에서 또 만나요!")) << cand;
  ASSERT_TRUE(now.contains("cold")) << "refused by the platform, so still open";
  EXPECT_EQ(now["cold"].Sentence, by["cold"].Sentence) << "the owner has worked on it: left as it is";
  stored = storage_->comments(Phone);
  for (const auto& sc : *stored) {
    if (sc.reviewId == "praise") {
      EXPECT_EQ(sc.sentence, by["praise"].Sentence) << "a posted reply is never written again";
    }
  }

  // The same style sent again changes nothing.
  putAccounts(wire::ReplyPrefs{"ogul", "배민에서 또 만나요!", "", "", false});
  EXPECT_EQ(comments().CommentsTag, after.CommentsTag);
}

TEST_F(IntakeTest, TheOwnersOwnWordsComeBackInLaterCandidates) {
  auto praise = [](std::string id) {
    auto r = review(std::move(id), 5, "단골손님", "김치찌개");
    r.Content = "맛있어요";
    return r;
  };
  send(readOf(Phone, "baemin", "b1", {praise("p1"), praise("p2"), praise("p3")}));
  // Twice the owner opens and closes in their own words, and cuts our sentences.
  for (const char* id : {"p1", "p2"}) {
    std::string edited = "단골손님, 늘 찾아 주셔서 든든합니다. 오늘도 맛있게 준비했어요. 행복분식 사장 드림.";
    ASSERT_TRUE(client().Posted(Phone, token_, {"baemin", id, "posted", "", edited, ""}));
  }
  // Once only: not yet a habit.
  ASSERT_TRUE(client().Posted(Phone, token_, {"baemin", "p3", "posted", "", "단골손님, 한 번만 쓴 인사입니다. 고마워요.", ""}));
  auto voice = storage_->ownerVoice(Phone);
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->openings, std::vector<std::string>{"{name}, 늘 찾아 주셔서 든든합니다."});
  EXPECT_EQ(voice->closings, std::vector<std::string>{"행복분식 사장 드림."});

  auto next = praise("p4");
  next.Author = "새손님";
  send(readOf(Phone, "baemin", "b1", {next}));
  auto c = comments();
  ASSERT_EQ(c.Comments.size(), 1u);
  EXPECT_TRUE(c.Comments[0].Sentence.starts_with("새손님, 늘 찾아 주셔서 든든합니다.")) << c.Comments[0].Sentence;
  EXPECT_TRUE(c.Comments[0].Sentence.ends_with("행복분식 사장 드림.")) << c.Comments[0].Sentence;
  EXPECT_THAT(c.Comments[0].Sentence, Not(HasSubstr("한 번만 쓴")));
}

// Rating, author and menu are the same in all 400 reviews, so the comment writer gets nothing from
// them that would set two sentences apart.
TEST_F(IntakeTest, RepliesWithinAShopNeverRepeatOverHundredsOfAlikeReviews) {
  std::vector<relay::ReadReview> list;
  for (int i = 0; i < 400; ++i) list.push_back(review("same-" + std::to_string(i), 5, "단골", "제육볶음"));
  send(readOf(Phone, "baemin", "b1", list));
  // Read from storage and not through the API, because the reply is cut to a maximum size and
  // might not hold all comments.
  auto all = storage_->comments(Phone);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 400u);
  std::set<std::string> sentences;
  for (const auto& c : *all) sentences.insert(c.sentence);
  EXPECT_EQ(sentences.size(), 400u);

  // Answered reviews keep their sentences taken: new reviews still get fresh ones.
  std::vector<relay::ReadReview> next;
  for (int i = 0; i < 100; ++i) next.push_back(review("next-" + std::to_string(i), 5, "단골", "제육볶음"));
  // This read leaves the first 400 reviews out, so they count as answered, but their comments stay
  // stored. The set already holds their sentences: 400 + 100 new ones make 500 only if none is
  // used again.
  send(readOf(Phone, "baemin", "b1", next));
  all = storage_->comments(Phone);
  for (const auto& c : *all) sentences.insert(c.sentence);
  EXPECT_EQ(all->size(), 500u);
  EXPECT_EQ(sentences.size(), 500u);
}

TEST_F(IntakeTest, ADaysRepliesOfAShopSayNoSentenceTwiceWhileTheTablesLast) {
  // Reviews arriving one read at a time: each batch reads the day's replies written before it.
  std::map<std::string, int> said;
  for (int i = 0; i < 3; ++i) {
    auto r = review("day-" + std::to_string(i), 5, "손님" + std::to_string(i), "제육볶음");
    r.Content = "맛있어요";
    send(readOf(Phone, "baemin", "b1", {r}));
    auto c = storage_->commentOf(Phone, "baemin", "", r.PlatformReviewID);
    ASSERT_TRUE(c && *c);
    for (const auto& s : replies::replySentences((*c)->first.sentence, r.Author))
      EXPECT_EQ(++said[s], 1) << "said again: " << s << " in " << (*c)->first.sentence;
  }
}

TEST_F(IntakeTest, ReviewsLeftWithoutCommentsAreAnsweredAfterARestart) {
  // As if the server stopped between taking the reviews in and writing their comments.
  ASSERT_TRUE(storage_->takeRead(Phone, linkedRead("baemin", "b1", {storedReview("left", 4)}), 1));
  EXPECT_TRUE(comments().Comments.empty());
  // Writing the read straight into storage went past the service, so no comment was under way.
  // This call finds stored reviews without a comment and queues them; settle then waits for the
  // writing.
  ASSERT_TRUE(service_->queuePendingComments());
  service_->settle();
  EXPECT_EQ(ids(comments()), std::set<std::string>{"baemin/left"});
}

TEST_F(IntakeTest, ViewsAndCommentsNeverCarryCredentialKeys) {
  auto env = accountsOf(Phone, {{"baemin", "owner-id", "owner-pw", "b1"}});
  ASSERT_TRUE(client().Put(Phone, token_, sealEnvelope(env)));
  // One reviewer is called "id". The check for secret keys must look at the names of fields and
  // not at their values, or this harmless author would make it fail.
  send(readOf(Phone, "baemin", "b1", {review("r1", 1, "id"), review("r2", 5)}));
  std::vector<Answer> answers = {post("relay-get", {{"phone", Phone}, {"token", token_}}),
                                 post("relay-comments", {{"phone", Phone}, {"token", token_}}),
                                 post("pos-status", {{"phone", Phone}, {"token", token_}}),
                                 post("pos-login", {{"phone", Phone}, {"password", "password123"}})};
  for (const auto& a : answers) {
    // Checked first, since an error reply would contain no credentials either and would pass the
    // searches below without proving anything.
    EXPECT_EQ(a.body.value("status", ""), "ok") << a.raw;
    EXPECT_THAT(a.raw, Not(HasSubstr("owner-pw")));
    EXPECT_THAT(a.raw, Not(HasSubstr("owner-id")));
  }
  EXPECT_FALSE(relay::hasSecretKey(std::string_view(answers[0].raw)));
  EXPECT_FALSE(relay::hasSecretKey(answers[2].body["relay"]));
  for (const auto& c : answers[1].body["comments"]) {
    EXPECT_FALSE(c.contains("id"));
    EXPECT_FALSE(c.contains("password"));
  }
}

// The other shop is approved but has sent no read. Its empty tag and empty lists show that reviews
// are looked up per phone and do not leak from the neighbour.
TEST_F(IntakeTest, ShopsSeeOnlyTheirOwnReviewsAndComments) {
  std::string other = approvedShop("01011112222", "옆가게");
  send(readOf(Phone, "baemin", "b1", {review("mine", 1)}));
  auto otherView = client().Get("01011112222", other);
  ASSERT_TRUE(otherView);
  EXPECT_TRUE(otherView->Alerts.empty());
  EXPECT_TRUE(otherView->CommentsTag.empty());
  auto otherComments = client().Comments("01011112222", other);
  ASSERT_TRUE(otherComments);
  EXPECT_TRUE(otherComments->Comments.empty());
}

TEST_F(IntakeTest, FourThousandReviewsFitInOneEnvelopeAndTheCommentsReplyStaysReadable) {
  std::vector<relay::ReadReview> list;
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "정말 맛있었어요 ";
  for (int i = 0; i < 4000; ++i) {
    // Ratings go round from 1 to 5, so 800 reviews have each rating. The 2400 alerts expected at
    // the end are those with 1 to 3 stars.
    auto r = review("bulk-" + std::to_string(i), 1 + i % 5, "손님" + std::to_string(i % 37), "메뉴" + std::to_string(i % 11));
    r.Content = longText;
    list.push_back(std::move(r));
  }
  send(readOf(Phone, "baemin", "b1", list));
  auto all = storage_->comments(Phone);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4000u);
  // The agent reads at most 1 MiB of a reply: the comments reply is cut below that.
  auto raw = post("relay-comments", {{"phone", Phone}, {"token", token_}});
  EXPECT_LT(raw.raw.size(), relay::maxReply);
  auto c = comments();
  // The lower bound makes sure that the cut leaves a useful part; an empty reply would also meet
  // the size limit above.
  EXPECT_GT(c.Comments.size(), 500u);
  auto v = view();
  EXPECT_EQ(v.Alerts.size(), 2400u);
}

// ---- several server processes on one database -------------------------------------------

// A second server on the fixture's database, as another process behind a load balancer would be.
class TwoServersTest : public IntakeTest {
protected:
  void SetUp() override {
    IntakeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto db = openDb(dbUrl_, 4);
    ASSERT_TRUE(db) << db.error().text();
    storage2_ = std::make_unique<Storage>(std::move(*db));
    // Storage, service and HTTP server are its own, the database and the private key are shared.
    // Anything the second service logs fails the test, so errors swallowed inside it still show
    // up.
    service2_ = std::make_unique<Service>(*storage2_, adminPrivate_, writer_, clock_, options(),
                                          [](std::string_view line) { ADD_FAILURE() << "second server logged: " << line; });
    server2_ = std::make_unique<HttpServer>(*service2_);
    auto port = server2_->bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    url2_ = "http://127.0.0.1:" + std::to_string(*port) + std::string(apiPath);
    serving2_ = std::thread([this] { server2_->serve(); });
    // Waits at most about one second, 500 steps of 2 ms, until the thread has begun to serve.
    for (int i = 0; i < 500 && !server2_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The listener stops and its thread ends before anything is destroyed. Then the server goes
  // before the service and the service before the storage, because each refers to the next. The
  // fixture's own parts go last, as the second service uses its clock and writer. The null check
  // covers a SetUp that returned early.
  void TearDown() override {
    if (server2_) server2_->stop();
    if (serving2_.joinable()) serving2_.join();
    server2_.reset();
    service2_.reset();
    storage2_.reset();
    IntakeTest::TearDown();
  }
  relay::Client client2() const { return relay::Client{url2_, {}}; }

  std::unique_ptr<Storage> storage2_;
  std::unique_ptr<Service> service2_;
  std::unique_ptr<HttpServer> server2_;
  std::thread serving2_;
  std::string url2_;
};

TEST_F(TwoServersTest, BothAnswerTheSameShopAlike) {
  // Comments written by both at once are numbered one after the other: every one gets its own
  // number, and both servers give the same tag.
  auto many = [](const std::string& prefix) {
    std::vector<relay::ReadReview> list;
    for (int i = 0; i < 40; ++i) list.push_back(review(prefix + std::to_string(i), 1 + i % 5));
    return list;
  };
  // Both reads are under way at the same time, each through its own server and for its own
  // platform, so the two services have to agree on the numbers through the database.
  auto viaFirst = std::async(std::launch::async, [&] {
    return client().Reviews(Phone, token_, "baemin", sealRead(readOf(Phone, "baemin", "b1", many("b"))));
  });
  auto viaSecond = std::async(std::launch::async, [&] {
    return client2().Reviews(Phone, token_, "coupangeats", sealRead(readOf(Phone, "coupangeats", "c1", many("c"))));
  });
  ASSERT_TRUE(viaFirst.get());
  ASSERT_TRUE(viaSecond.get());
  // Each service is asked to finish, since either may still have comments to write.
  service_->settle();
  service2_->settle();
  auto all = storage_->comments(Phone);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 80u);
  std::set<std::int64_t> seqs;
  for (const auto& c : *all) seqs.insert(c.seq);
  EXPECT_EQ(seqs.size(), 80u) << "no two comments share a number";
  auto first = client().Comments(Phone, token_), second = client2().Comments(Phone, token_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->CommentsTag, second->CommentsTag);
  EXPECT_EQ(first->Comments.size(), 80u);

  // Logins on one server revoke the oldest token on both.
  for (int i = 0; i < 5; ++i) {
    clock_.advance(std::chrono::seconds(1));
    auto a = post("pos-login", {{"phone", Phone}, {"password", "password123"}});
    ASSERT_EQ(a.body.value("status", ""), "ok") << a.raw;
  }
  for (auto c : {client(), client2()}) {
    auto refused = c.Get(Phone, token_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isError(refused.error(), relay::ErrAuth));
  }

  // Failed logins count together.
  auto wrongOn = [&](const std::string& url) {
    http::Request req;
    req.method = "POST";
    req.url = url + "?action=pos-login";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = R"({"phone":"01012345678","password":"wrongpass1"})";
    auto r = http::send(req);
    return r ? r->status : 0;
  };
  // Three failures go to the first server and two to the second. Counted separately, neither would
  // reach five, and both checks below would get 401.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wrongOn(i % 2 == 0 ? url() : url2_), 401);
  EXPECT_EQ(wrongOn(url2_), 429);
  EXPECT_EQ(wrongOn(url()), 429);
}

// ---- HTTP -------------------------------------------------------------------------------

TEST_F(ApiTest, ProtocolErrorsAreJsonWithAMessage) {
  struct Case {
    std::string action, body, method;
    int status;
    std::string_view message;
  };
  // Action, method and body are each wrong in turn. A number or null as phone is refused and not
  // converted, and so are bytes that are not valid UTF-8, an array and an empty body.
  const Case cases[] = {
      {"no-such-action", "{}", "POST", 400, msg::unknownAction},
      {"", "{}", "POST", 400, msg::unknownAction},
      {"pos-status", "{}", "GET", 405, msg::badMethod},
      {"pos-status", "{}", "PUT", 405, msg::badMethod},
      {"pos-status", "not json", "POST", 400, msg::badRequest},
      {"pos-status", "[\"phone\"]", "POST", 400, msg::badRequest},
      {"pos-status", R"({"phone":1012345678})", "POST", 400, msg::badRequest},
      {"pos-status", R"({"phone":null})", "POST", 400, msg::badRequest},
      {"pos-status", "{\"phone\":\"\xff\"}", "POST", 400, msg::badRequest},
      {"pos-status", "", "POST", 400, msg::badRequest},
  };
  for (const auto& c : cases) {
    auto a = postRaw(c.action, c.body, c.method);
    EXPECT_EQ(a.status, c.status) << c.action << " " << c.body;
    EXPECT_EQ(a.body.value("status", ""), "error") << a.raw;
    EXPECT_EQ(a.body.value("message", ""), c.message) << c.action << " " << c.method << " " << c.body;
  }
}

TEST_F(ApiTest, ManyConcurrentRequestsAreAnswered) {
  std::string token = approvedShop(Phone);
  std::vector<std::future<int>> runs;
  for (int t = 0; t < 8; ++t)
    runs.push_back(std::async(std::launch::async, [&] {
      int ok = 0;
      for (int i = 0; i < 25; ++i) {
        auto v = client().Get(Phone, token);
        auto s = post("pos-status", {{"phone", Phone}, {"token", token}});
        if (v && s.body.value("posStatus", "") == "승인") ++ok;
      }
      return ok;
    }));
  // Each of the 8 threads makes 25 rounds of one view and one status ask. A round counts only if
  // both succeed, so a single failed request shows up in that thread's sum.
  for (auto& r : runs) EXPECT_EQ(r.get(), 25);
}

// A body of exactly `size` bytes that names a phone and a token.
std::string bodyOf(std::size_t size) {
  // The fixed parts take 44 bytes, so a size of 1000 gets 956 fill characters. A size below 44
  // must not be asked for, as the subtraction is unsigned and would wrap round.
  std::string head = R"({"phone":"01099990000","token":"t","pad":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class LimitsTest : public ServerFixture {
protected:
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.smallBody = 1000;
    o.accountsBody = 3000;
    o.maxBody = 9000;
    o.requestTime = std::chrono::seconds(1);
    return o;
  }
};

TEST_F(LimitsTest, EachActionsBodyIsCappedBeforeItIsRead) {
  struct Case {
    std::string action;
    std::size_t cap;
    int within;  // the answer to a body of exactly the cap
  };
  const Case cases[] = {{"pos-status", 1000, 401}, {"pos-login", 1000, 401}, {"pos-signup", 1000, 400},
                        {"relay-get", 1000, 401},  {"relay-comments", 1000, 401}, {"no-such-action", 1000, 400},
                        {"relay-put", 3000, 401},  {"relay-reviews", 9000, 401}};
  for (const auto& c : cases) {
    auto at = postRaw(c.action, bodyOf(c.cap));
    EXPECT_EQ(at.status, c.within) << c.action << ": " << at.raw;
    auto over = postRaw(c.action, bodyOf(c.cap + 1));
    EXPECT_EQ(over.status, 413) << c.action;
    EXPECT_EQ(over.body.value("message", ""), msg::tooLarge) << c.action;
  }
  // A chunked body is cut off at the cap as well, and the connection ends with the answer.
  RawConn conn(port_);
  std::string chunk = std::string(600, ' ');
  ASSERT_TRUE(conn.send("POST /manager/api.php?action=pos-status HTTP/1.1\r\nHost: m\r\nTransfer-Encoding: chunked\r\n\r\n"));
  for (int i = 0; i < 2; ++i) conn.send("258\r\n" + chunk + "\r\n");
  auto reply = conn.readAll();
  EXPECT_THAT(reply, HasSubstr("HTTP/1.1 413"));
  EXPECT_THAT(reply, HasSubstr("Connection: close"));
}

// Room for one large body arriving at a time.
class BufferBudgetTest : public ServerFixture {
protected:
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.maxBody = 9000;
    o.maxBuffered = 4000;
    return o;
  }
};

TEST_F(BufferBudgetTest, BodiesStillArrivingBeyondTheBudgetAreTurnedAway) {
  // The body is 6000 bytes, allowed by maxBody but more than the buffer budget. A single body may
  // still pass the budget: the first one is answered in the end, and only the second is turned
  // away.
  std::string req = request("relay-reviews", bodyOf(6000), true);
  RawConn first(port_), second(port_);
  ASSERT_TRUE(first.send(req.substr(0, 3000)));
  // Gives the server time to take in the first part, so that it is certain which of the two
  // connections came first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(second.send(req.substr(0, 3000)));
  auto busy = second.readAll();
  EXPECT_THAT(busy, HasSubstr("HTTP/1.1 503"));
  EXPECT_THAT(busy, HasSubstr(std::string(msg::busy)));
  // The first body goes on arriving and is answered; then there is room again.
  ASSERT_TRUE(first.send(req.substr(3000)));
  EXPECT_THAT(first.readAll(), HasSubstr("HTTP/1.1 401"));
  EXPECT_EQ(postRaw("relay-reviews", bodyOf(3000)).status, 401);
}

TEST_F(LimitsTest, ARequestTrickledInIsCutOffAtItsDeadline) {
  RawConn conn(port_);
  // More than 900 bytes at 10 ms each would take over nine seconds, while the whole request is
  // allowed one.
  std::string req = request("pos-status", bodyOf(900));
  std::size_t sent = 0;
  for (; sent < req.size() && !conn.closedByServer(); ++sent) {
    // Every byte arrives well within a read time-out; the request as a whole does not.
    if (!conn.send(req.substr(sent, 1))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(sent, req.size()) << "the server waited for the whole trickle";
  // After the cut-off an ordinary request is still answered, so the slow one has left nothing
  // blocked.
  EXPECT_EQ(post("pos-status", {{"phone", "01099990000"}}).body.value("message", ""), msg::noShop);
}

TEST_F(ApiTest, PipelinedRequestsAndAnAwaitedContinueAreAnsweredInOrder) {
  {
    // Two requests in one write, the second cut in two: both answered, in order, on one connection.
    RawConn conn(port_);
    std::string two = request("pos-status", R"({"phone":"01099990000"})") +
                      request("no-such-action", "{}", true);
    // The last five bytes are held back, so the second request stays incomplete while the first
    // could already be answered. The server has to keep the rest it has read and join it with what
    // follows.
    ASSERT_TRUE(conn.send(two.substr(0, two.size() - 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(conn.send(two.substr(two.size() - 5)));
    auto both = conn.readAll();
    auto first = both.find(std::string(msg::noShop)), second = both.find(std::string(msg::unknownAction));
    EXPECT_NE(first, std::string::npos) << both;
    EXPECT_NE(second, std::string::npos) << both;
    EXPECT_LT(first, second);
  }
  {
    // A client that waits for "100 Continue" before its body gets it once, then the answer.
    RawConn conn(port_);
    std::string req = request("pos-status", R"({"phone":"01099990000"})", true);
    auto head = req.find("\r\n\r\n") + 4;
    // The cut at head - 2 drops only the empty line that ends the headers, so one more header can
    // be added before a new empty line. The body is sent after the interim answer has arrived.
    ASSERT_TRUE(conn.send(req.substr(0, head - 2) + "Expect: 100-continue\r\n\r\n"));
    char buf[256];
    pollfd p{conn.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string_view(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(conn.send(req.substr(head)));
    auto rest = conn.readAll();
    EXPECT_THAT(rest, Not(HasSubstr("100 Continue")));
    EXPECT_THAT(rest, HasSubstr(std::string(msg::noShop)));
  }
}

// One worker and room for `queue` requests to wait, with password checks slow enough to hold
// the worker while the test sends more.
template <std::size_t queue>
class OneWorkerTest : public ServerFixture {
protected:
  // The cost is 131072, eight times that of the other slow tests, because the worker has to stay
  // busy through the pauses in which further requests are sent.
  Options options() const override {
    Options o = ServerFixture::options();
    o.passwordCost = {1u << 17, 8, 1};
    return o;
  }
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.threads = 1;
    o.queue = queue;
    return o;
  }
  // Starts a wrong login of the signed-up shop, which holds the worker for a while.
  void holdTheWorker(RawConn& conn) {
    ASSERT_TRUE(conn.send(request("pos-login", fmt::format(R"({{"phone":"{}","password":"wrongpass1"}})", Phone), true)));
    // The pause lets the worker take up the login. Without it the next request could reach the
    // worker first, and the tests would rest on the wrong order.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Looks only whether something has arrived and takes nothing, so the answer can still be read
  // afterwards.
  static bool answered(RawConn& conn) {
    pollfd p{conn.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  const std::string status = request("pos-status", R"({"phone":"01099990000"})", true);
};
using QueueTest = OneWorkerTest<1>;
using OneThreadTest = OneWorkerTest<4>;

TEST_F(QueueTest, RequestsBeyondTheWorkersAndTheirQueueAreAnswered503) {
  signUp(Phone);
  RawConn login(port_);
  holdTheWorker(login);
  // This request takes the single waiting place, so the next one finds worker and queue both full.
  // The pause makes sure that the two arrive in this order.
  RawConn queued(port_);
  ASSERT_TRUE(queued.send(status));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  RawConn refused(port_);
  ASSERT_TRUE(refused.send(status));
  auto busy = refused.readAll();
  EXPECT_THAT(busy, HasSubstr("HTTP/1.1 503"));
  EXPECT_THAT(busy, HasSubstr("Retry-After: 1"));
  EXPECT_THAT(busy, HasSubstr("Connection: close"));
  EXPECT_THAT(busy, HasSubstr(std::string(msg::busy)));
  EXPECT_FALSE(answered(login)) << "the refusal did not wait for the worker";

  // The refusal has cost the other two nothing: the login is finished and the waiting request is
  // answered after it.
  EXPECT_THAT(login.readAll(), HasSubstr("HTTP/1.1 401"));
  EXPECT_THAT(queued.readAll(), HasSubstr(std::string(msg::noShop)));
}

// With a single worker, the second connection can be answered only if the unfinished request
// occupies none. The first then sends its rest and is served as usual, so waiting does it no harm.
TEST_F(QueueTest, AConnectionWaitingForItsBytesHoldsNoWorker) {
  RawConn slow(port_);
  ASSERT_TRUE(slow.send(status.substr(0, 20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConn other(port_);
  ASSERT_TRUE(other.send(status));
  EXPECT_THAT(other.readAll(), HasSubstr(std::string(msg::noShop)));
  EXPECT_FALSE(slow.closedByServer());
  ASSERT_TRUE(slow.send(status.substr(20)));
  EXPECT_THAT(slow.readAll(), HasSubstr(std::string(msg::noShop)));
}

// The queue has room for four, so nothing is refused and only the order counts. The login was sent
// first and the status ask 50 ms later, yet the short request is taken before the slow check.
TEST_F(OneThreadTest, ALoginWaitsBehindAStatusAskThatCameLater) {
  signUp(Phone);
  RawConn first(port_);
  holdTheWorker(first);
  RawConn login(port_);
  ASSERT_TRUE(login.send(request("pos-login", fmt::format(R"({{"phone":"{}","password":"wrongpass2"}})", Phone), true)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  RawConn asks(port_);
  ASSERT_TRUE(asks.send(status));

  EXPECT_THAT(first.readAll(), HasSubstr("HTTP/1.1 401"));
  // The worker takes the status ask first; the login is answered after it.
  pollfd both[2] = {{login.fd(), POLLIN, 0}, {asks.fd(), POLLIN, 0}};
  ASSERT_GT(::poll(both, 2, 10000), 0);
  EXPECT_TRUE(both[1].revents & POLLIN) << "the status ask was answered first";
  EXPECT_FALSE(both[0].revents & POLLIN) << "the login was not answered before it";
  EXPECT_THAT(asks.readAll(), HasSubstr(std::string(msg::noShop)));
  EXPECT_THAT(login.readAll(), HasSubstr("HTTP/1.1 401"));
}

TEST_F(ApiTest, ABurstOfNewConnectionsWaitsToBeTaken) {
  // A listener that takes no connection yet: every connection of a burst must still be
  // completed by the kernel and wait, none dropped (a dropped one tries again only after a
  // second, and again while the backlog stays full).
  HttpServer idle(*service_);
  auto port = idle.bind("127.0.0.1", 0);
  ASSERT_TRUE(port);
  constexpr int burst = 100;
  std::vector<int> fds;
  for (int i = 0; i < burst; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(*port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A non-blocking connect usually reports that it is still in progress; whether it succeeded is
    // found out below.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
  }
  int connected = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    // All connections share one deadline, so the wait is 1.5 seconds in total and not for each.
    // The time left is kept from going below zero, because poll takes a negative value as waiting
    // without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    int err = -1;
    socklen_t len = sizeof err;
    // A socket also becomes writable when connecting has failed, so the pending error is asked for
    // as well. Only an error of 0 counts as connected.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      ++connected;
  }
  EXPECT_EQ(connected, burst);
  for (int fd : fds) ::close(fd);
  // Served once, so that stopping closes the listener.
  std::thread serving([&] { idle.serve(); });
  for (int i = 0; i < 500 && !idle.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  idle.stop();
  serving.join();
}

// Slow password checks, two at a time at most waiting, and logins from many addresses.
class LoginBurstTest : public ServerFixture {
protected:
  Options options() const override {
    Options o = ServerFixture::options();
    // One check runs at a time and two may wait. Of 24 logins arriving together, some must
    // therefore find no place.
    o.passwordCost = {1u << 14, 8, 1};
    o.hashingAtOnce = 1;
    o.hashQueue = 2;
    return o;
  }
  ServeOptions serveOptions() const override {
    ServeOptions o;
    o.trustedProxies = {"127.0.0.1"};
    return o;
  }
};

TEST_F(LoginBurstTest, ABurstOfLoginsIsTurnedAwayQuicklyWhileStatusKeepsAnswering) {
  std::string token = approvedShop(Phone);
  std::vector<std::future<Answer>> burst;
  for (int i = 0; i < 24; ++i)
    burst.push_back(std::async(std::launch::async, [this, i] {
      return postFrom("203.0.113." + std::to_string(i), "pos-login", {{"phone", Phone}, {"password", "wrongpass1"}});
    }));
  // Sent while the logins are under way. It needs no password check and must get its answer
  // although that queue is full.
  auto status = post("pos-status", {{"phone", Phone}, {"token", token}});
  EXPECT_EQ(status.body.value("posStatus", ""), "승인") << status.raw;
  int refused = 0;
  for (auto& f : burst) {
    auto a = f.get();
    EXPECT_TRUE(a.status == 401 || a.status == 503) << a.raw;
    if (a.status == 503) {
      ++refused;
      EXPECT_EQ(a.body.value("message", ""), msg::busy);
      EXPECT_EQ(a.retryAfter, "1");
    }
  }
  EXPECT_GT(refused, 0) << "checks beyond the queue are not left waiting";
  // A refused attempt was not a guess: the owner logs in at once.
  EXPECT_EQ(post("pos-login", {{"phone", Phone}, {"password", "password123"}}).body.value("status", ""), "ok");
}

// One worker, held by a slow password check while the shops' requests pile up behind it.
class ConsoleBesideShopsTest : public LoginBurstTest {
protected:
  Options options() const override {
    Options o = LoginBurstTest::options();
    // A check long enough for the rest to queue behind it, on slow builds and busy machines
    // too: p = 2 doubles its time without its memory.
    o.passwordCost = {1u << 17, 8, 2};
    return o;
  }
  ServeOptions serveOptions() const override {
    ServeOptions o = LoginBurstTest::serveOptions();
    o.threads = 1;
    return o;
  }
  bool withConsole() const override { return true; }
};

TEST_F(ConsoleBesideShopsTest, AConsoleRequestGoesAheadOfTheShopsWaiting) {
  std::string token = approvedShop(Phone);
  std::atomic<int> done{0};
  auto login = std::async(std::launch::async, [this] {
    return postFrom("203.0.113.1", "pos-login", {{"phone", Phone}, {"password", "wrongpass1"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the check holds the worker
  constexpr int shops = 20;
  std::vector<std::future<int>> asks;
  for (int i = 0; i < shops; ++i)
    asks.push_back(std::async(std::launch::async, [&, this] {
      auto a = post("pos-status", {{"phone", Phone}, {"token", token}});
      EXPECT_EQ(a.status, 200) << a.raw;
      return ++done;
    }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // they wait in the queue
  http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port_) + "/console/api?action=me";
  auto page = http::send(req);
  int before = done.load();
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->status, 200);
  for (auto& f : asks) f.get();
  EXPECT_EQ(login.get().status, 401);
  EXPECT_LE(before, 2) << "shop requests answered before the console's";
}

}  // namespace
}  // namespace pelora::manager::testing

namespace pelora::manager::testing {
namespace {

TEST_F(ApiTest, AnUnreadPlatformSaysWhyInTheReadHistory) {
  std::string token = approvedShop(Phone);
  auto send = [&](relay::ReadEnvelope e) {
    auto r = post("relay-reviews", {{"phone", Phone}, {"token", token}, {"platform", e.Platform}, {"blob", sealRead(e)}});
    EXPECT_EQ(r.body.value("status", ""), "ok") << r.body.dump();
  };
  auto history = [&] {
    auto d = ConsoleStore(storage_->db()).detail(Phone);
    EXPECT_TRUE(d && *d);
    return d && *d ? (*d)->history : std::vector<ReadHistory>{};
  };
  auto failed = readOf(Phone, "baemin", "s1", {}, "연동확인", "", false);
  failed.Failure = "no-screen";
  failed.NextAt = "2026-12-14T01:20:00Z";
  send(failed);
  auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].failure, "no-screen");
  EXPECT_EQ(h[0].nextAt, 1797211200000);  // 2026-12-14T01:20:00Z in ms

  // A word the server does not know is no word; a read clears the failure.
  failed.Failure = "<b>odd</b>";
  send(failed);
  EXPECT_EQ(history()[0].failure, "");
  send(readOf(Phone, "baemin", "s1", {review("r1", 5)}));
  h = history();
  EXPECT_EQ(h[0].failure, "");
  EXPECT_EQ(h[0].nextAt, 0);
}

}  // namespace
}  // namespace pelora::manager::testing
