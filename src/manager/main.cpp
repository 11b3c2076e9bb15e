// pelora-manager: the management server and its admin commands.
#include <iostream>
#include <string>
#include <vector>

#include "manager/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pelora::manager::runCli(args, std::cout, std::cerr);
}
