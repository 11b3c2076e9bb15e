// Login knowledge and verdicts without a browser: aliases, login and logged-in addresses per
// platform and host form, refusal texts, link verdicts, the entry kinds and the marks they leave
// (with the login replaced), and the page-side guards of the driver.
#include <gtest/gtest.h>

#include "browser/cdp.h"
#include "browser/login_page.h"
#include "browser/login_spec.h"
#include "browser/profiles.h"
#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "peer.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;

// The host settings as shipped, or pointing at local sites with a scheme and port.
settings::Settings withHosts(bool local) {
  settings::Settings s = settings::defaults();
  // The shipped form is the defaults untouched; the lines below replace the platform hosts and
  // domains for the local form.
  if (!local) return s;
  auto& h = s.hosts;
  h.baeminLogin = "http://biz-member.baemin.test:8801";
  h.baeminSelf = "http://self.baemin.test:8801";
  h.baeminSelfApi = "http://self-api.baemin.test:8801";
  h.baeminOwner = "http://ceo.baemin.test:8801";
  h.coupangStore = "http://store.coupangeats.test:8801";
  h.yogiyoSite = "http://ceo.yogiyo.test:8801";
  h.yogiyoApi = "http://ceo-api.yogiyo.test:8801";
  h.yogiyoOwner = "http://owner.yogiyo.test:8801";
  // The host values above carry a scheme and a port, while the domains are bare names. The address
  // table below relies on this for its two base domain rows.
  h.baeminDomain = "baemin.test";
  h.coupangDomain = "coupangeats.test";
  h.yogiyoDomain = "yogiyo.test";
  return s;
}

class WithHosts : public ::testing::Test {
protected:
  // Installed settings are shared by the whole process, so a test that changes them has to put
  // them back or later tests would see its hosts. The plain TEST cases below do the same by hand.
  void SetUp() override { saved_ = settings::current(); }
  void TearDown() override { settings::install(saved_); }
  settings::Settings saved_;
};

TEST(LoginSpec, AliasesAndDescriptions) {
  // Blanks around the name and the case of its letters do not matter.
  EXPECT_EQ(canonicalPlatform(" BM "), "baemin");
  EXPECT_EQ(canonicalPlatform("Baedal"), "baemin");
  EXPECT_EQ(canonicalPlatform("쿠팡"), "coupangeats");
  // The start of a known name is not enough: an unknown alias gives an empty string, and asking
  // for its spec gives an error.
  EXPECT_EQ(canonicalPlatform("yogi"), "");
  auto unknown = LoginSpecFor("yogi");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "지원하지 않는 플랫폼입니다");
}

TEST_F(WithHosts, LoginAndAfterLoginAddresses) {
  settings::install(withHosts(false));
  auto bm = LoginSpecFor("baemin");
  ASSERT_TRUE(bm);
  // The after-login address travels inside the login address, percent-encoded as a query value.
  EXPECT_EQ(bm->LoginURL, "https://biz-member.baemin.com/login?returnUrl=https%3A%2F%2Fself.baemin.com%2Finfo");
  EXPECT_EQ(bm->AfterLoginURL, "https://self.baemin.com/info");
  // Empty here, while Yogiyo below has a separate address on its API host.
  EXPECT_EQ(bm->HTTPLoginURL, "");
  auto ce = LoginSpecFor("coupangeats");
  ASSERT_TRUE(ce);
  EXPECT_EQ(ce->LoginURL, "https://store.coupangeats.com/merchant/login");
  EXPECT_EQ(ce->AfterLoginURL, "https://store.coupangeats.com/merchant/management");
  auto yg = LoginSpecFor("요기요");
  ASSERT_TRUE(yg);
  EXPECT_EQ(yg->LoginURL, "https://ceo.yogiyo.co.kr/login");
  EXPECT_EQ(yg->HTTPLoginURL, "https://ceo-api.yogiyo.co.kr/login/");
  EXPECT_EQ(yg->AfterLoginURL, "https://ceo.yogiyo.co.kr/reviews");

  settings::install(withHosts(true));
  // The spec is asked for again because its addresses come from the settings installed at that
  // moment. The colon before the local port is encoded too, as %3A8801.
  bm = LoginSpecFor("bm");
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->LoginURL,
            "http://biz-member.baemin.test:8801/login?returnUrl=http%3A%2F%2Fself.baemin.test%3A8801%2Finfo");
}

