/*
 * Turns the manifest's bytes and their separate signature into the one release offered to this PC.
 * docFromManifest verifies the raw bytes before it parses them, then walks the releases and keeps
 * the highest version that fits. It ranks them with CompareVersion, which the update decision also
 * uses, so both order versions alike. MatchHash later compares the download with the hash from the
 * verified manifest, so the signature covers the file through its hash.
 */
#include "update/manifest.h"

#include <map>
#include <vector>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"

namespace pelora::update {

namespace {

struct fileEntry {
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
};
// The pointer parameter just selects the overload for the type; it is never read.
constexpr auto jsonFields(const fileEntry*) {
  return std::make_tuple(json::field("url", &fileEntry::URL), json::field("sha256", &fileEntry::SHA256),
                         json::field("size", &fileEntry::Size));
}

struct release {
  std::string Version;
  std::vector<std::string> Targets;
  // Keyed by platform, such as "windows-amd64".
  std::map<std::string, fileEntry> Files;
};
constexpr auto jsonFields(const release*) {
  return std::make_tuple(json::field("version", &release::Version), json::field("targets", &release::Targets),
                         json::field("files", &release::Files));
}

struct manifest {
  std::vector<release> Releases;
};
constexpr auto jsonFields(const manifest*) { return std::make_tuple(json::field("releases", &manifest::Releases)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit runs of a version text, leading zeros dropped ("007" is "7", "0" is "").
std::vector<std::string_view> versionParts(std::string_view v) {
  // The parts are views into `v`, so its text must outlive them.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < v.size()) {
    if (!isDigit(v[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < v.size() && isDigit(v[i])) ++i;
    std::string_view run = v.substr(start, i - start);
    while (!run.empty() && run.front() == '0') run.remove_prefix(1);
    // A run of zeros is stored as an empty part to keep its position: "1.0.2" gives "1", "", "2".
    parts.push_back(run);
  }
  return parts;
}

// Compares two digit runs without leading zeros as numbers.
int compareRun(std::string_view a, std::string_view b) {
  // Without leading zeros the longer run is the larger number, so "10" beats "9". Nothing is
  // converted to an integer, so long runs cannot overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  // Reduced to -1, 0 or 1 because callers test for exactly 1.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool forEveryPC(const release& r) {
  // One matching target is enough; an empty list matches nothing. Letter case counts.
  for (const auto& t : r.Targets)
    if (text::trim(t) == acceptedTarget) return true;
  return false;
}

}  // namespace

int CompareVersion(std::string_view local, std::string_view remote) {
  auto a = versionParts(local);
  auto b = versionParts(remote);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A missing part is empty, just like a run of zeros, which makes "1.1" equal to "1.1.0".
    std::string_view x = i < a.size() ? a[i] : std::string_view();
    std::string_view y = i < b.size() ? b[i] : std::string_view();
    if (int c = compareRun(x, y); c != 0) return c;
  }
  return 0;
}

bool MatchHash(std::string_view body, std::string_view sum, std::int64_t size) {
  if (size > 0 && static_cast<std::uint64_t>(size) != body.size()) return false;
  // The computed text has 64 digits, so an empty or shortened `sum` never matches.
  return text::equalFold(text::hex(crypto::sha256(body)), text::trim(sum));
}

std::string mustKey(std::string_view text) {
  auto key = base64::decode(text::trim(text));
  // The empty result later fails the length test in docFromManifest, so a malformed key setting
  // rejects every manifest.
  if (!key || key->size() != 32) return "";
  return *key;
}

Result<Doc> docFromManifest(std::string_view body, std::string_view sig, std::string_view key,
                            std::string_view platform) {
  auto raw = base64::decode(text::trim(sig));
  // The order matters: `raw` is tested before it is read, and the key and signature lengths before
  // they reach the verification.
  if (key.size() != 32 || !raw || raw->size() != 64 || !crypto::ed25519Verify(key, body, *raw))
    return fail(ErrBadSignature);

  auto m = json::decode<manifest>(body);
  if (!m) return fail(m.error());

  const release* best = nullptr;
  const fileEntry* bestFile = nullptr;
  for (const auto& r : m->Releases) {
    auto file = r.Files.find(std::string(platform));
    if (file == r.Files.end() || !forEveryPC(r)) continue;
    // Asking for exactly 1 keeps the earlier of two equal versions: "1.2" stays when "1.2.0"
    // follows. A candidate with a blank version gives way to the next one that fits.
    if (!best || text::trim(best->Version).empty() || CompareVersion(r.Version, best->Version) == 1) {
      // Both pointers refer into `m`, which lives until the return, where Doc copies the values.
      best = &r;
      bestFile = &file->second;
    }
  }
  if (!best || text::trim(best->Version).empty()) return fail(ErrNoRelease);
  return Doc{best->Version, bestFile->SHA256, bestFile->Size, bestFile->URL};
}

}  // namespace pelora::update
