#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <utility>

#include "core/text.h"

namespace pelora::platform {
namespace {

// Converts in two calls: the first returns the length, the second fills the buffer. Sizes are
// explicit, so no terminator is stored.
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Reads the last error itself, so it has to run before another API call can overwrite it.
Error winError(std::string_view what) { return Error(std::string(what) + ": error " + std::to_string(GetLastError())); }

class Handle {
public:
  Handle() = default;
  // Some calls fail with INVALID_HANDLE_VALUE, others with null. Both become null here, so one
  // test covers them.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  // The source is left null, so the handle has one owner and is closed once.
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept { if (this != &o) { reset(); h_ = o.release(); } return *this; }
  HANDLE get() const { return h_; }
  HANDLE release() { HANDLE h = h_; h_ = nullptr; return h; }
  void reset() { if (h_) CloseHandle(h_); h_ = nullptr; }
private:
  HANDLE h_ = nullptr;
};

// Quotes one argument the way CommandLineToArgvW splits it again.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // Empty arguments fall through to the quoted form, as a bare blank would be no argument at all.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    // Counts a run of backslashes; what follows it decides how many are written.
    while (it != arg.end() && *it == L'\\') { ++it; ++slashes; }
    if (it == arg.end()) {
      // At the end of the argument the run is doubled, so that the closing quote stays a
      // delimiter: "C:\my dir\" gets two backslashes at its end.
      line.append(slashes * 2, L'\\');
      break;
    }
    // Before a quote, n backslashes become 2n + 1: two turn into five, which read back as two and
    // a literal quote. Before another character they stay as they are.
    if (*it == L'"') line.append(slashes * 2 + 1, L'\\');
    else line.append(slashes, L'\\');
    line += *it;
  }
  line += L'"';
}

// A pipe whose child end is inheritable and whose parent end is not.
Status childPipe(Handle& parentRead, Handle& childWrite) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return fail(winError("CreatePipe"));
  parentRead = Handle(r);
  childWrite = Handle(w);
  // CreatePipe made both ends inheritable. A child holding the read end would keep the pipe alive
  // after the parent closed its own, and its writes would not fail.
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

Handle nullDevice(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr));
}

Result<std::size_t> readHandle(HANDLE h, char* buf, std::size_t n) {
  if (!h) return fail("pipe not open");
  DWORD got = 0;
  if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) {
    // A broken pipe means the write ends are all closed. It is reported as 0, the end-of-output
    // value the callers look for.
    if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(winError("ReadFile"));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace

// Two anonymous pipes: the child's input (we write) and its output (we read). Reads and writes
// run at the same time on different threads (a large command is written while replies are read),
// so neither holds a lock across its blocking call.
struct CommandPipe::Impl {
  Handle toChild, fromChild;
  std::mutex writeMu;  // one write at a time; held while the write handle is closed
  std::mutex mu;
  bool shut = false;   // guarded by mu
};

CommandPipe::CommandPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CommandPipe::~CommandPipe() = default;

Result<std::size_t> CommandPipe::read(char* buf, std::size_t n) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut) return std::size_t{0};
  }
  auto got = readHandle(impl_->fromChild.get(), buf, n);
  std::lock_guard lock(impl_->mu);
  if (impl_->shut) return std::size_t{0};
  return got;
}

Status CommandPipe::write(std::string_view data) {
  std::lock_guard writing(impl_->writeMu);
  if (!impl_->toChild.get()) return fail("write: pipe closed");
  while (!data.empty()) {
    DWORD put = 0;
    if (!WriteFile(impl_->toChild.get(), data.data(), static_cast<DWORD>(data.size()), &put, nullptr))
      return fail(winError("WriteFile"));
    data.remove_prefix(put);
  }
  return {};
}

void CommandPipe::shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut) return;
    impl_->shut = true;
  }
  // A read blocked on the child's output is cancelled; the child sees the end of its input.
  CancelIoEx(impl_->fromChild.get(), nullptr);
  CancelIoEx(impl_->toChild.get(), nullptr);
  std::lock_guard writing(impl_->writeMu);
  impl_->toChild.reset();
}

