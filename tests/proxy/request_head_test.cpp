/*
 * Checks the three helpers that read a client's request head: splitting the request line at its
 * spaces, finding how many bytes the head takes, and taking the request line alone. The cases show
 * that only an upper-case CONNECT has to wait for the blank line, and that every other head ends
 * as soon as its first line is complete.
 */
#include "proxy/request_head.h"

#include <gtest/gtest.h>

namespace tarnwick::proxy {
namespace {

TEST(RequestLine, SplitsAtSingleSpacesIntoThreeParts) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view method, target, rest;
  };
  // Only the first two single spaces split the line. A doubled space gives an empty target, the
  // rest keeps every later space, and fewer than two spaces gives no parts.
  const Case cases[] = {
      {"CONNECT example.com:443 HTTP/1.1", true, "CONNECT", "example.com:443", "HTTP/1.1"},
      {"GET http://a/ b c HTTP/1.1", true, "GET", "http://a/", "b c HTTP/1.1"},
      {"GET  /", true, "GET", "", "/"},
      {"GET /", false, {}, {}, {}},
      {"GET", false, {}, {}, {}},
      {"", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto parts = splitRequestLine(c.line);
    ASSERT_EQ(parts.has_value(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(parts->method, c.method) << c.line;
    EXPECT_EQ(parts->target, c.target) << c.line;
    EXPECT_EQ(parts->rest, c.rest) << c.line;
  }
}

TEST(RequestHead, EndsWithTheLineOrForConnectWithTheBlankLine) {
  constexpr auto none = std::optional<std::size_t>();
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> end;
  };
  // The end counts bytes from the start. A non-CONNECT head ends at everything read once its first
  // line has a CRLF. CONNECT ends just after CRLF CRLF, for example 22 + 11 + 2 = 35, which leaves
  // "early" unread.
  const Case cases[] = {
      {"GET http://a/ HT", none},                              // request line not complete
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n", 33},           // plain HTTP: everything read
      {"GET /\r\n", 7},                                        // malformed: refused at once
      {"connect a:1 HTTP/1.1\r\n", 22},                        // lower case is plain HTTP
      {"CONNECT a:1 HTTP/1.1\r\nHost: a:1\r\n", none},         // waits for the blank line
      {"CONNECT a:1 HTTP/1.1\r\nHost: a:1\r\n\r\nearly", 35},  // bytes after belong to the tunnel
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", 24},
  };
  for (const auto& c : cases) EXPECT_EQ(requestHeadEnd(c.bytes), c.end) << c.bytes;
}

TEST(RequestHead, RequestLineIsEverythingWithoutLineEnd) {
  // Both the CRLF and the header lines after it are dropped, and a line with no CRLF comes back
  // whole.
  EXPECT_EQ(requestLineOf("GET / HTTP/1.1\r\nHost: x\r\n"), "GET / HTTP/1.1");
  EXPECT_EQ(requestLineOf("GET / HTTP/1.1"), "GET / HTTP/1.1");
}

}  // namespace
}  // namespace tarnwick::proxy
