#pragma once
// Child processes: start one in its own process group with its standard error on a pipe, run a
// tool and collect its output, list the running processes with their command lines, end a
// process with everything it started, and find and raise a process's top-level window.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::platform {

struct SpawnOptions {
  std::filesystem::path exe;
  std::vector<std::string> args;  // without the program name
  bool ownGroup = true;           // a process group (Linux) / console group (Windows) of its own
  bool pipeStderr = false;        // readable through Child::readStderr; otherwise discarded
  bool pipeStdout = false;        // readable through Child::readStdout; otherwise discarded
  // A command pipe of Chrome's kind (Child::takeCommandPipe): the child reads on fd 3 and writes
  // on fd 4 (Linux); on Windows it inherits two pipe handles, whose numbers are appended to the
  // arguments as `pipeHandlesArg` + "READ,WRITE". Only this child gets the child's ends.
  bool commandPipe = false;
  std::string pipeHandlesArg = {};
};

// The parent's end of a child's command pipe. Never inherited by another child.
class CommandPipe {
public:
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;
  ~CommandPipe();

  // Reads at least one byte and at most n; 0 once the child's writing end is closed, or after
  // shutdown().
  Result<std::size_t> read(char* buf, std::size_t n);
  // Writes all of `data`; an error once the child's reading end is closed (never a signal).
  Status write(std::string_view data);
  // Ends both directions: the child reads the end of its input, a read under way returns 0.
  void shutdown();

  struct Impl;
  explicit CommandPipe(std::unique_ptr<Impl> impl);

private:
  std::unique_ptr<Impl> impl_;
};

// A started child. Standard input is empty. The pipes are closed with the value; the process
// itself is left running. wait() and the two readers may be called from different threads.
class Child {
public:
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const;
  // Reads from the child's standard error or output; 0 once every writer has closed it.
  Result<std::size_t> readStderr(char* buf, std::size_t n);
  Result<std::size_t> readStdout(char* buf, std::size_t n);
  // Waits for the child to end and returns its exit code (128 + the signal on Linux).
  Result<int> wait();
  // The parent's end of the command pipe (SpawnOptions::commandPipe); null when there is none
  // or it was taken already.
  std::unique_ptr<CommandPipe> takeCommandPipe();

  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);

private:
  std::unique_ptr<Impl> impl_;
};

Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts);

// Runs a program found on the PATH (or at the given path), waits for it and returns its
// standard output; standard error is discarded. A non-zero exit is an error.
Result<std::string> runOutput(const std::string& program, const std::vector<std::string>& args);
// Runs a program and waits for it; its exit code.
Result<int> runWait(const std::string& program, const std::vector<std::string>& args);

// The full path of `name` found on the PATH, or empty.
std::filesystem::path findOnPath(const std::string& name);

struct ProcessInfo {
  int pid = 0;
  std::string name;         // the program's file name, e.g. "chromium" or "chrome.exe"
  std::string commandLine;  // as started: arguments joined by blanks (Linux), the command line (Windows)
};

// Every running process, with the command line of those this user may read (Linux: /proc;
// Windows: a process snapshot, the command line from each process's parameters block).
Result<std::vector<ProcessInfo>> listProcesses();

// Ends `pid` by force together with what it started: its process group when it leads one
// (Linux), its process tree (Windows). Never this process; a pid below 1 does nothing.
void killProcessTree(int pid);

// The last visible top-level window, in enumeration order, that belongs to one of `pids`;
// 0 when none (always 0 where the desktop has no such notion).
std::uintptr_t findProcessWindow(const std::vector<int>& pids);
// Restores the window and places it topmost at (x, y) with the size w × h; best effort.
void raiseWindow(std::uintptr_t window, int x, int y, int w, int h);

}  // namespace pelora::platform
