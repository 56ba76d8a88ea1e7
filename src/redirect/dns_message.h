#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::redirect {

/// DNS record types the answerer tells apart.
inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypeAAAA = 28;
inline constexpr std::uint16_t kDnsClassIN = 1;

/// Response codes the answerer gives.
inline constexpr std::uint8_t kDnsNoError = 0;
inline constexpr std::uint8_t kDnsFormErr = 1;
inline constexpr std::uint8_t kDnsNotImp = 4;

/// The one question of a standard query, as read from the wire.
struct DnsQuery {
  std::uint16_t id = 0;
  bool recursionDesired = false;
  std::uint8_t opcode = 0;
  /// The name in lower case, labels joined by dots, without the final dot ("" is the root).
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t qclass = 0;
  /// The question's bytes as they came (name, type, class), echoed in the answer.
  std::span<const std::uint8_t> question;
};

/// What reading a message gave.
struct DnsRead {
  enum class Kind {
    query,      ///< a standard query with one question: `query` holds it
    malformed,  ///< a header was readable (`id`), the rest not: answer FORMERR
    notQuery,   ///< a response, or too short for a header: drop it
  };
  Kind kind = Kind::notQuery;
  std::uint16_t id = 0;
  DnsQuery query;
};

/// Reads one DNS message (UDP payload, or a TCP message without its length prefix).
DnsRead readDnsMessage(std::span<const std::uint8_t> bytes);

/// The answer to `query`: with `address` (IPv4, host order) one A record for
/// the question's name, otherwise no record. The response code is NOERROR
/// unless `rcode` says otherwise.
std::vector<std::uint8_t> dnsAnswer(const DnsQuery& query, std::optional<std::uint32_t> address,
                                    std::uint32_t ttlSeconds, std::uint8_t rcode = kDnsNoError);

/// A bare answer with no question, for a message whose question could not be read.
std::vector<std::uint8_t> dnsHeaderOnlyAnswer(std::uint16_t id, std::uint8_t rcode);

}  // namespace tarnwick::redirect
