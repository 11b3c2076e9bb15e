// A small program that the detached-start and update tests start. It writes a report of how
// it was started: its process ids, where its standard streams point, which other descriptors
// it inherited, and its arguments.
//
//   detached_helper [--marker PATH] [--wait-ms N] [--starter PID] [args...]
//       waits N ms, then writes the report to PATH (default: its own path + ".ran")
//   detached_helper --spawn PATH
//       starts itself detached with "--wait-ms 700 --starter <own pid> --marker PATH" and ends
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <dirent.h>
#include <unistd.h>

#include "platform/detached.h"
#include "platform/exe.h"

namespace fs = std::filesystem;

namespace {

std::string link(const std::string& path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? "?" : target.string();
}

// Open descriptors above the standard three, as "3 7 …" (the listing's own one left out).
std::string otherDescriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "?";
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) out += (out.empty() ? "" : " ") + std::to_string(fd);
  }
  ::closedir(dir);
  return out;
}

// Whether a process is alive (a zombie that nobody reaped counts as ended).
bool alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto self = pelora::platform::executablePath();
  if (!self) return 2;
  if (args.size() == 2 && args[0] == "--spawn") {
    auto r = pelora::platform::StartDetached(
        *self, {"--wait-ms", "700", "--starter", std::to_string(::getpid()), "--marker", args[1]});
    return r ? 0 : 3;
  }
  std::string marker = self->string() + ".ran", starter;
  int waitMs = 0;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--marker" && i + 1 < args.size()) marker = args[++i];
    else if (args[i] == "--wait-ms" && i + 1 < args.size()) waitMs = std::atoi(args[++i].c_str());
    else if (args[i] == "--starter" && i + 1 < args.size()) starter = args[++i];
    else rest.push_back(args[i]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));

  std::ostringstream report;
  report << "pid=" << ::getpid() << "\nppid=" << ::getppid() << "\nsid=" << ::getsid(0) << "\npgid=" << ::getpgid(0)
         << "\nfd0=" << link("/proc/self/fd/0") << "\nfd1=" << link("/proc/self/fd/1")
         << "\nfd2=" << link("/proc/self/fd/2") << "\nfds=" << otherDescriptors() << "\nexe=" << self->string() << "\n";
  if (!starter.empty()) report << "starterAlive=" << (alive(starter) ? 1 : 0) << "\n";
  for (const auto& a : rest) report << "arg=" << a << "\n";
  // Written whole, then renamed, so that a waiting test never reads half a report.
  std::string part = marker + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << report.str();
    if (!out) return 4;
  }
  return ::rename(part.c_str(), marker.c_str()) == 0 ? 0 : 5;
}
