// A stand-in for Chrome's end of its DevTools pipe: everything read from the pipe is written back
// unchanged, so every NUL-terminated command comes back as its own reply (same id). It ends, with
// code 0, at the end of its input.
//
//   pipe_echo_helper                         the pipe at fds 3 (in) and 4 (out), Linux
//   pipe_echo_helper --remote-debugging-io-pipes=IN,OUT    the inherited handles, Windows
//   pipe_echo_helper --sleep-ms N            no pipe: waits N ms and ends (a bystander child)
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  std::string handles;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sleep-ms" && i + 1 < argc) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
      return 0;
    }
    const std::string prefix = "--remote-debugging-io-pipes=";
    if (a.rfind(prefix, 0) == 0) handles = a.substr(prefix.size());
  }
  char buf[65536];
#ifdef _WIN32
  auto comma = handles.find(',');
  if (comma == std::string::npos) return 2;
  HANDLE in = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(handles.c_str(), nullptr, 10)));
  HANDLE out =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(handles.c_str() + comma + 1, nullptr, 10)));
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) return 0;
    for (DWORD off = 0; off < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buf + off, got - off, &put, nullptr)) return 3;
      off += put;
    }
  }
#else
  (void)handles;
  for (;;) {
    ssize_t got = ::read(3, buf, sizeof buf);
    if (got == 0) return 0;
    if (got < 0) return 3;
    for (ssize_t off = 0; off < got;) {
      ssize_t put = ::write(4, buf + off, static_cast<std::size_t>(got - off));
      if (put <= 0) return 3;
      off += put;
    }
  }
#endif
}
