/*
 * Maps a shop's phone number to its own Chrome user-data directory and keeps small text marks
 * there, filed per platform. ensureProfile prepares the directory, and the other functions take
 * its path and derive theirs from it through platformKey, so a reader and its writer meet at the
 * same file. Session data lives under "site" and login stamps under "stamp", so clearing one
 * leaves the other. Values are trimmed on the way in and out, and directories are made with mode
 * 0700 and files with 0600.
 */
#include "browser/profiles.h"

#include "browser/chrome_choice.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/platforms.h"
#include "core/settings.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;

std::string platformKey(std::string_view platform) {
  // Names that the alias table does not know share the one key "unknown", so a path never ends in
  // an empty component.
  auto key = platforms::canonical(platform);
  return key.empty() ? "unknown" : key;
}

}  // namespace

fs::path ProfileDir(const fs::path& dataDir, std::string_view phone) {
  // The phone is trimmed first, so stray spaces around it still lead to the same profile. Changing
  // the prefix or the cut to eight bytes would move each shop to a new, empty profile.
  std::string digest = crypto::sha256("vanto-shop:" + text::trim(phone));
  return dataDir / "chrome-login" / "shops" / text::hex(digest.substr(0, 8));
}

Result<fs::path> ensureProfile(const fs::path& dataDir, std::string_view phone) {
  fs::path profile = ProfileDir(dataDir, phone);
  if (auto r = files::makeDirs(profile / "Default", fs::perms(0700)); !r) return fail(r.error());
  fs::path prefs = profile / "Default" / "Preferences";
  std::error_code ec;
  (void)fs::status(prefs, ec);
  // Preferences are written only when the status query reports an error, so settings already in an
  // existing file are kept.
  if (ec) {
    if (auto r = files::writeFile(prefs, newProfilePreferences, fs::perms(0600)); !r) return fail(r.error());
  }
  (void)chrome::MarkClean(profile);
  return profile;
}

fs::path AppSiteDir(const fs::path& profile, std::string_view platform) {
  return profile / "site" / platformKey(platform);
}

fs::path AppSessionFile(const fs::path& profile, std::string_view platform) {
  return AppSiteDir(profile, platform) / "session";
}

fs::path SavedStampPath(const fs::path& profile, std::string_view platform) {
  return profile / "stamp" / platformKey(platform);
}

fs::path FormMissPath(const fs::path& profile, std::string_view platform) {
  fs::path p = SavedStampPath(profile, platform);
  // Appends to the file name, giving "stamp/unknown.form" for an unknown platform; "/" would make
  // a child of the stamp file instead.
  p += ".form";
  return p;
}

std::string readAppSession(const fs::path& profile, std::string_view platform, bool& found) {
  found = false;
  auto body = files::readFile(AppSessionFile(profile, platform));
  if (!body) return "";
  std::string href = text::trim(*body);
  if (href.empty()) return "";
  found = true;
  return href;
}

Status writeAppSession(const fs::path& profile, std::string_view platform, std::string_view href) {
  std::string h = text::trim(href);
  // A blank address counts as success and leaves the earlier session file as it was.
  if (h.empty()) return {};
  fs::path file = AppSessionFile(profile, platform);
  if (auto r = files::makeDirs(file.parent_path(), fs::perms(0700)); !r) return r;
  return files::writeFile(file, h, fs::perms(0600));
}

Status ClearAppSite(const fs::path& profile, std::string_view platform) {
  std::error_code ec;
  // A directory that does not exist is no error here, so clearing twice succeeds both times.
  fs::remove_all(AppSiteDir(profile, platform), ec);
  if (ec) return fail("remove " + AppSiteDir(profile, platform).string() + ": " + ec.message());
  return {};
}

std::string readSavedStamp(const fs::path& profile, std::string_view platform) {
  auto body = files::readFile(SavedStampPath(profile, platform));
  return body ? text::trim(*body) : "";
}

Status writeSavedStamp(const fs::path& profile, std::string_view platform, std::string_view savedAt) {
  fs::path file = SavedStampPath(profile, platform);
  if (auto r = files::makeDirs(file.parent_path(), fs::perms(0700)); !r) return r;
  return files::writeFile(file, text::trim(savedAt), fs::perms(0600));
}

bool firstFormMiss(const fs::path& profile, std::string_view platform, std::string_view savedAt) {
  std::string stamp = text::trim(savedAt);
  fs::path file = FormMissPath(profile, platform);
  // The mark must hold the same stamp to count as a repeat. Stamps A, A, A give true, false, true,
  // because the second call removes the mark; A then B gives true twice, as B overwrites A.
  if (auto body = files::readFile(file); body && text::trim(*body) == stamp) {
    (void)files::removeFile(file);
    return false;
  }
  if (!files::makeDirs(file.parent_path(), fs::perms(0700))) return false;
  // Without a stored mark a repeat could not be told from a first miss, so a failed write answers
  // false.
  return files::writeFile(file, stamp, fs::perms(0600)).has_value();
}

void clearFormMiss(const fs::path& profile, std::string_view platform) {
  (void)files::removeFile(FormMissPath(profile, platform));
}

void noteAttempt(const fs::path& dataDir, std::string_view platform) {
  if (text::trim(dataDir.string()).empty()) return;
  if (!files::makeDirs(dataDir, fs::perms(0700))) return;
  (void)files::writeFile(dataDir / (std::string(platform) + ".attempt"), platform, fs::perms(0600));
}

std::vector<std::string> appOrigins(std::string_view platform) {
  const auto& h = settings::current().hosts;
  auto key = platforms::canonical(platform);
  if (key == platforms::baemin) return {settings::origin(h.baeminSelf), settings::origin(h.baeminLogin)};
  if (key == platforms::yogiyo) return {settings::origin(h.yogiyoSite), settings::origin(h.yogiyoApi)};
  if (key == platforms::coupangeats) return {settings::origin(h.coupangStore)};
  return {};
}

}  // namespace pelora::browser
