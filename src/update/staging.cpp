/*
 * Puts a new program file beside the executable and swaps it in by renaming. Stage, ApplyPending
 * and RemoveBackup run in different processes that find each other's files through stagedPath and
 * backupPath, so all three must be given the same `exe`. The swap logic sits in
 * detail::applyPending, with ApplyPending supplying the real rename. Failures come back as errors
 * naming the operation and the path.
 */
#include "update/staging.h"

#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/text.h"

namespace pelora::update {

namespace {

Error fsError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return Error(std::string(op) + " " + path.string() + ": " + ec.message());
}

// Deletes a file (or an empty folder); a missing one is no error.
Status removePath(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(fsError("remove", path, ec));
  return {};
}

}  // namespace

fs::path stagedPath(const fs::path& exe) {
  fs::path p = exe;
  // `+=` appends without a separator: "agent.exe" becomes "agent.exe.new" in the same folder, so
  // the later rename does not cross volumes.
  p += ".new";
  return p;
}

fs::path backupPath(const fs::path& exe) {
  fs::path p = exe;
  p += ".bak";
  return p;
}

Result<fs::path> Stage(const fs::path& exe, std::string_view body) {
  if (text::trim(exe.string()).empty() || body.empty()) return fail("실행 파일이 없습니다");
  fs::path staged = stagedPath(exe);
  if (auto r = files::writeFile(staged, body, fs::perms(0700)); !r) return fail(r.error());
  // An earlier staged file keeps its mode when truncated; the new program must be executable.
  std::error_code ec;
  fs::permissions(staged, fs::perms(0700), fs::perm_options::replace, ec);
  if (ec) return fail(fsError("chmod", staged, ec));
  return staged;
}

namespace detail {

Status renameFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(fsError("rename", from, ec));
  return {};
}

Status applyPending(const fs::path& exe, const Starter& start, Retry retry, const RenameFn& rename) {
  fs::path staged = stagedPath(exe);
  fs::path backup = backupPath(exe);
  std::error_code ec;
  // A missing file may be reported as a type without an error code; the next line makes it an
  // error too. This comes before the first rename, so the executable stays put when nothing is
  // staged.
  auto st = fs::status(staged, ec);
  if (!ec && st.type() == fs::file_type::not_found) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return fail(fsError("stat", staged, ec));

  // The old agent may still be ending and hold its executable: retry until it lets go.
  Status moved = fail("rename " + exe.string() + ": not tried");
  for (int i = 0; i < retry.tries; ++i) {
    (void)removePath(backup);
    moved = rename(exe, backup);
    if (moved) break;
    // No pause follows the last try: 50 tries with 100 ms make 49 pauses, about 4.9 s.
    if (i + 1 < retry.tries) std::this_thread::sleep_for(retry.pause);
  }
  if (!moved) return moved;

  // Between the two renames no file exists at `exe`. If the second fails, the backup is moved back
  // so that the old program can be started again.
  if (auto r = rename(staged, exe); !r) {
    (void)rename(backup, exe);
    return r;
  }
  // By now the files are swapped, so an error from here on leaves the new program in place and the
  // old one as the backup.
  if (!start) return fail("다시 열지 못했습니다");
  return start(exe, {});
}

}  // namespace detail

Status ApplyPending(const fs::path& exe, const Starter& start, Retry retry) {
  return detail::applyPending(exe, start, retry, detail::renameFile);
}

Status RemoveBackup(const fs::path& exe, Retry retry) {
  fs::path backup = backupPath(exe);
  Status last;
  // A missing backup succeeds on the first try without a pause. One that stays in use costs 59
  // pauses of 500 ms by default, about 29.5 s.
  for (int i = 0; i < retry.tries; ++i) {
    last = removePath(backup);
    if (last) return {};
    if (i + 1 < retry.tries) std::this_thread::sleep_for(retry.pause);
  }
  return last;
}

}  // namespace pelora::update
