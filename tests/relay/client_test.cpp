#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "relay/client.h"
#include "relay/envelope.h"
#include "support/fake_manager.h"

namespace pelora::relay {
namespace {

using pelora::testing::FakeManager;
using pelora::testing::ManagerReply;

const std::string phone = "01012345678";
const std::string token = "tok-1";

class RelayClient : public ::testing::Test {
protected:
  // Declared before the client, whose initialiser asks for its address; members are built in this
  // order and destroyed in reverse, so the server outlives the client. GoogleTest makes a new pair
  // for each test.
  FakeManager mgr;
  Client client{mgr.url()};
};

TEST_F(RelayClient, SendsEachActionAsJsonToItsQuery) {
  ASSERT_TRUE(client.Put(phone, "a<b&c", "B1").has_value());
  ASSERT_TRUE(client.Reviews(phone, token, "baemin", "B2").has_value());
  mgr.reply("relay-comments", R"({"status":"ok","comments":[]})");
  ASSERT_TRUE(client.Comments(phone, token).has_value());
  ASSERT_TRUE(client.Get(phone, token).has_value());
  // The fields go out as typed: hyphens and spaces in "123-45" and "010 9" are neither removed nor
  // checked here.
  ASSERT_TRUE(client.SignUp({"123-45", "가게", "김", "010-1234", "pw", "010 9"}).has_value());
  ASSERT_TRUE(client.Login("010-1234-5678", "p\"w").has_value());
  ASSERT_TRUE(client.PosStatus(phone, token).has_value());
  // An empty token is left out of the body altogether, not sent as "". This action works without
  // one, unlike the relay reads.
  ASSERT_TRUE(client.PosStatus(phone, "").has_value());

  auto all = mgr.requests();
  ASSERT_EQ(all.size(), 8u);
  struct Want {
    const char* action;
    std::string body;
  } want[] = {
      {"relay-put", R"({"blob":"B1","phone":"01012345678","token":"a\u003cb\u0026c"})"},
      {"relay-reviews", R"({"blob":"B2","phone":"01012345678","platform":"baemin","token":"tok-1"})"},
      {"relay-comments", R"({"phone":"01012345678","token":"tok-1"})"},
      {"relay-get", R"({"phone":"01012345678","token":"tok-1"})"},
      {"pos-signup",
       R"({"approvalCode":"010 9","bizNo":"123-45","ownerName":"김","password":"pw","phone":"010-1234","shopName":"가게"})"},
      {"pos-login", R"({"password":"p\"w","phone":"010-1234-5678"})"},
      {"pos-status", R"({"phone":"01012345678","token":"tok-1"})"},
      {"pos-status", R"({"phone":"01012345678"})"},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].problem, "") << want[i].action;
    EXPECT_EQ(all[i].method, "POST");
    EXPECT_EQ(all[i].path, "/manager/api.php");
    EXPECT_EQ(all[i].action, want[i].action);
    EXPECT_EQ(all[i].header("Content-Type"), "application/json");
    EXPECT_EQ(all[i].body, want[i].body) << want[i].action;
  }
  // The escapes exist only in the transmitted text; after decoding, the token has its original
  // characters again.
  EXPECT_EQ(all[0].field("token"), "a<b&c");
}

TEST_F(RelayClient, SealedBlobReachesTheServerIntact) {
  Envelope e;
  e.Phone = phone;
  e.ShopName = "맛집";
  // The password holds characters that the JSON writer escapes, so a slip in escaping or
  // unescaping on either side of the seal would change it.
  e.Accounts = {{"yogiyo", "id-1", "pw & <1>", "2024-05-01T00:00:00Z"}};
  std::string plain = json::encodeCompact(e);
  auto blob = Seal(mgr.adminPublicKey(), phone, plain);
  ASSERT_TRUE(blob.has_value());
  ASSERT_TRUE(client.Put(phone, token, *blob).has_value());

  auto put = mgr.last("relay-put");
  EXPECT_TRUE(put.sealed);
  EXPECT_EQ(put.openError, "");
  // Compared as exact text before it is decoded: sealing must carry the bytes through untouched,
  // not just equivalent JSON.
  EXPECT_EQ(put.opened, plain);
  auto back = json::decode<Envelope>(put.opened);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->Accounts.size(), 1u);
  EXPECT_EQ(back->Accounts[0].Password, "pw & <1>");

  // The same blob presented under another phone does not open.
  ASSERT_TRUE(client.Put("01000000000", token, *blob).has_value());
  // The call itself succeeds, because the client passes the blob on without looking inside. The
  // mismatch appears only where it is opened.
  EXPECT_NE(mgr.last("relay-put").openError, "");
}