struct Child::Impl {
  Handle process;
  int pid = 0;
  Handle err, out;
  std::unique_ptr<CommandPipe> pipe;
  // Guards waited and code.
  std::mutex waitMu;
  bool waited = false;
  int code = 0;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::~Child() = default;
int Child::pid() const { return impl_->pid; }
Result<std::size_t> Child::readStderr(char* buf, std::size_t n) { return readHandle(impl_->err.get(), buf, n); }
Result<std::size_t> Child::readStdout(char* buf, std::size_t n) { return readHandle(impl_->out.get(), buf, n); }

std::unique_ptr<CommandPipe> Child::takeCommandPipe() { return std::move(impl_->pipe); }

Result<int> Child::wait() {
  // Held during the wait, so concurrent callers queue here and then take the stored code. A
  // failure is not stored, and a later call tries again.
  std::lock_guard lock(impl_->waitMu);
  if (impl_->waited) return impl_->code;
  if (WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) return fail(winError("WaitForSingleObject"));
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return fail(winError("GetExitCodeProcess"));
  impl_->waited = true;
  impl_->code = static_cast<int>(code);
  return impl_->code;
}

Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts) {
  auto impl = std::make_unique<Child::Impl>();
  std::wstring line;
  appendQuoted(line, opts.exe.wstring());
  for (const auto& a : opts.args) appendQuoted(line, wide(a));

  // The child ends of the pipes are inheritable from here until they are closed again (the
  // locals below go before the lock). The child gets exactly its own through a handle list; the
  // lock keeps two of these starts from holding inheritable ends at once, for any program
  // started meanwhile without such a list.
  static std::mutex inheritMu;
  std::lock_guard inheritLock(inheritMu);
  Handle childIn = nullDevice(false), childOut, childErr;
  if (opts.pipeStdout) {
    if (auto r = childPipe(impl->out, childOut); !r) return fail(r.error());
  } else {
    childOut = nullDevice(true);
  }
  if (opts.pipeStderr) {
    if (auto r = childPipe(impl->err, childErr); !r) return fail(r.error());
  } else {
    childErr = nullDevice(true);
  }
  // The command pipe: the child's ends inheritable (and named on its command line), ours not.
  Handle pipeIn, pipeOut;
  if (opts.commandPipe) {
    auto ends = std::make_unique<CommandPipe::Impl>();
    if (auto r = childPipe(ends->fromChild, pipeOut); !r) return fail(r.error());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return fail(winError("CreatePipe"));
    pipeIn = Handle(r);
    ends->toChild = Handle(w);
    SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
    impl->pipe = std::make_unique<CommandPipe>(std::move(ends));
    appendQuoted(line, wide(opts.pipeHandlesArg +
                            std::to_string(reinterpret_cast<std::uintptr_t>(pipeIn.get())) + "," +
                            std::to_string(reinterpret_cast<std::uintptr_t>(pipeOut.get()))));
  }
  // Exactly these handles go to the child, whatever else another thread has made inheritable.
  std::vector<HANDLE> inherit;
  for (HANDLE h : {childIn.get(), childOut.get(), childErr.get(), pipeIn.get(), pipeOut.get()})
    if (h) inherit.push_back(h);
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  auto listBuf = std::make_unique<char[]>(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return fail(winError("InitializeProcThreadAttributeList"));
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { DeleteProcThreadAttributeList(l); }
  } listGuard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return fail(winError("UpdateProcThreadAttribute"));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn.get();
  si.StartupInfo.hStdOutput = childOut.get();
  si.StartupInfo.hStdError = childErr.get();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (opts.ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  // A bare program name is looked up on the PATH by CreateProcessW itself.
  bool bare = !opts.exe.has_parent_path();
  std::wstring exe = opts.exe.wstring();
  if (!CreateProcessW(bare ? nullptr : exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &si.StartupInfo, &pi))
    return fail(winError("start " + opts.exe.string()));
  CloseHandle(pi.hThread);
  impl->process = Handle(pi.hProcess);
  impl->pid = static_cast<int>(pi.dwProcessId);
  return std::make_unique<Child>(std::move(impl));
}

std::filesystem::path findOnPath(const std::string& name) {
  if (name.empty()) return {};
  std::wstring buf(MAX_PATH * 4, L'\0');
  // ".exe" is added when the name has no extension, so "curl" finds "curl.exe".
  DWORD n = SearchPathW(nullptr, wide(name).c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  // A buffer that is too small returns the size needed instead of the length, so such a path gives
  // an empty result.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return std::filesystem::path(buf);
}

namespace {

// NtQueryInformationProcess(ProcessBasicInformation): where the process's PEB lies.
struct BasicInformation {
  // The query fills the structure by position, so the unused fields have to stay. Pointer-sized
  // exitStatus includes the padding and puts peb at byte 8 in a 64-bit build.
  PVOID exitStatus;
  PVOID peb;
  PVOID affinity[2];
  ULONG_PTR pid;
  PVOID parent;
};
struct CountedText {  // UNICODE_STRING
  // Counted in bytes, not characters, and without a terminator.
  USHORT length;
  USHORT capacity;
  PWSTR buffer;
};
using QueryProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
// Offsets in a 64-bit process: PEB.ProcessParameters, RTL_USER_PROCESS_PARAMETERS.CommandLine.
constexpr std::size_t pebParameters = 0x20;
constexpr std::size_t parametersCommandLine = 0x70;

// `at` is an address in the other process and must not be dereferenced here. A partial read counts
// as failure.
template <class T>
bool readRemote(HANDLE process, const void* at, T& out) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, at, &out, sizeof out, &got) && got == sizeof out;
}

// The command line a process was started with, read from its parameters block (a 64-bit
// process of this user); empty when it cannot be read.
std::string commandLineOf(DWORD pid) {
  // Looked up once and kept. ntdll is loaded in every Windows process, so its module handle is
  // enough.
  static const auto query = reinterpret_cast<QueryProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return {};
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process.get()) return {};
  BasicInformation info{};
  ULONG n = 0;
  // Class 0 is the basic information; a status of 0 means success.
  if (query(process.get(), 0, &info, sizeof info, &n) != 0 || !info.peb) return {};
  const char* params = nullptr;
  CountedText line{};
  // Two steps through foreign memory: the pointer at peb + 0x20 gives the parameters block, and
  // the counted text at 0x70 in it gives the address and length of the command line.
  if (!readRemote(process.get(), static_cast<const char*>(info.peb) + pebParameters, params) || !params ||
      !readRemote(process.get(), params + parametersCommandLine, line) || !line.buffer || line.length == 0)
    return {};
  // 84 bytes make 42 characters of two bytes each.
  std::wstring wideLine(line.length / sizeof(wchar_t), L'\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process.get(), line.buffer, wideLine.data(), line.length, &got) || got != line.length)
    return {};
  return narrow(wideLine);
}

struct Snapshot {
  DWORD pid;
  // The number recorded when the process was created; the parent may have ended since.
  DWORD parent;
  std::wstring exe;
};

Result<std::vector<Snapshot>> snapshot() {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.get()) return fail(winError("list processes"));
  std::vector<Snapshot> out;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry))
    out.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  return out;
}

