#pragma once
// Each shop's Chrome profile (a user-data directory under "chrome-login/shops") and the small
// marks kept beside Chrome's own data: the last logged-in address, the saved-time stamp of the
// account that last logged in, a one-shot missing-form mark and a mark of each attempt.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::browser {

// The "Preferences" of a new profile: Chrome's password manager kept out of the way.
inline constexpr std::string_view newProfilePreferences =
    R"({"credentials_enable_service":false,"profile":{"password_manager_enabled":false}})";

// dataDir/chrome-login/shops/<16 hex digits of SHA-256("vanto-shop:" + trimmed phone)>
std::filesystem::path ProfileDir(const std::filesystem::path& dataDir, std::string_view phone);
// Creates the profile with its "Default/Preferences" when missing, marks it cleanly closed.
Result<std::filesystem::path> ensureProfile(const std::filesystem::path& dataDir, std::string_view phone);

// Paths of the marks; the platform name goes through the alias table ("unknown" without key).
std::filesystem::path AppSiteDir(const std::filesystem::path& profile, std::string_view platform);
std::filesystem::path AppSessionFile(const std::filesystem::path& profile, std::string_view platform);
std::filesystem::path SavedStampPath(const std::filesystem::path& profile, std::string_view platform);
std::filesystem::path FormMissPath(const std::filesystem::path& profile, std::string_view platform);

// The address last reached logged in; found is false when there is none.
std::string readAppSession(const std::filesystem::path& profile, std::string_view platform, bool& found);
Status writeAppSession(const std::filesystem::path& profile, std::string_view platform, std::string_view href);
Status ClearAppSite(const std::filesystem::path& profile, std::string_view platform);

std::string readSavedStamp(const std::filesystem::path& profile, std::string_view platform);
Status writeSavedStamp(const std::filesystem::path& profile, std::string_view platform, std::string_view savedAt);

// True for the first missing login form with this stamp (and leaves a mark); false for the
// second (and removes the mark), or when the mark cannot be left.
bool firstFormMiss(const std::filesystem::path& profile, std::string_view platform, std::string_view savedAt);
void clearFormMiss(const std::filesystem::path& profile, std::string_view platform);

// Writes dataDir/<platform>.attempt holding the platform name as given.
void noteAttempt(const std::filesystem::path& dataDir, std::string_view platform);

// The web origins whose stored data belongs to the platform's login.
std::vector<std::string> appOrigins(std::string_view platform);

}  // namespace pelora::browser
