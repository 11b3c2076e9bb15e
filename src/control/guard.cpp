#include "control/guard.h"

#include "core/text.h"

namespace pelora::control {
namespace {

// The media type of a Content-Type value, without parameters, trimmed and lower-cased.
std::string mediaType(std::string_view v) {
  // Without a semicolon `semi` is npos, and substr then takes the whole value.
  auto semi = v.find(';');
  return text::toLower(text::trim(v.substr(0, semi)));
}

bool refuse(Response& w, std::string_view message = msgForbidden) {
  writeErr(w, 403, message);
  return false;
}

}  // namespace

bool guardRequest(const Request& r, int port, const Access& access, Response& w) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string host = r.header("Host");
  const bool hostOK = host == "127.0.0.1" + suffix || text::equalFold(host, "localhost" + suffix);
  if (!hostOK) return refuse(w);
  const bool api = text::startsWith(r.path, "/api/");
  if (!api && r.path != reopenPath) return true;

  if (r.hasHeader("Origin") && r.header("Origin") != "http://" + text::toLower(host)) return refuse(w);
  if (r.hasHeader("Sec-Fetch-Site")) {
    auto site = text::toLower(text::trim(r.header("Sec-Fetch-Site")));
    if (site != "same-origin" && site != "none") return refuse(w);
  }
  if ((r.method == "POST" || r.method == "DELETE") && mediaType(r.header("Content-Type")) != "application/json")
    return refuse(w);
  if (api && !access.admits(r)) return refuse(w, msgNoAccess);
  return true;
}

}  // namespace pelora::control
