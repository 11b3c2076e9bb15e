// The shop session against the fake management server: sign-up, login, the status asks and
// their timing, the refusal guard and the login mark across an update restart.
#include "core/base64.h"
#include "fixture.h"
#include "platform/secret.h"

namespace pelora::control::testing {
namespace {

// The phone mixes a hyphen and a space on purpose. The tests expect both phones of this form to
// reach the management server as typed and to be stored as digits, so "010-1234 5678" becomes
// 01012345678, the value of shopPhone. The business number keeps its hyphens in both places.
const std::string signupBody =
    R"({"bizNo":"123-45-67890","shopName":"행복치킨","ownerName":"김사장","phone":"010-1234 5678","password":"pw","approvalCode":"010-9999-8888"})";
// Reduces to the same digits as the sign-up phone. A profile saved under shopPhone therefore
// belongs to the same shop as this login, and one saved under 01055556666 belongs to another.
const std::string loginBody = R"({"phone":"010-1234-5678","password":"pw"})";

class SessionTest : public ControlTest {
protected:
  // Sets the flag directly instead of posting a login. Nothing is requested from the fake server
  // and no profile or token is written, so each test chooses those itself and its request counts
  // start at zero.
  void login() {
    session().setLoggedIn(true);
  }
  // Records a successful ask now, so that the next session request answers from the profile.
  void askedNow(const std::string& phone = shopPhone) { session().statusAsked(phone); }
};

// ---- transport and reply failures, shared by sign-up and login ---------------------------

struct TransportCase {
  const char* name;
  // May change the fake server's replies, the options of the server about to start, or both. It
  // runs inside restartWith, so the options are still open to change.
  std::function<void(FakeManager&, Server::Options&)> setup;
  std::string message;
};

// The cases fall into two groups by message: no reply arrived in time, or one arrived that could
// not be used. A case that works through a reply sets it for both actions, because the test runs
// every case against sign-up and login.
std::vector<TransportCase> transportCases() {
  return {
      {"server down",
       [](FakeManager&, Server::Options& o) { o.managementURL = "http://127.0.0.1:1/manager/api.php"; },
       "관리자페이지에 연결하지 못했습니다."},
      {"plain http to another host",
       [](FakeManager&, Server::Options& o) { o.managementURL = "http://192.0.2.1/manager/api.php"; },
       "관리자페이지에 연결하지 못했습니다."},
      {"too slow",
       [](FakeManager& m, Server::Options& o) {
         // Wraps the real send with a 300 ms timeout, so the case ends quickly instead of waiting
         // out the timeout the request came with. The request is const, hence the copy.
         o.managementHTTP = [](const http::Request& req) {
           http::Request quick = req;
           quick.timeout = 300ms;
           return http::send(quick);
         };
         // This reply would let both sign-up and login succeed. If the 300 ms limit were not in
         // force, the 1500 ms delay would merely be slow and the expected 502 would not come.
         ManagerReply r = FakeManager::json(R"({"status":"ok","posStatus":"대기","relayToken":"t"})");
         r.delay = 1500ms;
         m.reply("pos-signup", r);
         m.reply("pos-login", r);
       },
       "관리자페이지에 연결하지 못했습니다."},
      {"reply broken off after its headers",
       [](FakeManager& m, Server::Options&) {
         // The content is again acceptable to both actions, so the failure comes from how the
         // reply is delivered. Unlike the slow case, this one is reported as unreadable, not as a
         // failed connection.
         ManagerReply r = FakeManager::json(R"({"status":"ok","posStatus":"대기","relayToken":"t"})");
         r.holdOpen = 100ms;
         m.reply("pos-signup", r);
         m.reply("pos-login", r);
       },
       "관리자페이지 응답을 읽지 못했습니다."},
      {"not JSON",
       [](FakeManager& m, Server::Options&) {
         // Status 200 leaves the body as the only reason to fail.
         m.reply("pos-signup", ManagerReply{200, "<html>oops</html>", "text/html", {}, {}});
         m.reply("pos-login", ManagerReply{200, "<html>oops</html>", "text/html", {}, {}});
       },
       "관리자페이지 응답을 읽지 못했습니다."},
      {"JSON but not an object",
       [](FakeManager& m, Server::Options&) {
         // Parses as JSON and even contains "ok", but a list has no fields to look up.
         m.reply("pos-signup", R"(["ok"])");
         m.reply("pos-login", R"(["ok"])");
       },
       "관리자페이지 응답을 읽지 못했습니다."},
      {"HTTP error without message",
       [](FakeManager& m, Server::Options&) {
         // One error reply lacks the message and the other has it as null. Both count as wordless
         // and get the fixed 502 text. An HTTP error that does carry a message is treated as a
         // refusal instead, as the 403 at the end of LoginRefusals shows.
         m.reply("pos-signup", R"({"status":"error"})", 500);
         m.reply("pos-login", R"({"status":"error","message":null})", 503);
       },
       "관리자페이지가 요청을 거절했습니다."},
  };
}

TEST_F(SessionTest, TransportFailuresAnswer502AndChangeNothing) {
  // The stored status words are 대기 waiting, 승인 approved, 거절 refused and 중지 stopped. The saved
  // phone differs from the one in both request bodies, so a profile written too early would show
  // up as a changed phone.
  saveProfile("대기", "01055556666");
  const auto before = profile();
  for (const auto& c : transportCases()) {
    // The braces deduce pair<const char*, std::string> for both entries, since the path literals
    // decay to pointers. Without that, their different lengths would give two types and the list
    // would not compile.
    for (const auto& [path, body] : {std::pair{"/api/signup", signupBody}, std::pair{"/api/pos-login", loginBody}}) {
      SCOPED_TRACE(std::string(c.name) + " " + path);
      // Must come before restartWith, because the case's setup registers its replies in there and
      // a later reset would drop them. It also keeps the replies of one case from leaking into the
      // next.
      mgr.resetReplies();
      restartWith([&](Server::Options& o) { c.setup(mgr, o); });
      auto r = post(path, body);
      EXPECT_EQ(r.status, 502);
      EXPECT_EQ(r.text("message"), c.message);
      EXPECT_EQ(profile(), before);
      EXPECT_FALSE(session().loggedIn());
      // Some of the failing replies carry a token, so an empty token shows that none was taken
      // from them.
      EXPECT_EQ(token(), "");
    }
  }
}

TEST_F(SessionTest, UnreadableBodiesAnswer400AndSendNothing) {
  saveProfile("대기");
  const auto before = profile();
  // Covers an empty body, text that is not JSON, a list, fields of the wrong type and a byte that
  // is not valid UTF-8. {"phone":12} is proper JSON, but a phone has to be text.
  for (const std::string body : {"", "not json", "[1,2]", R"({"phone":12})", R"({"password":true})", "{\"phone\":\"\xff\"}"}) {
    for (const char* path : {"/api/signup", "/api/pos-login"}) {
      SCOPED_TRACE(std::string(path) + " " + body);
      auto r = post(path, body);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.text("message"), "요청을 읽지 못했습니다.");
    }
  }
  // No request at all means the body is checked before the management server is contacted.
  EXPECT_EQ(mgr.requests().size(), 0u);
  EXPECT_EQ(profile(), before);
  EXPECT_FALSE(session().loggedIn());
}

// ---- login --------------------------------------------------------------------------------

TEST_F(SessionTest, LoginSendsThePhoneAsTypedAndStoresItsDigits) {
  // The spaces around the token are deliberate: it is stored trimmed, as "tok-1".
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"승인","shopName":"행복치킨 본점","relayToken":" tok-1 "})");
  auto r = post("/api/pos-login", loginBody);
  EXPECT_EQ(r.status, 200);
  // Compared as whole text, so the check also shows that the token is not passed on to the page.
  EXPECT_EQ(r.body, R"({"posStatus":"승인","shopName":"행복치킨 본점","status":"ok"})");

  auto sent = mgr.last("pos-login");
  EXPECT_EQ(sent.field("phone"), "010-1234-5678");
  EXPECT_EQ(sent.field("password"), "pw");
  // Exactly phone and password go out, with nothing added from the stored profile or token.
  EXPECT_EQ(sent.json.size(), 2u);

  auto p = profile();
  EXPECT_EQ(p.Phone, shopPhone);
  EXPECT_EQ(p.Status, "승인");
  EXPECT_EQ(p.ShopName, "행복치킨 본점");
  EXPECT_EQ(token(), "tok-1");
  EXPECT_TRUE(session().loggedIn());
  EXPECT_FALSE(server->Busy());
}

