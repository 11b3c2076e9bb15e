/*
 * Builds the program's settings in layers and shares one current snapshot between threads. The
 * built-in values come first, then pelora.json, then environment variables, each layer overwriting
 * only what it names. Tables tie a JSON key and a variable name to a member pointer, so the same
 * loops serve every listed string setting. load only returns a value; install makes it the one
 * that current hands out.
 */
#include "core/settings.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "pelora_defaults.h"

namespace pelora::settings {
namespace {

using HostField = std::string Hosts::*;

// One row per host or domain: its key under "hosts" in the file, its environment variable, the
// member it fills and its built-in value. A new row is picked up by defaults, load and
// hostVariables without further code.
struct HostEntry {
  std::string_view key;
  std::string_view env;
  HostField field;
  std::string_view fallback;
};

const std::vector<HostEntry>& hostTable() {
  static const std::vector<HostEntry> table = {
      {"baeminLogin", "PELORA_HOST_BAEMIN_LOGIN", &Hosts::baeminLogin, "biz-member.baemin.com"},
      {"baeminSelf", "PELORA_HOST_BAEMIN_SELF", &Hosts::baeminSelf, "self.baemin.com"},
      {"baeminSelfApi", "PELORA_HOST_BAEMIN_SELF_API", &Hosts::baeminSelfApi, "self-api.baemin.com"},
      {"baeminOwner", "PELORA_HOST_BAEMIN_OWNER", &Hosts::baeminOwner, "ceo.baemin.com"},
      {"coupangStore", "PELORA_HOST_COUPANG_STORE", &Hosts::coupangStore, "store.coupangeats.com"},
      {"yogiyoSite", "PELORA_HOST_YOGIYO_SITE", &Hosts::yogiyoSite, "ceo.yogiyo.co.kr"},
      {"yogiyoApi", "PELORA_HOST_YOGIYO_API", &Hosts::yogiyoApi, "ceo-api.yogiyo.co.kr"},
      {"yogiyoOwner", "PELORA_HOST_YOGIYO_OWNER", &Hosts::yogiyoOwner, "owner.yogiyo.co.kr"},
      {"baeminDomain", "PELORA_DOMAIN_BAEMIN", &Hosts::baeminDomain, "baemin.com"},
      {"coupangDomain", "PELORA_DOMAIN_COUPANG", &Hosts::coupangDomain, "coupangeats.com"},
      {"yogiyoDomain", "PELORA_DOMAIN_YOGIYO", &Hosts::yogiyoDomain, "yogiyo.co.kr"},
  };
  return table;
}

// Splits at spaces and drops empty pieces, so "--a  --b" gives two arguments. Quotes have no
// special meaning, so an argument that contains a space can only be given in the file.
std::vector<std::string> splitArgs(std::string_view s) {
  std::vector<std::string> out;
  for (auto& part : text::split(s, ' '))
    if (auto t = text::trim(part); !t.empty()) out.push_back(t);
  return out;
}

// Guards the installed snapshot and the list of earlier ones kept by install.
std::mutex installMu;
std::shared_ptr<const Settings> installed;

}  // namespace

// The plain string settings. The Chrome arguments are a list and the hosts lie in a nested object,
// so load handles those separately.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      {"managementUrl", "PELORA_MANAGEMENT_URL", &Settings::managementURL},
      {"adminKey", "PELORA_ADMIN_KEY", &Settings::adminKey},
      {"updateManifestUrl", "PELORA_UPDATE_MANIFEST_URL", &Settings::updateManifestURL},
      {"updateReleaseHost", "PELORA_UPDATE_RELEASE_HOST", &Settings::updateReleaseHost},
      {"updatePublicKey", "PELORA_UPDATE_PUBLIC_KEY", &Settings::updatePublicKey},
      {"updateCaFile", "PELORA_UPDATE_CA_FILE", &Settings::updateCAFile},
      {"chrome", "PELORA_CHROME", &Settings::chromePath},
  };
  return table;
}

const std::vector<std::pair<std::string_view, std::string_view>>& hostVariables() {
  // Built once from the host table; the views point at string literals and stay valid for the
  // whole run.
  static const auto list = [] {
    std::vector<std::pair<std::string_view, std::string_view>> v;
    for (const auto& h : hostTable()) v.emplace_back(h.key, h.env);
    return v;
  }();
  return list;
}

Settings defaults() {
  Settings s;
  s.managementURL = build::managementURL;
  s.adminKey = build::adminKey;
  s.updateManifestURL = build::updateManifestURL;
  s.updateReleaseHost = build::updateReleaseHost;
  s.updatePublicKey = build::updatePublicKey;
  for (const auto& h : hostTable()) s.hosts.*(h.field) = h.fallback;
  return s;
}

