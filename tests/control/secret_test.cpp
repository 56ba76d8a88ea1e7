/*
 * Checks that NewSecret gives 64 lower-case hex characters, different on each call. It also checks
 * that SecretMatches accepts only an identical whole string.
 */
#include "control/secret.h"

#include <gtest/gtest.h>

namespace tarnwick::control {
namespace {

TEST(Secret, SixtyFourLowerCaseHexCharactersFreshEachTime) {
  Result<std::string> first = NewSecret();
  Result<std::string> second = NewSecret();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
}

TEST(Secret, MatchesOnlyTheWholeSecret) {
  const std::string secret(64, 'a');
  EXPECT_TRUE(SecretMatches(secret, secret));
  // A short string, a long one, a changed last character and upper case all fail, so the match is
  // exact and case-sensitive.
  for (const std::string& given : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(63, 'a') + "b", std::string(64, 'A')}) {
    EXPECT_FALSE(SecretMatches(given, secret)) << given;
  }
  EXPECT_FALSE(SecretMatches("", "")) << "an empty secret matches nothing";
}

}  // namespace
}  // namespace tarnwick::control
