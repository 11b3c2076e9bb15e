// Naver: the login host (nid) with its device page, 2-step wait and captcha, and the Smart Place
// owner console: the place list (/bizes, GET /api/refined-businesses), one place's visitor
// reviews (/bizes/place/{placeSeq}/reviews, fed by POST /graphql?opName=getReviews) and the
// reply call (POST /graphql?opName=createReply). The console is a single-page app
// (naver_console.js); the login pages are server-rendered forms, as Naver's are.
//
// Switches (OwnerSites::set; "@ID" forms apply to one Naver ID):
//   naver.form          "idfirst": the form asks for the ID first ("다음"), then the password
//   naver.login         "captcha" / "locked": every attempt meets the captcha / the protection lock
//   naver.twoStep       comma-separated IDs whose login waits for approval in the Naver app
//                       (naverApprove); the wait page asks every second
//   naver.device        "known": no new-device page (else a browser without the device cookie
//                       meets it after the right password)
//   naver.captchaAfter  failed tries of an ID before the captcha (default 2)
//   naver.pace          "off": the typing pace is not checked (else values that arrive without one
//                       input event per character, or faster than a person types, meet the captcha)
//   naver.places[@ID]   the places of the ID: "two" (default: 본점 and 역삼점) or "busy" (본점 and
//                       the busy 강남점)
//   naver.busy          unanswered reviews of the busy place (default 430)
//   naver.unanswered    unanswered reviews of 본점 (default 23)
//   naver.loadMs        the review list's time per batch (default 500)
//   naver.graphql       "signed": the data calls want the page's own signature header, so that
//                       only the console's own code gets answers
//   naver.modal         "off": no first-visit modal on the review screen
//   naver.replyFail     comma-separated review IDs whose reply the site refuses (the page's toast)
// Sessions: cookies NID_AUT and NID_SES on the Naver domain; with "로그인 상태 유지" they carry an
// expiry a year away (kept in the profile), without it they end with the browser. A session from
// "등록안함" on the device page is not accepted by the console. Replies the console took are kept
// as OwnerSites::posted() under platform "naver" with the review ID.
#include "support/sites/naver.h"

#include <httplib.h>

#include <cstdint>
#include <ctime>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/text.h"
#include "embedded/site_assets.h"

namespace pelora::testing {
namespace {

using nlohmann::json;
constexpr std::string_view platform = "naver";

std::string sw(const OwnerSites& s, std::string_view key, std::string fallback = "") {
  std::string v = s.get(key);
  return v.empty() ? fallback : v;
}
int swInt(const OwnerSites& s, std::string_view key, int fallback) {
  std::string v = s.get(key);
  return v.empty() ? fallback : std::atoi(v.c_str());
}
bool listed(const OwnerSites& s, std::string_view key, std::string_view value) {
  for (const auto& part : text::split(s.get(key), ','))
    if (text::trim(part) == value) return true;
  return false;
}
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// ---- sessions ---------------------------------------------------------------------------------

std::string sesFor(std::string_view aut) { return fmt::format("AA{:016x}", mix(std::hash<std::string_view>{}(aut))); }

// A session for the ID; "registered" false for one that "등록안함" left.
NaverSession openSession(OwnerSites& s, std::string_view id, bool registered) {
  std::string aut = s.newSession(platform, id);
  s.set("naver.session:" + aut, sw(s, "naver.generation", "0") + (registered ? "|1" : "|0"));
  return {aut, sesFor(aut)};
}

// The Naver ID of the visitor's live session, "" when none the console accepts.
std::string sessionId(const SiteCall& c) {
  std::string aut = OwnerSites::cookie(c.req, "NID_AUT");
  std::string ses = OwnerSites::cookie(c.req, "NID_SES");
  if (aut.empty() || ses != sesFor(aut)) return "";
  std::string mark = c.sites.get("naver.session:" + aut);
  if (mark != sw(c.sites, "naver.generation", "0") + "|1") return "";
  return c.sites.sessionAccount(platform, aut);
}

void setSessionCookies(SiteCall& c, const NaverSession& session, bool keep) {
  std::string tail = "; Domain=" + std::string(sitehost::naverDomain) + "; Path=/; HttpOnly";
  if (keep) {
    std::time_t until = std::time(nullptr) + 365 * 24 * 3600;
    char when[64];
    std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&until));
    tail += std::string("; Expires=") + when;
  }
  c.res.set_header("Set-Cookie", "NID_AUT=" + session.aut + tail);
  c.res.set_header("Set-Cookie", "NID_SES=" + session.ses + tail);
}

