/*
 * Checks that Protect and Open undo each other through Base64 text and a 32-byte key file on disk.
 * The fixture points XDG_DATA_HOME at a fresh folder, so a test's first Protect creates the key
 * and later calls find it again. The tests damage the text, swap or spoil the key, and let threads
 * and processes race to create it. After a race, opening the texts of all racers with the one
 * remaining key shows that they agreed.
 */
#include "support/scoped_env.h"
#include <latch>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/files.h"
#include "platform/secret.h"

namespace pelora::platform::secret {
namespace {

namespace fs = std::filesystem;

using pelora::testing::ScopedEnv;

// symlink_status looks at the path itself and not at a link's target; the mask leaves the nine rwx
// bits.
fs::perms mode(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

class SecretTest : public ::testing::Test {
protected:
  fs::path keyFile() const { return home.path() / "pelora" / "secret.key"; }
  // Declared before xdg, which reads its path while being built.
  files::TempDir home{"pelora-keys"};
  ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
};

TEST_F(SecretTest, RoundTripsAnyBytes) {
  std::string big(100000, '\0');
  // 7 is odd, so the low byte runs through all 256 values; at i = 37 it is 259 - 256 = 3.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The length 5 is given because a plain C string would end at the leading zero byte.
  std::string cases[] = {"x", "relay-token-123", "비밀번호 ☕", std::string("\0a\0b\xff", 5), big};
  for (const auto& plain : cases) {
    auto enc = Protect(plain);
    ASSERT_TRUE(enc) << enc.error().text();
    EXPECT_TRUE(base64::decode(*enc)) << "standard, padded Base64";
    // A shorter text could turn up in the Base64 by chance, as "x" easily does.
    if (plain.size() >= 8) {
      EXPECT_EQ(enc->find(plain.substr(0, 8)), std::string::npos) << "the plain text shows through";
    }
    auto back = Open(*enc);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, plain);
  }
  // Every protection is fresh.
  EXPECT_NE(Protect("same").value(), Protect("same").value());
}

TEST_F(SecretTest, EmptyInputIsTheErrorEmpty) {
  auto p = Protect("");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "empty");
  auto o = Open("");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text(), "empty");
  EXPECT_FALSE(fs::exists(keyFile())) << "nothing to protect, no key needed";
}

TEST_F(SecretTest, DamagedTextDoesNotOpen) {
  std::string enc = Protect("secret value").value();
  std::string raw = base64::decode(enc).value();
  // Flips the lowest bit of one decoded byte and encodes again, so the text stays valid Base64 and
  // the refusal has to come from opening it.
  auto flip = [&](std::size_t at) {
    std::string r = raw;
    r[at] = static_cast<char>(r[at] ^ 0x01);
    return base64::encode(r);
  };
  // "unpadded" cuts at the first '=' or, without padding, drops the last character; either way the
  // length is no multiple of 4.
  std::pair<const char*, std::string> cases[] = {
      {"not base64", "@@@@"},
      {"unpadded", enc.substr(0, enc.find('=') == std::string::npos ? enc.size() - 1 : enc.find('='))},
      {"first byte changed", flip(0)},
      {"nonce changed", flip(3)},
      {"ciphertext changed", flip(raw.size() / 2)},
      {"tag changed", flip(raw.size() - 1)},
      {"truncated", base64::encode(raw.substr(0, raw.size() - 1))},
      {"too short", base64::encode(raw.substr(0, 10))},
      {"random bytes", base64::encode(std::string(60, 'k'))},
  };
  for (const auto& [name, text] : cases) {
    auto o = Open(text);
    EXPECT_FALSE(o) << name;
  }
  EXPECT_EQ(Open(enc).value_or("?"), "secret value");
}

