#include <string>
#include <vector>

#include "agent/start.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The version is set per executable at build time (PELORA_VERSION).
  return pelora::agent::run(args, PELORA_AGENT_VERSION);
}
