#pragma once
// Trusted clicks that page scripts ask for: a script raises a flag on `window`, a watcher finds
// the control with a small point script and sends real input events through DevTools, then
// lowers the flag. Three channels: the Baemin tab of unanswered reviews (__vantoBaeminTab), the
// Coupang Eats period and query buttons (__vantoCoupangQuery), and a point that a reply script
// gives (__vantoPoint, at __vantoPointX/Y).
#include <chrono>
#include <string>
#include <string_view>

#include "browser/cdp.h"
#include "core/context.h"

namespace pelora::browser {

class LoginChrome;

struct clickPoint {
  double x = 0;
  double y = 0;
  std::string key;  // "Escape" for a key press instead of a click
};

// The point scripts, as evaluated in the page.
std::string_view baeminTabPointScript();
std::string_view coupangQueryPointScript();
std::string_view replyPointScript();

// A point from a point script's text: found only for JSON with "ok" true and finite "x", "y".
bool parsePoint(std::string_view text, clickPoint& out);

// Background loops beside a page-script evaluation; they run until ctx ends. The Coupang Eats
// clicks bring the login Chrome's window to the front first.
void watchBaeminTab(const Context& ctx, const cdpPage& page);
void watchCoupangQuery(const Context& ctx, const cdpPage& page, LoginChrome& chrome);
void watchReplyPoint(const Context& ctx, const cdpPage& page);

// One attempt each: true when the click (or key press) was sent and the flag lowered.
bool clickBaeminTab(const Context& ctx, const cdpPage& page);
bool clickCoupangQuery(const Context& ctx, const cdpPage& page, LoginChrome& chrome);
bool clickReplyPoint(const Context& ctx, const cdpPage& page);

bool readBaeminTabPoint(const Context& ctx, const cdpPage& page, clickPoint& out);
bool readCoupangQueryPoint(const Context& ctx, const cdpPage& page, clickPoint& out);

// True when `delay` passed, false when ctx ended first.
bool waitQuery(const Context& ctx, std::chrono::milliseconds delay);

}  // namespace pelora::browser
