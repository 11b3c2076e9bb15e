// The Naver scripts of js/ in a real headless Chromium against the stand-in Naver: the login
// step script through the device page, the 2-step wait, the captcha and a wrong password; the
// review reading of both places (through the console's data call, and through its list when the
// console turns the script's calls away), the busy place among them; the reply posted once
// through the card's own form with the agent's trusted clicks, Naver's draft left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/cdp.h"
#include "browser/clicks.h"
#include "core/http_client.h"
#include "embedded/scripts.h"
#include "support/chromium.h"
#include "support/sites/naver.h"
#include "support/sites/owner_sites.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Chromium;
using testing::OwnerSites;

constexpr const char* owner = "owner1";
constexpr const char* password = "sp-pass!2026";

// The script with its "@name@" literals filled in, as the agent hands it out.
std::string filled(std::string_view script, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out(script);
  for (const auto& [name, value] : values) {
    std::string mark = "\"@" + name + "@\"";
    std::string quoted = json(value).dump();
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + quoted.size()))
      out.replace(at, mark.size(), quoted);
  }
  return out;
}

class NaverPages : public ::testing::Test {
protected:
  void SetUp() override {
    auto sites = OwnerSites::start();
    ASSERT_TRUE(sites) << sites.error().text();
    sites_ = std::move(*sites);
    sites_->addAccount("naver", owner, password);
    hosts_ = testing::naverHosts(*sites_);
    auto chrome = Chromium::start({OwnerSites::resolverRule(), "--window-size=1280,800"});
    ASSERT_TRUE(chrome) << chrome.error().text();
    chrome_ = std::move(*chrome);
    auto ws = chrome_->pageWS();
    ASSERT_TRUE(ws) << ws.error().text();
    ws_ = *ws;
  }

  // The session cookies a finished login leaves.
  void signIn(const char* id = owner) {
    auto s = testing::naverSession(*sites_, id);
    for (auto [name, value] : {std::pair{"NID_AUT", s.aut}, {"NID_SES", s.ses}}) {
      json cookie = {{"name", name}, {"value", value}, {"domain", "." + hosts_.domain}, {"path", "/"}};
      Status set = fail("not tried");
      for (int i = 0; i < 5 && !set; ++i) set = browser::cdpCommand(ctx_, ws_, "Network.setCookie", cookie);
      ASSERT_TRUE(set) << set.error().text();
    }
  }

  void open(const std::string& url) {
    ASSERT_TRUE(browser::cdpPageNavigate(ctx_, ws_, url));
    settle();
  }
  // Waits until the page that replaced the marked one has loaded.
  void settle() {
    for (int i = 0; i < 300; ++i) {
      auto r = browser::cdpEvaluate(ctx_, ws_, "document.readyState === 'complete' && !window.__testMark ? location.href : ''");
      if (r && !r->empty() && *r != "about:blank") return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "no page came";
  }
  void mark() { eval("window.__testMark = 1"); }
  std::string eval(const std::string& expr) {
    auto r = browser::cdpEvaluate(ctx_, ws_, expr);
    EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().text());
    return r ? *r : "";
  }
  std::string href() { return eval("location.href"); }

  // Evaluates a script as the agent does, the reply-click watcher beside it; its result text.
  std::string evaluate(const std::string& script) {
    auto watch = ctx_.withCancel();
    std::thread watcher([&] { browser::watchReplyPoint(watch, ws_); });
    auto text = browser::cdpEvaluateAwaitMax(ctx_, ws_, script, 280s, true);
    watch.cancel();
    watcher.join();
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : "";
  }
  json run(const std::string& script) {
    auto doc = json::parse(evaluate(script), nullptr, false);
    EXPECT_TRUE(doc.is_object()) << doc.dump();
    return doc.is_object() ? doc : json::object();
  }

