// Kept shop states: served only at the version they were read at, and never more of them than
// the capacity allows.
#include <gtest/gtest.h>

#include "manager/state_cache.h"

namespace pelora::manager {
namespace {

// Fills in only the phone and the status; the status serves as the mark that tells which kept
// state came back.
ShopState stateOf(const std::string& phone, std::string status) {
  ShopState st;
  st.access.shop.phone = phone;
  st.access.shop.status = std::move(status);
  return st;
}

TEST(StateCache, ServesAStateOnlyAtItsVersionAndKeepsTheNewer) {
  StateCache cache(100);
  // Kept under phone, version 5 and alert count 10; a lookup has to match all three, and each miss
  // below changes just one of them.
  cache.keep("01011112222", 5, 10, stateOf("01011112222", "대기"));
  auto hit = cache.find("01011112222", 5, 10);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->access.shop.status, "대기");
  EXPECT_FALSE(cache.find("01011112222", 6, 10)) << "the shop changed since";
  EXPECT_FALSE(cache.find("01011112222", 5, 3)) << "read for another alert count";
  EXPECT_FALSE(cache.find("01033334444", 5, 10));

  cache.keep("01011112222", 7, 10, stateOf("01011112222", "승인"));
  // Version 6 must not replace 7, or the lookup after it would miss.
  cache.keep("01011112222", 6, 10, stateOf("01011112222", "대기"));  // a slower read arriving late
  auto newer = cache.find("01011112222", 7, 10);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->access.shop.status, "승인");

  // Drops the state even though its version and alert count still match.
  cache.forget("01011112222");
  EXPECT_FALSE(cache.find("01011112222", 7, 10));
}

TEST(StateCache, HoldsNoMoreThanItsCapacity) {
  StateCache cache(32);
  for (int i = 0; i < 1000; ++i) {
    std::string phone = "010" + std::to_string(10000000 + i);
    cache.keep(phone, 1, 10, stateOf(phone, "승인"));
  }
  int kept = 0;
  // Each hit adds one. Which shops stay is left open; the test asks only that some do, and 32 at
  // most.
  for (int i = 0; i < 1000; ++i) kept += cache.find("010" + std::to_string(10000000 + i), 1, 10).has_value();
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, 32);

  // A capacity of zero is valid and means that nothing is kept.
  StateCache none(0);
  none.keep("01011112222", 1, 10, stateOf("01011112222", "승인"));
  EXPECT_FALSE(none.find("01011112222", 1, 10));
}

}  // namespace
}  // namespace pelora::manager
