#pragma once
// DevTools operations against the login Chrome over its pipe (pipe.h): the targets (list, close,
// attach), the browser's close, and single commands to one attached page (evaluate, navigate,
// clear an origin's data, any other command), plus the guard on reply pages.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/pipe.h"
#include "core/context.h"
#include "core/error.h"

namespace pelora::browser {

// Fixed errors that callers recognise.
inline const Error ErrBlockedPostURL = Error::sentinel("blocked-post-url");
inline const Error ErrEvalTimeout = Error::sentinel("cdp evaluate timeout");

struct cdpTarget {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string URL;

  // A browser tab: type "page" or none.
  bool isPage() const { return Type == "page" || Type.empty(); }
};

// One page target attached over the pipe: commands to it carry its session.
struct cdpPage {
  std::shared_ptr<CdpPipe> pipe;
  std::string targetID;
  std::string sessionID;
};

// ---- targets and the browser -------------------------------------------------------------

// Target.getTargets.
Result<std::vector<cdpTarget>> cdpListTargets(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe);
// Asks Chrome to close the target; errors are ignored. A blank id sends nothing.
void closeCDPTab(const std::shared_ptr<CdpPipe>& pipe, std::string_view id);
// A session of its own on the target (Target.attachToTarget, flatten).
Result<cdpPage> cdpAttach(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe, std::string_view targetID);
// Ends the page's session; the target stays. Nothing is waited for.
void cdpDetach(const cdpPage& page);
// Asks the whole browser to close (Browser.close); succeeds whether or not it answers.
Status cdpBrowserClose(const Context& ctx, const std::shared_ptr<CdpPipe>& pipe);

// ---- commands to an attached page ---------------------------------------------------------

// Runtime.evaluate with returnByValue. The value comes back as text: a string decoded, any
// other value as its JSON text, empty when there is none (undefined, or the script threw).
Result<std::string> cdpEvaluateAwaitMax(const Context& ctx, const cdpPage& page, std::string_view expr,
                                        std::chrono::milliseconds max, bool awaitPromise);
Result<std::string> cdpEvaluate(const Context& ctx, const cdpPage& page, std::string_view expr);
// Page.navigate; an address touching the reply pages is refused before any contact.
Status cdpPageNavigate(const Context& ctx, const cdpPage& page, std::string_view pageURL);
// Storage.clearDataForOrigin for cookies, local storage and IndexedDB.
Status cdpClearOrigin(const Context& ctx, const cdpPage& page, std::string_view origin);
// Deletes every cookie that the addresses receive, those set on a parent domain included
// (Storage.clearDataForOrigin leaves a cookie of the registrable domain to the other hosts).
Status cdpClearCookies(const Context& ctx, const cdpPage& page, const std::vector<std::string>& urls);
// Any other method with its parameters (mouse, key, bring-to-front).
Status cdpCommand(const Context& ctx, const cdpPage& page, std::string_view method, const nlohmann::json& params);

// Refuses ("blocked-post-url") any address or script that touches the comment and reply pages.
Status rejectCommentURL(std::string_view raw);

}  // namespace pelora::browser