// When the process started, as a FILETIME count; 0 when it cannot be asked.
unsigned long long startTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  // Joins the two 32-bit halves into one number, so that a plain comparison orders start times.
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

Result<std::vector<ProcessInfo>> listProcesses() {
  auto procs = snapshot();
  if (!procs) return fail(procs.error());
  std::vector<ProcessInfo> out;
  for (const auto& p : *procs) {
    // Pid 0 is the system idle entry, not a program.
    if (p.pid == 0) continue;
    // A process whose command line cannot be read stays in the list with an empty one.
    out.push_back({static_cast<int>(p.pid), narrow(p.exe), commandLineOf(p.pid)});
  }
  return out;
}

void killProcessTree(int pid) {
  // Values below 1 are refused before the cast, which would turn a negative pid into a large one.
  if (pid < 1 || static_cast<DWORD>(pid) == GetCurrentProcessId()) return;
  auto procs = snapshot();
  if (!procs) return;
  // The tree as the snapshot has it. A parent number can outlive its process and be reused,
  // so a child counts only when it started after its parent did.
  std::vector<std::pair<DWORD, Handle>> tree;
  // Terminating needs the first right, startTime the second. The open handle also keeps the pid
  // from being reused while the tree is gathered.
  Handle root(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!root.get()) return;
  tree.emplace_back(static_cast<DWORD>(pid), std::move(root));
  // The tree grows during the walk: if 10 started 20 and 20 started 30, it goes from {10} to {10,
  // 20} to {10, 20, 30}. An index is used because emplace_back may move the elements.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    unsigned long long parentStart = startTime(tree[i].second.get());
    for (const auto& p : *procs) {
      if (p.parent != tree[i].first || p.pid == tree[i].first || p.pid == GetCurrentProcessId()) continue;
      // Each pid enters once; reused numbers could otherwise form a loop that never ends.
      bool seen = false;
      for (const auto& t : tree) seen = seen || t.first == p.pid;
      if (seen) continue;
      Handle child(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
      // Equal start times pass. A process that cannot be opened is left out, and the walk does not
      // go on to its children.
      if (!child.get() || startTime(child.get()) < parentStart) continue;
      tree.emplace_back(p.pid, std::move(child));
    }
  }
  // Ending starts after the walk is complete. The 1 becomes the exit code that a wait on these
  // processes returns.
  for (auto& [id, process] : tree) TerminateProcess(process.get(), 1);
}

namespace {
struct WindowSearch {
  // Borrowed from the caller of findProcessWindow; EnumWindows returns only after its callbacks
  // have run.
  const std::vector<int>* pids;
  HWND found;
};

BOOL CALLBACK onWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  for (int want : *search->pids)
    if (static_cast<DWORD>(want) == pid && IsWindowVisible(hwnd)) search->found = hwnd;
  // TRUE continues the enumeration, so a later match replaces an earlier one and the last is kept.
  return TRUE;
}
}  // namespace

std::uintptr_t findProcessWindow(const std::vector<int>& pids) {
  if (pids.empty()) return 0;
  WindowSearch search{&pids, nullptr};
  EnumWindows(onWindow, reinterpret_cast<LPARAM>(&search));
  return reinterpret_cast<std::uintptr_t>(search.found);
}

void raiseWindow(std::uintptr_t window, int x, int y, int w, int h) {
  if (!window) return;
  auto hwnd = reinterpret_cast<HWND>(window);
  // Restoring comes first, as it puts a minimized window back at its old place and size, which the
  // next call then replaces.
  ShowWindow(hwnd, SW_RESTORE);
  SetWindowPos(hwnd, HWND_TOPMOST, x, y, w, h, SWP_SHOWWINDOW);
}

}  // namespace pelora::platform
