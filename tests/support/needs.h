#pragma once
// A real part a test needs (Chromium, PostgreSQL) that this machine lacks. On a developer's
// machine the test is skipped; in CI (CI=true) it fails, so that a runner without the part
// cannot pass the test without running it. For use in SetUp or a test body.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace pelora::testing {

inline bool inCI() {
  const char* v = std::getenv("CI");
  return v != nullptr && std::string_view(v) == "true";
}

}  // namespace pelora::testing

#define PELORA_NEED(present, what)                                       \
  do {                                                                   \
    if (!(present)) {                                                    \
      if (::pelora::testing::inCI()) FAIL() << (what) << " is missing";  \
      GTEST_SKIP() << (what) << " is missing";                           \
    }                                                                    \
  } while (0)
