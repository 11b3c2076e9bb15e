/*
 * Runs a program to its end on top of spawn, giving back either its collected standard output or
 * just its exit code.
 */
#include "platform/process.h"

// The parts of the process layer that need nothing but spawn.
namespace pelora::platform {

Result<std::string> runOutput(const std::string& program, const std::vector<std::string>& args) {
  auto child = spawn({.exe = program, .args = args, .ownGroup = false, .pipeStderr = false, .pipeStdout = true});
  if (!child) return fail(child.error());
  std::string out;
  char buf[8192];
  for (;;) {
    // The output is drained before wait: a child facing a full pipe blocks in its write and would
    // not exit.
    auto n = (*child)->readStdout(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  auto code = (*child)->wait();
  if (!code) return fail(code.error());
  if (*code != 0) return fail(program + ": exit status " + std::to_string(*code));
  return out;
}

Result<int> runWait(const std::string& program, const std::vector<std::string>& args) {
  auto child = spawn({.exe = program, .args = args, .ownGroup = false});
  if (!child) return fail(child.error());
  return (*child)->wait();
}

}  // namespace pelora::platform
