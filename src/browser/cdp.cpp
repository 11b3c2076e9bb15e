#include "browser/cdp.h"

#include <optional>

#include "core/json.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A missing key passes just like null; what fails is an array, a string, a number or a boolean.
bool objectOrNull(const json::Value* v) { return !v || v->is_null() || v->is_object(); }

// One command and its reply; a reply that does not have the expected shape counts as none.
// Nothing when no reply came in time.
Result<std::optional<json::Value>> exchange(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe,
                                            std::string_view session, std::string_view method,
                                            const nlohmann::json* params, milliseconds limit,
                                            bool (*fits)(const json::Value&)) {
  if (!pipe) return fail(ErrPipeClosed);
  auto reply = pipe->call(ctx, session, method, params, limit);
  if (!reply) {
    if (isError(reply.error(), ErrNoReply)) return std::optional<json::Value>();
    return fail(reply.error());
  }
  if (!fits(*reply)) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(*reply));
}

Result<std::optional<json::Value>> exchange(const Context& ctx, const cdpPage& page, std::string_view method,
                                            const nlohmann::json* params, milliseconds limit,
                                            bool (*fits)(const json::Value&)) {
  return exchange(ctx, page.pipe, page.sessionID, method, params, limit, fits);
}

bool anyReply(const json::Value&) { return true; }

// An error reply has no "result" and is accepted here; unwrapValue() then turns it into empty
// text.
bool evaluateReply(const json::Value& msg) {
  const json::Value* outer = json::find(msg, "result");
  if (!objectOrNull(outer)) return false;
  return !outer || outer->is_null() || objectOrNull(json::find(*outer, "result"));
}

bool commandReply(const json::Value& msg) { return objectOrNull(json::find(msg, "error")); }

// The "result" object of a successful reply; null when there is none.
const json::Value* resultOf(const std::optional<json::Value>& reply) {
  if (!reply) return nullptr;
  const json::Value* err = json::find(*reply, "error");
  if (err && !err->is_null()) return nullptr;
  const json::Value* result = json::find(*reply, "result");
  return result && result->is_object() ? result : nullptr;
}

// With the `replace` handler, invalid UTF-8 becomes a replacement character; the default handler
// would throw.
std::string rawText(const json::Value& v) { return v.dump(-1, ' ', false, json::Value::error_handler_t::replace); }

// The evaluation value as text (see cdpEvaluateAwaitMax).
std::string unwrapValue(const json::Value& reply) {
  // The value sits at result.result.value; a level that is missing or of the wrong type gives
  // empty text. A value of null is present, though, and comes back as "null".
  const json::Value* outer = json::find(reply, "result");
  if (!outer || !outer->is_object()) return "";
  const json::Value* inner = json::find(*outer, "result");
  if (!inner || !inner->is_object()) return "";
  const json::Value* value = json::find(*inner, "value");
  if (!value) return "";
  // The trim works on the JSON text, where a string's own spaces are inside the quotes, so " a "
  // keeps both of its spaces.
  std::string raw = text::trim(rawText(*value));
  if (raw.size() > 1 && raw.front() == '"' && value->is_string()) return value->get<std::string>();
  return raw;
}

}  // namespace

Result<std::vector<cdpTarget>> cdpListTargets(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe) {
  auto done = exchange(ctx, pipe, "", "Target.getTargets", nullptr, milliseconds(2000), commandReply);
  if (!done) return fail(done.error());
  const json::Value* result = resultOf(*done);
  const json::Value* infos = result ? json::find(*result, "targetInfos") : nullptr;
  if (!infos || !infos->is_array()) return fail("크롬 탭 목록을 읽지 못했습니다");
  std::vector<cdpTarget> out;
  for (const auto& t : *infos) {
    if (!t.is_object()) continue;
    out.push_back({json::textAt(t, "targetId").value_or(""), json::textAt(t, "type").value_or(""),
                   json::textAt(t, "title").value_or(""), json::textAt(t, "url").value_or("")});
  }
  return out;
}

void closeCDPTab(const std::shared_ptr<CdpPipe>& pipe, std::string_view id) {
  if (text::trim(id).empty() || !pipe) return;
  nlohmann::json params = {{"targetId", std::string(id)}};
  (void)pipe->call(Context::background(), "", "Target.closeTarget", &params, milliseconds(2000));
}

Result<cdpPage> cdpAttach(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe, std::string_view targetID) {
  nlohmann::json params = {{"targetId", std::string(targetID)}, {"flatten", true}};
  auto done = exchange(ctx, pipe, "", "Target.attachToTarget", &params, milliseconds(3000), commandReply);
  if (!done) return fail(done.error());
  const json::Value* result = resultOf(*done);
  auto session = result ? json::textAt(*result, "sessionId") : std::nullopt;
  if (!session || session->empty()) return fail("로그인 탭이 없습니다");
  return cdpPage{pipe, std::string(targetID), *session};
}

