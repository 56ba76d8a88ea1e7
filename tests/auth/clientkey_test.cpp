/*
 * Checks the client-key helpers: hashToken against a fixed HMAC-SHA256 vector, and HashClientKey
 * as hashToken keyed with the build's secret. Generated raw keys must be the three-character
 * prefix plus lowercase hex and must differ between calls. KeyPrefix must cut a key to at most
 * eleven characters.
 */
#include "auth/clientkey.h"

#include <gtest/gtest.h>

#include "build_info.h"

namespace tarnwick::auth {
namespace {

TEST(ClientKey, HashTokenIsHmacSha256InLowerHex) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hashToken("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HashClientKey("tw_abc"), hashToken("tw_abc", build::kClientKeySecret));
  // Fails if the build's secret changes length.
  EXPECT_EQ(std::string(build::kClientKeySecret).size(), 21u);
}

TEST(ClientKey, RawKeysHaveThePrefixAndRandomHex) {
  Result<std::string> first = GenerateRawKey();
  Result<std::string> second = GenerateRawKey();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // 67 = 3 prefix characters + 64 lowercase hex digits.
  ASSERT_EQ(first->size(), 67u);
  EXPECT_EQ(first->substr(0, 3), build::kKeyPrefix);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef", 3), std::string::npos);
  // 64 hex digits is the size of a SHA-256 digest in hex.
  EXPECT_EQ(HashClientKey(*first).size(), 64u);
}

TEST(ClientKey, PrefixIsTheFirstElevenCharacters) {
  EXPECT_EQ(KeyPrefix("tw_0123456789abcdef"), "tw_01234567");
  // Shorter keys come back whole, and an empty key stays empty.
  EXPECT_EQ(KeyPrefix("tw_01"), "tw_01");
  EXPECT_EQ(KeyPrefix(""), "");
}

}  // namespace
}  // namespace tarnwick::auth