  // One login step: the step script on the page shown; a step that leaves the page is waited for.
  std::string loginStep(const std::string& id, const std::string& pw) {
    mark();
    std::string said = evaluate(filled(embedded::scripts_naver_login_js_text(),
                                       {{"id", id}, {"password", pw}, {"naverLogin", hosts_.login}}));
    if (said == "submitted" || said == "registered") settle();
    return said;
  }
  // Steps until the login ends or stops at something the owner has to do; every step said.
  std::vector<std::string> loginSteps(const std::string& id, const std::string& pw) {
    std::vector<std::string> said;
    for (int i = 0; i < 6; ++i) {
      said.push_back(loginStep(id, pw));
      if (said.back() != "submitted" && said.back() != "registered") break;
    }
    return said;
  }
  std::string loginPage() {
    return hosts_.login + "/nidlogin.login?mode=form&url=" + http::urlEscape(hosts_.place + "/bizes");
  }

  // The browser's cookies for the console.
  json cookies() {
    json params = {{"urls", json::array({hosts_.place + "/bizes"})}};
    auto reply = ws_.pipe->call(ctx_, ws_.sessionID, "Network.getCookies", &params, 5s);
    EXPECT_TRUE(reply) << reply.error().text();
    return reply ? json::parse((*reply)["result"]["cookies"].dump()) : json::array();
  }

  json reviews(std::string_view shop) {
    return run(filled(embedded::scripts_naver_reviews_js_text(),
                      {{"naverId", owner}, {"shop", std::string(shop)}, {"naverPlace", hosts_.place}}));
  }
  json reply(std::string_view action, std::string_view review, std::string_view text, std::string_view shop) {
    return run(filled(embedded::scripts_naver_reply_js_text(),
                      {{"action", std::string(action)}, {"review", std::string(review)}, {"text", std::string(text)},
                       {"shop", std::string(shop)}, {"naverId", owner}, {"naverPlace", hosts_.place}}));
  }

  // The unanswered reviews of a place as the console holds them, in the reading's form.
  json expected(std::string_view placeSeq) {
    json out = json::array();
    for (const auto& r : testing::naverReviews(*sites_, owner, placeSeq)) {
      if (r["hasReply"].get<bool>()) continue;
      json rating = r.contains("rating") ? r["rating"] : r["content"]["rating"];
      json chips = json::array();
      for (const auto& k : r["votedKeywords"]) chips.push_back(k["displayName"]);
      out.push_back({{"id", r["id"]}, {"author", r["author"]["displayName"]}, {"text", r["content"]["text"]},
                     {"chips", chips}, {"rating", rating.is_null() ? json(0) : rating},
                     {"writtenAt", r["createdDateTime"].get<std::string>().substr(0, 10)},
                     {"visitedAt", r["visitDateTime"].get<std::string>().substr(0, 10)},
                     {"photos", r["media"].size()}});
    }
    return out;
  }

  int requestsTo(std::string_view path, std::string_view query) {
    int n = 0;
    for (const auto& r : sites_->requests()) n += r.path == path && r.query.find(query) != std::string::npos;
    return n;
  }

  // The pauses the scripts took through their `sleep` (with "pauses.report" set): milliseconds, count.
  std::pair<long, int> pausesSoFar() const {
    long paused = 0;
    int pauses = 0;
    for (const auto& r : sites_->requests())
      if (r.path == "/__pause") {
        paused += std::atol(r.query.substr(r.query.find('=') + 1).c_str());
        ++pauses;
      }
    return {paused, pauses};
  }

  Context ctx_ = Context::background();
  std::unique_ptr<OwnerSites> sites_;
  testing::NaverHosts hosts_;
  std::unique_ptr<Chromium> chrome_;
  browser::cdpPage ws_;
};

// ---- the scripts as handed out --------------------------------------------------------------------

