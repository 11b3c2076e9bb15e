// Versions, hashes, the signed manifest and the decision, without a network.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"
#include "update/check.h"
#include "update/fetch.h"
#include "update/manifest.h"

namespace pelora::update {
namespace {

// Versions compare as lists of numbers: the digit runs count and the text between them is skipped,
// so "v1.2-beta3" reads as 1, 2, 3 and equals "1.2.3". A missing run counts as zero, which makes
// "1.1" equal "1.1.0" and "dev" equal "0" but lower than "0.0.1". Leading zeros do not matter.
TEST(CompareVersion, Table) {
  struct Case {
    const char* local;
    const char* remote;
    int want;
  } cases[] = {
      {"1.1.15", "1.1.15", 0},
      {"1.1", "1.1.0", 0},
      {"1.1.0.0", "1.1", 0},
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"1.1.15", "1.1.9", 1},
      {"1.1.15", "1.2", -1},
      {"v1.2-beta3", "1.2.3", 0},
      {"1.2-beta3", "1.2-beta4", -1},
      {"", "", 0},
      {"dev", "0", 0},
      {"dev", "0.0.1", -1},
      {"01.002", "1.2", 0},
      {" 1.1.15\n", "1.1.15", 0},
      // Runs longer than any machine integer compare exactly.
      {"1.99999999999999999999999", "1.99999999999999999999998", 1},
      {"18446744073709551616", "18446744073709551615", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " vs " + c.remote);
    EXPECT_EQ(CompareVersion(c.local, c.remote), c.want);
    // Swapping the arguments must flip the sign, so each row covers both directions. Results are
    // compared with ==, so a difference such as 2 would fail where 1 is wanted.
    EXPECT_EQ(CompareVersion(c.remote, c.local), -c.want);
  }
}

// The hash is computed with the same crypto code, so what is tested here is the comparison: case
// and surrounding blanks are ignored, but a digest one digit short or an empty one never matches.
TEST(MatchHash, Table) {
  const std::string body = "release bytes";
  const std::string sum = text::hex(crypto::sha256(body));
  std::string upper = sum;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string sum;
    // Only a positive size is checked. The body has 13 bytes, so 14 fails even with the right
    // hash, while 0 and -5 leave the size out of the decision.
    std::int64_t size;
    bool want;
  } cases[] = {
      {sum, static_cast<std::int64_t>(body.size()), true},
      {sum, 0, true},  // no size given: the hash alone decides
      {sum, -5, true},
      {upper, 0, true},
      {"  " + sum + "\n", 0, true},
      {sum, static_cast<std::int64_t>(body.size()) + 1, false},
      {sum.substr(1), 0, false},
      {std::string(64, '0'), 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sum + " / " + std::to_string(c.size));
    EXPECT_EQ(MatchHash(body, c.sum, c.size), c.want);
  }
}

// The rows fix the order of the checks: reachability and a blank version first, then the version
// comparison, then the hash, then busy. The "same" and "older" rows pass a bad hash and busy on
// purpose, to show that neither is looked at when there is nothing newer.
TEST(Decide, Table) {
  struct Case {
    const char* local;
    const char* version;
    bool reachable, hashOK, busy;
    const char* want;
  } cases[] = {
      {"1.1.15", "1.2", false, true, false, "unreachable"},
      {"1.1.15", "  ", true, true, false, "unreachable"},
      {"1.1.15", "1.1.15", true, false, true, "same"},
      {"1.1.15", "1.1.9", true, false, true, "older"},
      {"1.1.15", "1.2", true, false, true, "hash"},
      {"1.1.15", "1.2", true, true, true, "busy"},
      {"1.1.15", "1.2", true, true, false, "newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Only the version is filled in, because the outcome of the hash check arrives as a separate
    // flag.
    Outcome o = Decide(c.local, Doc{c.version, "", 0, ""}, c.reachable, c.hashOK, c.busy);
    EXPECT_EQ(o.Reason, c.want);
    // Restart stays false even for "newer"; the decision alone does not ask for one.
    EXPECT_FALSE(o.Restart);
  }
}

// A URL passes only with the https scheme and exactly the given host. Case, port and surrounding
// blanks make no difference. The refused rows hold the right name in the wrong place: as the start
// of a longer host, in the path, or before an "@", where it is user information and the real host
// follows.
TEST(AllowedReleaseURL, Table) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://releases.example.com/vanto/update/pos/manifest.json", true},
      {"HTTPS://Releases.Example.COM/x", true},
      {"https://releases.example.com:8443/x", true},
      {"  https://releases.example.com/x\n", true},
      {"http://releases.example.com/x", false},
      {"ftp://releases.example.com/x", false},
      {"https://other.example.com/x", false},
      {"https://releases.example.com.evil.test/x", false},
      {"https://evil.test/releases.example.com", false},
      {"https://releases.example.com@evil.test/x", false},
      {"//releases.example.com/x", false},
      {"/x", false},
      {"", false},
      {"https:///x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AllowedReleaseURL(c.url, "releases.example.com"), c.want);
  }
  // An empty allowed host must match nothing, not everything.
  EXPECT_FALSE(AllowedReleaseURL("https://releases.example.com/x", ""));
}

