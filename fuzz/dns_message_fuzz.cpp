// The DNS answerer inside a confined command's namespace: every datagram a
// program there sends to port 53 reaches it.
//
// Holds for any bytes: no crash or sanitizer report, and
// - a query read has a name of at most 253 bytes in lower case, and its
//   question lies within the bytes, right after the header;
// - an answer is never given to a response, has the query's id, is marked as
//   a response and reads as one (so it is never answered in turn);
// - an A answer's address holds the question's name in the map, and that name
//   has no byte that could end or split a CONNECT request line;
// - round trip: the name written out as a query reads back the same.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "redirect/dns_answerer.h"
#include "redirect/dns_message.h"

using namespace tarnwick::redirect;

namespace {

std::vector<std::uint8_t> queryFor(const std::string& name, std::uint16_t type) {
  std::vector<std::uint8_t> out = {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.insert(out.end(), {0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
  return out;
}

void checkQuery(std::span<const std::uint8_t> bytes, const DnsQuery& query) {
  FUZZ_CHECK(query.name.size() <= 253);
  FUZZ_CHECK(std::none_of(query.name.begin(), query.name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  FUZZ_CHECK(query.question.data() == bytes.data() + 12);
  FUZZ_CHECK(query.question.size() + 12 <= bytes.size());
  const auto again = readDnsMessage(queryFor(query.name, query.type));
  FUZZ_CHECK(again.kind == DnsRead::Kind::query);
  FUZZ_CHECK(again.query.name == query.name && again.query.type == query.type);
}

void checkAnswer(std::span<const std::uint8_t> bytes, const DnsRead& read, NameMap& names) {
  const auto answer = answerDnsMessage(bytes, names);
  if (read.kind == DnsRead::Kind::notQuery) {
    FUZZ_CHECK(!answer);
    return;
  }
  FUZZ_CHECK(answer && answer->size() >= 12);
  FUZZ_CHECK(readDnsMessage(*answer).kind == DnsRead::Kind::notQuery);
  FUZZ_CHECK((static_cast<unsigned>((*answer)[0]) << 8 | (*answer)[1]) == read.id);
  const bool hasRecord = (*answer)[7] == 1;
  if (!hasRecord) return;
  FUZZ_CHECK(read.kind == DnsRead::Kind::query && read.query.type == kDnsTypeA);
  const std::size_t at = answer->size() - 4;
  const std::uint32_t address = static_cast<std::uint32_t>((*answer)[at]) << 24 |
                                static_cast<std::uint32_t>((*answer)[at + 1]) << 16 |
                                static_cast<std::uint32_t>((*answer)[at + 2]) << 8 | (*answer)[at + 3];
  if (!isReservedAddress(address)) return;
  FUZZ_CHECK(names.nameAt(address) == read.query.name);
  // The name goes into a CONNECT request line: nothing that could end it.
  FUZZ_CHECK(read.query.name.find_first_of(" \r\n:\t") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, std::min<std::size_t>(size, 65535));
  const DnsRead read = readDnsMessage(bytes);
  if (read.kind == DnsRead::Kind::query) checkQuery(bytes, read.query);
  NameMap names(4);
  checkAnswer(bytes, read, names);
  return 0;
}