TEST_F(WithHosts, LoginAndLoggedInAddressesPerPlatformAndHostForm) {
  struct Case {
    const char* platform;
    const char* href;  // written for the shipped hosts; ".com"/".co.kr" become ".test:8801" locally
    // The two flags are never both true, but both can be false: for another platform's host, a
    // blank tab, an owner host that proves no login, or an unknown platform.
    bool login;
    bool loggedIn;
  };
  const Case cases[] = {
      {"baemin", "https://biz-member.baemin.com/login?returnUrl=x", true, false},
      {"baemin", "https://biz-member.baemin.com/", false, true},  // the member hub
      {"baemin", "https://self.baemin.com/shops/1/reviews", false, true},
      {"baemin", "https://self-api.baemin.com/v1/me", false, true},
      {"baemin", "https://ceo.baemin.com/", false, true},
      {"baemin", "https://biz-self.example/", false, true},
      {"baemin", "https://www.baemin.com/login", true, false},
      {"baemin", "https://store.coupangeats.com/merchant/management", false, false},
      {"coupangeats", "https://store.coupangeats.com/merchant/login", true, false},
      {"coupangeats", "https://store.coupangeats.com/merchant/management", false, true},
      {"coupangeats", "https://coupangeats.com/login", true, false},
      {"coupangeats", "about:blank", false, false},
      {"yogiyo", "https://ceo.yogiyo.co.kr/login", true, false},
      {"yogiyo", "https://ceo.yogiyo.co.kr/reviews", false, true},
      {"yogiyo", "https://ceo-api.yogiyo.co.kr/vendor/", false, true},
      {"yogiyo", "https://owner.yogiyo.co.kr/", false, false},
      {"yogi", "https://ceo.yogiyo.co.kr/reviews", false, false},
  };
  for (bool local : {false, true}) {
    settings::install(withHosts(local));
    for (const auto& c : cases) {
      std::string href = c.href;
      if (local)
        for (auto [from, to] : {std::pair{".com", ".test:8801"}, std::pair{".co.kr", ".test:8801"}})
          if (auto at = href.find(from); at != std::string::npos) href.replace(at, std::string_view(from).size(), to);
      // The bare base domain of the shipped form has no port locally.
      if (local && href == "https://www.baemin.test:8801/login") href = "http://www.baemin.test/login";
      // The local domain setting has no port, so the one added by the swap is taken off again.
      if (local && href == "https://coupangeats.test:8801/login") href = "http://coupangeats.test/login";
      SCOPED_TRACE(std::string(c.platform) + " " + href);
      EXPECT_EQ(isLoginURL(href, c.platform), c.login);
      EXPECT_EQ(SessionLooksLoggedIn(href, c.platform), c.loggedIn);
    }
  }
}

