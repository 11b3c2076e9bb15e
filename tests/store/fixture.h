/*
 * Supplies the base class for store tests, with helpers that put files and a shop profile into a
 * temporary folder and read them back, so a test can compare what the store left on disk.
 */
#pragma once
// A store over a fresh data folder, with its own key folder for protected text and a clock
// that tests set.
#include "support/scoped_env.h"
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/timefmt.h"
#include "store/store.h"

namespace pelora::store::testing {

class SetClock : public Clock {
public:
  Time now() const override { return t; }
  Time t = timefmt::parse("2026-03-04T05:06:07.5Z").value();
};

using pelora::testing::ScopedEnv;

class StoreTest : public ::testing::Test {
protected:
  files::fs::path dataDir() const { return data.path() / "data"; }
  files::fs::path file(std::string_view name) const { return dataDir() / name; }

  // A failed read returns its error text in angle brackets, so the comparison in the test fails
  // with a readable reason.
  std::string read(std::string_view name) const {
    auto r = files::readFile(file(name));
    return r ? *r : "<" + r.error().text() + ">";
  }
  void write(std::string_view name, std::string_view body) const {
    ASSERT_TRUE(files::makeDirs(dataDir()));
    ASSERT_TRUE(files::writeFile(file(name), body));
  }
  void approve(const std::string& phone = "01012345678", const std::string& status = "승인") {
    ASSERT_TRUE(store.SaveProfile(PosProfile{"1234567890", "가게", "사장", phone, "01099998888", status}));
  }

  // Members are built in this order: the key folder and its variable must be in place before the
  // store, which goes last because it takes the data folder and the clock.
  files::TempDir keys{"pelora-keys"};
  ScopedEnv xdg{"XDG_DATA_HOME", keys.path().string()};
  files::TempDir data{"pelora-store"};
  SetClock clock;
  Store store{dataDir(), clock};
};

}  // namespace pelora::store::testing
