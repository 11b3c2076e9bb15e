// A small program that the detached-start, process and update tests start. It writes a report
// of how it was started: its process ids, where its standard streams point, which other
// descriptors it inherited (Linux), and its arguments.
//
//   detached_helper [--marker PATH] [--wait-ms N] [--starter PID] [args...]
//       waits N ms, then writes the report to PATH (default: its own path + ".ran")
//   detached_helper --spawn PATH
//       starts itself detached with "--wait-ms 700 --starter <own pid> --marker PATH" and ends
//   detached_helper --tree WORD
//       starts itself detached with "--wait-ms 60000 WORD" and waits a minute itself
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include "platform/detached.h"
#include "platform/exe.h"

namespace fs = std::filesystem;

namespace {

fs::path utf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

#ifdef _WIN32
int ownPid() { return static_cast<int>(::GetCurrentProcessId()); }

std::string utf8(const wchar_t* s) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The arguments as UTF-8, from the wide command line (main's are in the ANSI code page).
std::vector<std::string> arguments(int, char**) {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(utf8(argv[i]));
  ::LocalFree(argv);
  return out;
}

// What a standard handle is: "null" for the NUL device, else "char", "pipe", "disk" or "none".
std::string streamKind(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR: {
      // The console is a character device too, but answers console calls.
      DWORD mode = 0;
      return ::GetConsoleMode(h, &mode) ? "console" : "null";
    }
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    default: return "none";
  }
}

bool alive(const std::string& pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::atoi(pid.c_str())));
  if (!h) return false;
  bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

void describe(std::ostream& report) {
  report << "pid=" << ownPid() << "\nfd0=" << streamKind(STD_INPUT_HANDLE) << "\nfd1=" << streamKind(STD_OUTPUT_HANDLE)
         << "\nfd2=" << streamKind(STD_ERROR_HANDLE) << "\n";
}
#else
int ownPid() { return ::getpid(); }

std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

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

void describe(std::ostream& report) {
  report << "pid=" << ::getpid() << "\nppid=" << ::getppid() << "\nsid=" << ::getsid(0) << "\npgid=" << ::getpgid(0)
         << "\nfd0=" << link("/proc/self/fd/0") << "\nfd1=" << link("/proc/self/fd/1")
         << "\nfd2=" << link("/proc/self/fd/2") << "\nfds=" << otherDescriptors() << "\n";
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  auto self = pelora::platform::executablePath();
  if (!self) return 2;
  if (args.size() == 2 && args[0] == "--spawn") {
    auto r = pelora::platform::StartDetached(
        *self, {"--wait-ms", "700", "--starter", std::to_string(ownPid()), "--marker", args[1]});
    return r ? 0 : 3;
  }
  if (args.size() == 2 && args[0] == "--tree") {
    if (!pelora::platform::StartDetached(*self, {"--wait-ms", "60000", args[1]})) return 3;
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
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
  describe(report);
  report << "exe=" << self->string() << "\n";
  if (!starter.empty()) report << "starterAlive=" << (alive(starter) ? 1 : 0) << "\n";
  for (const auto& a : rest) report << "arg=" << a << "\n";
  // Written whole, then renamed, so that a waiting test never reads half a report.
  fs::path target = utf8Path(marker), part = utf8Path(marker + ".part");
  {
    std::ofstream out(part, std::ios::binary);
    out << report.str();
    if (!out) return 4;
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  return ec ? 5 : 0;
}
