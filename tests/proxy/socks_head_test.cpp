// The reading of a SOCKS5 greeting and request, byte by byte.

#include "proxy/socks_head.h"

#include <gtest/gtest.h>

namespace tarnwick::proxy::socks {
namespace {

// Byte 5 selects SOCKS5. Byte 4 (SOCKS4) and byte 0 are `Other`, and anything else, even a control
// character, goes to the HTTP path.
TEST(SocksHead, FirstByteTellsTheProtocol) {
  EXPECT_EQ(classifyFirstByte('\x05'), FirstByte::Socks5);
  EXPECT_EQ(classifyFirstByte('\x04'), FirstByte::Other);
  EXPECT_EQ(classifyFirstByte('\x00'), FirstByte::Other);
  EXPECT_EQ(classifyFirstByte('C'), FirstByte::Http);
  EXPECT_EQ(classifyFirstByte('\r'), FirstByte::Http);  // refused as a malformed HTTP head
}

// `end` is the offset just past the greeting: version, method count, methods. Incomplete and
// `NotSocks5` results leave it at 0. For "\x05\x02\x01\x00rest" two methods follow, so end = 2 + 2
// = 4 and "rest" stays unread. Method 2 (user/password) wins over 0 even when 0 is listed first.
// An empty list, or only method 1, gives `NoAcceptableMethod` while `end` still covers the
// greeting.
TEST(SocksHead, Greetings) {
  struct Case {
    std::string bytes;
    Greeting::Outcome outcome;
    std::size_t end;
  };
  const Case cases[] = {
      {"", Greeting::Outcome::Incomplete, 0},
      {std::string("\x05", 1), Greeting::Outcome::Incomplete, 0},
      {std::string("\x05\x02\x02", 3), Greeting::Outcome::Incomplete, 0},
      {std::string("\x05\x02\x01\x00"
                   "rest",
                   8),
       Greeting::Outcome::NoAuth, 4},
      {std::string("\x05\x01\x02", 3), Greeting::Outcome::UserPass, 3},
      {std::string("\x05\x02\x00\x02", 4), Greeting::Outcome::UserPass, 4},  // chosen over no authentication
      {std::string("\x05\x01\x01", 3), Greeting::Outcome::NoAcceptableMethod, 3},
      {std::string("\x05\x00", 2), Greeting::Outcome::NoAcceptableMethod, 2},
      {std::string("\x04\x01", 2), Greeting::Outcome::NotSocks5, 0},
  };
  for (const auto& c : cases) {
    const Greeting g = parseGreeting(c.bytes);
    EXPECT_EQ(g.outcome, c.outcome) << testing::PrintToString(c.bytes);
    EXPECT_EQ(g.end, c.end) << testing::PrintToString(c.bytes);
  }
}

// The message is version 1, user length, user, password length, password. For
// "\x01\x03usr\x02pwREQ" the end is 1+1+3+1+2 = 8, leaving "REQ". Every shorter prefix is
// Incomplete with an empty user. Empty user and password complete at 3, and a first byte other
// than 1 is Malformed.
TEST(SocksHead, UserNameAndPassword) {
  struct Case {
    std::string bytes;
    UserPass::Outcome outcome;
    std::string user;
    std::size_t end;
  };
  const Case cases[] = {
      {"", UserPass::Outcome::Incomplete, "", 0},
      {std::string("\x01\x03us", 4), UserPass::Outcome::Incomplete, "", 0},
      {std::string("\x01\x03usr", 5), UserPass::Outcome::Incomplete, "", 0},
      {std::string("\x01\x03usr\x02p", 7), UserPass::Outcome::Incomplete, "", 0},
      {std::string("\x01\x03usr\x02pwREQ", 11), UserPass::Outcome::Complete, "usr", 8},
      {std::string("\x01\x00\x00", 3), UserPass::Outcome::Complete, "", 3},
      {std::string("\x05\x01\x00", 3), UserPass::Outcome::Malformed, "", 0},
  };
  for (const auto& c : cases) {
    const UserPass u = parseUserPass(c.bytes);
    EXPECT_EQ(u.outcome, c.outcome) << testing::PrintToString(c.bytes);
    EXPECT_EQ(u.user, c.user) << testing::PrintToString(c.bytes);
    EXPECT_EQ(u.end, c.end) << testing::PrintToString(c.bytes);
  }
}

// A request is version, command, reserved byte, address type, address and a big-endian port. `v6`
// holds fifteen zero bytes and a 1, with port 0x01bb = 443. The domain cases carry a length of 11,
// so a full request is 5+11+2 = 18 bytes, and 17 lacks a port byte. An empty name or a space gives
// `GeneralFailure`, command 2 `CommandNotSupported`, type 5 `AddressTypeNotSupported`, and version
// 4 `Malformed`.
TEST(SocksHead, Requests) {
  struct Case {
    std::string bytes;
    Request::Outcome outcome;
    std::string target;
    ReplyCode refusal = ReplyCode::GeneralFailure;
  };
  using O = Request::Outcome;
  const std::string v6 = std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + "\x01" + "\x01\xbb";
  const Case cases[] = {
      {std::string("\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50", 10), O::Connect, "10.0.0.1:80"},
      {v6, O::Connect, "[::1]:443"},
      {std::string("\x05\x01\x00\x03\x0b"
                   "example.com"
                   "\xff\xff",
                   18),
       O::Connect, "example.com:65535"},
      {std::string("\x05\x01\x00\x03\x0b"
                   "example.com"
                   "\xff",
                   17),
       O::Incomplete, ""},
      {std::string("\x05\x01\x00\x03", 4), O::Incomplete, ""},
      {std::string("\x05\x01\x00\x03\x00\x00\x50", 7), O::Refused, "", ReplyCode::GeneralFailure},
      {std::string("\x05\x01\x00\x03\x03"
                   "a b"
                   "\x00\x50",
                   10),
       O::Refused, "", ReplyCode::GeneralFailure},
      {std::string("\x05\x02\x00\x01", 4), O::Refused, "", ReplyCode::CommandNotSupported},
      {std::string("\x05\x01\x00\x05", 4), O::Refused, "", ReplyCode::AddressTypeNotSupported},
      {std::string("\x04\x01", 2), O::Malformed, ""},
  };
  for (const auto& c : cases) {
    const Request r = parseRequest(c.bytes);
    EXPECT_EQ(r.outcome, c.outcome) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.target, c.target) << testing::PrintToString(c.bytes);
    // `refusal` is compared only for refusals, and `end` only for connects. A complete request
    // must consume every byte given.
    if (c.outcome == O::Refused) {
      EXPECT_EQ(r.refusal, c.refusal) << testing::PrintToString(c.bytes);
    }
    if (c.outcome == O::Connect) {
      EXPECT_EQ(r.end, c.bytes.size());
    }
  }
}

}  // namespace
}  // namespace tarnwick::proxy::socks
