/*
 * Checks that a sentinel error is recognised by its identity and not by its text, through wrapping
 * and inside a failed Result.
 */
#include <gtest/gtest.h>

#include "core/error.h"

namespace pelora {
namespace {

inline const Error ErrA = Error::sentinel("a went wrong");
inline const Error ErrB = Error::sentinel("a went wrong");  // same text, other identity

TEST(Error, IdentitySurvivesWrapping) {
  // Each wrap puts its words in front, so the outermost one, "handler", reads first.
  Error wrapped = ErrA.wrap("save").wrap("handler");
  EXPECT_EQ(wrapped.text(), "handler: save: a went wrong");
  EXPECT_TRUE(isError(wrapped, ErrA));
  EXPECT_FALSE(isError(wrapped, ErrB));
  EXPECT_TRUE(isError(ErrA.wrapAs("other words"), ErrA));
}

TEST(Error, PlainErrorsHaveNoIdentity) {
  Error plain("a went wrong");
  EXPECT_FALSE(isError(plain, ErrA));
  // Without an identity, an error does not even match itself.
  EXPECT_FALSE(plain.is(plain));
  Result<int> r = fail(ErrA.wrap("x"));
  EXPECT_TRUE(isError(r, ErrA));
  Result<int> ok = 3;
  EXPECT_FALSE(isError(ok, ErrA));
}

}  // namespace
}  // namespace pelora