// The digits of the typed phone match the stored phone, so the login updates the profile in place.
// The status goes from 대기 to 중지, while the blank shop name in the reply does not replace the
// stored one. A stopped shop can still log in.
TEST_F(SessionTest, LoginKeepsTheStoredDetailsOfTheSameShop) {
  saveProfile("대기");
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"중지","shopName":"","relayToken":"t"})");
  auto r = post("/api/pos-login", loginBody);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text("shopName"), "행복치킨");
  // The fields are given by position: business number, shop name, owner, phone, manager phone,
  // status.
  EXPECT_EQ(profile(), (store::PosProfile{"1234567890", "행복치킨", "김사장", shopPhone, "01099998888", "중지"}));
}

// With a different phone nothing of the old profile may survive, or the new shop would be shown
// with another owner's details. The reply names no shop, so the shop name ends up empty rather
// than kept, and just the phone and the status are filled.
TEST_F(SessionTest, LoginOfAnotherShopDropsThePreviousShopsDetails) {
  saveProfile("승인", "01055556666");
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"대기","relayToken":"t"})");
  EXPECT_EQ(post("/api/pos-login", loginBody).status, 200);
  EXPECT_EQ(profile(), (store::PosProfile{"", "", "", shopPhone, "", "대기"}));
}

// The reply's status word decides between two outcomes. Anything but "ok" is a refusal: 401 with
// the server's words, or a fixed text when the message is missing or blank. An "ok" without a
// usable posStatus is a broken reply, so it gives 502 and does not blame the password.
TEST_F(SessionTest, LoginRefusals) {
  struct Case {
    std::string reply;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {R"({"status":"error","message":"비밀번호가 틀렸습니다."})", 401, "비밀번호가 틀렸습니다."},
      {R"({"status":"error"})", 401, "전화번호 또는 비밀번호가 맞지 않습니다."},
      {R"({"status":"fail","message":""})", 401, "전화번호 또는 비밀번호가 맞지 않습니다."},
      {R"({"status":"ok"})", 502, "관리자페이지 응답을 읽지 못했습니다."},
      {R"({"status":"ok","posStatus":""})", 502, "관리자페이지 응답을 읽지 못했습니다."},
      {R"({"status":"ok","posStatus":3})", 502, "관리자페이지 응답을 읽지 못했습니다."},
  };
  // Saved under another phone, so a refused login that still touched the profile would be noticed.
  saveProfile("대기", "01055556666");
  const auto before = profile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    mgr.reply("pos-login", c.reply);
    auto r = post("/api/pos-login", loginBody);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text("message"), c.message);
    EXPECT_EQ(profile(), before);
    EXPECT_FALSE(session().loggedIn());
  }
  // An HTTP error that words its refusal is judged by its reply.
  mgr.reply("pos-login", R"({"status":"error","message":"잠김"})", 403);
  // The answer is 401 although the server said 403. Its JSON carries a message, which makes it a
  // refusal and not a failed exchange.
  auto r = post("/api/pos-login", loginBody);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.text("message"), "잠김");
}

