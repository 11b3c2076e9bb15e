// pelora-release as its publisher runs it: key, manifest, signature, and verification against
// a local HTTPS release host.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/release_host.h"
#include "update/manifest.h"

namespace pelora::update {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran release(const std::vector<std::string>& args) {
  Ran r;
  auto child = platform::spawn({PELORA_RELEASE_EXE, args, true, true, true});
  if (!child) {
    ADD_FAILURE() << child.error().text();
    return r;
  }
  char buf[4096];
  auto drain = [&](auto read, std::string& into) {
    for (;;) {
      auto n = ((**child).*read)(buf, sizeof buf);
      if (!n || *n == 0) return;
      into.append(buf, *n);
    }
  };
  drain(&platform::Child::readStdout, r.out);
  drain(&platform::Child::readStderr, r.err);
  r.code = (*child)->wait().value_or(-1);
  return r;
}

class ReleaseToolTest : public ::testing::Test {
protected:
  fs::path at(const std::string& name) const { return dir.path() / name; }
  std::string keygen() {
    Ran r = release({"keygen", "--key", at("release.key").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    return text::trim(r.out);
  }
  // Publishes the manifest and its signature from the folder to the host.
  void upload() {
    host.put("/vanto/update/pos/manifest.json", files::readFile(at("manifest.json")).value());
    host.put("/vanto/update/pos/manifest.json.sig", files::readFile(at("manifest.json.sig")).value());
  }
  Ran verify(const std::string& publicKey, const std::string& local) {
    return release({"verify", "--url", host.url("/vanto/update/pos/manifest.json"), "--public-key", publicKey,
                    "--local", local, "--ca-file", host.caFile().string()});
  }

  files::TempDir dir{"pelora-release-tool"};
  testing::ReleaseHost host;
};

TEST_F(ReleaseToolTest, PublishesWhatTheAgentAccepts) {
  const std::string publicKey = keygen();
  EXPECT_EQ(publicKey.size(), 44u);
  EXPECT_EQ(fs::status(at("release.key")).permissions() & fs::perms::all, fs::perms(0600));

  ASSERT_TRUE(files::writeFile(at("pelora-1.2.0"), "agent 1.2.0"));
  Ran m = release({"manifest", "--manifest", at("manifest.json").string(), "--version", "1.2.0", "--file",
                   at("pelora-1.2.0").string()});
  ASSERT_EQ(m.code, 0) << m.err;
  Ran s = release({"sign", "--manifest", at("manifest.json").string(), "--key", at("release.key").string()});
  ASSERT_EQ(s.code, 0) << s.err;
  upload();
  host.put("/vanto/update/pos/pelora-1.2.0", "agent 1.2.0");

  struct Case {
    const char* local;
    int code;
    const char* out;
  } cases[] = {{"1.1.15", 0, "newer 1.2.0\n"}, {"1.2", 0, "same 1.2.0\n"}, {"1.10", 0, "older 1.2.0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    Ran v = verify(publicKey, c.local);
    EXPECT_EQ(v.code, c.code) << v.err;
    EXPECT_EQ(v.out, c.out);
  }

  // A file changed after the manifest was written, a key that did not sign it.
  host.put("/vanto/update/pos/pelora-1.2.0", "agent 1.2.0, changed");
  Ran bad = verify(publicKey, "1.1.15");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "hash 1.2.0\n");
  Ran other = release({"keygen", "--key", at("other.key").string()});
  Ran wrongKey = verify(text::trim(other.out), "1.1.15");
  EXPECT_EQ(wrongKey.code, 1);
  EXPECT_NE(wrongKey.err.find("업데이트 목록 서명이 맞지 않습니다"), std::string::npos) << wrongKey.err;
}

TEST_F(ReleaseToolTest, ManifestReplacesTheReleaseOfTheSameVersion) {
  ASSERT_TRUE(files::writeFile(at("a"), "first build"));
  ASSERT_TRUE(files::writeFile(at("b"), "second build!"));
  const std::string manifest = at("manifest.json").string();
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.1", "--file", at("a").string()}).code, 0);
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.2.0", "--file", at("a").string(), "--target",
                     "beta"}).code,
            0);
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.2", "--file", at("b").string(), "--platform",
                     "windows-amd64", "--url", "https://localhost/p.exe"}).code,
            0);
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.2", "--file", at("b").string(), "--platform",
                     "windows-amd64", "--url", "https://localhost/p.exe"}).code,
            0);

  auto doc = json::parse(files::readFile(manifest).value()).value();
  const auto& releases = doc["releases"];
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0]["version"], "1.1");
  EXPECT_EQ(releases[1]["version"], "1.2");
  EXPECT_EQ(releases[1]["targets"], json::Value::array({"beta"}));  // kept when not given again
  EXPECT_EQ(releases[1]["files"][std::string(platformKey)]["size"], 11);
  EXPECT_EQ(releases[1]["files"]["windows-amd64"]["size"], 13);
  EXPECT_EQ(releases[1]["files"]["windows-amd64"]["url"], "https://localhost/p.exe");
  EXPECT_EQ(releases[1]["files"]["windows-amd64"]["sha256"], text::hex(crypto::sha256("second build!")));
}

TEST_F(ReleaseToolTest, RefusesUnsafeOrBrokenInput) {
  keygen();
  ASSERT_TRUE(files::writeFile(at("manifest.json"), R"({"releases":[]})"));
  ASSERT_TRUE(files::writeFile(at("broken.json"), R"({"releases":)"));
  ASSERT_TRUE(files::writeFile(at("empty"), ""));
  const std::string key = at("release.key").string();
  const std::string before = files::readFile(key).value();

  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {"existing key file", [] {}, {"keygen", "--key", key}, 1, "File exists"},
      {"key readable by the group", [&] { fs::permissions(key, fs::perms(0640)); },
       {"sign", "--manifest", at("manifest.json").string(), "--key", key}, 1, "readable by others"},
      {"key readable by anyone", [&] { fs::permissions(key, fs::perms(0604)); },
       {"sign", "--manifest", at("manifest.json").string(), "--key", key}, 1, "readable by others"},
      {"broken manifest", [&] { fs::permissions(key, fs::perms(0600)); },
       {"sign", "--manifest", at("broken.json").string(), "--key", key}, 1, "not a JSON object"},
      {"empty release file", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "1", "--file",
                                     at("empty").string()}, 1, "is empty"},
      {"version without digits", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "next",
                                         "--file", key}, 1, "--version needs digits"},
      {"missing option", [] {}, {"sign", "--manifest", at("manifest.json").string()}, 2, "--key is required"},
      {"unknown option", [] {}, {"sign", "--force", "1"}, 2, "unknown option --force"},
      {"unknown command", [] {}, {"publish"}, 2, "unknown command publish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    Ran r = release(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
  EXPECT_FALSE(files::exists(at("manifest.json.sig")));
  EXPECT_FALSE(files::exists(at("m2.json")));
  EXPECT_EQ(files::readFile(key).value(), before);

  for (const char* cmd : {"keygen", "manifest", "sign", "verify"}) {
    Ran h = release({cmd, "--help"});
    EXPECT_EQ(h.code, 0) << cmd;
    EXPECT_TRUE(h.out.starts_with(std::string("usage: pelora-release ") + cmd)) << h.out;
  }
}

}  // namespace
}  // namespace pelora::update
