#include <string>
#include <vector>

#include "agent/start.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pelora::agent::run(args);
}