TEST(NaverScripts, AreCompleteAndOnlyTheReplyScriptAsksForClicks) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> literals;
    bool reading;  // given to the page by the reader: never near the reply call
  };
  const Case cases[] = {
      {"login", std::string(embedded::scripts_naver_login_js_text()), {"id", "password", "naverLogin"}, false},
      {"reviews", std::string(embedded::scripts_naver_reviews_js_text()), {"naverId", "shop", "naverPlace"}, true},
      {"reply", std::string(embedded::scripts_naver_reply_js_text()),
       {"action", "review", "text", "shop", "naverId", "naverPlace"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.script.starts_with("//"));
    EXPECT_NE(c.script.find("(async () => {"), std::string::npos);
    EXPECT_TRUE(c.script.ends_with("})()\n"));
    EXPECT_EQ(c.script.find("/*@include"), std::string::npos);
    for (const auto& l : c.literals) EXPECT_NE(c.script.find("\"@" + l + "@\""), std::string::npos) << l;
    if (c.reading) {
      EXPECT_TRUE(browser::rejectCommentURL(c.script));
      EXPECT_EQ(c.script.find("createReply"), std::string::npos);
      EXPECT_EQ(c.script.find("__vantoPoint"), std::string::npos);
    }
  }
  EXPECT_NE(cases[2].script.find("__vantoPoint"), std::string::npos);
}

// ---- login -------------------------------------------------------------------------------------

struct LoginForm {
  std::string name;
  std::string form;  // naver.form
};
void PrintTo(const LoginForm& f, std::ostream* os) { *os << f.name; }
class NaverLogin : public NaverPages, public ::testing::WithParamInterface<LoginForm> {};

TEST_P(NaverLogin, TypesAtAPersonsPaceRegistersTheDeviceAndKeepsTheSession) {
  sites_->set("naver.form", GetParam().form);
  open(loginPage());
  auto said = loginSteps(owner, password);
  EXPECT_EQ(said, (std::vector<std::string>{"submitted", "registered", "done"}));
  EXPECT_TRUE(href().starts_with(hosts_.place + "/bizes")) << href();
  EXPECT_EQ(requestsTo("/login/ext/deviceConfirm", ""), 2);  // the page, then 등록

  // 로그인 상태 유지: both session cookies on the Naver domain, kept for a year.
  int kept = 0;
  for (const auto& c : cookies()) {
    std::string name = c["name"];
    if (name != "NID_AUT" && name != "NID_SES") continue;
    EXPECT_EQ(c["domain"], "." + hosts_.domain);
    EXPECT_FALSE(c["session"].get<bool>()) << name;
    EXPECT_GT(c["expires"].get<double>(), static_cast<double>(std::time(nullptr)) + 300 * 86400.0) << name;
    ++kept;
  }
  EXPECT_EQ(kept, 2);

  // The session holds on a later visit, until Naver ends it.
  open(hosts_.place + "/bizes");
  EXPECT_TRUE(href().starts_with(hosts_.place + "/bizes")) << href();
  testing::naverEndSessions(*sites_);
  open(hosts_.place + "/bizes");
  EXPECT_TRUE(href().starts_with(hosts_.login + "/nidlogin.login")) << href();
  // The device stays registered: the next login goes straight to the console.
  EXPECT_EQ(loginSteps(owner, password), (std::vector<std::string>{"submitted", "done"}));
  EXPECT_TRUE(href().starts_with(hosts_.place + "/bizes")) << href();
}

