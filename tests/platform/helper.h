/*
 * Polls for the key=value file the helper program leaves behind and parses it into a HelperReport,
 * in which `arg` lines keep their order and a repeated other key keeps its last value.
 */
#pragma once
// Reading what detached_helper reported.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"

namespace pelora::testing {

struct HelperReport {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
  // A missing key gives a visible text such as "<missing fds>", so a test expecting an empty value
  // fails when the line is absent.
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "<missing " + key + ">" : it->second;
  }
};

// Waits up to `limit` for the report at `path`.
inline std::optional<HelperReport> waitForReport(const std::filesystem::path& path,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The first successful read ends the wait, so the report has to appear complete.
    if (auto body = files::readFile(path)) {
      HelperReport r;
      std::size_t start = 0;
      while (start < body->size()) {
        auto nl = body->find('\n', start);
        // Without a final newline nl is npos and the count becomes huge; substr cuts it to the
        // rest of the body.
        std::string line = body->substr(start, nl - start);
        start = nl == std::string::npos ? body->size() : nl + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (line.substr(0, eq) == "arg") r.args.push_back(line.substr(eq + 1));
        else r.values[line.substr(0, eq)] = line.substr(eq + 1);
      }
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace pelora::testing