// The body decides, not the HTTP status: "ok" with 500 succeeds, and a refusal with 200 fails. A
// JSON object without the exact status "ok" is a refusal and shows its message, or the fixed
// refusal text if that is missing or empty. Anything that is not such an object, or has a status
// or message of the wrong type, counts as unreadable.
TEST_F(RelayClient, RepliesAndTheirOutcome) {
  const std::string read(msgRead), refused(msgRefused);
  struct Case {
    const char* name;
    ManagerReply reply;
    std::string error;  // "" for success
  } cases[] = {
      {"ok", FakeManager::json(R"({"status":"ok"})"), ""},
      {"ok with HTTP 500", FakeManager::json(R"({"status":"ok"})", 500), ""},
      {"refusal in words with HTTP 500", FakeManager::json(R"({"status":"error","message":"점검"})", 500), "점검"},
      {"refusal with HTTP 200", FakeManager::json(R"({"status":"error","message":"가입이 없습니다."})"), "가입이 없습니다."},
      {"refusal without message", FakeManager::json(R"({"status":"error"})", 403), refused},
      {"refusal with empty message", FakeManager::json(R"({"status":"fail","message":""})"), refused},
      {"empty object", FakeManager::json("{}"), refused},
      {"status not exactly ok", FakeManager::json(R"({"status":"OK"})"), refused},
      {"not JSON", FakeManager::json("<html>502</html>", 502), read},
      {"empty body", FakeManager::json(""), read},
      {"array", FakeManager::json(R"([{"status":"ok"}])"), read},
      {"null", FakeManager::json("null"), read},
      {"status a number", FakeManager::json(R"({"status":1})"), read},
      {"message a number", FakeManager::json(R"({"status":"error","message":5})"), read},
      {"trailing garbage", FakeManager::json(R"({"status":"ok"} x)"), read},
  };
  for (const auto& c : cases) {
    // Replaces the reply set in the previous round, so one server serves the whole table.
    mgr.reply("relay-put", c.reply);
    auto r = client.Put(phone, token, "b");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
      // None of these may look like a token refusal, which callers tell apart by identity.
      EXPECT_FALSE(isError(r.error(), ErrAuth)) << c.name;
    }
  }
}

// The account actions hand a refusal back as the reply it is; only the transport fails.
TEST_F(RelayClient, AccountActionsAnswerTheReplyWhateverItsStatus) {
  mgr.reply("pos-login", R"({"status":"error","message":"가입이 없습니다."})");
  auto refused = client.Login(phone, "pw");
  ASSERT_TRUE(refused.has_value()) << refused.error().text();
  EXPECT_EQ((*refused)["message"], "가입이 없습니다.");

  // With no message there is nothing in the reply to show, so even an account action turns this
  // refusal into an error with the fixed text.
  mgr.reply("pos-login", R"({"status":"error"})", 500);
  auto bare = client.Login(phone, "pw");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().text(), msgRefused);

  // JSON null is valid but not an object, and is reported as unreadable here as well.
  mgr.reply("pos-status", FakeManager::json("null"));
  auto null = client.PosStatus(phone, token);
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().text(), msgRead);
}

TEST_F(RelayClient, TokenRefusalIsRecognisedByIdentity) {
  // The client picks out this refusal by its wording and answers with the sentinel ErrAuth in
  // place of an ordinary error carrying the message.
  mgr.reply("relay-get", R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})", 401);
  auto r = client.Get(phone, token);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isError(r.error(), ErrAuth));
  // Adding context with wrap keeps the identity, so callers further up can still test for the
  // sentinel.
  EXPECT_TRUE(isError(r.error().wrap("pull"), ErrAuth));
  // Another error with the same text is not the sentinel.
  EXPECT_FALSE(isError(Error(ErrAuth.text()), ErrAuth));
}

