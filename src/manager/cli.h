#pragma once
// The command line of pelora-manager: the key pair, the server, and the approval work.
#include <ostream>
#include <string>
#include <vector>

namespace pelora::manager {

inline constexpr std::string_view defaultDb = "sqlite:manager.db";
inline constexpr std::string_view defaultListen = "127.0.0.1:18780";

// Runs one command line (without the program name) and returns the exit code. `serve` runs
// until SIGINT or SIGTERM.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pelora::manager
