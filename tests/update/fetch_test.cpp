// The downloads and the whole check over real HTTPS, against a local release host with a
// certificate from a throw-away authority.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "support/release_host.h"
#include "update/check.h"
#include "update/fetch.h"

namespace pelora::update {
namespace {

using namespace std::chrono_literals;
using testing::ReleaseHost;

// The signature lives at the same path with ".sig" added.
const std::string manifestPath = "/vanto/update/pos/manifest.json";

class FetchTest : public ::testing::Test {
protected:
  // Trusts the host's own authority through its CA file and accepts URLs for that one host name.
  Client client(std::chrono::milliseconds timeout = 5s) const {
    return Client(ReleaseHost::hostName, host.caFile().string(), timeout);
  }

  ReleaseHost host;
};

TEST_F(FetchTest, GetLimitedFollowsOnlyAllowedRedirects) {
  const std::string body = "0123456789";
  host.put("/ten", body);
  host.redirect("/r1", host.url("/ten"));
  // Three requests are the most that pass: /r2, /r1, /ten. Starting at /r3 would make /ten the
  // fourth, so it is refused before /ten is asked.
  host.redirect("/r2", "/r1", 301);  // relative, resolved against the asking URL
  host.redirect("/r3", host.url("/r2"), 307);
  // The same server under another name, so the refusal comes from the host name and not from a
  // failed connection.
  host.redirect("/elsewhere", host.url("/ten", "127.0.0.1"));
  host.redirect("/plain", "http://localhost:" + std::to_string(host.port()) + "/ten");
  // A redirect without a target is reported as its plain status, 302.
  host.redirect("/nowhere", "");
  host.endless("/endless");

  // The limit is inclusive: 10 bytes pass a limit of 10 and fail one of 9. In the second case /ten
  // is still asked for, since the size shows during the download.
  struct Case {
    const char* path;
    std::size_t limit;
    std::string want;  // the body, or the error text
    bool ok;
    bool reachesTen;  // whether "/ten" was asked for
  } cases[] = {
      {"/ten", 10, body, true, true},
      {"/ten", 9, "파일이 너무 큽니다", false, true},
      {"/r1", 10, body, true, true},
      {"/r2", 10, body, true, true},
      {"/r3", 10, "업데이트 주소가 아닙니다", false, false},  // a fourth request
      {"/elsewhere", 10, "업데이트 주소가 아닙니다", false, false},
      {"/plain", 10, "업데이트 주소가 아닙니다", false, false},
      {"/nowhere", 10, "상태 302", false, false},
      {"/missing", 10, "상태 404", false, false},
      {"/endless", 1 << 20, "파일이 너무 큽니다", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the requests of earlier cases, so that reachesTen speaks for this case alone.
    host.clearRequested();
    auto r = client().getLimited(host.url(c.path), c.limit);
    // Has to be an ASSERT: the next line reads the body or the error according to c.ok, which is
    // valid just when r is in that state.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text());
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
    auto asked = host.requested();
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "/ten") != asked.end(), c.reachesTen);
  }
}

// The short time-out keeps the test quick, and the error must be recognisable as ErrTimeout and
// not merely as some failure.
TEST_F(FetchTest, StalledHostEndsAtTheTimeOut) {
  host.stall("/slow");
  auto r = client(500ms).getLimited(host.url("/slow"), 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), http::ErrTimeout)) << r.error().text();
}