std::string consoleHome(const OwnerSites& s) { return s.origin(sitehost::naverPlace) + "/bizes"; }
std::string loginAddress(const OwnerSites& s, std::string_view back) {
  return s.origin(sitehost::naverLogin) + "/nidlogin.login?mode=form&url=" + http::urlEscape(back);
}

// ---- the login pages ---------------------------------------------------------------------------

constexpr std::string_view loginStyle = R"(
body { margin: 0; font: 14px/1.5 sans-serif; background: #f5f6f7; color: #222; }
.header { text-align: center; padding: 48px 0 24px; font-size: 28px; font-weight: 700; color: #03c75a; }
.panel { width: 420px; max-width: calc(100% - 32px); margin: 0 auto; background: #fff; border: 1px solid #dadada;
  border-radius: 6px; padding: 20px; box-sizing: border-box; }
.panel input[type=text], .panel input[type=password] { width: 100%; box-sizing: border-box; height: 48px; margin: 4px 0;
  padding: 0 12px; border: 1px solid #dadada; border-radius: 6px; font-size: 16px; }
.keep { position: relative; margin: 12px 0; }
.keep input { position: absolute; opacity: 0; width: 1px; height: 1px; }
.keep label { padding-left: 26px; cursor: pointer; }
.keep label::before { content: ''; position: absolute; left: 0; top: 1px; width: 18px; height: 18px; border: 1px solid #ccc;
  border-radius: 50%; }
.keep input:checked + label::before { background: #03c75a; border-color: #03c75a; }
.btn_login { width: 100%; height: 52px; border: 0; border-radius: 6px; background: #03c75a; color: #fff; font-size: 18px; }
.error_message { color: #ff003e; margin: 8px 0; }
#captcha_wrap img { display: block; margin: 8px 0; border: 1px solid #ddd; }
.btn_area { display: flex; gap: 8px; margin-top: 16px; }
.btn_area button { flex: 1; height: 48px; border-radius: 6px; border: 1px solid #dadada; background: #fff; font-size: 16px; }
.btn_area button.save { background: #03c75a; color: #fff; border: 0; }
)";

std::string loginShell(std::string_view title, std::string_view body) {
  return fmt::format(
      "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>{}</title><style>{}</style>"
      "</head>\n<body><div class=\"header\">NAVER</div>\n{}\n</body></html>\n",
      title, loginStyle, body);
}

// The typing record the form sends along (Naver collects one of its own): per field, the input
// events and the time from the first to the last.
constexpr std::string_view loginScript = R"JS(
<script>
(() => {
  const form = document.getElementById('frmNIDLogin');
  const track = {};
  for (const name of ['id', 'pw']) {
    const el = document.getElementById(name);
    const t = track[name] = { n: 0, first: 0, last: 0 };
    el.addEventListener('input', () => {
      const now = performance.now();
      if (t.n === 0) t.first = now;
      t.last = now;
      t.n++;
    });
  }
  const next = document.getElementById('log.next');
  if (next) next.addEventListener('click', (e) => {
    e.preventDefault();
    if (document.getElementById('id').value.trim() === '') return;
    document.getElementById('pw_area').style.display = '';
    document.getElementById('login_area').style.display = '';
    next.style.display = 'none';
    document.getElementById('pw').focus();
  });
  form.addEventListener('submit', () => {
    const summary = {};
    for (const [name, t] of Object.entries(track)) summary[name] = { n: t.n, span: Math.round(t.last - t.first) };
    summary.wd = navigator.webdriver === true;
    document.getElementById('bvsd').value = JSON.stringify(summary);
  });
})();
</script>)JS";

struct FormView {
  std::string url;
  std::string id;
  std::string error;
  std::string captcha;  // the code the image shows, "" for none
};

std::string captchaImage(std::string_view code) {
  std::string svg = fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' width='220' height='60'><rect width='220' height='60' fill='#eee'/>"
      "<text x='24' y='42' font-size='32' font-family='monospace' fill='#335' transform='rotate(-4 110 30)'>{}</text></svg>",
      code);
  std::string escaped = http::urlEscape(svg);  // spaces come out as "+", which a data address keeps
  for (auto at = escaped.find('+'); at != std::string::npos; at = escaped.find('+', at)) escaped.replace(at, 1, "%20");
  return "data:image/svg+xml;charset=utf-8," + escaped;
}

std::string loginForm(const OwnerSites& s, const FormView& v) {
  bool idFirst = s.get("naver.form") == "idfirst" && v.error.empty() && v.captcha.empty();
  std::string hide = idFirst ? " style=\"display:none\"" : "";
  std::string body = "<div class=\"panel\"><form id=\"frmNIDLogin\" name=\"frmNIDLogin\" method=\"POST\" action=\"/nidlogin.login\">";
  body += "<input type=\"hidden\" name=\"mode\" value=\"form\"><input type=\"hidden\" name=\"url\" value=\"" +
          htmlEscape(v.url) + "\"><input type=\"hidden\" id=\"bvsd\" name=\"bvsd\" value=\"\">";
  body += "<div class=\"input_item id\"><input type=\"text\" id=\"id\" name=\"id\" placeholder=\"아이디 또는 전화번호\" "
          "maxlength=\"41\" autocapitalize=\"off\" value=\"" + htmlEscape(v.id) + "\"></div>";
  body += "<div class=\"input_item pw\" id=\"pw_area\"" + hide +
          "><input type=\"password\" id=\"pw\" name=\"pw\" placeholder=\"비밀번호\" maxlength=\"16\"></div>";
  if (!v.captcha.empty()) {
    body += "<div id=\"captcha_wrap\"><p class=\"captcha_text\">아래 이미지의 보안문자를 순서대로 입력해주세요.</p>"
            "<img id=\"captchaimg\" alt=\"보안문자\" width=\"220\" height=\"60\" src=\"" + captchaImage(v.captcha) +
            "\"><input type=\"text\" id=\"captcha\" name=\"chptcha\" placeholder=\"보안문자\" autocomplete=\"off\"></div>";
  }
  if (!v.error.empty()) body += "<div id=\"err_common\"><div class=\"error_message\">" + v.error + "</div></div>";
  body += "<div class=\"keep\"><input type=\"checkbox\" id=\"keep\" name=\"nvlong\" value=\"on\">"
          "<label for=\"keep\">로그인 상태 유지</label></div>";
  if (idFirst) body += "<button type=\"button\" id=\"log.next\" class=\"btn_login\">다음</button>";
  body += "<div id=\"login_area\"" + hide +
          "><button type=\"submit\" id=\"log.login\" class=\"btn_login\"><span class=\"btn_text\">로그인</span></button></div>";
  body += "</form></div>";
  return loginShell("네이버 : 로그인", body + std::string(loginScript));
}

// Whether the typing record reads as a person's: one input event per character at least, and
// 25 ms or more between the first and the last of them.
bool typedByPerson(std::string_view bvsd, std::string_view id, std::string_view password) {
  auto record = json::parse(bvsd, nullptr, false);
  if (!record.is_object()) return false;
  for (auto [name, value] : {std::pair{"id", id}, {"pw", password}}) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_object()) return false;
    int n = it->value("n", 0), span = it->value("span", 0);
    int chars = static_cast<int>(text::codePoints(value));
    if (n < chars || span < 25 * (chars - 1)) return false;
  }
  return true;
}

std::string newCode(OwnerSites& s, std::string_view id) {
  static constexpr char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::uint64_t h = mix(std::hash<std::string>{}(std::string(id) + s.newSession("naver-captcha", id)));
  std::string code;
  for (int i = 0; i < 6; ++i, h >>= 5) code += letters[h % 32];
  s.set("naver.captchaCode:" + std::string(id), code);
  return code;
}

// After the right password (and the captcha): the 2-step wait, the device page, or the session.
void afterPassword(SiteCall& c, std::string_view id, const std::string& url, bool keep, bool approved) {
  std::string pending = c.sites.newSession("naver-pending", id);
  c.sites.set("naver.pending:" + pending, std::string(keep ? "1" : "0") + url);
  auto& s = c.sites;
  if (!approved && listed(s, "naver.twoStep", id)) {
    s.set("naver.approved:" + std::string(id), "");
    return redirect(c, "/login/ext/need2?token=" + pending + "&url=" + http::urlEscape(url));
  }
  bool knownDevice = s.get("naver.device") == "known" || OwnerSites::cookie(c.req, "nid_dvc") == "1";
  if (!knownDevice) return redirect(c, "/login/ext/deviceConfirm?token=" + pending + "&url=" + http::urlEscape(url));
  setSessionCookies(c, openSession(s, id, true), keep);
  redirect(c, url);
}

void login(SiteCall& c) {
  auto& s = c.sites;
  std::string id = text::trim(c.req.get_param_value("id")), password = c.req.get_param_value("pw");
  std::string url = c.req.get_param_value("url");
  if (url.empty()) url = consoleHome(s);
  bool keep = c.req.get_param_value("nvlong") == "on";
  FormView view{url, id, "", ""};
  auto again = [&](std::string error) {
    view.error = std::move(error);
    sendHtml(c, loginForm(s, view));
  };
  if (id.empty() || password.empty()) return again("아이디 또는 비밀번호를 입력해 주세요.");

  std::string failuresKey = "naver.failures:" + id;
  int failures = swInt(s, failuresKey, 0);
  int captchaAfter = swInt(s, "naver.captchaAfter", 2);
  bool paced = s.get("naver.pace") == "off" || typedByPerson(c.req.get_param_value("bvsd"), id, password);
  LoginOutcome outcome = judgeLogin(s, platform, id, password);
  if (outcome == LoginOutcome::locked)
    return again("회원님의 아이디를 보호하고 있습니다. 개인정보 보호를 위해 아이디에 보호조치가 적용되어 로그인할 수 "
                 "없습니다. 보호조치 해제 후 로그인해 주세요.");
  // The captcha, once asked for, has to be answered before the password counts.
  std::string expected = s.get("naver.captchaCode:" + id);
  bool captchaDue = outcome == LoginOutcome::captcha || failures >= captchaAfter || !paced || !expected.empty();
  if (captchaDue) {
    std::string given = text::trim(c.req.get_param_value("chptcha"));
    if (expected.empty() || given != expected || outcome == LoginOutcome::captcha || !paced) {
      s.set(failuresKey, std::to_string(failures + 1));
      view.captcha = newCode(s, id);
      return again(given.empty() ? "" : "보안문자를 잘못 입력했습니다. 다시 입력해 주세요.");
    }
  }
  if (outcome != LoginOutcome::ok) {
    s.set(failuresKey, std::to_string(failures + 1));
    if (failures + 1 >= captchaAfter) view.captcha = newCode(s, id);
    return again("아이디(로그인 전용 아이디) 또는 비밀번호를 잘못 입력했습니다.<br>입력하신 내용을 다시 확인해주세요.");
  }
  s.set(failuresKey, "0");
  s.set("naver.captchaCode:" + id, "");
  afterPassword(c, id, url, keep, false);
}

// The pending login of a token: its ID, whether to keep the session, the address to return to.
struct Pending {
  std::string id;
  bool keep = false;
  std::string url;
};
bool pendingOf(const OwnerSites& s, const std::string& token, Pending& out) {
  std::string rec = s.get("naver.pending:" + token);
  out.id = s.sessionAccount("naver-pending", token);
  if (rec.empty() || out.id.empty()) return false;
  out.keep = rec[0] == '1';
  out.url = rec.substr(1);
  return true;
}

constexpr std::string_view need2Script = R"JS(
<script>
(() => {
  const token = new URLSearchParams(location.search).get('token');
  const ask = async () => {
    try {
      const res = await fetch('/login/ext/need2/status?token=' + encodeURIComponent(token), { credentials: 'include' });
      const body = await res.json();
      if (body.state === 'approved') { location.href = body.next; return; }
      if (body.state === 'expired') { document.getElementById('need2_state').textContent = '인증 시간이 지났습니다. 다시 로그인해 주세요.'; return; }
    } catch (e) {}
    setTimeout(ask, 1000);
  };
  setTimeout(ask, 1000);
})();
</script>)JS";

void addPages(OwnerSites& s) {
  s.page("GET", sitehost::naverLogin, "/nidlogin.login", [](SiteCall& c) {
    std::string url = c.req.get_param_value("url");
    FormView v{url.empty() ? consoleHome(c.sites) : url, "", "", ""};
    sendHtml(c, loginForm(c.sites, v));
  });
  s.page("POST", sitehost::naverLogin, "/nidlogin.login", login);

  s.page("GET", sitehost::naverLogin, "/login/ext/need2", [](SiteCall& c) {
    Pending p;
    if (!pendingOf(c.sites, c.req.get_param_value("token"), p)) return redirect(c, loginAddress(c.sites, consoleHome(c.sites)));
    sendHtml(c, loginShell("네이버 : 2단계 인증",
                           "<div class=\"panel\" id=\"need2\"><h2>2단계 인증</h2>"
                           "<p>회원님의 휴대전화로 로그인 요청을 보냈습니다.</p>"
                           "<p><strong>네이버 앱에서 로그인 요청을 승인해 주세요.</strong></p>"
                           "<p id=\"need2_state\" class=\"wait\">승인을 기다리고 있습니다…</p></div>" +
                               std::string(need2Script)));
  });
  s.page("GET", sitehost::naverLogin, "/login/ext/need2/status", [](SiteCall& c) {
    Pending p;
    std::string token = c.req.get_param_value("token");
    if (!pendingOf(c.sites, token, p)) return sendJson(c, R"({"state":"expired"})");
    if (c.sites.get("naver.approved:" + p.id) != "1") return sendJson(c, R"({"state":"waiting"})");
    c.sites.set("naver.approved:" + p.id, "");
    c.sites.set("naver.pending:" + token, "");
    // Approved: on to the device page, or signed in.
    std::string fresh = c.sites.newSession("naver-pending", p.id);
    c.sites.set("naver.pending:" + fresh, std::string(p.keep ? "1" : "0") + p.url);
    bool knownDevice = c.sites.get("naver.device") == "known" || OwnerSites::cookie(c.req, "nid_dvc") == "1";
    if (!knownDevice)
      return sendJson(c, json{{"state", "approved"},
                              {"next", "/login/ext/deviceConfirm?token=" + fresh + "&url=" + http::urlEscape(p.url)}}
                             .dump());
    setSessionCookies(c, openSession(c.sites, p.id, true), p.keep);
    sendJson(c, json{{"state", "approved"}, {"next", p.url}}.dump());
  });

  s.page("GET", sitehost::naverLogin, "/login/ext/deviceConfirm", [](SiteCall& c) {
    Pending p;
    std::string token = c.req.get_param_value("token");
    if (!pendingOf(c.sites, token, p)) return redirect(c, loginAddress(c.sites, consoleHome(c.sites)));
    sendHtml(c, loginShell("네이버 : 새로운 기기 등록",
                           "<div class=\"panel\" id=\"deviceConfirm\"><h2>새로운 기기(브라우저)에서 로그인되었습니다.</h2>"
                           "<p>자주 사용하는 기기라면 등록해 주세요. 등록한 기기에서는 로그인 알림을 보내지 않습니다.</p>"
                           "<form method=\"POST\" action=\"/login/ext/deviceConfirm\"><input type=\"hidden\" name=\"token\" value=\"" +
                               htmlEscape(token) +
                               "\"><div class=\"btn_area\">"
                               "<button type=\"submit\" id=\"new.dontsave\" name=\"choice\" value=\"dontsave\">등록안함</button>"
                               "<button type=\"submit\" id=\"new.save\" name=\"choice\" value=\"save\" class=\"save\">등록</button>"
                               "</div></form></div>"));
  });
  s.page("POST", sitehost::naverLogin, "/login/ext/deviceConfirm", [](SiteCall& c) {
    Pending p;
    std::string token = c.req.get_param_value("token");
    if (!pendingOf(c.sites, token, p)) return redirect(c, loginAddress(c.sites, consoleHome(c.sites)));
    c.sites.set("naver.pending:" + token, "");
    bool save = c.req.get_param_value("choice") == "save";
    setSessionCookies(c, openSession(c.sites, p.id, save), p.keep);
    if (save) c.res.set_header("Set-Cookie", "nid_dvc=1; Path=/; Max-Age=31536000; HttpOnly");
    redirect(c, p.url);
  });
}
const SitePages loginPages(addPages);

// ---- the console's data ------------------------------------------------------------------------

struct PlaceOf {
  NaverPlace place;
  int index;  // in the ID's list
  int unanswered;
};

std::vector<PlaceOf> placesOf(const OwnerSites& s, std::string_view id) {
  std::string set = s.get("naver.places@" + std::string(id));
  if (set.empty()) set = sw(s, "naver.places", "two");
  std::vector<PlaceOf> out{{naverMain, 0, swInt(s, "naver.unanswered", naverMain.unanswered)}};
  if (set == "busy") out.push_back({naverBusy, 1, swInt(s, "naver.busy", naverBusy.unanswered)});
  else out.push_back({naverSecond, 1, naverSecond.unanswered});
  return out;
}

json placeJson(const NaverPlace& p) {
  return {{"placeSeq", std::stoll(std::string(p.seq))}, {"placeId", std::string(p.placeId)},
          {"bookingBusinessId", p.booking.empty() ? json(nullptr) : json(std::string(p.booking))},
          {"name", std::string(p.name)}, {"category", "한식"}, {"serviceStatus", "ON"}};
}

constexpr const char* authors[] = {"맛집헌터", "jiny**", "동네주민", "ㅎㅎ", "서울사람", "냠냠쩝쩝", "리뷰왕", "행복한하루",
                                   "kim***", "단골손님", "점심특공대"};
// What visitors write: several lines, "좋아요" alone, emoji, a date at the start, a long text
// that the card folds under "더보기", and nothing at all (keywords only).
constexpr const char* texts[] = {
    "음식이 정말 맛있어요~\n다음에 또 올게요",
    "",
    "직원분들이 친절하셨어요 😀",
    "좋아요",
    "2025년 가을에 처음 왔는데 그 뒤로 자주 와요\n늘 감사합니다",
    "주말 점심에 가족들과 방문했어요. 대기가 조금 있었지만 자리 안내가 빨랐고, 된장찌개와 제육볶음이 특히 맛있었어요. "
    "반찬도 정갈하게 나오고 리필도 친절하게 해 주셨어요.\n주차는 건물 뒤편에 두 대 정도 가능해요.\n다음에는 저녁에 와 볼게요!",
    "음식은 괜찮았는데 기다리는 시간이 너무 길었어요.\n주문이 누락돼서 30분 넘게 기다렸습니다",
    "ㅎㅎ 최고",
    "매장이 깔끔하고 넓어요~~",
    "",
    "국물이 진하고 양이 많아요\n\n가성비 최고입니다 👍",
};
constexpr const char* chips[] = {"음식이 맛있어요", "매장이 청결해요", "친절해요", "양이 많아요", "재료가 신선해요",
                                 "인테리어가 멋져요", "가성비가 좋아요", "특별한 메뉴가 있어요"};

std::string isoDay(std::time_t t, int hour, int minute) {
  std::tm tm = *std::gmtime(&t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00.000+09:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour,
                     minute);
}

// Review i of a place, newest first: unanswered ones with answered ones among them.
json review(const OwnerSites& s, const PlaceOf& p, int i, bool answered) {
  std::uint64_t h = mix(std::stoull(std::string(p.place.seq)) * 1000003ULL + static_cast<std::uint64_t>(i));
  std::string id = fmt::format("{:08x}{:016x}", static_cast<std::uint32_t>(h >> 32), mix(h));
  std::time_t now = std::time(nullptr) + 9 * 3600;  // Korean time
  std::time_t written = now - static_cast<std::time_t>((i * 17 / 24 + 1)) * 86400;
  std::time_t visited = written - static_cast<std::time_t>(1 + i % 3) * 86400;
  int textIndex = (i + p.index * 3) % static_cast<int>(std::size(texts));
  json voted = json::array();
  int chipCount = i % 6;
  if (std::string_view(texts[textIndex]).empty() && chipCount == 0) chipCount = 2;
  for (int k = 0; k < chipCount; ++k) {
    const char* name = chips[(i + k * 3) % std::size(chips)];
    voted.push_back({{"code", fmt::format("kw{:02}", (i + k * 3) % std::size(chips))}, {"displayName", name}});
  }
  json media = json::array();
  for (int k = 0; k < (i % 4 == 2 ? 2 : i % 4 == 3 ? 1 : 0); ++k)
    media.push_back({{"type", "image"}, {"thumbnail", "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' "
                                                      "width='64' height='64'%3E%3Crect width='64' height='64' fill='%23cb9'/%3E%3C/svg%3E"}});
  json rating = i % 3 == 0 ? json(1 + (i * 7 + 3) % 5) : json(nullptr);
  json item = {{"id", id},
               {"author", {{"displayName", authors[(i + p.index) % std::size(authors)]}, {"id", fmt::format("u{:x}", h % 99991)}}},
               {"content", {{"text", texts[textIndex]}}},
               {"votedKeywords", voted},
               {"media", media},
               {"visitDateTime", isoDay(visited, 0, 0)},
               {"createdDateTime", isoDay(written, 9 + i % 12, (i * 13) % 60)},
               {"visitCount", 1 + i % 4},
               {"hasReply", answered},
               {"reply", nullptr}};
  // One place's releases carry the rating on the review, the other's in its content.
  if (p.index == 0) item["rating"] = rating;
  else item["content"]["rating"] = rating;
  if (!answered && i % 5 == 1)
    item["replyDraft"] = {{"text", "소중한 리뷰 감사합니다! 앞으로도 맛있는 음식으로 보답하겠습니다."}};
  std::string taken = s.reply(platform, id);
  if (answered && taken.empty()) taken = "방문해 주셔서 감사합니다. 또 뵙겠습니다!";
  if (!taken.empty()) {
    item["hasReply"] = true;
    item["reply"] = {{"text", taken}, {"createdDateTime", isoDay(now, 10, 0)}};
    item.erase("replyDraft");
  }
  return item;
}

// Every review of the place, newest first: answered ones at every seventh place while they last.
std::vector<json> reviewsOf(const OwnerSites& s, const PlaceOf& p) {
  std::vector<json> out;
  int unanswered = 0, answered = 0;
  for (int i = 0; unanswered < p.unanswered || answered < p.place.answered; ++i) {
    bool a = (i % 7 == 3 && answered < p.place.answered) || unanswered >= p.unanswered;
    out.push_back(review(s, p, i, a));
    (a ? answered : unanswered)++;
  }
  return out;
}

bool sameOriginReferer(const SiteCall& c) {
  std::string ref = c.req.get_header_value("Referer");
  std::string origin = c.sites.origin(sitehost::naverPlace);
  return ref.starts_with(origin + "/") || ref == origin;
}

// The signature the console's own code puts on its data calls under "naver.graphql" signed.
std::string pageSignature(std::string_view body) {
  std::uint32_t h = 5381;
  for (unsigned char ch : body) h = (h * 33u) ^ ch;
  return std::to_string(h);
}

void graphqlError(SiteCall& c, int status, std::string_view code, std::string_view message) {
  sendJson(c, json{{"errors", json::array({{{"message", message}, {"extensions", {{"code", code}}}}})}, {"data", nullptr}}.dump(),
           status);
}

void graphql(SiteCall& c) {
  auto& s = c.sites;
  std::string op = c.req.get_param_value("opName");
  std::string id = sessionId(c);
  if (id.empty()) return graphqlError(c, 401, "UNAUTHENTICATED", "로그인이 필요합니다.");
  if (c.req.get_header_value("from-system") != "smartplace" || !sameOriginReferer(c))
    return graphqlError(c, 403, "FORBIDDEN", "FORBIDDEN");
  if (s.get("naver.graphql") == "signed" && c.req.get_header_value("x-sp-signature") != pageSignature(c.req.body))
    return graphqlError(c, 403, "FORBIDDEN", "FORBIDDEN");
  auto body = json::parse(c.req.body, nullptr, false);
  if (!body.is_object() || !body["variables"].is_object() || !body["variables"]["input"].is_object())
    return graphqlError(c, 400, "BAD_USER_INPUT", "잘못된 요청입니다.");
  const json& input = body["variables"]["input"];
  auto places = placesOf(s, id);
  auto placeBy = [&](const std::string& placeId) -> const PlaceOf* {
    for (const auto& p : places)
      if (p.place.placeId == placeId) return &p;
    return nullptr;
  };
  auto text = [&](const char* key) { return input.contains(key) && input[key].is_string() ? input[key].get<std::string>() : std::string(); };

  if (op == "getReviews") {
    const PlaceOf* p = placeBy(text("placeId"));
    if (!p) return graphqlError(c, 200, "NOT_FOUND", "업체 정보를 찾을 수 없습니다.");
    int page = input.value("page", 0), size = input.value("size", 0);
    if (page < 1 || size < 1 || size > 100) return graphqlError(c, 200, "BAD_USER_INPUT", "잘못된 요청입니다.");
    std::string from = text("startDate"), to = text("endDate");
    std::vector<json> picked;
    for (auto& r : reviewsOf(s, *p)) {
      if (input.contains("hasReply") && input["hasReply"].is_boolean() && r["hasReply"].get<bool>() != input["hasReply"].get<bool>())
        continue;
      std::string day = r["createdDateTime"].get<std::string>().substr(0, 10);
      if ((!from.empty() && day < from) || (!to.empty() && day > to)) continue;
      picked.push_back(std::move(r));
    }
    json items = json::array();
    for (std::size_t k = static_cast<std::size_t>((page - 1) * size); k < picked.size() && items.size() < static_cast<std::size_t>(size); ++k)
      items.push_back(picked[k]);
    return sendJson(c, json{{"data", {{"reviews", {{"totalCount", picked.size()}, {"items", items}}}}}}.dump());
  }
  if (op == "createReply") {
    std::string reviewId = text("reviewId"), reply = text("text");
    const PlaceOf* p = placeBy(text("placeId"));
    if (!p || reviewId.empty()) return graphqlError(c, 200, "NOT_FOUND", "리뷰를 찾을 수 없습니다.");
    const json* found = nullptr;
    auto all = reviewsOf(s, *p);
    for (const auto& r : all)
      if (r["id"] == reviewId) found = &r;
    if (!found) return graphqlError(c, 200, "NOT_FOUND", "리뷰를 찾을 수 없습니다.");
    if ((*found)["hasReply"].get<bool>()) return graphqlError(c, 200, "ALREADY_REPLIED", "이미 답글이 등록된 리뷰입니다.");
    if (text::trim(reply).empty()) return graphqlError(c, 200, "BAD_USER_INPUT", "답글 내용을 입력해 주세요.");
    if (text::codePoints(reply) > 275) return graphqlError(c, 200, "BAD_USER_INPUT", "답글이 너무 깁니다.");
    if (listed(s, "naver.replyFail", reviewId))
      return graphqlError(c, 200, "INTERNAL", "일시적인 오류로 답글을 등록하지 못했습니다. 잠시 후 다시 시도해 주세요.");
    s.keepReply(platform, reviewId, reply);
    return sendJson(c, json{{"data", {{"createReply", {{"id", fmt::format("rp{}", s.posted().size())}, {"text", reply}}}}}}.dump());
  }
  graphqlError(c, 400, "BAD_REQUEST", "알 수 없는 요청입니다.");
}

void consolePage(SiteCall& c) {
  std::string id = sessionId(c);
  if (id.empty()) {
    std::string back = c.sites.origin(sitehost::naverPlace) + c.req.target;
    return redirect(c, loginAddress(c.sites, back));
  }
  json site = {{"naverId", id},
               {"loadMs", swInt(c.sites, "naver.loadMs", 500)},
               {"modal", c.sites.get("naver.modal") != "off"},
               {"signed", c.sites.get("naver.graphql") == "signed"}};
  sendHtml(c, appPage("스마트플레이스", "window.__site = " + site.dump() + ";\n" +
                                            std::string(embedded::site_assets_naver_console_js_text())));
}

void addConsole(OwnerSites& s) {
  s.page("GET", sitehost::naverPlace, "/", [](SiteCall& c) { redirect(c, "/bizes"); });
  s.page("GET", sitehost::naverPlace, R"(/bizes(/place/\d+(/reviews)?)?)", consolePage);
  s.page("GET", sitehost::naverPlace, "/api/refined-businesses", [](SiteCall& c) {
    std::string id = sessionId(c);
    if (id.empty()) return sendJson(c, R"({"code":"UNAUTHORIZED","message":"로그인이 필요합니다."})", 401);
    if (c.req.get_header_value("x-naver-id") != id)
      return sendJson(c, R"({"code":"FORBIDDEN","message":"권한이 없습니다."})", 403);
    json list = json::array();
    for (const auto& p : placesOf(c.sites, id)) list.push_back(placeJson(p.place));
    sendJson(c, list.dump());
  });
  s.page("POST", sitehost::naverPlace, "/graphql", graphql);
}
const SitePages consolePages(addConsole);

}  // namespace

NaverHosts naverHosts(const OwnerSites& sites) {
  return {sites.origin(sitehost::naverLogin), sites.origin(sitehost::naverPlace), std::string(sitehost::naverDomain)};
}

NaverSession naverSession(OwnerSites& sites, std::string_view id) { return openSession(sites, id, true); }

nlohmann::json naverReviews(const OwnerSites& sites, std::string_view id, std::string_view placeSeq) {
  json out = json::array();
  for (const auto& p : placesOf(sites, id))
    if (p.place.seq == placeSeq)
      for (auto& r : reviewsOf(sites, p)) out.push_back(std::move(r));
  return out;
}

void naverApprove(OwnerSites& sites, std::string_view id) { sites.set("naver.approved:" + std::string(id), "1"); }

void naverEndSessions(OwnerSites& sites) {
  sites.set("naver.generation", std::to_string(std::atoi(sites.get("naver.generation").c_str()) + 1));
}

}  // namespace pelora::testing