// The file entry is resolved against the manifest's URL as a relative reference, and the result
// must still be https on the allowed host. For "../p.exe" the base folder is /vanto/update/pos/,
// so one step up gives /vanto/update/p.exe. A blank entry has its own error, since resolving it
// would yield the manifest itself.
TEST(FileURL, Table) {
  const std::string doc = "https://rel.example.com/vanto/update/pos/manifest.json";
  struct Case {
    const char* file;
    const char* want;  // the URL, or the error text
    bool ok;
  } cases[] = {
      {"pelora-1.2.exe", "https://rel.example.com/vanto/update/pos/pelora-1.2.exe", true},
      {" files/p.exe ", "https://rel.example.com/vanto/update/pos/files/p.exe", true},
      {"../p.exe", "https://rel.example.com/vanto/update/p.exe", true},
      {"/dl/p.exe", "https://rel.example.com/dl/p.exe", true},
      {"https://REL.example.com:9443/dl/p.exe", "https://REL.example.com:9443/dl/p.exe", true},
      {"//rel.example.com/p.exe", "https://rel.example.com/p.exe", true},
      {"", "파일이 없습니다", false},
      {"   ", "파일이 없습니다", false},
      {"http://rel.example.com/p.exe", "업데이트 주소가 아닙니다", false},
      {"https://cdn.example.com/p.exe", "업데이트 주소가 아닙니다", false},
      {"//cdn.example.com/p.exe", "업데이트 주소가 아닙니다", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = FileURL(doc, c.file, "rel.example.com");
    // Must be an ASSERT: the next line reads the value or the error according to c.ok, which is
    // valid only if the result is of that kind.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().text());
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
  }
}

// A signing key, a manifest and its signature as the release tool would publish them.
class ManifestTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs with unset keys.
  void SetUp() override {
    auto k = crypto::ed25519Generate();
    ASSERT_TRUE(k);
    keys = *k;
  }
  // Returns the signature in the Base64 text form that docFromManifest takes. The key is a
  // parameter so that a test can sign with one other than the fixture's.
  std::string sign(std::string_view body, const crypto::KeyPair& by) const {
    return base64::encode(crypto::ed25519Sign(by.privateKey, body).value());
  }
  std::string sign(std::string_view body) const { return sign(body, keys); }

  crypto::KeyPair keys;
};

// A release is a candidate only if it has a version, the target "all" and a file for the platform
// asked for. The highest version wins by number, so 1.10.0 beats 1.2.0, and on a tie the earlier
// entry stays.
TEST_F(ManifestTest, PicksTheNewestReleaseForEveryPC) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string wantVersion;  // empty: the error below
    std::string wantError;
  } cases[] = {
      {"newest by numbers",
       R"({"releases":[{"version":"1.2.0","targets":["all"],"files":{"linux-amd64":{"url":"a","sha256":"AA","size":3}}},
                       {"version":"1.10.0","targets":["all"],"files":{"linux-amd64":{"url":"b","sha256":"BB","size":4}}}]})",
       "1.10.0", ""},
      {"first of equal versions",
       R"({"releases":[{"version":"1.2","targets":["all"],"files":{"linux-amd64":{"url":"first"}}},
                       {"version":"1.2.0","targets":["all"],"files":{"linux-amd64":{"url":"second"}}}]})",
       "1.2", ""},
      {"target words are exact, blanks around them ignored",
       R"({"releases":[{"version":"9","targets":["All"],"files":{"linux-amd64":{"url":"x"}}},
                       {"version":"2","targets":[" all "],"files":{"linux-amd64":{"url":"y"}}}]})",
       "2", ""},
      {"other platforms only",
       R"({"releases":[{"version":"9","targets":["all"],"files":{"windows-amd64":{"url":"x"}}}]})", "",
       "이 PC용 업데이트가 없습니다"},
      {"other targets only", R"({"releases":[{"version":"9","targets":["beta"],"files":{"linux-amd64":{"url":"x"}}}]})",
       "", "이 PC용 업데이트가 없습니다"},
      {"a versionless release gives way", R"({"releases":[{"version":"","targets":["all"],"files":{"linux-amd64":{}}},
                       {"version":"0.1","targets":["all"],"files":{"linux-amd64":{"url":"z"}}}]})",
       "0.1", ""},
      {"only versionless releases", R"({"releases":[{"targets":["all"],"files":{"linux-amd64":{"url":"x"}}}]})", "",
       "이 PC용 업데이트가 없습니다"},
      {"no releases", R"({"unknown":1})", "", "이 PC용 업데이트가 없습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signature covers the exact bytes, including the line breaks and indentation inside the
    // raw strings, so each manifest is signed as it stands.
    auto doc = docFromManifest(c.manifest, sign(c.manifest), keys.publicKey, "linux-amd64");
    if (c.wantVersion.empty()) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().text(), c.wantError);
    } else {
      ASSERT_TRUE(doc) << doc.error().text();
      EXPECT_EQ(doc->Version, c.wantVersion);
    }
  }

  // File, hash and size must come from the same release as the version: "b", "BB" and 4 belong to
  // 1.10.0, the second entry. The hash is passed on as written; "BB" is no full digest and is
  // still accepted at this stage.
  const std::string m = cases[0].manifest;
  auto doc = docFromManifest(m, sign(m), keys.publicKey, "linux-amd64").value();
  EXPECT_EQ(doc.File, "b");
  EXPECT_EQ(doc.SHA256, "BB");
  EXPECT_EQ(doc.Size, 4);
}

