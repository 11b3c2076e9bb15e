#pragma once
// The one way a test client gets into a control server: it opens a one-time address the way the
// window or the default browser would, and then sends the cookie it was given with every request.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
#include "core/http_client.h"
#include "core/text.h"

namespace pelora::testing {

// Opens the one-time address `url` ("http://127.0.0.1:PORT/open?once=…") and answers the Cookie
// header value it set ("pelora_access=…"), or "" when it set none.
inline std::string enterControl(const std::string& url) {
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(10);
  auto resp = http::send(req);
  if (!resp || resp->status != 303) return "";
  auto set = resp->header("set-cookie");
  return set.substr(0, set.find(';'));
}

// Puts in `tools` a stand-in for xdg-open that appends the address it is given to `log`; the
// agent, without a display and with `tools` first on its PATH, opens its one-time address with it.
inline bool recordOpened(const std::filesystem::path& tools, const std::filesystem::path& log) {
  std::error_code ec;
  std::filesystem::create_directories(tools, ec);
  if (!files::writeFile(tools / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + log.string() + "\"\n")) return false;
  std::filesystem::permissions(tools / "xdg-open", std::filesystem::perms(0755), ec);
  return !ec;
}

// The last address written to a log of opened addresses (one a line, as the tests' stand-in
// for xdg-open records them), "" when there is none.
inline std::string lastOpened(const std::string& logFile) {
  std::ifstream in(logFile);
  std::string line, last;
  while (std::getline(in, line))
    if (!text::trim(line).empty()) last = text::trim(line);
  return last;
}

}  // namespace pelora::testing
