/*
 * Restricts update downloads to https URLs on the release host and bounds their size, request
 * count and time. AllowedReleaseURL is the single test for an address: FileURL applies it after
 * resolving, fetchDoc and fetchFile before their first request, and getLimited before following a
 * redirect. getLimited does not test its first URL, so a new caller must do that itself.
 * ProductionFetcher wraps the two fetches as the callbacks a check uses.
 */
#include "update/fetch.h"

#include <memory>

#include <curl/curl.h>

#include "core/context.h"
#include "core/http_client.h"
#include "core/text.h"

namespace pelora::update {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// curl allocates the text, so it is copied and then released with curl_free. A missing part and a
// failed read both give "", and callers treat the two alike.
std::string part(CURLU* u, CURLUPart which) {
  char* p = nullptr;
  if (curl_url_get(u, which, &p, 0) != CURLUE_OK || !p) return "";
  std::string out(p);
  curl_free(p);
  return out;
}

Result<Url> parse(std::string_view raw) {
  Url u(curl_url());
  if (!u) return fail("url: out of memory");
  std::string s(raw);
  // The flag lets schemes unknown to this curl parse, leaving AllowedReleaseURL to refuse them. A
  // text without a scheme still fails here.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return fail(std::string("parse ") + s + ": " + curl_url_strerror(rc));
  return u;
}

// RFC 3986: a scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
bool hasScheme(std::string_view s) {
  // The cast is needed because std::isalpha is undefined for negative char values, which UTF-8
  // bytes can be.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s.substr(1)) {
    // "https:" ends here as true. "pelora-1.2.0.exe" runs out of characters without a colon, and
    // "a/b:c" stops at the slash, so both count as relative.
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Other 3xx codes, such as 304, are not followed and end in getLimited as a status error.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

bool AllowedReleaseURL(std::string_view raw, std::string_view releaseHost) {
  auto u = parse(text::trim(raw));
  if (!u) return false;
  std::string host = part(u->get(), CURLUPART_HOST);
  // curl keeps the brackets of an IPv6 host: "[::1]" becomes "::1", so the release host is matched
  // in its bare form.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The test for an empty host keeps an unset release host from matching a URL that has none.
  return text::toLower(part(u->get(), CURLUPART_SCHEME)) == "https" && !host.empty() &&
         text::equalFold(host, releaseHost);
}

Result<std::string> FileURL(std::string_view docURL, std::string_view file, std::string_view releaseHost) {
  std::string f = text::trim(file);
  if (f.empty()) return fail(ErrNoFile);
  std::string resolved;
  if (hasScheme(f)) {
    auto u = parse(f);
    if (!u) return fail(u.error());
    resolved = part(u->get(), CURLUPART_URL);
  } else {
    auto base = parse(docURL);
    if (!base) return fail(base.error());
    // Setting a relative reference on a parsed URL resolves it against that URL.
    if (auto rc = curl_url_set(base->get(), CURLUPART_URL, f.c_str(), 0); rc != CURLUE_OK)
      return fail("parse " + f + ": " + curl_url_strerror(rc));
    // A base ending in "/pos/manifest.json" with the file "pelora-1.2.0.exe" gives
    // "/pos/pelora-1.2.0.exe" on the same host.
    resolved = part(base->get(), CURLUPART_URL);
  }
  // The test must follow the resolving, since a reference without a scheme can still name a host:
  // "//other/a.exe" takes just the scheme from docURL.
  if (!AllowedReleaseURL(resolved, releaseHost)) return fail(ErrNotReleaseURL);
  return resolved;
}

Client::Client(std::string releaseHost, std::string caFile, std::chrono::milliseconds timeout)
    : releaseHost_(std::move(releaseHost)), caFile_(std::move(caFile)), timeout_(timeout) {}

Result<std::string> Client::getLimited(const std::string& url, std::size_t limit) const {
  // One deadline for the whole chain: connections, redirects and the complete body.
  Context ctx = Context::background().withTimeout(timeout_);
  std::string next = url;
  for (int made = 0;; ++made) {
    // `made` counts the requests already sent. With a limit of 3, requests go out at 0, 1 and 2,
    // and a third redirect arrives here with 3 and fails.
    if (made > 0 && (made >= maxRequests || !AllowedReleaseURL(next, releaseHost_))) return fail(ErrNotReleaseURL);
    http::Request req;
    req.url = next;
    req.timeout = timeout_;
    req.maxBody = limit;
    req.stopAtMax = true;
    req.caFile = caFile_;
    auto resp = http::send(req, ctx);
    if (!resp) return fail(resp.error());
    if (isRedirect(resp->status) && !resp->location.empty()) {
      next = resp->location;
      continue;
    }
    if (resp->status != 200) return fail("상태 " + std::to_string(resp->status));
    // A body cut off at the limit is an error, so callers never receive part of a file.
    if (resp->truncated) return fail(ErrTooLarge);
    return std::move(resp->body);
  }
}

Result<Doc> Client::fetchDoc(const std::string& docURL, std::string_view key, std::string_view platform) const {
  if (!AllowedReleaseURL(docURL, releaseHost_)) return fail(ErrNotReleaseURL);
  auto body = getLimited(docURL, manifestLimit);
  if (!body) return fail(body.error());
  // Each getLimited call starts its own deadline, so with the default of 20 s the manifest and its
  // signature may take up to 40 s together.
  auto sig = getLimited(docURL + ".sig", signatureLimit);
  if (!sig) return fail(sig.error());
  return docFromManifest(*body, *sig, key, platform);
}

Result<std::string> Client::fetchFile(const std::string& url) const {
  if (!AllowedReleaseURL(url, releaseHost_)) return fail(ErrNotReleaseURL);
  return getLimited(url, fileLimit);
}

Fetcher ProductionFetcher(const std::string& docURL, std::string key, const Client& client) {
  // Each lambda holds its own copy of what it uses, so the Fetcher may outlive the arguments.
  return Fetcher{
      [docURL, key = std::move(key), client] { return client.fetchDoc(docURL, key, platformKey); },
      [client](const std::string& url) { return client.fetchFile(url); },
  };
}

}  // namespace pelora::update