// Fixes the order of a login's steps: profile first, then token, and the logged-in flag last. When
// the token cannot be written, the first step has already happened and the last one does not.
TEST_F(SessionTest, LoginWhoseTokenCannotBeStoredIsNotLoggedIn) {
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"승인","relayToken":"t"})");
  // The token file's place is taken by a folder, so the token cannot be written.
  ASSERT_TRUE(files::makeDirs(st->Dir() / "relay-token.json"));
  auto r = post("/api/pos-login", loginBody);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.text("message"), "저장하지 못했습니다.");
  EXPECT_EQ(profile().Phone, shopPhone);  // the profile stays saved
  EXPECT_FALSE(session().loggedIn());
}

// ---- sign-up ------------------------------------------------------------------------------

TEST_F(SessionTest, SignupStoresDigitsAndTheToken) {
  mgr.reply("pos-signup", R"({"status":"ok","posStatus":"대기","relayToken":"tok-2"})");
  auto r = post("/api/signup", signupBody);
  EXPECT_EQ(r.status, 200);
  // The page gets a mode instead of the status word: 대기 becomes "pending".
  EXPECT_EQ(r.body, R"({"mode":"pending","status":"ok"})");

  auto sent = mgr.last("pos-signup");
  // The typed form is forwarded with its punctuation, and reducing the phones to digits affects
  // just what is stored.
  EXPECT_EQ(sent.field("phone"), "010-1234 5678");
  EXPECT_EQ(sent.field("approvalCode"), "010-9999-8888");
  EXPECT_EQ(sent.field("bizNo"), "123-45-67890");
  EXPECT_EQ(sent.field("password"), "pw");
  EXPECT_EQ(sent.json.size(), 6u);
  // The business number keeps its hyphens, while both phones are reduced to digits.
  EXPECT_EQ(profile(), (store::PosProfile{"123-45-67890", "행복치킨", "김사장", shopPhone, "01099998888", "대기"}));
  EXPECT_EQ(token(), "tok-2");
  EXPECT_TRUE(session().loggedIn());
  // With no stored profile there is no approved shop to ask about, so sign-up goes straight to
  // pos-signup.
  EXPECT_EQ(mgr.count("pos-status"), 0u);
}

// A sign-up succeeds only on "ok" together with 대기. The third case says "ok" with 승인 and even
// brings a token, yet it is refused and the token is not stored. The message is the server's if
// there is one, otherwise the fixed text.
TEST_F(SessionTest, SignupRefusedByTheServer) {
  struct Case {
    std::string reply;
    std::string message;
  };
  const Case cases[] = {
      {R"({"status":"error","message":"이미 가입된 전화번호입니다."})", "이미 가입된 전화번호입니다."},
      {R"({"status":"error"})", "가입 실패"},
      {R"({"status":"ok","posStatus":"승인","relayToken":"t"})", "가입 실패"},
      {R"({"status":"ok","message":"대기 아님"})", "대기 아님"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    mgr.reply("pos-signup", c.reply);
    auto r = post("/api/signup", signupBody);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.text("message"), c.message);
    // The test starts without a profile, so an empty one means that nothing was saved in any
    // round.
    EXPECT_EQ(profile(), store::PosProfile{});
    EXPECT_EQ(token(), "");
    EXPECT_FALSE(session().loggedIn());
  }
}

