/*
 * Checks that wrapping prefixes the text with ": " at each layer and keeps the typed detail
 * reachable through as<T>().
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct Refusal {
  int status;
};

TEST(Error, WrapKeepsTextCauseAndDetail) {
  Error cause = Error::withDetail("boom", Refusal{503});
  Error wrapped = cause.wrap("request failed").wrap("outer");
  EXPECT_EQ(wrapped.text(), "outer: request failed: boom");
  ASSERT_NE(wrapped.as<Refusal>(), nullptr);
  EXPECT_EQ(wrapped.as<Refusal>()->status, 503);
  EXPECT_EQ(Error("plain").as<Refusal>(), nullptr);
}

}  // namespace
}  // namespace tarnwick
