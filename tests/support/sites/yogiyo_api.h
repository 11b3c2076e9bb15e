#pragma once
// The Yogiyo owner API among the local owner sites.
//
// It answers on the API host (sitehost::yogiyoApi, what the owner site's pages call from the
// browser) and on 127.0.0.1 and localhost, the names under which a program outside Chromium
// reaches it ("http://127.0.0.1:<port>"), and speaks the API the way the agent uses it:
//   POST /login/ {"password","username"}          → {"access_token": …} (a "yogiyo" session)
//   GET  /vendor/?is_contracted=1                  → the owner's vendors
//   GET  /vendor/<id>/reviews/v2/?create_from=…&create_to=…&no_reply_only=true&page_size=50&page=N
//   POST /vendor/<id>/reviews/<review>/reply/ {"comment"}  → 201 {"id"}, or 400 {"detail"} for
//        a review answered already, past its reply period, a banned word, an over-long comment
// The calls want "Authorization: Bearer <token>", where the token is any "yogiyo" session of
// the sites (the owner site's login may hand one to its pages too). Every request is logged,
// so a test can count the reply posts of a review. Other ".../reply/" paths are answered 403.
// A posted reply shows in the review list from then on (the switch "yogiyo.reply:<review>").
// Pages from the owner-site host may call it cross-origin with credentials.
//
// The shop (store 1234) has 57 unanswered reviews, 50 on page 0 and 7 on page 1, dated within
// the last 170 days, and 3 answered ones. YogiyoApiBehaviour bends the API for failure tests.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace pelora::testing {

class OwnerSites;

inline constexpr std::string_view yogiyoStoreId = "1234";
inline constexpr int yogiyoUnanswered = 57;

struct YogiyoApiBehaviour {
  int loginStatus = 0;                 // answer the login with this status instead
  std::string loginBody;               // and/or this body ("" keeps the normal token answer)
  int loginRedirects = 0;              // 307 hops before the login is answered
  bool loginRedirectsToReply = false;  // the login answers 307 to a ".../reply/" path
  bool redirectAcrossHosts = false;    // the vendor list moves from 127.0.0.1 to localhost
  std::string vendorsBody;             // the vendor list ("" for the normal one)
  int reviewStatus = 0;                // answer review pages with this status instead
  std::size_t pageZeroBytes = 0;       // page 0 answers a JSON object of exactly this many bytes
  std::string pageZeroBody;            // page 0 answers this body
  std::chrono::milliseconds stall{0};  // review pages send half their body, then hang this long
  bool endless = false;                // every review page is full
  bool repliesOpen = true;             // the reply endpoint answers (else 403 like any reply path)
  // Calls that do not come from the owner site's pages (no Origin, as the agent's own) answered
  // with this status instead, as a robot check turns away programs: logins, and replies.
  int directLoginStatus = 0;
  int directReplyStatus = 0;
  // Pages may call it on its own host only: elsewhere (127.0.0.1, localhost) a call from a page
  // gets no cross-origin grant and its pre-flight is refused, as another server would.
  bool pagesOnOwnHost = false;
};

// Puts the behaviour in force for the sites' API (until set again).
void setYogiyoApi(OwnerSites& sites, const YogiyoApiBehaviour& b);

}  // namespace pelora::testing