// The three relay reads need a token and refuse an empty one before any connection is made. The
// sentinel lets a caller ask for a new login instead of reporting a fault.
TEST_F(RelayClient, NoTokenSendsNothing) {
  auto reviews = client.Reviews(phone, "", "baemin", "b");
  auto comments = client.Comments(phone, "");
  auto view = client.Get(phone, "");
  ASSERT_FALSE(reviews.has_value());
  ASSERT_FALSE(comments.has_value());
  ASSERT_FALSE(view.has_value());
  EXPECT_TRUE(isError(reviews.error(), ErrNoToken));
  EXPECT_TRUE(isError(comments.error(), ErrNoToken));
  EXPECT_TRUE(isError(view.error(), ErrNoToken));
  EXPECT_EQ(view.error().text(), "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요.");
  EXPECT_TRUE(mgr.requests().empty());
}

TEST_F(RelayClient, RedirectIsNotFollowed) {
  ManagerReply moved;
  moved.status = 302;
  moved.body = "";
  // The target is on the same fake server, so a redirect that was followed would show up as a
  // second recorded request.
  moved.headers = {{"Location", mgr.baseURL() + "/elsewhere"}};
  mgr.reply("relay-get", moved);
  auto r = client.Get(phone, token);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), msgRead);
  EXPECT_EQ(mgr.requests().size(), 1u);
}

TEST_F(RelayClient, ReplySizeCap) {
  // A reply of exactly the cap is read whole.
  std::string head = R"({"status":"ok","commentsTag":"t","pad":")";
  // The 2 leaves room for the closing quote and brace, which brings the reply to exactly maxReply
  // bytes and keeps it valid JSON.
  std::string atCap = head + std::string(maxReply - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(atCap.size(), maxReply);
  mgr.reply("relay-comments", atCap);
  auto whole = client.Comments(phone, token);
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ(whole->CommentsTag, "t");

  // One byte more is cut, even when what is left would still decode.
  mgr.reply("relay-put", R"({"status":"ok"})" + std::string(maxReply, ' '));
  auto over = client.Put(phone, token, "b");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), msgRead);

  // Nothing past the cap is read: a reply that stalls after 2 MiB is given up at once, not
  // when the exchange times out.
  ManagerReply stalled = FakeManager::json(R"({"status":"ok","pad":")" + std::string(2 * maxReply, 'y'));
  // Held open for longer than both the client's 15 s timeout and the 5 s bound below. A client
  // that waited for the end of the body would therefore miss the bound.
  stalled.holdOpen = std::chrono::seconds(30);
  mgr.reply("relay-put", stalled);
  auto start = std::chrono::steady_clock::now();
  auto huge = client.Put(phone, token, "b");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().text(), msgRead);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The server was reached, so the error is the one for an unreadable reply and not the one for a