TEST_F(SecretTest, KeyIsPrivateToTheUserAndKept) {
  ASSERT_TRUE(Protect("a"));
  ASSERT_TRUE(fs::is_regular_file(keyFile()));
  EXPECT_EQ(fs::file_size(keyFile()), 32u);
  EXPECT_EQ(mode(keyFile()), fs::perms(0600));
  EXPECT_EQ(mode(keyFile().parent_path()), fs::perms(0700));
  std::string key = files::readFile(keyFile()).value();
  ASSERT_TRUE(Protect("b"));
  EXPECT_EQ(files::readFile(keyFile()).value(), key);
  // Only the key is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SecretTest, TextProtectedUnderAnotherKeyDoesNotOpen) {
  std::string mine = Protect("mine").value();
  files::TempDir otherHome("pelora-keys");
  {
    ScopedEnv other("XDG_DATA_HOME", otherHome.path().c_str());
    auto noKey = Open(mine);
    EXPECT_FALSE(noKey) << "no key at all";
    EXPECT_FALSE(fs::exists(otherHome.path() / "pelora" / "secret.key")) << "opening creates no key";
    // This creates a key in the other folder, so the next refusal comes from a wrong key and not
    // from a missing one.
    std::string theirs = Protect("theirs").value();
    EXPECT_FALSE(Open(mine));
    EXPECT_EQ(Open(theirs).value_or("?"), "theirs");
  }
  EXPECT_EQ(Open(mine).value_or("?"), "mine");
}

TEST_F(SecretTest, WithoutXdgDataHomeTheKeyLivesUnderHome) {
  // Unset, empty and relative values count alike as no XDG_DATA_HOME. The cast gives the list one
  // element type, const char*.
  for (const char* xdgValue : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    files::TempDir userHome("pelora-home");
    ScopedEnv noXdg("XDG_DATA_HOME", xdgValue);
    ScopedEnv homeVar("HOME", userHome.path().c_str());
    ASSERT_TRUE(Protect("x")) << (xdgValue ? xdgValue : "unset");
    EXPECT_TRUE(fs::exists(userHome.path() / ".local" / "share" / "pelora" / "secret.key"));
  }
}

TEST_F(SecretTest, DamagedOrForeignKeyFileIsReportedAndLeftAlone) {
  ASSERT_TRUE(files::makeDirs(keyFile().parent_path()));
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"short", [&] { ASSERT_TRUE(files::writeFile(keyFile(), "short")); }},
      {"long", [&] { ASSERT_TRUE(files::writeFile(keyFile(), std::string(33, 'k'))); }},
      {"folder", [&] { fs::create_directory(keyFile()); }},
      {"symbolic link", [&] {
         // The target has the length of a real key, so the refusal comes from the link itself.
         ASSERT_TRUE(files::writeFile(home.path() / "elsewhere", std::string(32, 'k')));
         fs::create_symlink(home.path() / "elsewhere", keyFile());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link and not its target, and does nothing when the path is absent, as
    // in the first round.
    fs::remove_all(keyFile());
    c.make();
    auto before = fs::symlink_status(keyFile()).type();
    EXPECT_FALSE(Protect("x"));
    EXPECT_EQ(fs::symlink_status(keyFile()).type(), before);
  }
}

TEST_F(SecretTest, ThreadsCreatingTheKeyAtOnceAgreeOnOne) {
  constexpr int n = 8;
  // Holds the threads until the eighth arrives, so that their first Protect calls overlap.
  std::latch start(n);
  std::vector<std::string> texts(n);
  {
    // The jthreads join when this block ends, so texts is complete before it is read. Each thread
    // writes its own element, which needs no lock.
    std::vector<std::jthread> tasks;
    for (int i = 0; i < n; ++i)
      tasks.emplace_back([&, i] {
        start.arrive_and_wait();
        texts[i] = Protect("t" + std::to_string(i)).value_or("");
      });
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(Open(texts[i]).value_or("?"), "t" + std::to_string(i));
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SecretTest, ProcessesCreatingTheKeyAtOnceAgreeOnOne) {
  constexpr int n = 6;
  fs::path go = home.path() / "go";
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to leave through _exit; returning would run the rest of the test and the
    // fixture's destructors in the child as well.
    if (pid == 0) {
      while (!fs::exists(go)) ::usleep(200);
      auto enc = Protect("p" + std::to_string(i));
      bool ok = enc && files::writeFile(home.path() / ("out" + std::to_string(i)), *enc);
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Written after the last fork: its appearance releases the waiting children together.
  ASSERT_TRUE(files::writeFile(go, ""));
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < n; ++i) {
    auto enc = files::readFile(home.path() / ("out" + std::to_string(i)));
    ASSERT_TRUE(enc);
    EXPECT_EQ(Open(*enc).value_or("?"), "p" + std::to_string(i)) << "process " << i;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace pelora::platform::secret