// A stored shop that is still waiting may sign up again at once, since the status ask is for an
// approved one. The reply has no token, and the sign-up succeeds all the same.
TEST_F(SessionTest, SignupOfAWaitingShopSkipsTheStatusAsk) {
  saveProfile("대기");
  mgr.reply("pos-signup", R"({"status":"ok","posStatus":"대기"})");
  EXPECT_EQ(post("/api/signup", signupBody).status, 200);
  EXPECT_EQ(mgr.count("pos-status"), 0u);
  // saveProfile stores 1234567890. The hyphens show that the form's details replaced the old ones.
  EXPECT_EQ(profile().BizNo, "123-45-67890");
}

// For a stored 승인 the server is asked for the current status before anything is signed up. A
// refused shop may go on, a waiting or stopped one gets the message of its state and has that
// state stored, and a reply without a usable status leaves the shop approved and the sign-up
// rejected.
TEST_F(SessionTest, SignupOnAnApprovedShopAsksTheStatusFirst) {
  struct Case {
    const char* name;
    std::string status;
    int code;
    // "<absent>" is what the helper returns for a missing field. A successful sign-up answers with
    // mode and status and has no message.
    std::string message;
    // The status after the request. In the refused case it is 대기 and not 거절, because the sign-up
    // that follows stores the status from its own reply.
    std::string stored;
    bool signedUp;
  };
  const Case cases[] = {
      {"refused lets the sign-up go on", R"({"status":"ok","posStatus":"거절"})", 200, "<absent>", "대기", true},
      {"waiting", R"({"status":"ok","posStatus":"대기"})", 400, "중간관리자 승인을 기다리고 있습니다.", "대기", false},
      {"stopped", R"({"status":"ok","posStatus":"중지"})", 400, "사용이 중지되었습니다.", "중지", false},
      {"approved", R"({"status":"ok","posStatus":"승인"})", 400, "이미 승인된 가입입니다.", "승인", false},
      {"no status word", R"({"status":"ok"})", 400, "이미 승인된 가입입니다.", "승인", false},
      {"other error", R"({"status":"error","message":"점검 중"})", 400, "이미 승인된 가입입니다.", "승인", false},
  };
  // Set once for all cases, and it would let any sign-up succeed. A case that must not sign up is
  // therefore held back by the status ask and not by this reply.
  mgr.reply("pos-signup", R"({"status":"ok","posStatus":"대기","relayToken":"new"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the recorded requests, so the counts belong to one case. The sign-up reply set before
    // the loop stays in force.
    mgr.clearRequests();
    // Profile and token are put back for every case, because the first one replaces both with
    // those of the new shop.
    saveProfile("승인", "01055556666");
    ASSERT_TRUE(st->SaveRelayToken("01055556666", "old"));
    mgr.reply("pos-status", c.status);
    auto r = post("/api/signup", signupBody);
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.text("message"), c.message);
    EXPECT_EQ(profile().Status, c.stored);
    // The ask is about the stored shop with its own token, not about the phone typed into the
    // form.
    EXPECT_EQ(mgr.last("pos-status").field("phone"), "01055556666");
    EXPECT_EQ(mgr.last("pos-status").field("token"), "old");
    EXPECT_EQ(mgr.count("pos-signup"), c.signedUp ? 1u : 0u);
    EXPECT_EQ(profile().Phone, c.signedUp ? shopPhone : "01055556666");
  }
}

// When the status cannot be learned, the sign-up stops with the connection error. It neither goes
// ahead nor claims that the shop is already approved.
TEST_F(SessionTest, SignupOnAnApprovedShopWhenTheStatusAskFails) {
  saveProfile("승인");
  restartWith([](Server::Options& o) { o.managementURL = "http://127.0.0.1:1/manager/api.php"; });
  auto r = post("/api/signup", signupBody);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.text("message"), "관리자페이지에 연결하지 못했습니다.");
  EXPECT_EQ(profile().Status, "승인");
}

// A refusal with this text says the shop no longer exists, but one such reply is not enough to
// erase the profile. The first refusal starts a guard, and only a refusal 30 s or more after it
// wipes. Until then the page is told to try again later.
TEST_F(SessionTest, SignupWipesAGoneShopOnlyAfterRepeatedRefusals) {
  saveProfile("승인");
  mgr.reply("pos-status", R"({"status":"error","message":"가입이 없습니다."})");

  auto r = post("/api/signup", signupBody);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.text("message"), "잠시 뒤 다시 시도하세요.");
  // Still one second short. This second refusal does not restart the wait, otherwise the single
  // second added next would not be enough.
  clock.advance(29s);
  r = post("/api/signup", signupBody);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(profile().Phone, shopPhone);

  // Exactly 30 s after the first refusal, so the limit itself counts. The profile is wiped, but
  // the form is not sent on: the answer is 400 and the shop has to submit it again.
  clock.advance(1s);
  r = post("/api/signup", signupBody);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.text("message"), "가입이 없습니다. 다시 가입하세요.");
  EXPECT_EQ(profile(), store::PosProfile{});
  EXPECT_EQ(mgr.count("pos-signup"), 0u);

  // The guard starts over: the next refusal alone wipes nothing.
  saveProfile("승인");
  r = post("/api/signup", signupBody);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(profile().Phone, shopPhone);
}

