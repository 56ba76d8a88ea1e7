/*
 * Tests the sandbox profile text. seatbeltProfile renders a SeatbeltNetwork, built here by
 * isolatedNetwork from loopback ports, into SBPL with one rule per line, so the tests filter or
 * index its lines. seatbeltString quotes a path or name, and topLevelForms reparses a profile to
 * show that quoted text cannot add a rule or break one.
 */
#include "process/seatbelt_profile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::process {
namespace {

using Lines = std::vector<std::string>;

// Splits on newlines; a final newline adds no empty line.
Lines linesOf(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// On a miss it records a failure and returns the size, which is past every index.
std::size_t indexOf(const Lines& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  ADD_FAILURE() << "no line " << line;
  return lines.size();
}

// The top-level forms of an SBPL text, read as its reader does: strings (with
// backslash escapes) and #"..." regexes are atoms, parentheses nest.
std::vector<std::string> topLevelForms(const std::string& text) {
  std::vector<std::string> forms;
  int depth = 0;
  std::string current;
  // Characters are kept only inside a form, and a quoted run is copied whole so that its
  // parentheses do not count.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0) current += c;
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash and the character after it are copied as a pair, so an escaped quote does
        // not end the string.
        if (text[i] == '\\') current += text[i++];
        current += text[i];
      }
      current += '"';
    } else if (c == '(') {
      // Not current = "(": GCC 12 at -O3 reports a false -Wrestrict for it.
      if (depth++ == 0) current.assign(1, '(');
    } else if (c == ')') {
      if (--depth == 0) forms.push_back(current);
      // A close with nothing open makes the whole text unbalanced.
      if (depth < 0) return {"unbalanced"};
    }
  }
  // A form still open at the end is reported the same way.
  if (depth != 0) forms.push_back("unbalanced");
  return forms;
}

// 9000, 8080, 9000 yields 8080 then 9000, once each. 0, -1 and 65536 lie outside 1 to 65535 and
// are dropped, and no ports give no allow rule.
TEST(SeatbeltProfile, AllowsTcpToEachLoopbackPortOnce) {
  const struct {
    std::vector<int> ports;
    Lines allowed;
  } cases[] = {
      {{8080}, {"(allow network-outbound (remote tcp \"localhost:8080\"))"}},
      {{9000, 8080, 9000},
       {"(allow network-outbound (remote tcp \"localhost:8080\"))",
        "(allow network-outbound (remote tcp \"localhost:9000\"))"}},
      {{0, -1, 65536, 65535}, {"(allow network-outbound (remote tcp \"localhost:65535\"))"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Lines outbound;
    for (const std::string& line : linesOf(seatbeltProfile(isolatedNetwork(c.ports)))) {
      if (line.starts_with("(allow network-outbound")) outbound.push_back(line);
    }
    EXPECT_EQ(outbound, c.allowed) << ::testing::PrintToString(c.ports);
  }
}

TEST(SeatbeltProfile, DeniesAllNetworkFirstAndTheResolverLast) {
  const Lines lines = linesOf(seatbeltProfile(isolatedNetwork({8080})));
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[0], "(version 1)");
  EXPECT_EQ(lines[1], "(allow default)");
  EXPECT_EQ(lines[2], "(deny network*)");
  // The last matching rule wins: the resolver's denials must follow every allow.
  const std::size_t socket = indexOf(lines, "(deny network* (literal \"/private/var/run/mDNSResponder\"))");
  const std::size_t dnssd = indexOf(lines, "(deny mach-lookup (global-name \"com.apple.dnssd.service\"))");
  const std::size_t legacy = indexOf(lines, "(deny mach-lookup (global-name \"com.apple.mDNSResponder\"))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The allow default at the top is skipped, since it must precede the denials.
    if (!lines[i].starts_with("(allow") || i == 1) continue;
    EXPECT_LT(i, socket) << lines[i];
    EXPECT_LT(i, dnssd) << lines[i];
    EXPECT_LT(i, legacy) << lines[i];
  }
  // Nothing but the ports above reaches an address: no other host, no wildcard port.
  for (const std::string& line : lines) {
    if (!line.starts_with("(allow")) continue;
    EXPECT_EQ(line.find("remote ip"), std::string::npos) << line;
    EXPECT_EQ(line.find(":*"), std::string::npos) << line;
    EXPECT_EQ(line.find("udp"), std::string::npos) << line;
  }
}

TEST(SeatbeltProfile, QuotesPathsAndNamesAsOneString) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"/private/var/run/mDNSResponder", "\"/private/var/run/mDNSResponder\""},
      {"/tmp/a \"b\"", "\"/tmp/a \\\"b\\\"\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"", "\"\""},
  };
  // Quotes and backslashes are escaped with a backslash, and the empty text becomes two quotes.
  for (const auto& c : cases) EXPECT_EQ(seatbeltString(c.text), c.quoted) << c.text;

  // A name that tries to close its rule and open another stays inside its string.
  SeatbeltNetwork network = isolatedNetwork({8080});
  network.deniedSockets.push_back("/tmp/x\")) (allow network* (remote ip \"*:*\")) ((\"");
  network.deniedServices.push_back("evil\\\") (allow default");
  const std::string profile = seatbeltProfile(network);
  const std::vector<std::string> forms = topLevelForms(profile);
  // Each line must read as exactly one form, so the text added to the names opened no extra rule.
  EXPECT_EQ(forms.size(), linesOf(profile).size()) << profile;
  for (const std::string& form : forms) {
    EXPECT_NE(form, "unbalanced") << profile;
    EXPECT_NE(form, "(allow network* (remote ip \"*:*\"))") << profile;
  }
}

}  // namespace
}  // namespace tarnwick::process
