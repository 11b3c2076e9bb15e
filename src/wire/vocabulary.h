#pragma once
// The words the agent and the management server exchange and must read alike: a shop's
// approval status, a platform account's link state and its reason, and the reply personas.
// Both sides take them, and the rule that pairs a link state with its reason, from here.
#include <optional>
#include <string>
#include <string_view>

namespace pelora::wire {

// ---- approval status of a shop --------------------------------------------------------------

inline constexpr std::string_view statusWaiting = "대기";   // signed up, not decided yet
inline constexpr std::string_view statusApproved = "승인";  // the only status that allows accounts
inline constexpr std::string_view statusRefused = "거절";
inline constexpr std::string_view statusStopped = "중지";

// ---- link state of a platform account, and its reason ---------------------------------------

inline constexpr std::string_view linkWaiting = "연동대기";  // not tried yet, or still open
inline constexpr std::string_view linkBlocked = "연동불가";  // cannot link; the owner has to act
inline constexpr std::string_view linkOK = "연동확인";       // linked

inline constexpr std::string_view reasonOther = "other";  // the reason of a waiting link
// The reasons of a blocked link: the login page's refusals.
inline constexpr std::string_view reasonCredentials = "credentials";
inline constexpr std::string_view reasonCaptcha = "captcha";
inline constexpr std::string_view reasonLocked = "locked";
inline constexpr std::string_view reasonForm = "form";

// True for the four reasons of a blocked link (compared exactly).
bool blockedReason(std::string_view reason);
// Whether a link state travels with this reason (both compared exactly): linked without a
// reason, blocked with one of its four, waiting with "other". Anything else is refused whole,
// on either side. A waiting state without a reason is what a stored account not tried yet
// holds; it never travels, so a view cannot overwrite a kept outcome with it.
bool linkPairOK(std::string_view link, std::string_view reason);

// ---- why a platform's reviews were not read ------------------------------------------------
// Carried with a read's result to the page and to the management server, which word them for
// the owner and the middle manager. Empty when the reviews were read.
inline constexpr std::string_view readLogin = "login";           // the login did not go through
inline constexpr std::string_view readNetwork = "network";       // the site did not answer
inline constexpr std::string_view readNoScreen = "no-screen";    // the review screen was not reached
inline constexpr std::string_view readSiteChanged = "site-changed";  // the screen is not as known
inline constexpr std::string_view readPopup = "popup";           // a pop-up would not close
inline constexpr std::string_view readLargeDrop = "large-drop";  // the list shrank sharply; checked again
inline constexpr std::string_view readNotSaved = "not-saved";    // the list could not be kept on the PC
inline constexpr std::string_view readLeftOut = "left-out";      // a shop the owner left out of the reading
// True for the seven words above (compared exactly).
bool readFailureWord(std::string_view word);

// ---- reply personas -------------------------------------------------------------------------

inline constexpr std::string_view personaCheerful = "yukwae";  // polite and cheerful; the default
inline constexpr std::string_view personaGushing = "ogul";

// The persona code of a persona name as the page or an envelope words it (trimmed, any case;
// no name is the default), or nothing for a name that is neither.
std::optional<std::string> personaCode(std::string_view name);

}  // namespace pelora::wire