// ---- GET /api/session ---------------------------------------------------------------------

TEST_F(SessionTest, SessionBeforeLogin) {
  auto r = get("/api/session");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"전화번호와 비밀번호로 로그인하세요. 처음이면 가입하세요.","mode":"login","phone":"","version":"9.8.7"})");
  saveProfile("승인");
  // The stored phone is offered to the login page even before a login, so it need not be typed
  // again.
  EXPECT_EQ(get("/api/session").text("phone"), shopPhone);
  // Before a login the session answers from the store alone and no status is asked.
  EXPECT_EQ(mgr.requests().size(), 0u);
}

TEST_F(SessionTest, SessionLoggedInWithoutAShop) {
  login();
  // No profile fields are sent, not even empty ones.
  EXPECT_EQ(get("/api/session").body, R"({"mode":"signup","version":"9.8.7"})");
}

TEST_F(SessionTest, SessionWithAnUnreadableProfile) {
  ASSERT_TRUE(files::makeDirs(st->Dir()));
  // Valid JSON but not an object. It must not pass for a missing profile, which would send the
  // shop to sign up again.
  ASSERT_TRUE(files::writeFile(st->Dir() / "pos-profile.json", "[]"));
  // Fails in both states, because the answer before a login also needs the stored phone.
  for (bool in : {false, true}) {
    session().setLoggedIn(in);
    auto r = get("/api/session");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.text("message"), "저장을 읽지 못했습니다.");
  }
}

// The table maps status and token to the page's mode. Only an approved shop without a token is
// sent back to log in; the refused and waiting rows have none either and keep their own mode. An
// empty or unknown status is shown as pending.
TEST_F(SessionTest, SessionModeFollowsTheStoredStatus) {
  struct Case {
    std::string status;
    bool token;
    std::string mode;
    std::string message;
  };
  const Case cases[] = {
      {"승인", true, "ready", ""},
      {"승인", false, "login", "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요."},
      {"거절", false, "signup", "가입이 거절되었습니다. 내용을 고쳐 다시 가입하세요."},
      {"중지", true, "stopped", "사용이 중지되었습니다."},
      {"대기", true, "pending", "중간관리자 승인을 기다리고 있습니다."},
      {"", false, "pending", "중간관리자 승인을 기다리고 있습니다."},
      {"보류", false, "pending", "중간관리자 승인을 기다리고 있습니다."},
  };
  login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    saveProfile(c.status);
    if (c.token) ASSERT_TRUE(st->SaveRelayToken(shopPhone, "t"));
    else ASSERT_TRUE(st->ClearRelayToken());
    // Keeps this request from asking the server, whose reply could change the status under test.
    // The zero count after the loop depends on it.
    askedNow();
    auto r = get("/api/session");
    EXPECT_EQ(r.status, 200);
    auto want = json::Value::object();
    want["bizNo"] = "1234567890";
    want["managerPhone"] = "01099998888";
    want["message"] = c.message;
    want["mode"] = c.mode;
    want["ownerName"] = "김사장";
    want["phone"] = shopPhone;
    want["shopName"] = "행복치킨";
    want["version"] = "9.8.7";
    // Compared as text, so an extra field would fail as well.
    EXPECT_EQ(r.body, json::compact(want));
  }
  EXPECT_EQ(mgr.count("pos-status"), 0u);
}

// A token that is present but unreadable differs from one that is missing: the missing one leads
// to "login" in the table above, this one leaves the mode at "ready".
TEST_F(SessionTest, ApprovedShopWhoseTokenCannotBeReadIsReady) {
  login();
  saveProfile("승인");
  // The phone in the file is the shop's own, so the token is the part that cannot be used.
  ASSERT_TRUE(files::writeFile(st->Dir() / "relay-token.json", R"({"phone":"01012345678","tokenEnc":"bm90IHByb3RlY3RlZA=="})"));
  askedNow();
  EXPECT_EQ(get("/api/session").text("mode"), "ready");
}

TEST_F(SessionTest, StatusAskUpdatesTheProfile) {
  login();
  saveProfile("대기");
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"승인","shopName":"새 이름","next":120})");
  // The ask runs before the answer is built, so the new status and name already appear in this
  // reply and not just in the next one.
  auto r = get("/api/session");
  EXPECT_EQ(r.text("mode"), "ready");
  EXPECT_EQ(r.text("shopName"), "새 이름");
  EXPECT_EQ(profile().Status, "승인");
  auto sent = mgr.last("pos-status");
  EXPECT_EQ(sent.field("phone"), shopPhone);
  EXPECT_EQ(sent.field("token"), "tok");

  // A status word outside the four, or a blank shop name, changes nothing.
  clock.advance(200s);
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"몰라","shopName":""})");
  r = get("/api/session");
  // Shows that the second ask really took place, so the unchanged profile is due to the reply. The
  // earlier "next":120 allows at most 144 s with jitter, and 200 s have passed; the default of 300
  // s would not have been due yet.
  EXPECT_EQ(mgr.count("pos-status"), 2u);
  EXPECT_EQ(profile().Status, "승인");
  EXPECT_EQ(profile().ShopName, "새 이름");
}

