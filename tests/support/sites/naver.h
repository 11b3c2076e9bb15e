#pragma once
// The stand-in Naver: the login host (nid), the Smart Place owner console and its data calls
// (naver.cpp, naver_console.js). The hosts are the real ones with ".test" for the top-level
// domain (sitehost::naverLogin, naverPlace, naverDomain in owner_sites.h).
//
// What a test or the sites program changes about them comes through the server's switches
// (OwnerSites::set), listed at the top of naver.cpp, and two signals:
//   naverApprove(sites, id)   the owner approves the waiting 2-step login in the Naver app
//   naverEndSessions(sites)   Naver ends every session it gave (the console asks to log in again)
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/sites/owner_sites.h"

namespace pelora::testing {

// The origins of the Naver hosts on this server, and the cookie domain.
struct NaverHosts {
  std::string login;   // "http://nid.naver.test:<port>"
  std::string place;   // "http://new.smartplace.naver.test:<port>"
  std::string domain;  // "naver.test"
};
NaverHosts naverHosts(const OwnerSites& sites);

// The session cookies a finished login leaves (values of NID_AUT and NID_SES) for the account,
// registered as a known device; for tests that start signed in.
struct NaverSession {
  std::string aut;
  std::string ses;
};
NaverSession naverSession(OwnerSites& sites, std::string_view id);

// Every review of one of the ID's places as its data call gives them, newest first (answered
// ones too); an empty array for a place the ID does not have.
nlohmann::json naverReviews(const OwnerSites& sites, std::string_view id, std::string_view placeSeq);

void naverApprove(OwnerSites& sites, std::string_view id);
void naverEndSessions(OwnerSites& sites);

// The places of the stand-in accounts (placeSeq, the public placeId, bookingBusinessId, name).
struct NaverPlace {
  std::string_view seq, placeId, booking, name;
  int unanswered;  // default count; the busy place's follows "naver.busy"
  int answered;
};
inline constexpr NaverPlace naverMain{"5102311", "1387224561", "918273", "페로라 식당 본점", 23, 4};
inline constexpr NaverPlace naverSecond{"5102388", "1392017745", "", "페로라 식당 역삼점", 9, 2};
inline constexpr NaverPlace naverBusy{"5102400", "1400512093", "920011", "페로라 식당 강남점", 430, 5};

}  // namespace pelora::testing