// failed connection, even though the scripted body would have meant success.
TEST_F(RelayClient, ReplyThatBreaksOffAfterItsHeadersIsUnreadable) {
  ManagerReply broken = FakeManager::json(R"({"status":"ok"})");
  broken.holdOpen = std::chrono::milliseconds(100);
  mgr.reply("relay-put", broken);
  auto r = client.Put(phone, token, "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), msgRead);
}

TEST(RelayTransport, NoServerMeansNoConnection) {
  std::string url;
  {
    // The server is destroyed at the end of this block, which leaves a well-formed loopback
    // address with nothing listening behind it.
    FakeManager gone;
    url = gone.url();
  }
  Client client{url};
  auto r = client.Put(phone, token, "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), msgConnect);
}

// Any host may be used over https, with the scheme in either case, but plain http is limited to
// loopback. The host is compared whole: 127.0.0.1.example.com starts like a loopback address and
// is still refused.
TEST(RelayTransport, RequestShapeAndUrlPolicy) {
  struct Case {
    std::string url;
    bool sent;
  } cases[] = {
      {"https://manager.example.com/manager/api.php", true},
      {"HTTPS://manager.example.com/manager/api.php", true},
      {"http://127.0.0.1:18780/manager/api.php", true},
      {"http://localhost:8080/manager/api.php", true},
      {"http://[::1]:8080/manager/api.php", true},
      {"http://manager.example.com/manager/api.php", false},
      {"http://127.0.0.1.example.com/manager/api.php", false},
      {"ftp://127.0.0.1/manager/api.php", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::vector<http::Request> seen;
    // The second constructor argument takes the place of the network. The table can name public
    // hosts, and each request the client would have sent is kept for checking.
    Client client{c.url, [&](const http::Request& req) -> Result<http::Response> {
                    seen.push_back(req);
                    http::Response resp;
                    resp.status = 200;
                    resp.body = R"({"status":"ok"})";
                    return resp;
                  }};
    auto r = client.Put(phone, token, "b");
    EXPECT_EQ(r.has_value(), c.sent) << c.url;
    // Must stop the test on a mismatch, because seen[0] is read further down. A refused address
    // has to fail before the sender is called.
    ASSERT_EQ(seen.size(), c.sent ? 1u : 0u) << c.url;
    if (!c.sent) {
      EXPECT_EQ(r.error().text(), msgConnect) << c.url;
      continue;
    }
    const auto& req = seen[0];
    EXPECT_EQ(req.method, "POST");
    // The address keeps the spelling it was given, capitals included; only the action is appended.
    EXPECT_EQ(req.url, c.url + "?action=relay-put");
    EXPECT_EQ(req.timeout, std::chrono::milliseconds(15000));
    // 1048576 bytes is 1 MiB. Together with stopAtMax it tells the sender to stop reading at the
    // cap, which is how an oversized reply ends early.
    EXPECT_EQ(req.maxBody, 1048576u);
    EXPECT_TRUE(req.stopAtMax);
  }
}

TEST(RelayTransport, SenderFailuresAndCutReplies) {
  // The sender's own error text is dropped, and callers see the general connection message.
  Client failing{"https://m.example/manager/api.php",
                 [](const http::Request&) -> Result<http::Response> { return fail("TLS handshake failed"); }};
  auto r = failing.Put(phone, token, "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), msgConnect);

  Client cut{"https://m.example/manager/api.php", [](const http::Request&) -> Result<http::Response> {
               http::Response resp;
               resp.body = R"({"status":"ok"})";
               // The body would decode as a success, so this flag alone must make the reply
               // unreadable.
               resp.truncated = true;
               return resp;
             }};
  auto c = cut.Put(phone, token, "b");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().text(), msgRead);
}

TEST_F(RelayClient, Comments) {
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t7","comments":[
      {"platform":"baemin","platformReviewId":"r1","sentence":"감사합니다 <3"},
      {"platform":"yogiyo","platformReviewId":"r2","sentence":5,"extra":true},
      {},
      null]})");
  auto got = client.Comments(phone, token);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->CommentsTag, "t7");
  ASSERT_EQ(got->Comments.size(), 4u);
  EXPECT_EQ(got->Comments[0].Platform, "baemin");
  EXPECT_EQ(got->Comments[0].PlatformReviewID, "r1");
  EXPECT_EQ(got->Comments[0].Sentence, "감사합니다 <3");
  EXPECT_EQ(got->Comments[1].Platform, "yogiyo");
  EXPECT_EQ(got->Comments[1].Sentence, "");
  EXPECT_EQ(got->Comments[2].Platform, "");
  EXPECT_EQ(got->Comments[3].PlatformReviewID, "");

  // Candidates and concerns: an empty list of concerns says "nothing asked", no list says nothing.
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t8","comments":[
      {"platform":"baemin","platformReviewId":"r1","sentence":"a","candidates":["a","b","c"],"concerns":[]},
      {"platform":"baemin","platformReviewId":"r2","sentence":"d","concerns":["complaint",3]},
      {"platform":"baemin","platformReviewId":"r3","sentence":"e"}]})");
  auto told = client.Comments(phone, token);
  ASSERT_TRUE(told.has_value()) << told.error().text();
  ASSERT_EQ(told->Comments.size(), 3u);
  EXPECT_EQ(told->Comments[0].Candidates, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(told->Comments[0].Concerns, std::vector<std::string>{});
  EXPECT_EQ(told->Comments[1].Concerns, std::vector<std::string>{"complaint"});
  EXPECT_TRUE(told->Comments[1].Candidates.empty());
  EXPECT_FALSE(told->Comments[2].Concerns.has_value());
  // Written the same way by the encoder the management server uses.
  EXPECT_EQ(json::encodeCompact(told->Comments[0]),
            R"({"platform":"baemin","platformReviewId":"r1","sentence":"a","candidates":["a","b","c"],"concerns":[]})");
  EXPECT_EQ(json::encodeCompact(told->Comments[2]), R"({"platform":"baemin","platformReviewId":"r3","sentence":"e"})");

  mgr.reply("relay-comments", R"({"status":"ok"})");
  auto none = client.Comments(phone, token);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->CommentsTag, "");
  EXPECT_TRUE(none->Comments.empty());
}

