/*
 * Performs one HTTP exchange per call on a fresh libcurl handle and offers a few helpers for URLs
 * and hosts. send copies the request into curl options, and while the transfer runs curl calls
 * back into the functions above it, which fill the Response, enforce the body limit and poll the
 * Context. Afterwards the curl result code is sorted into a reply or one of the error identities.
 * The loopback checks parse the host instead of comparing URL text.
 */
#include "core/http_client.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "core/text.h"

namespace pelora::http {
namespace {

struct CurlFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
struct SlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
struct UrlFree { void operator()(CURLU* u) const { curl_url_cleanup(u); } };

// libcurl's global setup must come before the first handle; call_once lets several threads make
// their first request together.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What onBody needs, passed through curl's user pointer. It points at locals of send, so it is
// valid only while that call runs.
struct Sink {
  Response* resp;
  std::size_t max;
  const Context* ctx;
  bool stop;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // The comparison keeps the unsigned subtraction from wrapping round.
  std::size_t room = s->max > s->resp->body.size() ? s->max - s->resp->body.size() : 0;
  // With max 10 and 8 bytes held, a chunk of 5 leaves room for 2: those are kept and the reply is
  // marked. A body of exactly max bytes is not marked.
  if (len > room) {
    s->resp->body.append(data, room);
    s->resp->truncated = true;
    if (s->stop) return 0;  // ends the exchange here; send() still hands back the cut reply
    return len;  // keep reading so the exchange ends normally; the excess is dropped
  }
  s->resp->body.append(data, len);
  return len;
}

// Curl calls this once per header line. A status line clears the list, so headers of an interim
// reply such as 100 Continue do not mix with the final ones. The split is at the first colon, so a
// value may contain more; the blank closing line has none and is skipped.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* resp = static_cast<Response*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    resp->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    resp->headers.emplace_back(text::toLower(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
  }
  return size * n;
}

// A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which send reports as a
// cancelled request.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<const Context*>(user);
  return ctx->cancelled() ? 1 : 0;
}

// Uses curl's own URL parser, so user info, port and path are not mistaken for part of the host.
// The part it returns belongs to curl's allocator and is copied, then freed with curl_free.
std::string host(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> h(curl_url());
  std::string u(url);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, u.c_str(), 0) != CURLUE_OK) return "";
  char* part = nullptr;
  if (curl_url_get(h.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return "";
  std::string out(part);
  curl_free(part);
  return out;
}

}  // namespace

// When a header occurs more than once, the first one received is returned.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

Result<Response> send(const Request& req, const Context& ctx) {
  globalInit();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail("curl: cannot start");
  Response resp;
  Sink sink{&resp, req.maxBody, &ctx, req.stopAtMax};
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [k, v] : req.headers) {
    std::string line = k + ": " + v;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // The shorter of the request's timeout and the time left in the context applies: 15000 ms with
  // 4000 ms left gives 4000.
  auto timeout = req.timeout;
  if (auto left = ctx.remaining(); left < std::chrono::duration_cast<Context::clock::duration>(timeout))
    timeout = std::chrono::duration_cast<std::chrono::milliseconds>(left);
  // Must be caught here, because curl reads a timeout of 0 as no limit. Less than one millisecond
  // left also rounds down to 0.
  if (timeout <= std::chrono::milliseconds(0)) return fail(ErrTimeout.wrapAs("request timed out"));

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals for time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
  // Curl calls the progress function only when this is off; without it a cancelled context would
  // go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!req.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.caFile.c_str());
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POST needs no custom name, since setting the post fields selects it. For another method with
    // a body, such as PUT, the post fields carry the body and the custom name replaces the word
    // POST.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      // Curl keeps the pointer without copying; req outlives the transfer, so the body stays
      // valid. The explicit size lets it contain NUL bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }
  CURLcode rc = curl_easy_perform(c);
  // When onBody stopped the transfer on purpose, curl reports a write error; the cut reply counts
  // as a success.
  if (rc == CURLE_WRITE_ERROR && req.stopAtMax && resp.truncated) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string what = rc == CURLE_ABORTED_BY_CALLBACK ? "request cancelled" : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) what = "request timed out: " + what;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Tested before the time-out, so one that strikes after the status line has arrived is
    // reported as ErrBodyRead, not ErrTimeout.
    if (status > 0) return fail(ErrBodyRead.wrapAs(what));
    if (rc == CURLE_OPERATION_TIMEDOUT) return fail(ErrTimeout.wrapAs(what));
    return fail(what);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  char* loc = nullptr;
  // The string belongs to the curl handle, so it is copied before the handle goes.
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) resp.location = loc;
  return resp;
}

bool isLoopbackURL(std::string_view url) { return isLoopbackHost(host(url)); }

bool isLoopbackHost(std::string_view name) {
  // Strips the brackets of an IPv6 literal: "[::1]" becomes "::1".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name == "localhost") return true;
  const std::string h(name);
  unsigned char v4[4];
  if (::inet_pton(AF_INET, h.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, h.c_str(), v6) != 1) return false;
  static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};  // ::ffff:a.b.c.d
  return std::equal(v6, v6 + 16, loopback) || (std::equal(v6, v6 + 12, mapped) && v6[12] == 127);
}

std::string scheme(std::string_view url) {
  auto pos = url.find("://");
  return pos == std::string_view::npos ? "" : text::toLower(url.substr(0, pos));
}

std::string urlEscape(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 positive, so both hex digits index the table
  // correctly. "a b&c" becomes "a+b%26c".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace pelora::http
