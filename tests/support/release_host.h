#pragma once
// A local HTTPS release host for update tests.
//
// On construction it makes a throw-away certificate authority and a certificate for
// "localhost" and 127.0.0.1 with the openssl command-line tool, and serves HTTPS on
// 127.0.0.1 on a port the system picks. Clients trust it through `caFile()`. The release host
// name is "localhost"; "127.0.0.1" reaches the same server under another host name, which the
// agent must refuse.
//
//   ReleaseHost host;
//   host.put("/vanto/update/pos/manifest.json", body);  // 200 with these bytes
//   host.redirect("/old", "https://127.0.0.1:…/x");      // 302 to a location
//   host.endless("/zero");                                // a body that never ends
//   host.stall("/slow");                                  // no answer until the host goes
//   host.url("/x") == "https://localhost:<port>/x"; host.requested() lists the paths asked for
//
// Any other path is 404. All members are safe while the server runs.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"

namespace httplib {
class SSLServer;
}

namespace pelora::testing {

class ReleaseHost {
public:
  ReleaseHost();
  ~ReleaseHost();
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  static constexpr const char* hostName = "localhost";
  int port() const { return port_; }
  // "https://localhost:<port><path>", or with another host name in front.
  std::string url(const std::string& path, const std::string& host = hostName) const;
  // The certificate authority's certificate (PEM) that clients must trust.
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }

  void put(const std::string& path, std::string body);
  void remove(const std::string& path);
  void redirect(const std::string& path, std::string location, int status = 302);
  void endless(const std::string& path);
  void stall(const std::string& path);

  std::vector<std::string> requested() const;
  void clearRequested();

private:
  enum class Kind { body, redirect, endless, stall };
  struct Entry {
    Kind kind = Kind::body;
    std::string text;  // the body or the location
    int status = 200;
  };

  files::TempDir dir_{"pelora-release-host"};
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> requested_;
};

}  // namespace pelora::testing