TEST_F(RelayClient, CommentsCarryTheirCandidatesAndConcerns) {
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t8","comments":[
      {"platform":"baemin","platformReviewId":"r1","sentence":"짧은 답","candidates":["짧은 답","김치찌개 답","긴 답"],
       "concerns":["complaint","request"]},
      {"platform":"yogiyo","platformReviewId":"r2","sentence":"고마워요"},
      {"platform":"coupangeats","platformReviewId":"r3","sentence":"s","candidates":["s",7,null,"t"],"concerns":"complaint"},
      {"platform":"baemin","platformReviewId":"r4","sentence":"s","candidates":null,"concerns":[]}]})");
  auto got = client.Comments(phone, token);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->Comments.size(), 4u);
  using V = std::vector<std::string>;
  EXPECT_EQ(got->Comments[0].Candidates, (V{"짧은 답", "김치찌개 답", "긴 답"}));
  EXPECT_EQ(got->Comments[0].Concerns, (V{"complaint", "request"}));
  // An older server sends neither: the sentence alone, and concerns unknown.
  EXPECT_TRUE(got->Comments[1].Candidates.empty());
  EXPECT_FALSE(got->Comments[1].Concerns.has_value());
  EXPECT_EQ(got->Comments[1].Sentence, "고마워요");
  // Entries that are not texts are left out; concerns that are not a list are unknown, never
  // none, so no rule takes such a review for plain praise.
  EXPECT_EQ(got->Comments[2].Candidates, (V{"s", "t"}));
  EXPECT_FALSE(got->Comments[2].Concerns.has_value());
  EXPECT_TRUE(got->Comments[3].Candidates.empty());
  EXPECT_EQ(got->Comments[3].Concerns, V{});
}

TEST_F(RelayClient, CommentsRefusedAsAWhole) {
  // One bad entry discards the whole reply, including the good entries beside it. An id or
  // password key is enough, even with the value null, as is an entry that is not an object, a
  // comments member that is not a list, or a tag that is not a text.
  const char* replies[] = {
      R"({"status":"ok","commentsTag":"t","comments":[{"platform":"baemin","sentence":"a"},{"id":"x","sentence":"b"}]})",
      R"({"status":"ok","comments":[{"password":"pw"}]})",
      R"({"status":"ok","comments":[{"id":null}]})",
      R"({"status":"ok","comments":["text"]})",
      R"({"status":"ok","comments":{"platform":"baemin"}})",
      R"({"status":"ok","commentsTag":3,"comments":[]})",
  };
  for (const char* body : replies) {
    mgr.reply("relay-comments", body);
    auto got = client.Comments(phone, token);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_EQ(got.error().text(), msgRead) << body;
  }
  // The token refusal is recognised on this path too, ahead of any look at the list.
  mgr.reply("relay-comments", R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})");
  auto auth = client.Comments(phone, token);
  ASSERT_FALSE(auth.has_value());
  EXPECT_TRUE(isError(auth.error(), ErrAuth));
}

TEST_F(RelayClient, GetParsesTheView) {
  // The id inside "other" does no harm: the search for forbidden keys covers the top level and the
  // entries of accounts and alerts, not unrelated members.
  mgr.reply("relay-get", R"({"status":"ok","message":"","ready":true,"commentsTag":"c9","other":{"id":1},
      "accounts":[{"platform":"baemin","savedAt":"2024-05-01T00:00:00Z","link":"연동불가","reason":"captcha"}],
      "alerts":[{"platform":"yogiyo","rating":1,"author":"김**","kind":"low","createdAt":"2024-05-02"},
                {"platform":"baemin","rating":5,"author":"","kind":"partner"}]})");
  auto view = client.Get(phone, token);
  ASSERT_TRUE(view.has_value()) << view.error().text();
  EXPECT_TRUE(view->Ready);
  EXPECT_EQ(view->CommentsTag, "c9");
  ASSERT_EQ(view->Accounts.size(), 1u);
  EXPECT_EQ(view->Accounts[0].Link, "연동불가");
  EXPECT_EQ(view->Accounts[0].Reason, "captcha");
  EXPECT_EQ(view->Accounts[0].SavedAt, "2024-05-01T00:00:00Z");
  ASSERT_EQ(view->Alerts.size(), 2u);
  EXPECT_EQ(view->Alerts[0].Rating, 1);
  EXPECT_EQ(view->Alerts[0].CreatedAt, "2024-05-02");
  EXPECT_EQ(view->Alerts[1].Kind, "partner");

  // The same search refuses the view as a whole, with the unreadable text, so the caller gets no
  // part of it.
  mgr.reply("relay-get", R"({"status":"ok","ready":false,"accounts":[],"alerts":[{"platform":"b","password":"p"}]})");
  auto secret = client.Get(phone, token);
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().text(), msgRead);
}

