#include "redirect/dns_answerer.h"

#include <algorithm>
#include <string_view>

#include "redirect/dns_message.h"

namespace tarnwick::redirect {
namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

bool isLocalhost(std::string_view name) {
  return name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"));
}

// The name goes out in the CONNECT request line: only what a host name may
// hold, so that no byte of it can end the line or add a field.
bool isHostName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

std::optional<std::uint32_t> addressFor(const DnsQuery& query, NameMap& names) {
  if (query.type != kDnsTypeA || query.qclass != kDnsClassIN || !isHostName(query.name)) return std::nullopt;
  if (isLocalhost(query.name)) return kLoopback;
  return names.addressOf(query.name);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> answerDnsMessage(std::span<const std::uint8_t> message,
                                                          NameMap& names) {
  const DnsRead read = readDnsMessage(message);
  switch (read.kind) {
    case DnsRead::Kind::notQuery:
      return std::nullopt;
    case DnsRead::Kind::malformed:
      return dnsHeaderOnlyAnswer(read.id, kDnsFormErr);
    case DnsRead::Kind::query:
      break;
  }
  if (read.query.opcode != 0) return dnsAnswer(read.query, std::nullopt, 0, kDnsNotImp);
  return dnsAnswer(read.query, addressFor(read.query, names), kDnsAnswerTtl);
}

}  // namespace tarnwick::redirect