// Every failure here gives the same error text, whether the body, the signature or the key is at
// fault.
TEST_F(ManifestTest, SignatureAndKeyProblemsFailVerification) {
  const std::string body = R"({"releases":[{"version":"2","targets":["all"],"files":{"linux-amd64":{"url":"x"}}}]})";
  const std::string good = sign(body);
  auto other = crypto::ed25519Generate().value();
  std::string flipped = body;
  // This overwrites the closing "]", so the body is no longer valid JSON either. Getting the
  // signature error shows that verification comes before parsing.
  flipped[flipped.size() - 2] = ' ';
  struct Case {
    const char* name;
    std::string body, sig, key;
    bool ok;
  } cases[] = {
      {"good", body, good, keys.publicKey, true},
      {"final line break", body, good + "\n", keys.publicKey, true},
      {"one byte changed", flipped, good, keys.publicKey, false},
      {"another key signed it", body, sign(body, other), keys.publicKey, false},
      {"not Base64", body, "!!" + good.substr(2), keys.publicKey, false},
      {"wrong length", body, base64::encode(std::string(63, 'x')), keys.publicKey, false},
      {"empty signature", body, "", keys.publicKey, false},
      {"key of 31 bytes", body, good, keys.publicKey.substr(1), false},
      {"no key", body, good, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = docFromManifest(c.body, c.sig, c.key, "linux-amd64");
    EXPECT_EQ(doc.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(doc.error().text(), "업데이트 목록 서명이 맞지 않습니다");
    }
  }
}

// With a valid signature, a manifest that cannot be decoded must report neither a signature
// problem nor a missing update. The last body also lacks version and targets, so the wrongly typed
// size has to be noticed before releases are filtered.
TEST_F(ManifestTest, SignedButMalformedManifestIsADecodingError) {
  for (std::string body : {"not json", R"({"releases":{}})", R"({"releases":[{"files":{"linux-amd64":{"size":"3"}}}]})"}) {
    SCOPED_TRACE(body);
    auto doc = docFromManifest(body, sign(body), keys.publicKey, "linux-amd64");
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().text(), "업데이트 목록 서명이 맞지 않습니다");
    EXPECT_NE(doc.error().text(), "이 PC용 업데이트가 없습니다");
  }
}

// Decodes a Base64 public key to its 32 raw bytes and returns an empty string for anything else.
// An empty key then fails every verification, as the "no key" row above shows.
TEST(MustKey, OnlyThirtyTwoBytesMakeAKey) {
  const std::string key(32, 'k');
  EXPECT_EQ(mustKey(base64::encode(key)), key);
  EXPECT_EQ(mustKey(" " + base64::encode(key) + "\n"), key);
  EXPECT_EQ(mustKey(base64::encode(std::string(31, 'k'))), "");
  EXPECT_EQ(mustKey(base64::encode(std::string(33, 'k'))), "");
  EXPECT_EQ(mustKey("not base64!"), "");
  EXPECT_EQ(mustKey(""), "");
}

}  // namespace
}  // namespace pelora::update
