/*
 * Speaks to Chrome's DevTools in two ways: HTTP requests to the /json endpoints through
 * getEndpoint(), and commands over a WebSocket through exchange(). A command opens its own
 * connection, writes one message and waits for the matching reply, which is why the fixed id 1 is
 * enough. The callers choose the time limits, how a read error is treated and which replies are
 * accepted. An Exchange without a reply is no error in itself; each caller decides what that
 * means.
 */
#include "browser/cdp.h"

#include <optional>
#include <thread>

#include "browser/url.h"
#include "browser/ws.h"
#include "core/http_client.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t maxEndpointBody = 1024 * 1024;
constexpr milliseconds httpTimeout{2000};

// Strips all trailing slashes, so that the paths appended by the callers, which start with one,
// never give a double slash.
std::string trimBase(std::string_view base) {
  std::string b(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

Result<http::Response> getEndpoint(const Context& ctx, const std::string& url) {
  http::Request req;
  req.url = url;
  req.timeout = httpTimeout;
  req.maxBody = maxEndpointBody;
  return http::send(req, ctx);
}

// The id of a decoded message: 0 when absent or null, nothing when it is not an integer.
std::optional<long long> messageID(const json::Value& msg) {
  const json::Value* id = json::find(msg, "id");
  // DevTools events carry no id; as 0 they can never pass for the reply with id 1.
  if (!id || id->is_null()) return 0;
  if (!id->is_number_integer()) return std::nullopt;
  return id->get<long long>();
}

// A missing key passes just like null; what fails is an array, a string, a number or a boolean.
bool objectOrNull(const json::Value* v) { return !v || v->is_null() || v->is_object(); }

// What to do with a read error.
enum class OnReadError { returnIt, endQuietly };

struct Exchange {
  std::optional<json::Value> reply;  // the message with id 1, when one came in time
};

// The shared shape of every WebSocket command: connect, write one message, read until the
// message with id 1 (accepted by `fits`) or until the overall deadline. Read time-outs read again.
Result<Exchange> exchange(const Context& ctx, std::string_view ws, const std::string& message,
                          Steady::duration overall, Steady::duration perRead, OnReadError onError,
                          bool (*fits)(const json::Value&)) {
  auto conn = cdpWSConnect(ctx, ws);
  if (!conn) return fail(conn.error());
  // Closes the connection on every return below. Being declared after `conn`, it runs before the
  // connection object is destroyed.
  struct Closer {
    Conn& c;
    ~Closer() { c.close(); }
  } closer{**conn};
  if (auto r = cdpWSWriteText(**conn, message); !r) return fail(r.error());
  // The clock starts once the message is written, so `overall` limits the wait for the reply and
  // not the connecting. A nearer deadline of `ctx` shortens it: 8 s with 5 s left waits 5 s.
  auto until = Steady::now() + overall;
  if (auto d = ctx.deadline(); d && *d < until) until = *d;
  // `until` is checked only between reads, so the last read may run past it by up to `perRead`.
  // With 8 s and 3 s on a silent connection the reads end at about 3, 6 and 9 s.
  while (Steady::now() < until) {
    (*conn)->setReadDeadline(Steady::now() + perRead);
    auto text = cdpWSReadText(**conn);
    if (!text) {
      // Tested before the time-out, so with endQuietly even a read that merely timed out ends the
      // wait instead of being repeated.
      if (onError == OnReadError::endQuietly) return Exchange{};
      if (isError(text.error(), ErrTimeout)) continue;
      return fail(text.error());
    }
    auto msg = json::parse(*text);
    if (!msg || !msg->is_object()) continue;
    auto id = messageID(*msg);
    // A reply with id 1 that `fits` refuses is skipped, not reported; if nothing else comes, the
    // caller sees it as no reply.
    if (!id || *id != 1 || !fits(*msg)) continue;
    return Exchange{std::move(*msg)};
  }
  return Exchange{};
}

bool anyReply(const json::Value&) { return true; }

// An error reply has no "result" and is accepted here; unwrapValue() then turns it into empty
// text.
bool evaluateReply(const json::Value& msg) {
  const json::Value* outer = json::find(msg, "result");
  if (!objectOrNull(outer)) return false;
  return !outer || outer->is_null() || objectOrNull(json::find(*outer, "result"));
}

// Accepts a reply that carries an error object too, so callers have to look at "error" or at the
// result themselves.
bool commandReply(const json::Value& msg) {
  const json::Value* err = json::find(msg, "error");
  return objectOrNull(err);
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

std::string cdpMessage(std::string_view method, const nlohmann::json* params) {
  nlohmann::json msg = nlohmann::json::object();
  msg["id"] = 1;
  msg["method"] = std::string(method);
  // Without parameters the key is left out altogether, not written as null.
  if (params) msg["params"] = *params;
  return json::compact(msg);
}

Result<std::vector<cdpTarget>> cdpListTargets(const Context& ctx, std::string_view base) {
  auto resp = getEndpoint(ctx, trimBase(base) + "/json/list");
  if (!resp) return fail(resp.error());
  if (resp->status < 200 || resp->status > 299) return fail("크롬 탭 목록을 읽지 못했습니다");
  return json::decode<std::vector<cdpTarget>>(resp->body);
}

void closeCDPTab(std::string_view base, std::string_view id) {
  // The request below uses a background context, so it is sent even when the caller's own work was
  // cancelled; httpTimeout still limits it.
  if (text::trim(id).empty()) return;
  (void)getEndpoint(Context::background(), trimBase(base) + "/json/close/" + std::string(id));
}

Status cdpBrowserClose(const Context& ctx, std::string_view base) {
  auto resp = getEndpoint(ctx, trimBase(base) + "/json/version");
  if (!resp) return fail(resp.error());
  std::string ws;
  if (resp->status >= 200 && resp->status <= 299) {
    auto doc = json::parse(resp->body);
    if (doc && doc->is_object()) {
      // An address that alignWS() cannot use comes back empty and ends in the same failure as a
      // missing one.
      if (auto url = json::text(json::find(*doc, "webSocketDebuggerUrl"))) ws = alignWS(*url, base);
    }
  }
  if (ws.empty()) return fail("브라우저를 닫지 못했습니다");
  // The reply is not looked at, since Chrome may drop the connection while closing. Success means
  // only that the command was written; waitDebugPortClosed() can tell whether the port is gone.
  auto done = exchange(ctx, ws, cdpMessage("Browser.close", nullptr), seconds(3), seconds(1),
                       OnReadError::endQuietly, anyReply);
  if (!done) return fail(done.error());
  return {};
}

bool waitDebugPortClosed(std::string_view base, milliseconds d) {
  auto until = Steady::now() + d;
  while (Steady::now() < until) {
    auto ctx = Context::background().withTimeout(milliseconds(400));
    // Any failure to read the list counts as closed: a refused connection, the 400 ms limit, a
    // status outside 200 to 299 or a body that does not decode.
    if (!cdpListTargets(ctx, base)) return true;
    std::this_thread::sleep_for(milliseconds(150));
  }
  return false;
}

Result<std::string> cdpEvaluateAwaitMax(const Context& ctx, std::string_view ws, std::string_view expr,
                                        milliseconds max, bool awaitPromise) {
  nlohmann::json params = {{"expression", std::string(expr)}, {"returnByValue", true}, {"awaitPromise", awaitPromise}};
  auto done = exchange(ctx, ws, cdpMessage("Runtime.evaluate", &params), max, seconds(3), OnReadError::returnIt,
                       evaluateReply);
  if (!done) return fail(done.error());
  // Running out of time gets its own sentinel, so callers can tell a slow script from a connection
  // that failed.
  if (!done->reply) return fail(ErrEvalTimeout);
  return unwrapValue(*done->reply);
}

Result<std::string> cdpEvaluate(const Context& ctx, std::string_view ws, std::string_view expr) {
  // Does not wait for promises; a script that returns one needs cdpEvaluateAwaitMax() with
  // `awaitPromise` set.
  return cdpEvaluateAwaitMax(ctx, ws, expr, seconds(8), false);
}

Status cdpPageNavigate(const Context& ctx, std::string_view ws, std::string_view pageURL) {
  if (auto r = rejectCommentURL(pageURL); !r) return r;
  nlohmann::json params = {{"url", std::string(pageURL)}};
  auto done = exchange(ctx, ws, cdpMessage("Page.navigate", &params), seconds(8), seconds(3), OnReadError::returnIt,
                       anyReply);
  if (!done) return fail(done.error());
  // A reply without an error means that Chrome took the command, not that the page has finished
  // loading. An error reply and no reply at all end in the same message below.
  if (done->reply) {
    const json::Value* err = json::find(*done->reply, "error");
    if (!err || err->is_null()) return {};
  }
  return fail("로그인 페이지로 이동하지 못했습니다");
}

Status cdpClearOrigin(const Context& ctx, std::string_view ws, std::string_view origin) {
  nlohmann::json params = {{"origin", std::string(origin)}, {"storageTypes", "cookies,local_storage,indexeddb"}};
  auto done = exchange(ctx, ws, cdpMessage("Storage.clearDataForOrigin", &params), seconds(3), seconds(2),
                       OnReadError::returnIt, anyReply);
  if (!done) return fail(done.error());
  if (!done->reply) return fail("사이트 자료를 지우지 못했습니다");
  return {};
}

Status cdpClearCookies(const Context& ctx, std::string_view ws, const std::vector<std::string>& urls) {
  nlohmann::json params = {{"urls", urls}};
  auto done = exchange(ctx, ws, cdpMessage("Network.getCookies", &params), seconds(3), seconds(2),
                       OnReadError::returnIt, commandReply);
  if (!done) return fail(done.error());
  if (!done->reply) return fail("사이트 자료를 지우지 못했습니다");
  const json::Value* result = json::find(*done->reply, "result");
  const json::Value* cookies = result && result->is_object() ? json::find(*result, "cookies") : nullptr;
  // An error reply has no cookie list and so fails here. An empty list is a success with nothing
  // to delete.
  if (!cookies || !cookies->is_array()) return fail("사이트 자료를 지우지 못했습니다");
  Status out;
  for (const auto& c : *cookies) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) continue;
    nlohmann::json del = {{"name", c["name"]}};
    // The same name can exist on several domains and paths, so these are copied to aim the
    // deletion at the cookie that was listed.
    for (const char* key : {"domain", "path"})
      if (c.contains(key) && c[key].is_string()) del[key] = c[key];
    // A failed deletion does not stop the loop: the remaining cookies are still tried, and the
    // first error is the one returned.
    if (auto r = cdpCommand(ctx, ws, "Network.deleteCookies", del); !r && out) out = r;
  }
  return out;
}

Status cdpCommand(const Context& ctx, std::string_view ws, std::string_view method, const nlohmann::json& params) {
  auto done = exchange(ctx, ws, cdpMessage(method, &params), seconds(2), seconds(1), OnReadError::returnIt,
                       commandReply);
  if (!done) return fail(done.error());
  if (!done->reply) return fail(ErrDeadlineExceeded);
  // commandReply() has let through only an object, null or nothing here, so an object is the one
  // form of failure left to check.
  const json::Value* err = json::find(*done->reply, "error");
  if (err && err->is_object()) return fail("브라우저 클릭을 보내지 못했습니다");
  return {};
}

bool loopbackHTTP(std::string_view raw) {
  auto u = parseURL(text::trim(raw));
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https")) return false;
  return http::isLoopbackHost(u->hostname());
}

std::string alignWS(std::string_view wsURL, std::string_view base) {
  auto w = parseURL(text::trim(wsURL));
  auto b = parseURL(text::trim(base));
  if (!w || !b || w->host.empty() || (w->scheme != "ws" && w->scheme != "wss") || b->host.empty()) return "";
  // Only host and port change: a:1 becomes b:2, while the scheme and path of the WebSocket address
  // stay.
  w->host = b->host;
  return w->str();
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
