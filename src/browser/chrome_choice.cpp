/*
 * Narrows the login Chrome down to one process and one tab, and marks profiles as if Chrome had
 * exited normally. Choose() only decides, and Settle() carries the decision out through the
 * callbacks it is given. MarkClean() edits one profile's Preferences, and MarkAll() applies it to
 * each folder directly under a root.
 */
#include "browser/chrome_choice.h"

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace pelora::browser::chrome {

namespace fs = std::filesystem;

bool IsLoginChrome(std::string_view commandLine) {
  return text::toLower(commandLine).find("chrome-login") != std::string::npos;
}

Choice Choose(const std::vector<Proc>& procs, const std::vector<Tab>& tabs) {
  Choice c;
  // The lowest PID is kept. For 30, 10, 20 the 10 pushes 30 onto the close list and 20 follows it;
  // a repeated PID matches no branch. KeepPID 0 means none yet, so PIDs of 0 or below are skipped.
  for (const auto& p : procs) {
    if (p.PID <= 0 || !IsLoginChrome(p.CommandLine)) continue;
    if (c.KeepPID == 0) {
      c.KeepPID = p.PID;
    } else if (p.PID > c.KeepPID) {
      c.ClosePIDs.push_back(p.PID);
    } else if (p.PID < c.KeepPID) {
      c.ClosePIDs.push_back(c.KeepPID);
      c.KeepPID = p.PID;
    }
  }
  // A flag rather than a test for an empty KeepTab, since a tab's ID may itself be empty.
  bool first = true;
  for (const auto& t : tabs) {
    if (t.Type != "page" && !t.Type.empty()) continue;
    if (first) {
      c.KeepTab = t.ID;
      first = false;
    } else {
      c.CloseTabs.push_back(t.ID);
    }
  }
  return c;
}

Choice Settle(const std::vector<Proc>& procs, const std::vector<Tab>& tabs, const std::function<void(int)>& killPID,
              const std::function<void(const std::string&)>& closeTab) {
  Choice c = Choose(procs, tabs);
  if (killPID)
    for (int pid : c.ClosePIDs) killPID(pid);
  if (closeTab)
    for (const auto& id : c.CloseTabs) closeTab(id);
  return c;
}

Status MarkClean(const fs::path& profileDir) {
  fs::path prefs = profileDir / "Default" / "Preferences";
  auto body = files::readFile(prefs);
  if (!body) {
    // A profile without a Preferences file has nothing to mark, which is no error.
    if (isError(body.error(), files::ErrNotExist)) return {};
    return fail(body.error());
  }
  auto doc = json::parse(*body);
  if (!doc) return fail(doc.error().wrap(prefs.string()));
  if (!doc->is_object()) return fail(prefs.string() + ": not a JSON object");
  json::Value profile = json::Value::object();
  if (auto it = doc->find("profile"); it != doc->end() && it->is_object()) profile = *it;
  auto exitType = profile.find("exit_type");
  auto exitedCleanly = profile.find("exited_cleanly");
  // Already marked as clean, so the file is left untouched.
  if (exitType != profile.end() && *exitType == "Normal" && exitedCleanly != profile.end() && *exitedCleanly == true)
    return {};
  profile["exit_type"] = "Normal";
  profile["exited_cleanly"] = true;
  (*doc)["profile"] = std::move(profile);
  // Written beside the original and then renamed over it, so a failed write leaves the old
  // Preferences in place.
  fs::path tmp = prefs;
  tmp += ".vanto-tmp";
  if (auto r = files::writeFile(tmp, json::compact(*doc), fs::perms(0600)); !r) return r;
  std::error_code ec;
  fs::rename(tmp, prefs, ec);
  if (ec) return fail("rename " + tmp.string() + ": " + ec.message());
  return {};
}

void MarkAll(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code dirEc;
    // A profile that fails is passed over, so the others still get marked.
    if (it->is_directory(dirEc)) (void)MarkClean(it->path());
  }
}

}  // namespace pelora::browser::chrome