TEST_F(SessionTest, StatusAskWithoutTokenSendsOnlyThePhone) {
  login();
  saveProfile("대기");
  get("/api/session");
  auto sent = mgr.last("pos-status");
  // Without a token the field is left out instead of being sent empty.
  EXPECT_EQ(sent.json.size(), 1u);
  EXPECT_EQ(sent.field("phone"), shopPhone);
}

TEST_F(SessionTest, WaitingShopIsAskedAtMostEvery30sWhileAsksSucceed) {
  login();
  saveProfile("대기");
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"대기"})");
  // The polls fall at 0 to 88 s. The fourth ask would be due at 96 s, just after the last of them.
  for (int i = 0; i < 12; ++i) {  // the page polls every 8 s
    get("/api/session");
    clock.advance(8s);
  }
  // Asks at 0, 32, 64 s (the 8 s grid reaches 30 s at 32 s).
  EXPECT_EQ(mgr.count("pos-status"), 3u);

  // While the asks fail, every poll asks again.
  mgr.clearRequests();
  // The clock now stands at 96 s, 32 s after the last ask, so the first of these polls is due. An
  // error reply does not count as a successful ask and starts no wait, hence four polls and four
  // asks.
  mgr.reply("pos-status", R"({"status":"error","message":"점검 중"})");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(get("/api/session").text("mode"), "pending");
    clock.advance(8s);
  }
  EXPECT_EQ(mgr.count("pos-status"), 4u);
  mgr.clearRequests();
  restartWith([](Server::Options& o) { o.managementURL = "http://127.0.0.1:1/manager/api.php"; });
  // The page still gets 200 from the stored profile while the management server cannot be reached.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/session").status, 200);
  EXPECT_EQ(mgr.count("pos-status"), 0u);
}

// The wait belongs to the phone that was asked. A recent ask for another phone does not hold back
// the first ask for this shop.
TEST_F(SessionTest, AnotherPhoneIsAskedAtOnce) {
  login();
  saveProfile("대기");
  askedNow("01055556666");
  get("/api/session");
  EXPECT_EQ(mgr.count("pos-status"), 1u);
}

// How long after an ask the next one becomes due, probed at one-second steps.
Duration dueAfter(Session& s, MovedClock& clock, const std::string& status) {
  // Starts a new wait from the current time, so the helper can be called repeatedly on a clock
  // that keeps moving forward.
  s.statusAsked(shopPhone);
  Time start = clock.now();
  // Gives the first whole second at which the ask is due, so a wait of 120.5 s is measured as 121
  // s. The 2000 steps reach well past the longest expected wait of 1080 s.
  for (int i = 1; i <= 2000; ++i) {
    clock.advance(1s);
    if (s.statusDue(shopPhone, status)) return clock.now() - start;
  }
  // The largest duration makes any upper bound in the caller fail when nothing became due.
  return Duration::max();
}

// Without a word from the server an approved or stopped shop waits 300 s and a waiting one 30 s. A
// server interval is first held between 60 and 900 s and then lengthened by up to a fifth.
TEST_F(SessionTest, ServerIntervalIsBoundedAndJittered) {
  EXPECT_EQ(dueAfter(session(), clock, "승인"), 300s);
  EXPECT_EQ(dueAfter(session(), clock, "중지"), 300s);
  EXPECT_EQ(dueAfter(session(), clock, "대기"), 30s);

  struct Case {
    double next;
    Duration low, high;
  };
  // 10 is raised to 60 and stretches to 72 at most, and 2000 is cut to 900 and stretches to 1080.
  // 120.5 stays within the bounds and gives 120.5 to 144.6, measured as 121 to 145. 1e300 must
  // land on the upper bound like 2000 instead of overflowing.
  const Case cases[] = {{10, 60s, 72s}, {2000, 900s, 1080s}, {120.5, 121s, 145s}, {1e300, 900s, 1080s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    // The jitter varies from call to call, so each interval is drawn 20 times.
    for (int i = 0; i < 20; ++i) {
      session().statusNext(c.next);
      auto d = dueAfter(session(), clock, "승인");
      EXPECT_GE(d, c.low);
      EXPECT_LE(d, c.high);
      EXPECT_EQ(dueAfter(session(), clock, "대기"), 30s);  // the wait of a waiting shop is fixed
    }
  }
  // Zero or less keeps the interval in force.
  session().statusNext(10);
  // Had zero or a negative number brought back the default, the next ask would come after 300 s
  // and not within the 72 s that belong to 10.
  session().statusNext(0);
  session().statusNext(-5);
  EXPECT_LE(dueAfter(session(), clock, "승인"), 72s);
}

// The same bounds seen through real requests: "next":10 means 60 to 72 s. At 59 s no jitter can
// have made the ask due, and at 72 s every jitter has.
TEST_F(SessionTest, ServerIntervalFromTheStatusReply) {
  login();
  saveProfile("승인");
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "t"));
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"승인","next":10})");
  get("/api/session");
  clock.advance(59s);
  get("/api/session");
  EXPECT_EQ(mgr.count("pos-status"), 1u);
  clock.advance(13s);
  get("/api/session");
  EXPECT_EQ(mgr.count("pos-status"), 2u);
}

