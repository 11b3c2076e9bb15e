#pragma once
// Downloads from the release host: only over https, only from that one host (after every
// redirect too), each body cut off at its limit while it arrives.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "update/manifest.h"

namespace pelora::update {

inline constexpr const char* ErrNotReleaseURL = "업데이트 주소가 아닙니다";
inline constexpr const char* ErrTooLarge = "파일이 너무 큽니다";
inline constexpr const char* ErrNoFile = "파일이 없습니다";

inline constexpr std::chrono::milliseconds exchangeTimeout{20000};  // a whole exchange, redirects and body included
inline constexpr int maxRequests = 3;                               // in one redirect chain
// Where the manifest lives on the release host when no manifest URL is set.
inline constexpr std::string_view manifestPath = "/vanto/update/pos/manifest.json";

// Whether `raw` (surrounding white space ignored) is an https URL whose host, without its
// port, is `releaseHost` (letter case ignored). Any port is fine.
bool AllowedReleaseURL(std::string_view raw, std::string_view releaseHost);

// The URL of a release file: `file` as it is when absolute, else resolved against the
// manifest's URL; it must be allowed. "파일이 없습니다" for an empty `file`,
// "업데이트 주소가 아닙니다" for a URL off the release host.
Result<std::string> FileURL(std::string_view docURL, std::string_view file, std::string_view releaseHost);

// The HTTPS client of the update checks.
class Client {
public:
  // `caFile`, when set, replaces the system's certificate authorities (tests use their own).
  explicit Client(std::string releaseHost, std::string caFile = {},
                  std::chrono::milliseconds timeout = exchangeTimeout);

  const std::string& releaseHost() const { return releaseHost_; }

  // GET `url`, following at most two redirects, each to an allowed URL. A status other than
  // 200 is the error "상태 <code>"; a body over `limit` bytes "파일이 너무 큽니다" (reading stops there).
  Result<std::string> getLimited(const std::string& url, std::size_t limit) const;

  // The manifest at `docURL` and its ".sig", verified with `key`, and the release for `platform`.
  Result<Doc> fetchDoc(const std::string& docURL, std::string_view key, std::string_view platform) const;
  // A release file (at most 80 MiB).
  Result<std::string> fetchFile(const std::string& url) const;

private:
  std::string releaseHost_;
  std::string caFile_;
  std::chrono::milliseconds timeout_;
};

// The two downloads a check makes; either may be left out (the check then ends "unreachable").
struct Fetcher {
  std::function<Result<update::Doc>()> Doc;
  std::function<Result<std::string>(const std::string& url)> File;
};

// One client shared by both downloads; the manifest is verified with `key` and read for this
// build's platform.
Fetcher ProductionFetcher(const std::string& docURL, std::string key, const Client& client);

}  // namespace pelora::update
