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

// A code of -1 means that the tool did not start or that waiting for it gave no exit code.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs the tool to its end and collects both streams. Output is read before wait(), since a child
// blocked on a full pipe would never exit.
Ran release(const std::vector<std::string>& args) {
  Ran r;
  auto child = platform::spawn({PELORA_RELEASE_EXE, args, true, true, true});
  if (!child) {
    // ADD_FAILURE rather than ASSERT, because the fatal macros only work in functions that return
    // void.
    ADD_FAILURE() << child.error().text();
    return r;
  }
  char buf[4096];
  // Takes the read method as a member pointer so that one loop serves both streams. It stops at
  // the end of the stream or at a read error, keeping what has arrived so far.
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

// The first bytes of an x86-64 program for Windows (PE) or Linux (ELF), as far as the tool reads
// them, then `rest`.
std::string windowsProgram(std::string_view rest, char machineLow = '\x64', char machineHigh = '\x86') {
  // The DOS header takes 0x40 bytes, and its field at 0x3c holds the offset of the PE header.
  std::string b(0x40, '\0');
  b[0] = 'M', b[1] = 'Z', b[0x3c] = 0x40;  // the PE header follows at 0x40
  // The explicit length 4 keeps the two zero bytes of the PE mark, which a plain literal would
  // lose. The machine number follows with its low byte first: 0x64 0x86 reads as 0x8664, x86-64.
  return b + std::string("PE\0\0", 4) + machineLow + machineHigh + std::string(rest);
}
std::string linuxProgram(std::string_view rest) {
  // Twenty bytes reach just past the two-byte machine field at offset 18.
  std::string b(20, '\0');
  // The literal is split because "\x7fELF" would take the E as another hex digit.
  b.replace(0, 4, "\x7f" "ELF");
  b[4] = 2, b[18] = 62;  // 64-bit, x86-64
  return b + std::string(rest);
}

// Each test gets its own folder, standing for the publisher's, and its own HTTPS host. Files reach
// the host only when a test puts them there, so folder and host can differ on purpose.
class ReleaseToolTest : public ::testing::Test {
protected:
  fs::path at(const std::string& name) const { return dir.path() / name; }
  // Creates the private key file and returns the public key, which the tool prints on stdout. It
  // works once per folder, because the tool refuses a key file that already exists.
  std::string keygen() {
    Ran r = release({"keygen", "--key", at("release.key").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    return text::trim(r.out);
  }
  // Publishes the manifest and its signature from the folder to the host.
  void upload() {
    host.put("/vanto/update/pos/manifest.json", files::readFile(at("manifest.json")).value());
    // The signature has to sit at the manifest's URL plus ".sig": verify is given only the
    // manifest's URL and finds the signature from there.
    host.put("/vanto/update/pos/manifest.json.sig", files::readFile(at("manifest.json.sig")).value());
  }
  // Checks the published release as an agent of version `local` would see it. The host's own CA
  // file is passed so that its certificate is accepted.
  Ran verify(const std::string& publicKey, const std::string& local) {
    return release({"verify", "--url", host.url("/vanto/update/pos/manifest.json"), "--public-key", publicKey,
                    "--local", local, "--ca-file", host.caFile().string()});
  }

  files::TempDir dir{"pelora-release-tool"};
  testing::ReleaseHost host;
};

TEST_F(ReleaseToolTest, PublishesWhatTheAgentAccepts) {
  const std::string publicKey = keygen();
  // 32 key bytes make 44 Base64 characters: 11 groups of four, the last one padded.
  EXPECT_EQ(publicKey.size(), 44u);
  EXPECT_EQ(fs::status(at("release.key")).permissions() & fs::perms::all, fs::perms(0600));

  const std::string agent = linuxProgram("agent 1.2.0");
  ASSERT_TRUE(files::writeFile(at("pelora-1.2.0"), agent));
  // No platform, target or URL is given, so the platform is read from the ELF header and the
  // manifest refers to the file by its bare name.
  Ran m = release({"manifest", "--manifest", at("manifest.json").string(), "--version", "1.2.0", "--file",
                   at("pelora-1.2.0").string()});
  ASSERT_EQ(m.code, 0) << m.err;
  // Signing comes after the manifest is written, because the signature covers the file's bytes;
  // each later change to the manifest needs a new signature.
  Ran s = release({"sign", "--manifest", at("manifest.json").string(), "--key", at("release.key").string()});
  ASSERT_EQ(s.code, 0) << s.err;
  upload();
  // The bare name resolves against the manifest's folder, so the program must be uploaded beside
  // it.
  host.put("/vanto/update/pos/pelora-1.2.0", agent);

  // All three verdicts exit with 0, since a valid release that is not newer is no failure. 1.2
  // equals 1.2.0, and 1.10 is above it, so the release counts as older.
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
  host.put("/vanto/update/pos/pelora-1.2.0", agent + ", changed");
  // The manifest and its signature are still valid here; only the program's bytes no longer match
  // the signed hash. The verdict is still printed, but the exit code is 1.
  Ran bad = verify(publicKey, "1.1.15");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "hash 1.2.0\n");
  Ran other = release({"keygen", "--key", at("other.key").string()});
  // The program on the host is still the changed one, yet the signature error is what gets
  // reported: nothing in the manifest is used before its signature holds.
  Ran wrongKey = verify(text::trim(other.out), "1.1.15");
  EXPECT_EQ(wrongKey.code, 1);
  EXPECT_NE(wrongKey.err.find("업데이트 목록 서명이 맞지 않습니다"), std::string::npos) << wrongKey.err;
}

// Versions are matched by number, so publishing 1.2 updates the 1.2.0 entry: the entry takes the
// new spelling and the new platform's file, and keeps its targets and the other platform's file.
TEST_F(ReleaseToolTest, ManifestReplacesTheReleaseOfTheSameVersion) {
  // The two programs differ in length, 31 and 83 bytes, so a size stored under the wrong platform
  // would show.
  const std::string a = linuxProgram("first build"), b = windowsProgram("second build!");
  ASSERT_TRUE(files::writeFile(at("a"), a));
  ASSERT_TRUE(files::writeFile(at("b"), b));
  const std::string manifest = at("manifest.json").string();
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.1", "--file", at("a").string()}).code, 0);
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.2.0", "--file", at("a").string(), "--target",
                     "beta"}).code,
            0);
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.2", "--file", at("b").string(), "--platform",
                     "windows-amd64", "--url", "https://localhost/p.exe"}).code,
            0);
  // The same command a second time must rewrite the entry in place and not append a third release.
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "1.2", "--file", at("b").string(), "--platform",
                     "windows-amd64", "--url", "https://localhost/p.exe"}).code,
            0);

  auto doc = json::parse(files::readFile(manifest).value()).value();
  const auto& releases = doc["releases"];
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0]["version"], "1.1");
  EXPECT_EQ(releases[1]["version"], "1.2");
  EXPECT_EQ(releases[1]["targets"], json::Value::array({"beta"}));  // kept when not given again
  EXPECT_EQ(releases[1]["files"]["linux-amd64"]["size"], a.size());
  EXPECT_EQ(releases[1]["files"]["windows-amd64"]["size"], b.size());
  EXPECT_EQ(releases[1]["files"]["windows-amd64"]["url"], "https://localhost/p.exe");
  EXPECT_EQ(releases[1]["files"]["windows-amd64"]["sha256"], text::hex(crypto::sha256(b)));
}