// Only a missing file is accepted silently. One that cannot be read, is not a JSON object or has a
// value of the wrong type fails the whole load, so a mistake in it does not quietly fall back to
// built-in values. The environment comes in as a function, so a caller can supply its own.
Result<Settings> load(const std::filesystem::path& dir, const Getenv& getenv) {
  Settings s = defaults();
  auto file = dir / "pelora.json";
  if (auto body = files::readFile(file)) {
    auto doc = json::parse(*body);
    if (!doc || !doc->is_object()) return fail("pelora.json: not a JSON object");
    // Decodes one string member and puts the file's name on the error. A JSON null leaves the
    // value from the earlier layer as it was.
    auto text = [&](const json::Value& obj, std::string_view key, std::string& out) -> Status {
      if (auto r = json::fromJson(obj, out, key); !r) return fail(r.error().wrap("pelora.json"));
      return {};
    };
    for (const auto& e : entries())
      if (const auto* v = json::find(*doc, e.key); v)
        if (auto r = text(*v, e.key, s.*(e.field)); !r) return fail(r.error());
    if (const auto* v = json::find(*doc, "chromeArgs"); v)
      if (auto r = json::fromJson(*v, s.chromeArgs, "chromeArgs"); !r) return fail(r.error().wrap("pelora.json"));
    // A null "hosts" is treated as absent, in line with null for single settings.
    if (const auto* hosts = json::find(*doc, "hosts"); hosts && !hosts->is_null()) {
      if (!hosts->is_object()) return fail("pelora.json: \"hosts\" must be an object");
      for (const auto& h : hostTable())
        if (const auto* v = json::find(*hosts, h.key); v)
          if (auto r = text(*v, h.key, s.hosts.*(h.field)); !r) return fail(r.error());
    }
  } else if (!isError(body.error(), files::ErrNotExist)) {
    return fail(body.error());
  }
  // Runs after the file so that the environment wins. A variable that is set but empty still
  // counts and clears the setting. The key is copied to a std::string because getenv needs a
  // terminated name.
  for (const auto& e : entries())
    if (const char* v = getenv(std::string(e.env).c_str())) s.*(e.field) = v;
  // Replaces the whole list from the file rather than adding to it.
  if (const char* v = getenv("PELORA_CHROME_ARGS")) s.chromeArgs = splitArgs(v);
  for (const auto& h : hostTable())
    if (const char* v = getenv(std::string(h.env).c_str())) s.hosts.*(h.field) = v;
  return s;
}

// The reference outlives the lock, which works because install never frees an earlier snapshot. A
// caller that holds on to it keeps seeing the old values after an install; call again to get the
// new ones.
const Settings& current() {
  std::lock_guard lock(installMu);
  // Lets code run before the first install: the built-in values become the snapshot.
  if (!installed) installed = std::make_shared<const Settings>(defaults());
  return *installed;
}

void install(Settings s) {
  std::lock_guard lock(installMu);
  // Earlier snapshots stay alive: callers may still hold references to them.
  static std::vector<std::shared_ptr<const Settings>> kept;
  // Each install keeps one more snapshot for the rest of the run, so this suits rare changes, not
  // frequent ones.
  if (installed) kept.push_back(installed);
  installed = std::make_shared<const Settings>(std::move(s));
}

// Lets a host setting be a bare name or a full origin. "self.baemin.com" gets https in front,
// while a value with its own scheme keeps it and loses only trailing slashes.
std::string origin(std::string_view host) {
  if (host.find("://") != std::string_view::npos) {
    std::string o(host);
    while (!o.empty() && o.back() == '/') o.pop_back();
    return o;
  }
  return "https://" + std::string(host);
}

std::string hostOnly(std::string_view host) {
  auto pos = host.find("://");
  std::string_view h = pos == std::string_view::npos ? host : host.substr(pos + 3);
  if (auto slash = h.find('/'); slash != std::string_view::npos) h = h.substr(0, slash);
  return text::toLower(h);
}

std::chrono::nanoseconds secondsOr(const char* text, std::chrono::nanoseconds fallback) {
  if (!text) return fallback;
  std::string_view t(text);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
  // The whole text must be a number from 1 to 86400, one day. "90" gives 90 seconds; "90s", " 90",
  // "0" and "86401" give the fallback, as does a number too large for the type.
  if (ec != std::errc() || end != t.data() + t.size() || seconds <= 0 || seconds > 24 * 3600) return fallback;
  return std::chrono::seconds(seconds);
}

}  // namespace pelora::settings
