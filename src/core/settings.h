#pragma once
// The agent's settings. Each comes from, in rising precedence: the compiled default, the file
// "pelora.json" beside the executable, and an environment variable PELORA_*.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace pelora::settings {

// Host names of the platforms' sites. A value may carry a scheme and port
// ("http://127.0.0.1:8801"); a bare host name means https.
struct Hosts {
  std::string baeminLogin;     // member-login host
  std::string baeminSelf;      // owner self-service host
  std::string baeminSelfApi;   // self-service API host
  std::string baeminOwner;     // owner host
  std::string coupangStore;    // store-owner host
  std::string yogiyoSite;      // owner-site host
  std::string yogiyoApi;       // owner API host
  std::string yogiyoOwner;     // owner host
  std::string baeminDomain;    // base domains
  std::string coupangDomain;
  std::string yogiyoDomain;
};

struct Settings {
  std::string managementURL;
  std::string adminKey;
  std::string updateManifestURL;
  std::string updateReleaseHost;
  std::string updatePublicKey;
  std::string updateCAFile;  // tests: certificate authorities the update downloads trust instead of the system's
  std::string chromePath;
  std::vector<std::string> chromeArgs;
  Hosts hosts;
};

// One row of the settings table: its key in pelora.json (hosts under "hosts"), its variable.
struct Entry {
  std::string_view key;
  std::string_view env;
  std::string Settings::*field;
};
const std::vector<Entry>& entries();          // top-level text settings
const std::vector<std::pair<std::string_view, std::string_view>>& hostVariables();  // key, variable

Settings defaults();
using Getenv = std::function<const char*(const char*)>;
// Reads pelora.json from `dir` (a missing file is fine; a broken one is an error) and the
// environment through `getenv`.
Result<Settings> load(const std::filesystem::path& dir, const Getenv& getenv);

// The process-wide settings; tests may install their own.
const Settings& current();
void install(Settings s);

// "https://host" for a bare host, the value itself when it carries a scheme.
std::string origin(std::string_view host);
// The host (and port) of a host setting, without a scheme, lower-cased.
std::string hostOnly(std::string_view host);

// For tests that shorten a period through a PELORA_*_SECONDS variable: the whole number of
// seconds in `text` (1 to a day), or `fallback` when `text` is absent or holds anything else.
std::chrono::nanoseconds secondsOr(const char* text, std::chrono::nanoseconds fallback);

}  // namespace pelora::settings