// The platform comes from the program itself: the Windows agent's pelora.exe is published as
// "windows-amd64" without saying so, a real Linux program as "linux-amd64".
TEST_F(ReleaseToolTest, TakesThePlatformFromTheProgram) {
  ASSERT_TRUE(files::writeFile(at("pelora.exe"), windowsProgram("windows agent")));
  // This content has neither a PE nor an ELF header, so its platform cannot be read from it and
  // has to be given.
  ASSERT_TRUE(files::writeFile(at("arm"), "an arm64 build"));
  const std::string manifest = at("manifest.json").string();
  // The second program is the release tool under test itself, which therefore has to be an x86-64
  // Linux build.
  std::pair<std::string, std::string> published[] = {
      {at("pelora.exe").string(), "windows-amd64"}, {PELORA_RELEASE_EXE, "linux-amd64"}};
  for (const auto& [file, platform] : published) {
    Ran r = release({"manifest", "--manifest", manifest, "--version", "2.0", "--file", file});
    ASSERT_EQ(r.code, 0) << r.err;
    // The blanks on both sides make sure that the platform is matched as a whole word.
    EXPECT_NE(r.out.find(" " + platform + " "), std::string::npos) << r.out;
  }
  // A platform the tool does not know is taken as given.
  ASSERT_EQ(release({"manifest", "--manifest", manifest, "--version", "2.0", "--file", at("arm").string(),
                     "--platform", "linux-arm64"}).code,
            0);
  auto doc = json::parse(files::readFile(manifest).value()).value();
  // All three runs used version 2.0, so their files are gathered in a single release.
  const auto& byPlatform = doc["releases"][0]["files"];
  EXPECT_EQ(byPlatform["windows-amd64"]["url"], "pelora.exe");
  EXPECT_EQ(byPlatform["linux-amd64"]["size"], fs::file_size(PELORA_RELEASE_EXE));
  EXPECT_EQ(byPlatform["linux-arm64"]["url"], "arm");
}

