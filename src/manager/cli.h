#pragma once
// The command line of pelora-manager: the key pair, the server, and the approval work.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace pelora::manager {

inline constexpr std::string_view defaultDb = "sqlite:manager.db";
inline constexpr std::string_view defaultListen = "127.0.0.1:18780";

// Runs one command line (without the program name) and returns the exit code. `serve` runs
// until SIGINT or SIGTERM.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same with `in` as standard input: commands that set a password read it from there (from
// the terminal, asked twice without echo, when `in` is std::cin on a terminal).
int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace pelora::manager