TEST(ParseView, RefusalsAndAcceptedForms) {
  // hasSecretKey also says true for what it cannot look through: text that is not JSON, a value
  // that is not an object, or a list holding something else. ParseView fails on all of these. The
  // last two cases show the other direction, where no forbidden key is present and parsing still
  // fails on a wrong type.
  struct Case {
    const char* name;
    const char* raw;
    bool secret;  // hasSecretKey
    bool parses;  // ParseView succeeds
  } cases[] = {
      {"plain view", R"({"ready":true,"accounts":[],"alerts":[]})", false, true},
      {"empty object", "{}", false, true},
      {"alerts null", R"({"accounts":[{"platform":"baemin"}],"alerts":null})", false, true},
      {"null entries", R"({"accounts":[null],"alerts":[]})", false, true},
      {"other keys ignored", R"({"status":"ok","message":"x","shop":{"password":"p"}})", false, true},
      {"keys compared exactly", R"({"ID":"1","accounts":[{"Password":"p"}]})", false, true},
      {"top-level id", R"({"id":"1","accounts":[]})", true, false},
      {"top-level password", R"({"password":""})", true, false},
      {"second alert with password", R"({"alerts":[{"platform":"a"},{"password":"p"}]})", true, false},
      {"account with id", R"({"accounts":[{"platform":"baemin","id":"owner"}]})", true, false},
      {"accounts not a list", R"({"accounts":{"platform":"baemin"}})", true, false},
      {"alerts a list of texts", R"({"alerts":["low"]})", true, false},
      {"not an object", R"([{"ready":true}])", true, false},
      {"null", "null", true, false},
      {"not JSON", "{ready:", true, false},
      {"wrong member type", R"({"alerts":[{"rating":"5"}]})", false, false},
      {"ready a text", R"({"ready":"yes"})", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasSecretKey(std::string_view(c.raw)), c.secret) << c.name;
    auto view = ParseView(std::string_view(c.raw));
    EXPECT_EQ(view.has_value(), c.parses) << c.name;
    if (!view) {
      EXPECT_EQ(view.error().text(), msgRead) << c.name;
    }
  }

  auto value = json::parse(R"({"ready":true,"alerts":null,"commentsTag":"x"})");
  ASSERT_TRUE(value.has_value());
  // Parses a value that has already been decoded, by the same rules: null for alerts is read as an
  // empty list.
  auto view = ParseView(*value);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->Alerts.empty());
  EXPECT_EQ(view->CommentsTag, "x");
}

TEST_F(RelayClient, CallsFromSeveralThreadsAtOnce) {
  // The reply repeats the phone from its own request. If two threads' exchanges were mixed up, a
  // caller would see a tag that is not its number.
  mgr.reply("relay-get", [](const testing::ManagerRequest& req) {
    return FakeManager::json(R"({"status":"ok","commentsTag":")" + req.field("phone") + "\"}");
  });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Unique for each call, since i stays below 100: thread 5, round 9 gives "010509".
        std::string p = "010" + std::to_string(t * 100 + i);
        auto view = client.Get(p, token);
        if (view && view->CommentsTag == p) ++good;
      }
    });
  // The threads use locals of this test by reference, so they must all have ended before the
  // counter is read and the locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 60);
  // 6 threads times 10 calls, with exactly one request for each call.
  EXPECT_EQ(mgr.count("relay-get"), 60u);
}

}  // namespace
}  // namespace pelora::relay