// The rows run in order on the same files, and a mode set by one row lasts until another changes
// it: the key goes to 0640, then 0604, and is put back to 0600 for the broken manifest. Exit code
// 1 means the input was refused, 2 that the command line was wrong.
TEST_F(ReleaseToolTest, RefusesUnsafeOrBrokenInput) {
  keygen();
  ASSERT_TRUE(files::writeFile(at("manifest.json"), R"({"releases":[]})"));
  ASSERT_TRUE(files::writeFile(at("broken.json"), R"({"releases":)"));
  ASSERT_TRUE(files::writeFile(at("empty"), ""));
  ASSERT_TRUE(files::writeFile(at("pelora-windows-x64.zip"), std::string("PK\3\4zipped agent", 17)));
  ASSERT_TRUE(files::writeFile(at("pelora.exe"), windowsProgram("windows agent")));
  // The machine bytes 0x4c 0x01 read as 0x014c, 32-bit x86, in an otherwise well-formed header.
  ASSERT_TRUE(files::writeFile(at("pelora32.exe"), windowsProgram("32-bit agent", '\x4c', '\x01')));
  ASSERT_TRUE(files::writeFile(at("pelora"), linuxProgram("linux agent")));
  const std::string key = at("release.key").string();
  // Kept to show at the end that the refused keygen did not touch the existing key.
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
      {"the zip, not the program", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "1",
                                            "--file", at("pelora-windows-x64.zip").string(), "--platform",
                                            "windows-amd64"}, 1, "is not an x86-64 Windows program"},
      {"the zip without a platform", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "1",
                                             "--file", at("pelora-windows-x64.zip").string()}, 1, "program"},
      {"a 32-bit Windows program", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "1",
                                           "--file", at("pelora32.exe").string(), "--platform", "windows-amd64"},
       1, "is not an x86-64 Windows program"},
      {"the Windows program for Linux", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "1",
                                                "--file", at("pelora.exe").string(), "--platform", "linux-amd64"},
       1, "is not an x86-64 Linux program"},
      {"the Linux program for Windows", [] {}, {"manifest", "--manifest", at("m2.json").string(), "--version", "1",
                                                "--file", at("pelora").string(), "--platform", "windows-amd64"},
       1, "is not an x86-64 Windows program"},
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
    // Exactly one line break, so each refusal is a single line without usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
  // Refused runs must leave no output behind, neither a signature nor a newly created manifest.
  EXPECT_FALSE(files::exists(at("manifest.json.sig")));
  EXPECT_FALSE(files::exists(at("m2.json")));
  EXPECT_EQ(files::readFile(key).value(), before);

  // Help goes to stdout with code 0 and does not ask for the options that the command otherwise
  // requires.
  for (const char* cmd : {"keygen", "manifest", "sign", "verify"}) {
    Ran h = release({cmd, "--help"});
    EXPECT_EQ(h.code, 0) << cmd;
    EXPECT_TRUE(h.out.starts_with(std::string("usage: pelora-release ") + cmd)) << h.out;
  }
}

}  // namespace
}  // namespace pelora::update
