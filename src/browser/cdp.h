#pragma once
// DevTools operations against the login Chrome: the HTTP endpoints (target list, tab close,
// browser version) and single commands over a fresh WebSocket connection each, plus the
// guards on addresses.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace pelora::browser {

// Fixed errors that callers recognise.
inline const Error ErrBlockedPostURL = Error::sentinel("blocked-post-url");
inline const Error ErrEvalTimeout = Error::sentinel("cdp evaluate timeout");

struct cdpTarget {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string URL;
  std::string WebSocketDebuggerURL;

  // A browser tab: type "page" or none.
  bool isPage() const { return Type == "page" || Type.empty(); }
};

constexpr auto jsonFields(const cdpTarget*) {
  return std::make_tuple(json::field("id", &cdpTarget::ID), json::field("type", &cdpTarget::Type),
                         json::field("title", &cdpTarget::Title), json::field("url", &cdpTarget::URL),
                         json::field("webSocketDebuggerUrl", &cdpTarget::WebSocketDebuggerURL));
}

// ---- HTTP endpoints (base: "http://127.0.0.1:<port>", trailing "/" ignored) ---------------

Result<std::vector<cdpTarget>> cdpListTargets(const Context& ctx, std::string_view base);
// Asks Chrome to close the target; errors are ignored. A blank id sends nothing.
void closeCDPTab(std::string_view base, std::string_view id);
// Asks the whole browser to close ("Browser.close" on the browser's own target).
Status cdpBrowserClose(const Context& ctx, std::string_view base);
// True as soon as the target list can no longer be read; false if it still can after `d`.
bool waitDebugPortClosed(std::string_view base, std::chrono::milliseconds d);

// ---- commands over a target's WebSocket address ------------------------------------------

// Runtime.evaluate with returnByValue. The value comes back as text: a string decoded, any
// other value as its JSON text, empty when there is none (undefined, or the script threw).
Result<std::string> cdpEvaluateAwaitMax(const Context& ctx, std::string_view ws, std::string_view expr,
                                        std::chrono::milliseconds max, bool awaitPromise);
Result<std::string> cdpEvaluate(const Context& ctx, std::string_view ws, std::string_view expr);
// Page.navigate; an address touching the reply pages is refused before any contact.
Status cdpPageNavigate(const Context& ctx, std::string_view ws, std::string_view pageURL);
// Storage.clearDataForOrigin for cookies, local storage and IndexedDB.
Status cdpClearOrigin(const Context& ctx, std::string_view ws, std::string_view origin);
// Deletes every cookie that the addresses receive, those set on a parent domain included
// (Storage.clearDataForOrigin leaves a cookie of the registrable domain to the other hosts).
Status cdpClearCookies(const Context& ctx, std::string_view ws, const std::vector<std::string>& urls);
// Any other method with its parameters (mouse, key, bring-to-front).
Status cdpCommand(const Context& ctx, std::string_view ws, std::string_view method, const nlohmann::json& params);

// ---- address guards ----------------------------------------------------------------------

// An http or https address of this computer (localhost, 127.0.0.0/8, ::1).
bool loopbackHTTP(std::string_view raw);
// The WebSocket address with its host and port replaced by those of `base`; empty when either
// does not fit.
std::string alignWS(std::string_view wsURL, std::string_view base);
// Refuses ("blocked-post-url") any address or script that touches the comment and reply pages.
Status rejectCommentURL(std::string_view raw);

// The command message as written: {"id":1,"method":…,"params":…}, keys sorted at every level.
std::string cdpMessage(std::string_view method, const nlohmann::json* params);

}  // namespace pelora::browser
