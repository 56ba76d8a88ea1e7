// The local proxy's reading of the gateway's answer to CONNECT.
//
// Holds for any bytes: no crash or sanitizer report, and
// - a head end lies within the bytes, just after a "\n", and no earlier
//   blank line exists;
// - a parsed answer has a three-digit code that its status text starts with,
//   and an exit IP without a line break or surrounding blanks;
// - round trip: the answer written out again as a head parses to the same answer.
#include <string>

#include "fuzz_check.h"
#include "proxy/gateway_answer.h"

using namespace tarnwick::proxy;

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

void checkHeadEnd(std::string_view bytes) {
  const auto end = answerHeadEnd(bytes);
  if (!end) return;
  FUZZ_CHECK(*end >= 1 && *end <= bytes.size());
  FUZZ_CHECK(bytes[*end - 1] == '\n');
  // Only the first blank line ends the head.
  FUZZ_CHECK(!answerHeadEnd(bytes.substr(0, *end - 1)));
}

// Built by appending: GCC 12 at -O3 warns falsely about "literal" + text.
std::string headOf(const GatewayAnswer& answer) {
  std::string head = "HTTP/1.1 ";
  head += answer.status;
  head += "\r\n";
  if (!answer.exitIP.empty()) {
    head += "X-Exit-IP: ";
    head += answer.exitIP;
    head += "\r\n";
  }
  if (answer.routeDead) head += "X-Route-Dead: true\r\n";
  head += "\r\n";
  return head;
}

void checkAnswer(std::string_view head) {
  const auto answer = parseGatewayAnswer(head);
  if (!answer) {
    FUZZ_CHECK(!answer.error().text().empty());
    return;
  }
  FUZZ_CHECK(answer->code >= 0 && answer->code <= 999);
  FUZZ_CHECK(answer->status.size() >= 3 && std::stoi(answer->status.substr(0, 3)) == answer->code);
  FUZZ_CHECK(answer->exitIP.find('\n') == std::string::npos);
  FUZZ_CHECK(answer->exitIP.empty() || (!isBlank(answer->exitIP.front()) && !isBlank(answer->exitIP.back())));
  FUZZ_CHECK(answer->status.find('\n') == std::string::npos);

  const std::string again = headOf(*answer);
  FUZZ_CHECK(answerHeadEnd(again) == again.size());
  const auto reparsed = parseGatewayAnswer(again);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(reparsed->code == answer->code && reparsed->status == answer->status);
  FUZZ_CHECK(reparsed->exitIP == answer->exitIP && reparsed->routeDead == answer->routeDead);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzInput(data, std::min(size, kMaxAnswerHead));
  checkHeadEnd(bytes);
  // The proxy parses the head up to its end; whole inputs exercise the parser too.
  const auto end = answerHeadEnd(bytes);
  checkAnswer(end ? bytes.substr(0, *end) : bytes);
  return 0;
}