void cdpDetach(const cdpPage& page) {
  if (!page.pipe || page.sessionID.empty()) return;
  nlohmann::json params = {{"sessionId", page.sessionID}};
  (void)page.pipe->send("", "Target.detachFromTarget", &params);
}

Status cdpBrowserClose(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe) {
  if (!pipe) return fail("브라우저를 닫지 못했습니다");
  // Chrome may end before it answers: any outcome counts.
  (void)pipe->call(ctx, "", "Browser.close", nullptr, milliseconds(3000));
  return {};
}

Result<std::string> cdpEvaluateAwaitMax(const Context& ctx, const cdpPage& page, std::string_view expr,
                                        milliseconds max, bool awaitPromise) {
  nlohmann::json params = {{"expression", std::string(expr)}, {"returnByValue", true}, {"awaitPromise", awaitPromise}};
  auto done = exchange(ctx, page, "Runtime.evaluate", &params, max, evaluateReply);
  if (!done) return fail(done.error());
  if (!*done) return fail(ErrEvalTimeout);
  return unwrapValue(**done);
}

Result<std::string> cdpEvaluate(const Context& ctx, const cdpPage& page, std::string_view expr) {
  return cdpEvaluateAwaitMax(ctx, page, expr, seconds(8), false);
}

Status cdpPageNavigate(const Context& ctx, const cdpPage& page, std::string_view pageURL) {
  if (auto r = rejectCommentURL(pageURL); !r) return r;
  nlohmann::json params = {{"url", std::string(pageURL)}};
  auto done = exchange(ctx, page, "Page.navigate", &params, seconds(8), anyReply);
  if (!done) return fail(done.error());
  if (*done) {
    const json::Value* err = json::find(**done, "error");
    if (!err || err->is_null()) return {};
  }
  return fail("로그인 페이지로 이동하지 못했습니다");
}

Status cdpClearOrigin(const Context& ctx, const cdpPage& page, std::string_view origin) {
  nlohmann::json params = {{"origin", std::string(origin)}, {"storageTypes", "cookies,local_storage,indexeddb"}};
  auto done = exchange(ctx, page, "Storage.clearDataForOrigin", &params, seconds(3), anyReply);
  if (!done) return fail(done.error());
  if (!*done) return fail("사이트 자료를 지우지 못했습니다");
  return {};
}

Status cdpClearCookies(const Context& ctx, const cdpPage& page, const std::vector<std::string>& urls) {
  nlohmann::json params = {{"urls", urls}};
  auto done = exchange(ctx, page, "Network.getCookies", &params, seconds(3), commandReply);
  if (!done) return fail(done.error());
  const json::Value* result = resultOf(*done);
  const json::Value* cookies = result ? json::find(*result, "cookies") : nullptr;
  if (!cookies || !cookies->is_array()) return fail("사이트 자료를 지우지 못했습니다");
  Status out;
  for (const auto& c : *cookies) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) continue;
    nlohmann::json del = {{"name", c["name"]}};
    for (const char* key : {"domain", "path"})
      if (c.contains(key) && c[key].is_string()) del[key] = c[key];
    if (auto r = cdpCommand(ctx, page, "Network.deleteCookies", del); !r && out) out = r;
  }
  return out;
}

Status cdpCommand(const Context& ctx, const cdpPage& page, std::string_view method, const nlohmann::json& params) {
  auto done = exchange(ctx, page, method, &params, seconds(2), commandReply);
  if (!done) return fail(done.error());
  if (!*done) return fail(ErrDeadlineExceeded);
  const json::Value* err = json::find(**done, "error");
  if (err && err->is_object()) return fail("브라우저 클릭을 보내지 못했습니다");
  return {};
}

Status rejectCommentURL(std::string_view raw) {
  std::string s = text::toLower(text::trim(raw));
  if (s.empty()) return {};
  // The "/login" exception belongs to "/reply/" alone: "/login/reply/5" passes, "/reply/5" is
  // refused, and "/reviews/reply" is refused even with "/login" in the text.
  bool reply = s.find("/reviews/comments") != std::string::npos || s.find("/reviews/reply") != std::string::npos ||
               (s.find("/reply/") != std::string::npos && s.find("/login") == std::string::npos);
  if (reply) return fail(ErrBlockedPostURL);
  return {};
}

}  // namespace pelora::browser
