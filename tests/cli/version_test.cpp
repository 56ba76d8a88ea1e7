/*
 * Checks version-string cleaning, which drops one leading "v" and any "-" suffix. It also checks
 * versionFrom, where a set version wins and "dev" takes the build's module version only when that
 * names a real tagged release.
 */
#include "cli/version.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(Version, CleanVersion) {
  EXPECT_EQ(cleanVersion("v1.4.2"), "1.4.2");
  EXPECT_EQ(cleanVersion("1.4.2-rc.1"), "1.4.2");
  EXPECT_EQ(cleanVersion("dev"), "dev");
  EXPECT_EQ(cleanVersion("vv1"), "v1");
}

TEST(Version, DevelopmentBuilds) {
  EXPECT_EQ(versionFrom("0.1.0", "v9.9.9"), "0.1.0");
  EXPECT_EQ(versionFrom("dev", ""), "dev");
  EXPECT_EQ(versionFrom("dev", "(devel)"), "dev");
  // A v0.0.0 pseudo-version is no release, so the build stays "dev".
  EXPECT_EQ(versionFrom("dev", "v0.0.0-20240101-abcdef"), "dev");
  EXPECT_EQ(versionFrom("dev", "v1.2.3-4-gabc"), "1.2.3");
}

}  // namespace
}  // namespace tarnwick::cli
