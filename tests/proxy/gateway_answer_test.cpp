/*
 * Exercises parseGatewayAnswer, which splits a gateway reply head into its code, the status text
 * after the version, the X-Exit-IP value and an X-Route-Dead flag, and answerHeadEnd, which finds
 * where that head stops. Accepted heads show header names matched in any case, values trimmed,
 * bare LF line ends allowed, extra spaces before the code skipped, and only the value true, in
 * lowercase, marking the route dead. Refused heads have no valid HTTP version, a code that is not
 * three digits, or a header line lacking a colon or with an empty or spaced name.
 */
#include "proxy/gateway_answer.h"

#include <gtest/gtest.h>

namespace tarnwick::proxy {
namespace {

TEST(GatewayAnswer, ParsesStatusAndTheHeadersThatMatter) {
  struct Case {
    std::string_view head;
    int code;
    std::string_view status, exitIP;
    bool routeDead;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\nX-Exit-IP: 203.0.113.7\r\n\r\n", 200,
       "200 Connection established", "203.0.113.7", false},
      {"HTTP/1.0 200 OK\r\nx-exit-ip:   198.51.100.2 \r\n\r\n", 200, "200 OK", "198.51.100.2", false},
      {"HTTP/1.1 200 OK\nX-Exit-IP: 1.2.3.4\n\n", 200, "200 OK", "1.2.3.4", false},
      {"HTTP/1.1 200 OK\r\nX-Exit-IP:\r\n\r\n", 200, "200 OK", "", false},
      {"HTTP/1.1 503 Service Unavailable\r\nX-Route-Dead: true\r\n\r\n", 503, "503 Service Unavailable", "",
       true},
      {"HTTP/1.1 503 Service Unavailable\r\nx-route-dead: TRUE\r\n\r\n", 503, "503 Service Unavailable", "",
       false},
      {"HTTP/1.1 503 x\r\nX-Route-Dead: yes\r\n\r\n", 503, "503 x", "", false},
      {"HTTP/1.1 403 Forbidden by  policy\r\nVia: gw\r\n\r\n", 403, "403 Forbidden by  policy", "", false},
      {"HTTP/1.1 407\r\n\r\n", 407, "407", "", false},
      {"HTTP/1.1  200 OK\r\n\r\n", 200, "200 OK", "", false},
  };
  for (const auto& c : cases) {
    const auto answer = parseGatewayAnswer(c.head);
    ASSERT_TRUE(answer) << c.head << ": " << answer.error().text();
    EXPECT_EQ(answer->code, c.code) << c.head;
    EXPECT_EQ(answer->status, c.status) << c.head;
    EXPECT_EQ(answer->exitIP, c.exitIP) << c.head;
    EXPECT_EQ(answer->routeDead, c.routeDead) << c.head;
  }
}

TEST(GatewayAnswer, RefusesMalformedHeads) {
  const std::string_view heads[] = {
      "garbage\r\n\r\n",
      "\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 abc OK\r\n\r\n",
      "HTTP/11 200 OK\r\n\r\n",
      "SSH-2.0-OpenSSH 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: empty name\r\n\r\n",
  };
  for (auto head : heads) EXPECT_FALSE(parseGatewayAnswer(head)) << head;
}

TEST(GatewayAnswer, HeadEndsAtTheFirstEmptyLine) {
  EXPECT_EQ(answerHeadEnd("HTTP/1.1 200 OK\r\nA: b\r\n"), std::nullopt);
  // 19 counts the 15-byte status line and two CRLFs, so the offset is the first byte after the
  // head; with bare LF ends it is 15 + 1 + 1 = 17.
  EXPECT_EQ(answerHeadEnd("HTTP/1.1 200 OK\r\n\r\ndata"), 19u);
  EXPECT_EQ(answerHeadEnd("HTTP/1.1 200 OK\n\ndata"), 17u);
}

}  // namespace
}  // namespace tarnwick::proxy