TEST_F(FetchTest, OnlyTheTrustedAuthorityIsAccepted) {
  host.put("/ten", "0123456789");
  // Without a CA file the client does not know the throw-away authority. The TLS handshake fails
  // before a request is sent, so the host records nothing.
  Client systemTrust(ReleaseHost::hostName);
  auto r = systemTrust.getLimited(host.url("/ten"), 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(host.requested().empty());
}

TEST_F(FetchTest, FileDownloadStopsAtEightyMebibytes) {
  host.endless("/big");
  // The body never ends, so the size limit has to stop it. The longer time-out leaves room to
  // reach that limit first; otherwise the error would be a time-out.
  auto r = client(20s).fetchFile(host.url("/big"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "파일이 너무 큽니다");

  host.put("/small", "agent");
  EXPECT_EQ(client().fetchFile(host.url("/small")).value_or(""), "agent");
  EXPECT_EQ(client().fetchFile(host.url("/small", "127.0.0.1")).error().text(), "업데이트 주소가 아닙니다");
}

// A release published on the host: manifest, signature and file, and an agent beside it.
class PublishedTest : public FetchTest {
protected:
  void SetUp() override {
    // A fresh key pair for each test; its public half is what the agent is set up with.
    keys = crypto::ed25519Generate().value();
    ASSERT_TRUE(files::writeFile(exe, "old agent", fs::perms(0700)));
  }

  // The defaults describe a valid release for this platform, so a test changes just the field it
  // is about. A size of 0 counts as given; below 0 means the body's length.
  struct Release {
    std::string version = "1.2.0";
    std::vector<std::string> targets{"all"};
    std::string platform{platformKey};
    std::string url = "pelora-1.2.0";
    std::string body = "new agent";
    std::string sha256;          // empty: the body's
    std::int64_t size = -1;      // below 0: the body's
  };

  // Publishes a manifest with one release, signed by `by` (default: the agent's key).
  void publish(const Release& r, const crypto::KeyPair* by = nullptr) {
    json::Value file = {{"url", r.url},
                        {"sha256", r.sha256.empty() ? text::hex(crypto::sha256(r.body)) : r.sha256},
                        {"size", r.size < 0 ? static_cast<std::int64_t>(r.body.size()) : r.size}};
    json::Value rel = {{"version", r.version}, {"targets", r.targets}, {"files", {{r.platform, file}}}};
    // The signature covers these exact bytes, final newline included, so the text must be put on
    // the host as it was signed.
    manifest = json::indented(json::Value{{"releases", json::Value::array({rel})}}) + "\n";
    host.put(manifestPath, manifest);
    // The newline after the Base64 text means that the reader has to accept surrounding white
    // space.
    host.put(manifestPath + ".sig",
             base64::encode(crypto::ed25519Sign((by ? *by : keys).privateKey, manifest).value()) + "\n");
    // The file goes to this fixed path whatever r.url says, so a refused URL is not refused for
    // want of a file.
    host.put("/vanto/update/pos/pelora-1.2.0", r.body);
  }

  Outcome check(const std::string& docURL, std::string key) {
    // A named local, so that the client outlives the fetcher built on it and the whole check.
    Client c = client();
    started.clear();
    // The starter succeeds each time, so a missing restart comes from the download or its checks.
    return CheckWith("1.1.15", exe, docURL, ReleaseHost::hostName, nullptr, ProductionFetcher(docURL, std::move(key), c),
                     [this](const fs::path& p, const std::vector<std::string>&) -> Status {
                       started.push_back(p.string());
                       return {};
                     });
  }

  crypto::KeyPair keys;
  std::string manifest;
  // Declared before exe, whose initialiser needs the folder's path.
  files::TempDir dir{"pelora-published"};
  fs::path exe = dir.path() / "pelora";
  std::vector<std::string> started;
};

TEST_F(PublishedTest, NewerReleaseIsStaged) {
  publish({});
  // The whole path at once: manifest, signature, file, staging and start, with the real fetcher.
  Outcome o = check(host.url(manifestPath), keys.publicKey);
  EXPECT_TRUE(o.Restart);
  EXPECT_EQ(o.Reason, "newer");
  EXPECT_EQ(files::readFile(stagedPath(exe)).value_or(""), "new agent");
  EXPECT_EQ(started, std::vector<std::string>{exe.string()});
}

TEST_F(PublishedTest, SameVersionDownloadsOnlyManifestAndSignature) {
  Release r;
  r.version = "1.1.15";
  publish(r);
  EXPECT_EQ(check(host.url(manifestPath), keys.publicKey).Reason, "same");
  // The signature is fetched even when the version turns out the same, as the manifest has to be
  // verified before its version counts. The release file is not asked for.
  EXPECT_EQ(host.requested(), (std::vector<std::string>{manifestPath, manifestPath + ".sig"}));
}

// Each setUp publishes a complete release again before or while bending one thing, so nothing
// broken by an earlier case is left on the host. Most cases share "unreachable", so the reason
// alone does not tell which check refused.
TEST_F(PublishedTest, BadInputStagesNothing) {
  auto other = crypto::ed25519Generate().value();
  const std::string docURL = host.url(manifestPath);
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string docURL;
    std::string key;
    const char* want;
  } cases[] = {
      {"manifest over its limit",
       [&] {
         publish({});
         // One byte over the limit. The signature still belongs to the manifest published just
         // before.
         host.put(manifestPath, std::string(manifestLimit + 1, ' '));
       },
       docURL, keys.publicKey, "unreachable"},
      {"signature over its limit",
       [&] {
         publish({});
         host.put(manifestPath + ".sig", std::string(signatureLimit + 1, 'A'));
       },
       docURL, keys.publicKey, "unreachable"},
      {"signature of the wrong length",
       [&] {
         publish({});
         // Valid Base64, but it decodes to 32 bytes where an Ed25519 signature has 64.
         host.put(manifestPath + ".sig", base64::encode(std::string(32, 's')));
       },
       docURL, keys.publicKey, "unreachable"},
      {"signature not Base64",
       [&] {
         publish({});
         // The asterisk is outside the Base64 alphabet, so decoding fails before a length can be
         // checked.
         host.put(manifestPath + ".sig", "not*base64");
       },
       docURL, keys.publicKey, "unreachable"},
      {"signed by another key", [&] { publish({}, &other); }, docURL, keys.publicKey, "unreachable"},
      {"key setting not 32 bytes", [&] { publish({}); }, docURL, keys.publicKey.substr(0, 31), "unreachable"},
      {"release for other targets only",
       [&] {
         Release r;
         // The release is signed and newer, but none of its targets is one this agent takes,
         // unlike the default "all".
         r.targets = {"beta"};
         publish(r);
       },
       docURL, keys.publicKey, "unreachable"},
      {"release for another platform only",
       [&] {
         Release r;
         r.platform = "darwin-arm64";
         publish(r);
       },
       docURL, keys.publicKey, "unreachable"},
      {"file size differs",
       [&] {
         Release r;
         // The body has 9 bytes. A wrong size gives the same reason as a wrong hash.
         r.size = 3;
         publish(r);
       },
       docURL, keys.publicKey, "hash"},
      {"file hash differs",
       [&] {
         Release r;
         r.sha256 = text::hex(crypto::sha256("other"));
         publish(r);
       },
       docURL, keys.publicKey, "hash"},
      {"file on another host",
       [&] {
         Release r;
         // The manifest is correctly signed and the file is there, so the host name is what gets
         // it refused: a signature does not widen the allowed host.
         r.url = host.url("/vanto/update/pos/pelora-1.2.0", "127.0.0.1");
         publish(r);
       },
       docURL, keys.publicKey, "unreachable"},
      {"file over http",
       [&] {
         Release r;
         // Same idea for the scheme: a plain http address inside a signed manifest is still
         // refused.
         r.url = "http://localhost:" + std::to_string(host.port()) + "/vanto/update/pos/pelora-1.2.0";
         publish(r);
       },
       docURL, keys.publicKey, "unreachable"},
      {"manifest on another host", [&] { publish({}); }, host.url(manifestPath, "127.0.0.1"), keys.publicKey,
       "unreachable"},
      {"manifest over http", [&] { publish({}); }, "http://localhost:" + std::to_string(host.port()) + manifestPath,
       keys.publicKey, "unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    host.clearRequested();
    Outcome o = check(c.docURL, c.key);
    EXPECT_EQ(o.Reason, c.want);
    EXPECT_FALSE(o.Restart);
    // The folder is shared by the cases, so a staged file left by one would also fail those after
    // it.
    EXPECT_FALSE(files::exists(stagedPath(exe)));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(files::readFile(exe).value_or(""), "old agent");
  }
}

}  // namespace
}  // namespace pelora::update