TEST(LoginVerdicts, RefusalTextsAndLinkVerdicts) {
  struct Case {
    const char* text;
    const char* kind;
  };
  // The first row holds both a captcha text and a wrong password text and must give "captcha": the
  // password can't be blamed while a captcha stands in the way. The mixed-case English rows show
  // that case is ignored.
  const Case texts[] = {
      {"보안문자를 입력해 주세요. 비밀번호가 틀렸습니다.", "captcha"},
      {"자동 입력 방지를 위해 확인해 주세요.", "captcha"},
      {"로봇이 아닙니다", "captcha"},
      {"This ACCOUNT IS Locked for now", "locked"},
      {"로그인 실패가 반복되어 계정이 잠겼습니다.", "locked"},
      {"계정이 잠금 상태입니다.", "locked"},
      {"Incorrect Password.", "credentials"},
      {"아이디 또는 비밀번호가 일치하지 않습니다.", "credentials"},
      {"비밀번호를 틀리셨습니다", "credentials"},
      {"사장님 정보", "other"},
      {"", "other"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(ClassifyLoginHTML(t.text), t.kind);
    // wrongPassword looks for its own texts without regard to the other kinds. In the first row it
    // is true because of "틀렸", though the kind there is "captcha"; in the other rows it agrees
    // with "credentials".
    EXPECT_EQ(wrongPassword(t.text), std::string_view(t.kind) == "credentials" ||
                                         std::string_view(t.text).find("틀렸") != std::string_view::npos);
  }

  // The texts above are judged without any address; the verdicts below compare addresses with the
  // hosts, so they need known settings.
  settings::Settings saved = settings::current();
  settings::install(withHosts(false));
  const std::string login = "https://biz-member.baemin.com/login";
  struct Verdict {
    const char* platform;
    const char* id;
    const char* password;
    std::string href;
    const char* text;
    const char* link;
    const char* reason;
  };
  // The rows follow the order of precedence. A blank password or an unknown platform is refused
  // even at a logged-in address. Then the address outweighs the text, so a "locked" text on the
  // logged-in page still counts as linked. On the login page the text gives the reason, and "form"
  // is what remains when it names none.
  const Verdict verdicts[] = {
      {"baemin", "owner", " \t", "https://self.baemin.com/info", "사장님 정보", "연동불가", "credentials"},
      {"yogi", "owner", "pw", "https://self.baemin.com/info", "", "연동불가", "credentials"},
      {"baemin", "owner", "pw", "https://self.baemin.com/info", "계정이 잠금 처리되었습니다", "연동확인", ""},
      {"baemin", "owner", "pw", login, "보안문자", "연동불가", "captcha"},
      {"baemin", "owner", "pw", login, "비밀번호가 일치하지 않습니다", "연동불가", "credentials"},
      {"baemin", "owner", "pw", login, "잠긴 계정입니다", "연동불가", "locked"},
      {"baemin", "owner", "pw", login, "로그인", "연동불가", "form"},
  };
  for (const auto& v : verdicts) {
    SCOPED_TRACE(std::string(v.href) + " " + v.text);
    auto got = CheckLogin(v.platform, v.id, v.password, v.href, v.text);
    EXPECT_EQ(got.link, v.link);
    EXPECT_EQ(got.reason, v.reason);
  }
  settings::install(saved);

  // A missing id or an unknown platform gives "credentials" whatever the page says, even with a
  // captcha text on it.
  EXPECT_EQ(LoginKind("baemin", "", "pw", ""), "credentials");
  // No address is passed here, so a text that names no refusal gives "other", where CheckLogin on
  // a login page says "form".
  EXPECT_EQ(LoginKind("baemin", "owner", "pw", ""), "other");
  EXPECT_EQ(LoginKind("yogi", "owner", "pw", "보안문자"), "credentials");
  EXPECT_EQ(LoginKind("쿠팡", "owner", "pw", "보안문자"), "captcha");
  EXPECT_EQ(LoginKind("쿠팡", "owner", "pw", "매장 관리 홈"), "other");
}

TEST(LoginScripts, ValuesAreInsertedAsStringLiterals) {
  const std::string tricky = "a\"b'c\\d\ne</script>한글🍗";
  std::string lit = jsString(tricky);
  EXPECT_EQ(lit.front(), '"');
  // The literal is read back as JSON, so the round trip shows both that it is well formed and that
  // no character was lost.
  auto back = json::parse(lit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<std::string>(), tricky);
  // A raw line break would end a JavaScript string in the middle, so it has to appear in escaped
  // form.
  EXPECT_EQ(lit.find('\n'), std::string::npos);
  // Bytes that are no text cannot break out of the literal either.
  auto broken = json::parse(jsString("pw\xff\xfe\""));
  // Only the parse is checked: bytes that are not UTF-8 have no exact form in JSON to compare
  // with.
  ASSERT_TRUE(broken);

  LoginSpec spec;
  spec.IDSelector = "#id";
  spec.PasswordSelector = "#pw";
  spec.SubmitSelector = "button";
  std::string fill = LoginFillScript(spec, "own\"er", tricky);
  // The exact output of jsString must appear in the script, so a value pasted in by other means
  // would be noticed.
  EXPECT_NE(fill.find(jsString(tricky)), std::string::npos);
  EXPECT_NE(fill.find(jsString("own\"er")), std::string::npos);
  EXPECT_NE(LoginFieldsReadyScript(spec).find("login-fields-ready"), std::string::npos);
}

// The entry kinds and the profile's marks, with the login itself replaced.
class EntryKinds : public ::testing::Test {
protected:
  void SetUp() override {
    // Stands in for the browser login: it notes what it was called with and returns whatever the
    // test has put in `next`. The saved time is read during the call, since it is the value
    // pending at that moment that matters.
    pages.loadLoginPage = [this](const fs::path& profile, std::string_view, std::string_view, std::string_view)
        -> Result<LoginPage> {
      seenProfile = profile;
      seenPending = pages.pendingSavedAt();
      if (!next) return fail(next.error());
      return *next;
    };
  }
  fs::path profile() { return ProfileDir(dir.path(), "01012345678"); }
  std::string entry(std::string_view savedAt, std::string_view password = "pw") {
    return pages.EntryKind(dir.path(), "01012345678", "baemin", "owner", password, savedAt);
  }
  files::TempDir dir;
  LoginChrome chrome{ChromeProcessOps{}};
  LoginPages pages{chrome};
  // Kept between calls, so one setting serves several entries in a row; the default is an empty
  // page.
  Result<LoginPage> next = LoginPage{};
  fs::path seenProfile;
  std::string seenPending;
};

TEST_F(EntryKinds, MarksFollowTheVerdicts) {
  settings::Settings saved = settings::current();
  settings::install(withHosts(false));
  // On the login address with a text that names no refusal, which CheckLogin calls "form".
  const LoginPage noForm{"https://biz-member.baemin.com/login?returnUrl=x", "로그인"};
  const LoginPage loggedIn{"https://self.baemin.com/info", "사장님 정보"};

  next = noForm;
  EXPECT_EQ(entry("2026-01-02T03:04:05Z"), "other");  // the first miss for this stamp
  EXPECT_EQ(seenProfile, profile());
  EXPECT_EQ(seenPending, "2026-01-02T03:04:05Z");
  // The path is written out in full here, so a change of the folder layout fails this test even if
  // FormMissPath changes along with it.
  EXPECT_TRUE(fs::exists(dir.path() / "chrome-login" / "shops" / profile().filename() / "baemin.attempt"));
  EXPECT_EQ(entry("2026-01-02T03:04:05Z"), "form");  // the second
  EXPECT_EQ(entry("2026-01-02T03:04:05Z"), "other");  // and it starts over

  next = loggedIn;
  // The miss just before left a fresh mark, so its absence after this login shows that the success
  // removed it.
  EXPECT_EQ(entry("2026-01-02T03:04:05Z"), "ok");
  EXPECT_FALSE(fs::exists(FormMissPath(profile(), "baemin")));
  bool found = false;
  EXPECT_EQ(readAppSession(profile(), "baemin", found), "https://self.baemin.com/info");
  EXPECT_TRUE(found);
  EXPECT_EQ(readSavedStamp(profile(), "baemin"), "2026-01-02T03:04:05Z");

  // A refusal drops the platform's site folder.
  ASSERT_TRUE(files::makeDirs(AppSiteDir(profile(), "baemin") / "x"));
  // Same login address as before, but now with a text that names the reason, so no second try is
  // needed for a verdict.
  next = LoginPage{noForm.href, "아이디 또는 비밀번호가 일치하지 않습니다."};
  EXPECT_EQ(entry("2026-01-02T03:04:05Z"), "credentials");
  EXPECT_FALSE(fs::exists(AppSiteDir(profile(), "baemin")));
  EXPECT_EQ(entry("2026-01-02T03:04:05Z", " "), "credentials");

  // A login that could not be carried out and a page with blank address and text both say nothing
  // about the account, so neither may blame the credentials.
  for (auto failed : {Result<LoginPage>(fail("로그인 탭이 없습니다")), Result<LoginPage>(LoginPage{" ", "\n"})}) {
    next = failed;
    EXPECT_EQ(entry(""), "other");
  }
  settings::install(saved);
}

TEST(LoginPageGuards, ReplyScriptsAreRefusedBeforeAnyContact) {
  test::FakeChrome dt([](test::FakeChrome& c, const json::Value& cmd) { c.reply(cmd, "{}"); });
  LoginChrome chrome{ChromeProcessOps{}};
  chrome.setLoginChromePipe(dt.pipe());
  LoginPages pages{chrome};
  auto r = pages.EvalLoginPage(Context::background(), "fetch('/api/reviews/comments', {method: 'POST'})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), ErrBlockedPostURL)) << r.error().text();
  EXPECT_TRUE(dt.commands().empty());

  // No login Chrome, or one whose pipe has ended.
  chrome.setLoginChromePipe(nullptr);
  r = pages.EvalLoginPage(Context::background(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "브라우저 없음");
  dt.pipe()->shutdown();
  chrome.setLoginChromePipe(dt.pipe());
  r = pages.EvalLoginPage(Context::background(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "브라우저 없음");
}

TEST(LoginPageGuards, ForgetOpenCookiesClearsEachPlatformOnce) {
  settings::Settings saved = settings::current();
  settings::install(withHosts(false));
  test::FakeChrome dt([](test::FakeChrome& c, const json::Value& cmd) {
    std::string method = cmd.value("method", "");
    if (method == "Target.getTargets")
      c.reply(cmd, R"({"targetInfos":[{"targetId":"W","type":"service_worker"},{"targetId":"P","type":"page"}]})");
    else if (method == "Target.attachToTarget")
      c.reply(cmd, R"({"sessionId":"S-)" + cmd["params"].value("targetId", "") + R"("})");
    else
      c.reply(cmd, "{}");
  });
  LoginChrome chrome{ChromeProcessOps{}};
  chrome.setLoginChromePipe(dt.pipe());
  LoginPages pages{chrome};
  pages.ForgetOpenCookies({"baemin", "baemin", "yogiyo"});
  std::vector<std::string> origins;
  std::vector<json::Value> cookieURLs;
  for (const auto& cmd : dt.commands()) {
    const json::Value* doc = &cmd;
    if ((*doc)["method"] == "Target.getTargets" || (*doc)["method"] == "Target.detachFromTarget") continue;
    if ((*doc)["method"] == "Target.attachToTarget") {
      EXPECT_EQ((*doc)["params"]["targetId"], "P");
      continue;
    }
    EXPECT_EQ((*doc)["sessionId"], "S-P");
    if ((*doc)["method"] == "Network.getCookies") {
      cookieURLs.push_back((*doc)["params"]["urls"]);
      continue;
    }
    EXPECT_EQ((*doc)["method"], "Storage.clearDataForOrigin");
    EXPECT_EQ((*doc)["params"]["storageTypes"], "cookies,local_storage,indexeddb");
    origins.push_back((*doc)["params"]["origin"]);
  }
  EXPECT_EQ(origins, (std::vector<std::string>{"https://self.baemin.com", "https://biz-member.baemin.com",
                                               "https://ceo.yogiyo.co.kr", "https://ceo-api.yogiyo.co.kr",
                                               "https://owner.yogiyo.co.kr"}));
  // The cookies those hosts receive from a parent domain are asked for too, once per platform.
  ASSERT_EQ(cookieURLs.size(), 2u);
  EXPECT_EQ(cookieURLs[0], json::parse(R"(["https://self.baemin.com","https://biz-member.baemin.com"])").value());
  settings::install(saved);
}

}  // namespace
}  // namespace pelora::browser
