#pragma once
// The release manifest: versions, the signed JSON document and the release it offers this PC.
//
// The update server publishes "manifest.json" and beside it "manifest.json.sig", the standard
// Base64 text of the 64-byte Ed25519 signature over the manifest's exact bytes:
//   {"releases": [{"version": "1.2.0", "targets": ["all"],
//                  "files": {"windows-amd64": {"url": "pelora-1.2.0.exe", "sha256": "…", "size": 123}}}]}
// A file URL may be absolute or relative to the manifest's URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::update {

// The key of this build's files in a release. The Linux build of the agent takes "linux-amd64".
#ifdef _WIN32
inline constexpr std::string_view platformKey = "windows-amd64";
#else
inline constexpr std::string_view platformKey = "linux-amd64";
#endif
// Only a release whose targets hold this word is for every PC, and only such a release is taken.
inline constexpr std::string_view acceptedTarget = "all";

inline constexpr std::size_t manifestLimit = 1048576;  // 1 MiB
inline constexpr std::size_t signatureLimit = 1024;
inline constexpr std::size_t fileLimit = 83886080;  // 80 MiB

inline constexpr const char* ErrBadSignature = "업데이트 목록 서명이 맞지 않습니다";
inline constexpr const char* ErrNoRelease = "이 PC용 업데이트가 없습니다";

// The release chosen from a manifest.
struct Doc {
  std::string Version;
  std::string SHA256;
  std::int64_t Size = 0;  // 0 or less: no size given
  std::string File;       // the file's URL as the manifest writes it
};

// −1 when `local` is older than `remote`, 1 when newer, 0 when equal. Only the runs of ASCII
// digits count, each one number ("v1.2-beta3" is 1.2.3); a missing part counts as 0, so 1.1
// equals 1.1.0 and 1.10 is newer than 1.9. Runs of any length compare exactly.
int CompareVersion(std::string_view local, std::string_view remote);

// False when `size` is above 0 and not the length of `body`; otherwise whether the SHA-256 of
// `body` is `sum` (hexadecimal, letter case and surrounding white space ignored).
bool MatchHash(std::string_view body, std::string_view sum, std::int64_t size);

// Verifies `sig` (standard Base64, surrounding white space ignored) as the Ed25519 signature of
// `body` under `key` (32 raw bytes; any other length fails every manifest), then picks the
// newest release for "all" that has a file for `platform`; on equal versions the first one.
Result<Doc> docFromManifest(std::string_view body, std::string_view sig, std::string_view key,
                            std::string_view platform);

// The key setting as raw bytes: empty when the text is not Base64 of exactly 32 bytes.
std::string mustKey(std::string_view text);

}  // namespace pelora::update