INSTANTIATE_TEST_SUITE_P(Forms, NaverLogin,
                         ::testing::Values(LoginForm{"BothFields", ""}, LoginForm{"IdFirst", "idfirst"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(NaverPages, TwoStepLoginWaitsForTheApprovalAndGoesOnByItself) {
  sites_->set("naver.twoStep", owner);
  sites_->set("naver.device", "known");
  open(loginPage());
  EXPECT_EQ(loginSteps(owner, password), (std::vector<std::string>{"submitted", "approval"}));
  // Nothing moves while the owner has not approved.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(href().find("/login/ext/need2") != std::string::npos) << href();
  EXPECT_EQ(loginStep(owner, password), "approval");

  testing::naverApprove(*sites_, owner);
  std::string at;
  for (int i = 0; i < 60 && !at.starts_with(hosts_.place); ++i) {
    std::this_thread::sleep_for(100ms);
    at = href();
  }
  EXPECT_TRUE(at.starts_with(hosts_.place + "/bizes")) << at;
}

TEST_F(NaverPages, WrongPasswordThenTheCaptchaAfterFailedTries) {
  open(loginPage());
  EXPECT_EQ(loginSteps(owner, "wrong-1"), (std::vector<std::string>{"submitted", "credentials"}));
  EXPECT_NE(eval("document.getElementById('err_common').innerText").find("잘못 입력했습니다"), std::string::npos);
  // The second failed try brings the captcha; the right password alone no longer gets in.
  open(loginPage());
  EXPECT_EQ(loginSteps(owner, "wrong-2"), (std::vector<std::string>{"submitted", "captcha"}));
  EXPECT_EQ(eval("String(!!document.getElementById('captchaimg'))"), "true");
  EXPECT_EQ(loginStep(owner, password), "captcha");
  open(loginPage());
  EXPECT_EQ(loginSteps(owner, password), (std::vector<std::string>{"submitted", "captcha"}));

  // The owner answers it in the login window: the right letters and the password get in.
  std::string code = sites_->get("naver.captchaCode:" + std::string(owner));
  ASSERT_EQ(code.size(), 6u);
  sites_->set("naver.pace", "off");  // the owner's own typing is not this script's
  mark();
  eval("document.getElementById('pw').value = " + json(password).dump() + "; document.getElementById('captcha').value = '" +
       code + "'; document.getElementById('log.login').click()");
  settle();
  EXPECT_TRUE(href().find("deviceConfirm") != std::string::npos) << href();
}

TEST_F(NaverPages, ValuesPutInAtOnceMeetTheCaptcha) {
  // What a plain form filler does: each value set in one go, then the button.
  open(loginPage());
  mark();
  eval("(() => { const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
       "for (const [f, v] of [['id', " + json(owner).dump() + "], ['pw', " + json(password).dump() + "]]) {"
       "const el = document.getElementById(f); set.call(el, v); el.dispatchEvent(new Event('input', {bubbles: true})); }"
       "document.getElementById('log.login').click(); })()");
  settle();
  EXPECT_EQ(loginStep(owner, password), "captcha");
}

TEST_F(NaverPages, DeviceLeftUnregisteredGivesNoSessionTheConsoleTakes) {
  open(loginPage());
  EXPECT_EQ(loginStep(owner, password), "submitted");
  ASSERT_NE(href().find("deviceConfirm"), std::string::npos) << href();
  mark();
  eval("document.getElementById('new.dontsave').click()");
  settle();
  EXPECT_TRUE(href().starts_with(hosts_.login + "/nidlogin.login")) << href();
}

TEST_F(NaverPages, ProtectionLockIsSeen) {
  sites_->set("naver.login", "locked");
  open(loginPage());
  EXPECT_EQ(loginSteps(owner, password), (std::vector<std::string>{"submitted", "locked"}));
}

// ---- reading -----------------------------------------------------------------------------------

TEST_F(NaverPages, ReadsBothPlacesCompletelyThroughTheDataCall) {
  signIn();
  open(hosts_.place + "/bizes");
  for (const auto* place : {&testing::naverMain, &testing::naverSecond}) {
    SCOPED_TRACE(std::string(place->name));
    auto got = reviews(place->seq);
    EXPECT_FALSE(got.contains("error")) << got.dump();
    EXPECT_EQ(got["via"], "data");
    ASSERT_EQ(got["places"].size(), 2u);
    EXPECT_EQ(got["places"][0]["placeSeq"], testing::naverMain.seq);
    EXPECT_EQ(got["places"][1]["placeId"], testing::naverSecond.placeId);
    EXPECT_EQ(got["places"][1]["bookingBusinessId"], "");
    EXPECT_EQ(got["place"]["name"], place->name);
    EXPECT_EQ(got["rows"], place->unanswered);
    EXPECT_EQ(got["listed"], place->unanswered);
    EXPECT_EQ(got["reviews"], expected(place->seq));
  }
  // What the reading met: line breaks, keyword-only and unrated reviews, photos.
  auto main = expected(testing::naverMain.seq);
  auto any = [&](auto pred) { return std::any_of(main.begin(), main.end(), pred); };
  EXPECT_TRUE(any([](const json& r) { return r["text"].get<std::string>().find('\n') != std::string::npos; }));
  EXPECT_TRUE(any([](const json& r) { return r["text"] == "" && !r["chips"].empty(); }));
  EXPECT_TRUE(any([](const json& r) { return r["rating"] == 0; }));
  EXPECT_TRUE(any([](const json& r) { return r["rating"] != 0; }));
  EXPECT_TRUE(any([](const json& r) { return r["photos"] == 2; }));
  EXPECT_EQ(requestsTo("/graphql", "opName=createReply"), 0);
}

TEST_F(NaverPages, ReadsTheListToItsEndWhenTheConsoleRefusesTheScriptsCalls) {
  sites_->set("naver.graphql", "signed");
  signIn();
  open(hosts_.place + "/bizes");
  auto got = reviews(testing::naverMain.seq);
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["via"], "list");
  EXPECT_EQ(got["rows"], testing::naverMain.unanswered);
  EXPECT_EQ(got["listed"], testing::naverMain.unanswered);
  // Every unanswered card shown, the guide card not among them.
  EXPECT_EQ(got["cards"], testing::naverMain.unanswered);
  EXPECT_EQ(eval("String(document.body.innerText.includes('답글 잘 다는 방법'))"), "true");
  EXPECT_EQ(got["reviews"], expected(testing::naverMain.seq));
  // The first-visit notice was closed with its 확인.
  EXPECT_EQ(eval("String(localStorage.getItem('sp.reviewNotice'))"), "1");
  EXPECT_EQ(requestsTo("/graphql", "opName=createReply"), 0);
}

TEST_F(NaverPages, ASessionNaverEndedReadsAsALoginNeverAsAnEmptyList) {
  signIn();
  open(hosts_.place + "/bizes");
  testing::naverEndSessions(*sites_);
  auto got = reviews(testing::naverMain.seq);
  EXPECT_EQ(got["error"], "login") << got.dump();
  EXPECT_EQ(got["reviews"], json::array());
  EXPECT_EQ(reply("press", "0123", "감사합니다", "")["error"], "login");
  EXPECT_EQ(requestsTo("/graphql", "opName=createReply"), 0);
}

// The busy place: several hundred unanswered reviews, through the data call and through the list.
struct Busy {
  std::string name;
  std::string graphql;
  std::string via;
};
void PrintTo(const Busy& b, std::ostream* os) { *os << b.name; }
class NaverBusy : public NaverPages, public ::testing::WithParamInterface<Busy> {};

TEST_P(NaverBusy, ReadsEveryUnansweredReview) {
  sites_->set(std::string("naver.places@") + owner, "busy");
  sites_->set("naver.graphql", GetParam().graphql);
  sites_->set("naver.modal", "off");
  sites_->set("pauses.report", "1");
  signIn();
  open(hosts_.place + "/bizes");
  sites_->clearRequests();
  auto start = std::chrono::steady_clock::now();
  auto got = reviews(testing::naverBusy.seq);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["via"], GetParam().via);
  EXPECT_EQ(got["rows"], testing::naverBusy.unanswered);
  EXPECT_EQ(got["listed"], testing::naverBusy.unanswered);
  EXPECT_EQ(got["reviews"], expected(testing::naverBusy.seq));
  if (GetParam().via == "list") {
    EXPECT_EQ(got["cards"], testing::naverBusy.unanswered);
  }
  auto [paused, pauses] = pausesSoFar();
  std::cout << "[ naver busy " << GetParam().name << " ] rows " << got["rows"] << " listed " << got["listed"]
            << " read in " << took.count() << " ms; the script's own waits " << paused << " ms (" << pauses
            << " pauses); getReviews calls " << requestsTo("/graphql", "opName=getReviews") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Ways, NaverBusy,
                         ::testing::Values(Busy{"DataCall", "", "data"}, Busy{"List", "signed", "list"}),
                         [](const auto& info) { return info.param.name; });

// ---- replies -----------------------------------------------------------------------------------

TEST_F(NaverPages, PostsOnceThroughTheCardsOwnFormAndLeavesTheDraftAlone) {
  sites_->set("naver.modal", "off");
  signIn();
  open(hosts_.place + "/bizes");
  // An unanswered review whose card offers Naver's draft, past the first batch of the list.
  auto all = testing::naverReviews(*sites_, owner, testing::naverMain.seq);
  std::string id, draft;
  int position = 0;
  for (const auto& r : all) {
    ++position;
    if (position > 20 && r.contains("replyDraft")) {
      id = r["id"];
      draft = r["replyDraft"]["text"];
      break;
    }
  }
  ASSERT_FALSE(id.empty());
  const std::string text = "다시 찾아 주셔서 감사합니다.\n다음 방문 때도 맛있는 식사로 모시겠습니다!";

  auto before = reply("look", id, "", "");
  EXPECT_EQ(before, (json{{"found", true}, {"replied", false}, {"reply", ""}}));
  sites_->set("pauses.report", "1");
  open(hosts_.place + "/bizes");
  sites_->clearRequests();
  auto start = std::chrono::steady_clock::now();
  auto pressed = reply("press", id, text, testing::naverMain.seq);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(pressed["said"], "posted") << pressed.dump();
  auto [paused, pauses] = pausesSoFar();
  std::cout << "[ naver reply ] card " << position << " of the list, pressed to posted in " << took.count()
            << " ms; the script's own waits " << paused << " ms (" << pauses << " pauses)\n";
  EXPECT_EQ(sites_->postCount("naver", id), 1u);
  EXPECT_EQ(sites_->reply("naver", id), text);
  // The reply went out as the page's own call with the public placeId; the draft never did.
  EXPECT_EQ(requestsTo("/graphql", "opName=createReply"), 1);
  for (const auto& p : sites_->posted()) EXPECT_NE(p.text, draft);
  for (const auto& r : sites_->requests())
    if (r.query.find("createReply") != std::string::npos) {
      auto body = json::parse(r.body);
      EXPECT_EQ(body["variables"]["input"]["placeId"], testing::naverMain.placeId);
      EXPECT_EQ(body["variables"]["input"]["reviewId"], id);
    }

  open(hosts_.place + "/bizes");
  auto after = reply("look", id, "", testing::naverMain.seq);
  EXPECT_EQ(after["found"], true);
  EXPECT_EQ(after["replied"], true);
  EXPECT_EQ(after["reply"], text);
  // A second press finds the reply there and sends nothing.
  auto again = reply("press", id, text, testing::naverMain.seq);
  EXPECT_EQ(again["said"], "already");
  EXPECT_EQ(sites_->postCount("naver", id), 1u);
}

TEST_F(NaverPages, ARefusedReplyReadsFromTheToast) {
  signIn();
  open(hosts_.place + "/bizes");
  auto items = expected(testing::naverSecond.seq);
  std::string id = items[2]["id"];
  sites_->set("naver.replyFail", id);
  auto pressed = reply("press", id, "방문해 주셔서 감사합니다.", testing::naverSecond.seq);
  EXPECT_EQ(pressed["said"], "failed");
  EXPECT_NE(pressed["detail"].get<std::string>().find("답글을 등록하지 못했습니다"), std::string::npos) << pressed.dump();
  EXPECT_EQ(sites_->postCount("naver", id), 0u);
  // A review the list does not have.
  EXPECT_EQ(reply("press", "ffffffffffffffffffffffff", "감사합니다", testing::naverSecond.seq)["said"], "noCard");
}

}  // namespace
}  // namespace pelora
