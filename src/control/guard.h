#pragma once
// The request guard of the loopback server. Every request must name this server in its Host
// ("127.0.0.1:<port>" or "localhost:<port>"); an API request (and a press of "/open-again")
// must also come from the page's own origin when it says where it comes from (Origin,
// Sec-Fetch-Site), and a POST or DELETE must carry Content-Type application/json, which no
// foreign page can send without a preflight. Last, an API request must carry the secret that
// only a browser the agent let in holds (access.h).
#include "control/access.h"
#include "control/reply.h"

namespace pelora::control {

// False, with a 403 JSON reply in `w`, when the request is refused. Only the request line and
// headers are looked at: the guard runs before any body is read.
bool guardRequest(const Request& r, int port, const Access& access, Response& w);

}  // namespace pelora::control
