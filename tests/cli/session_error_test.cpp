/*
 * Checks that handleSessionError prints one plain line chosen by the error's kind and returns the
 * same error. Network failures, 401 and 403, insufficient balance, no nodes, and other refusals
 * each get their own wording. API refusals come back marked as shown; other errors do not, so
 * their cause still gets printed later.
 */
#include "cli/session_error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/client.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

TEST(HandleSessionError, PrintsTheMessageForEachKindAndReturnsTheError) {
  ::setenv("TARNWICK_CONSOLE_URL", "https://console.example/topup", 1);
  struct Case {
    Error error;
    const char* printed;
  };
  const Case cases[] = {
      {Error("request failed: connection refused"), "✗ Connection failed. Check your connection and try again.\n"},
      {api::apiErrorValue({401, "bad key", ""}), "✗ Authentication failed. Run `tarnwick login` to re-authenticate.\n"},
      {api::apiErrorValue({403, "", ""}), "✗ Authentication failed. Run `tarnwick login` to re-authenticate.\n"},
      {api::apiErrorValue({402, "no money", "insufficient_balance"}),
       "✗ Insufficient balance. Add credits at https://console.example/topup\n"},
      {api::apiErrorValue({503, "none", "no_nodes_available"}),
       "✗ No datacenter nodes available in NZ. Try --iptype datacenter or a different country.\n"},
      {api::apiErrorValue({400, "City is too long.", "invalid_request"}), "✗ City is too long.\n"},
  };
  // Plain profile, so the expected strings carry no colour escapes.
  display::SetColorProfile(display::ColorProfile::Plain);
  for (const Case& c : cases) {
    std::string printed;
    display::SetSink([&printed](std::string_view text) { printed += text; });
    const Error returned = handleSessionError(c.error, "datacenter", "NZ");
    display::SetSink({});
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(returned.text(), c.error.text());
    // The APIError detail must survive the round trip, not just the text.
    EXPECT_EQ(returned.as<api::APIError>() != nullptr, c.error.as<api::APIError>() != nullptr);
    // A refusal's one line says it all; a network failure's cause is still to be printed.
    EXPECT_EQ(returned.wasShown(), c.error.as<api::APIError>() != nullptr) << c.printed;
  }
  ::unsetenv("TARNWICK_CONSOLE_URL");
}

}  // namespace
}  // namespace tarnwick::cli