// Times in this test: refusals at 0 and 10 s, an accepted reply at 35 s, a refusal at 65 s and the
// last one at 95 s. The profile goes only at 95 s, because the accepted reply makes the refusal at
// 65 s the first of a new count.
TEST_F(SessionTest, GoneShopIsWipedOnlyOnARepeatedRefusal30sApart) {
  login();
  saveProfile("대기");
  mgr.reply("pos-status", R"({"status":"error","message":"가입이 없습니다."})");
  EXPECT_EQ(get("/api/session").text("mode"), "pending");
  clock.advance(10s);
  EXPECT_EQ(get("/api/session").text("mode"), "pending");
  EXPECT_EQ(profile().Phone, shopPhone);

  // An accepted reply in between starts the count again.
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"대기"})");
  clock.advance(25s);
  get("/api/session");
  mgr.reply("pos-status", R"({"status":"error","message":"가입이 없습니다."})");
  // By now 65 s have passed since the very first refusal, so a guard that ignored the accepted
  // reply would wipe here.
  clock.advance(30s);
  EXPECT_EQ(get("/api/session").text("mode"), "pending");
  EXPECT_EQ(profile().Phone, shopPhone);

  clock.advance(30s);
  auto r = get("/api/session");
  // The wipe removes the shop but not the login, so the page shows "signup" and not "login".
  EXPECT_EQ(r.body, R"({"mode":"signup","version":"9.8.7"})");
  EXPECT_EQ(profile(), store::PosProfile{});
  EXPECT_EQ(get("/api/session").body, R"({"mode":"signup","version":"9.8.7"})");
}

// The flag needs both an approved status and posRead as a JSON true; the text "true" does not
// count. The first case switches it on, so the second one shows it being taken back.
TEST_F(SessionTest, ReadingFlagFollowsTheStatusReply) {
  login();
  saveProfile("승인");
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "t"));
  struct Case {
    std::string reply;
    bool reads;
  };
  const Case cases[] = {
      {R"({"status":"ok","posStatus":"승인","posRead":true})", true},
      {R"({"status":"ok","posStatus":"대기","posRead":true})", false},
      {R"({"status":"ok","posStatus":"승인","posRead":"true"})", false},
      {R"({"status":"ok","posStatus":"승인"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    saveProfile("승인");
    mgr.reply("pos-status", c.reply);
    // One second past the default wait of 300 s for an approved shop, since none of these replies
    // sets an interval.
    clock.advance(301s);
    get("/api/session");
    EXPECT_EQ(reader().readsOwn(shopPhone), c.reads);
  }
}

TEST_F(SessionTest, StatusViewOfAnApprovedShopIsTaken) {
  login();
  saveProfile("승인");
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "t"));
  ASSERT_TRUE(st->SavePlatform("baemin", "id", "pw"));
  // The view repeats the time of the save now held in the store, so it describes this account as
  // it stands.
  auto savedAt = st->Accounts().value().at(0).SavedAt;
  const std::string view = R"({"ready":true,"accounts":[{"platform":"baemin","savedAt":")" + savedAt +
                           R"(","link":"연동확인","reason":""}],"alerts":[{"platform":"baemin","rating":1,"author":"손님","kind":"low"}]})";

  // Not approved in the reply: the view is not taken.
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"대기","relay":)" + view + "}");
  get("/api/session");
  EXPECT_EQ(st->Accounts().value().at(0).Link, "연동대기");

  // The first reply stored 대기, so the approved status is put back before the second ask.
  saveProfile("승인");
  clock.advance(301s);
  mgr.reply("pos-status", R"({"status":"ok","posStatus":"승인","relay":)" + view + "}");
  get("/api/session");
  // The reply's word 연동확인 is kept in the store as 확인.
  EXPECT_EQ(st->Accounts().value().at(0).Link, "확인");
  // The view that came with the status reply also fills what pull(false) returns. The zero count
  // of relay-get shows that no separate request was made for it.
  auto cached = sync().pull(false);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->Alerts.size(), 1u);
  EXPECT_EQ(cached->Alerts[0].Author, "손님");
  EXPECT_EQ(mgr.count("relay-get"), 0u);
}

// ---- the login mark across an update restart ---------------------------------------------

