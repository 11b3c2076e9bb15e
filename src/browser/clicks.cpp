#include "browser/clicks.h"

#include <cmath>

#include "browser/cdp.h"
#include "browser/login_chrome.h"
#include "core/json.h"
#include "core/text.h"
#include "embedded/scripts.h"

namespace pelora::browser {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds pointLimit{1000};
constexpr milliseconds tick{200};

bool readPoint(const Context& ctx, const cdpPage& page, std::string_view script, clickPoint& out) {
  auto text = cdpEvaluateAwaitMax(ctx, page, script, pointLimit, false);
  return text && parsePoint(*text, out);
}

// Lowers a page flag; the result does not matter.
void lowerFlag(const Context& ctx, const cdpPage& page, std::string_view flag) {
  std::string script = "(() => { try { window." + std::string(flag) + " = 0; } catch (e) {} return ''; })()";
  (void)cdpEvaluateAwaitMax(ctx, page, script, pointLimit, false);
}

// Sends the events in order, each only after the one before succeeded. On a failure it waits
// 500 ms and reports false.
bool sendAll(const Context& ctx, const cdpPage& page, std::string_view method,
             const std::vector<nlohmann::json>& events) {
  for (const auto& e : events) {
    if (!cdpCommand(ctx, page, method, e)) {
      waitQuery(ctx, milliseconds(500));
      return false;
    }
  }
  return true;
}

// The loop the watchers share: a 200 ms ticker, and right after a click a 400 ms pause. A
// watcher works on a session of its own on the page, beside the evaluation's (the driver's
// session when a session of its own cannot be had).
template <class Click>
void watch(const Context& ctx, const cdpPage& driver, Click click) {
  auto own = cdpAttach(ctx, driver.pipe, driver.targetID);
  const cdpPage& page = own ? *own : driver;
  struct Detach {
    const Result<cdpPage>& own;
    ~Detach() {
      if (own) cdpDetach(*own);
    }
  } detach{own};
  auto next = Steady::now() + tick;
  while (!ctx.done()) {
    if (click(ctx, page)) {
      if (!waitQuery(ctx, milliseconds(400))) return;
      continue;
    }
    // Wait for the next tick; a tick that fell due meanwhile is taken at once (one is kept).
    auto now = Steady::now();
    if (now >= next) {
      while (next <= now) next += tick;
      continue;
    }
    if (!ctx.sleepFor(next - now)) return;
    next += tick;
  }
}

}  // namespace

std::string_view baeminTabPointScript() { return embedded::scripts_baemin_tab_point_js_text(); }
std::string_view coupangQueryPointScript() { return embedded::scripts_coupang_query_point_js_text(); }
std::string_view replyPointScript() { return embedded::scripts_reply_point_js_text(); }

bool parsePoint(std::string_view text, clickPoint& out) {
  if (text::trim(text).empty()) return false;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return false;
  const json::Value* ok = json::find(*doc, "ok");
  const json::Value* x = json::find(*doc, "x");
  const json::Value* y = json::find(*doc, "y");
  // The type is checked before the value is taken, so "ok": 1 or "ok": "true" is refused, not
  // converted.
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) return false;
  if (!x || !y || !x->is_number() || !y->is_number()) return false;
  clickPoint p;
  p.x = x->get<double>();
  p.y = y->get<double>();
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  p.key = json::text(json::find(*doc, "key")).value_or("");
  // Written after all the checks, so a caller's point is unchanged on failure.
  out = p;
  return true;
}

bool waitQuery(const Context& ctx, milliseconds delay) { return ctx.sleepFor(delay); }

bool readBaeminTabPoint(const Context& ctx, const cdpPage& page, clickPoint& out) {
  return readPoint(ctx, page, baeminTabPointScript(), out);
}

bool readCoupangQueryPoint(const Context& ctx, const cdpPage& page, clickPoint& out) {
  return readPoint(ctx, page, coupangQueryPointScript(), out);
}

bool clickBaeminTab(const Context& ctx, const cdpPage& page) {
  clickPoint first;
  if (!readBaeminTabPoint(ctx, page, first)) return false;
  (void)cdpCommand(ctx, page, "Page.bringToFront", nlohmann::json::object());
  if (!waitQuery(ctx, milliseconds(200))) return false;
  clickPoint at = first;
  if (clickPoint second; readBaeminTabPoint(ctx, page, second)) at = second;
  nlohmann::json press = {{"type", "mousePressed"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"clickCount", 1}};
  nlohmann::json release = press;
  release["type"] = "mouseReleased";
  if (!sendAll(ctx, page, "Input.dispatchMouseEvent", {press, release})) return false;
  lowerFlag(ctx, page, "__vantoBaeminTab");
  return true;
}

bool clickCoupangQuery(const Context& ctx, const cdpPage& page, LoginChrome& chrome) {
  clickPoint first;
  if (!readCoupangQueryPoint(ctx, page, first)) return false;
  (void)chrome.raiseCoupangWindow();
  (void)cdpCommand(ctx, page, "Page.bringToFront", nlohmann::json::object());
  if (!waitQuery(ctx, milliseconds(200))) return false;
  clickPoint at = first;
  if (clickPoint second; readCoupangQueryPoint(ctx, page, second)) at = second;
  bool sent;
  if (at.key == "Escape") {
    nlohmann::json down = {{"type", "keyDown"},
                           {"key", "Escape"},
                           {"code", "Escape"},
                           {"windowsVirtualKeyCode", 27},
                           {"nativeVirtualKeyCode", 27}};
    nlohmann::json up = down;
    up["type"] = "keyUp";
    sent = sendAll(ctx, page, "Input.dispatchKeyEvent", {down, up});
  } else {
    sent = sendAll(ctx, page, "Input.dispatchMouseEvent",
                   {{{"type", "mouseMoved"}, {"x", at.x}, {"y", at.y}, {"button", "none"}},
                    {{"type", "mousePressed"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 1},
                     {"clickCount", 1}},
                    {{"type", "mouseReleased"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 0},
                     {"clickCount", 1}}});
  }
  if (!sent) return false;
  lowerFlag(ctx, page, "__vantoCoupangQuery");
  return true;
}

bool clickReplyPoint(const Context& ctx, const cdpPage& page) {
  clickPoint at;
  if (!readPoint(ctx, page, replyPointScript(), at)) return false;
  (void)cdpCommand(ctx, page, "Page.bringToFront", nlohmann::json::object());
  if (!sendAll(ctx, page, "Input.dispatchMouseEvent",
               {{{"type", "mouseMoved"}, {"x", at.x}, {"y", at.y}, {"button", "none"}},
                {{"type", "mousePressed"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
                {{"type", "mouseReleased"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}}}))
    return false;
  lowerFlag(ctx, page, "__vantoPoint");
  return true;
}

void watchBaeminTab(const Context& ctx, const cdpPage& page) { watch(ctx, page, clickBaeminTab); }
void watchReplyPoint(const Context& ctx, const cdpPage& page) { watch(ctx, page, clickReplyPoint); }
void watchCoupangQuery(const Context& ctx, const cdpPage& page, LoginChrome& chrome) {
  watch(ctx, page, [&chrome](const Context& c, const cdpPage& p) { return clickCoupangQuery(c, p, chrome); });
}

}  // namespace pelora::browser
