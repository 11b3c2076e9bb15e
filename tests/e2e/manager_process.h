#pragma once
// The management server (pelora-manager) as a process of its own on a free loopback port,
// stopped with SIGTERM when the value goes; kill() ends it with SIGKILL instead.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace pelora::e2e {

class ManagerProcess {
public:
  ManagerProcess(const std::string& exe, const std::filesystem::path& key, const std::string& db) {
    auto child = platform::spawn({exe, {"serve", "--listen", "127.0.0.1:0", "--db", db, "--key", key.string()},
                                  true, false, true});
    if (!child) {
      ADD_FAILURE() << child.error().text();
      return;
    }
    child_ = std::move(*child);
    // "pelora-manager: serving http://127.0.0.1:PORT/manager/api.php (…)"
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
      auto n = child_->readStdout(&c, 1);
      if (!n || *n == 0) break;
      line += c;
    }
    auto at = line.find("http://");
    auto end = line.find(' ', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "the management server did not start: " << line;
      return;
    }
    url_ = line.substr(at, end - at);
  }
  ~ManagerProcess() { stop(SIGTERM); }
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  const std::string& url() const { return url_; }
  // Ends the process at once, as a power cut or the OOM killer would.
  void kill() { stop(SIGKILL); }

private:
  void stop(int sig) {
    if (!child_) return;
    ::kill(child_->pid(), sig);
    (void)child_->wait();
    child_.reset();
  }
  std::unique_ptr<platform::Child> child_;
  std::string url_;
};

}  // namespace pelora::e2e