class UpdateLoginTest : public SessionTest {
protected:
  files::fs::path mark() const { return st->Dir() / "update-login.json"; }
  // Writes a mark straight to its place, so a test can choose its phone and time freely. A failed
  // ASSERT leaves only this helper and not the test that called it.
  void writeMark(const std::string& plain) {
    auto enc = platform::secret::Protect(plain);
    ASSERT_TRUE(enc);
    ASSERT_TRUE(files::makeDirs(st->Dir()));
    ASSERT_TRUE(files::writeFile(mark(), *enc));
  }
};

TEST_F(UpdateLoginTest, RoundTrip) {
  saveProfile("승인");
  login();
  session().KeepLoginForUpdate();
  ASSERT_TRUE(files::exists(mark()));
  // A leftover temporary file would mean that the write was not completed by moving it into place.
  EXPECT_FALSE(files::exists(st->Dir() / "update-login.json.tmp"));
  auto enc = files::readFile(mark());
  ASSERT_TRUE(enc);
  auto plain = platform::secret::Open(*enc);
  ASSERT_TRUE(plain);
  auto v = json::parse(*plain);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["phone"], shopPhone);
  // Gives the next check its meaning: the digits do stand together in the opened text, so their
  // absence from the file is due to the protection.
  EXPECT_TRUE(plain->find(shopPhone) != std::string::npos);
  EXPECT_EQ(enc->find(shopPhone), std::string::npos);  // never in the clear

  // Stands for the program after the restart: a new server with a session of its own over the same
  // store. It knows of the login only through the mark.
  Server next(st, options());
  // 600 s is the oldest age still accepted; the test of refused marks covers 601 s.
  clock.advance(600s);
  EXPECT_TRUE(next.session().RestoreUpdateLogin());
  EXPECT_TRUE(next.session().loggedIn());
  EXPECT_FALSE(files::exists(mark()));
  EXPECT_FALSE(next.session().RestoreUpdateLogin());  // read once
}

TEST_F(UpdateLoginTest, AMarkForASwapThatDidNotStartIsTakenAway) {
  saveProfile("승인");
  login();
  session().KeepLoginForUpdate();
  ASSERT_TRUE(files::exists(mark()));
  // Without this the mark would stay behind and could log in a later start that has nothing to do
  // with an update.
  session().DropUpdateLogin();
  EXPECT_FALSE(files::exists(mark()));
  Server next(st, options());
  EXPECT_FALSE(next.session().RestoreUpdateLogin());
}

// A mark needs both a login and a stored phone. The first half lacks the login, the second has the
// login but an empty profile.
TEST_F(UpdateLoginTest, NothingIsKeptWithoutALogin) {
  saveProfile("승인");
  session().KeepLoginForUpdate();
  EXPECT_FALSE(files::exists(mark()));
  login();
  ASSERT_TRUE(st->SaveProfile(store::PosProfile{}));
  session().KeepLoginForUpdate();
  EXPECT_FALSE(files::exists(mark()));
}

// A refused mark is deleted as well as ignored, so it cannot be tried again at a later start.
TEST_F(UpdateLoginTest, MarksThatAreNotHonouredAreDeleted) {
  saveProfile("승인");
  auto markAt = [](const std::string& phone, Time at) {
    return R"({"phone":")" + phone + R"(","at":")" + timefmt::local(at) + "\"}";
  };
  auto protect = [](const std::string& plain) { return platform::secret::Protect(plain).value(); };
  const Time now = clock.now();
  struct Case {
    const char* name;
    std::string file;
  };
  // Each file fails for one reason. The first two lie one second outside the accepted range of 0
  // to 600 s, and the unprotected one has the right phone and time but was merely encoded. The
  // last two open properly and then fail on their content.
  const Case cases[] = {
      {"601 s old", protect(markAt(shopPhone, now - 601s))},
      {"in the future", protect(markAt(shopPhone, now + 1s))},
      {"another phone", protect(markAt("01055556666", now))},
      {"not protected", base64::encode(markAt(shopPhone, now))},
      {"not JSON", protect("phone=01012345678")},
      {"bad time", protect(R"({"phone":"01012345678","at":"yesterday"})")},
  };
  ASSERT_TRUE(files::makeDirs(st->Dir()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files::writeFile(mark(), c.file));
    EXPECT_FALSE(session().RestoreUpdateLogin());
    EXPECT_FALSE(session().loggedIn());
    EXPECT_FALSE(files::exists(mark()));
  }
  // The same mark is honoured for the stored phone within the time, written in UTC as well.
  writeMark(markAt(shopPhone, now - 600s));
  EXPECT_TRUE(session().RestoreUpdateLogin());
  // The other marks carry local time. The same moment written in UTC has to be understood too.
  writeMark(R"({"phone":"01012345678","at":")" + timefmt::utc(now) + "\"}");
  EXPECT_TRUE(session().RestoreUpdateLogin());
  // A profile that was wiped in between refuses it.
  writeMark(markAt(shopPhone, now));
  ASSERT_TRUE(st->SaveProfile(store::PosProfile{}));
  // The mark itself is fresh and well formed, but there is no stored phone left for it to match.
  EXPECT_FALSE(session().RestoreUpdateLogin());
}

}  // namespace
}  // namespace pelora::control::testing
