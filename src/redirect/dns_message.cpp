#include "redirect/dns_message.h"

namespace tarnwick::redirect {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xffff));
}

char lower(std::uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// A query's name is written out in full: compression pointers only make
// sense after a first name, and a question is the first one. Labels may hold
// any byte but a dot, which would make the dotted form ambiguous.
std::optional<std::size_t> readName(std::span<const std::uint8_t> bytes, std::size_t at, std::string& name) {
  for (;;) {
    if (at >= bytes.size()) return std::nullopt;
    const std::size_t length = bytes[at++];
    if (length == 0) return at;
    if (length > kMaxLabel || at + length > bytes.size()) return std::nullopt;
    if (!name.empty()) name.push_back('.');
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t c = bytes[at + i];
      if (c == '.' || c == 0) return std::nullopt;
      name.push_back(lower(c));
    }
    if (name.size() > kMaxName) return std::nullopt;
    at += length;
  }
}

void putHeader(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
               std::uint16_t answers) {
  put16(out, id);
  put16(out, flags);
  put16(out, questions);
  put16(out, answers);
  put16(out, 0);
  put16(out, 0);
}

// QR set, RA set, RD copied; the opcode echoed as the query had it.
std::uint16_t answerFlags(bool recursionDesired, std::uint8_t opcode, std::uint8_t rcode) {
  std::uint16_t flags = 0x8000 | 0x0080 | static_cast<std::uint16_t>((opcode & 0x0f) << 11) | (rcode & 0x0f);
  if (recursionDesired) flags |= 0x0100;
  return flags;
}

}  // namespace

DnsRead readDnsMessage(std::span<const std::uint8_t> bytes) {
  DnsRead read;
  if (bytes.size() < kHeaderSize) return read;
  read.id = read16(bytes, 0);
  const std::uint16_t flags = read16(bytes, 2);
  if ((flags & 0x8000) != 0) return read;  // a response: never answer one
  read.kind = DnsRead::Kind::malformed;
  DnsQuery& query = read.query;
  query.id = read.id;
  query.opcode = static_cast<std::uint8_t>((flags >> 11) & 0x0f);
  query.recursionDesired = (flags & 0x0100) != 0;
  // Exactly one question; answers and authority records have no place in a
  // query. Additional records (an EDNS option) are allowed and ignored.
  if (read16(bytes, 4) != 1 || read16(bytes, 6) != 0 || read16(bytes, 8) != 0) return read;
  const auto nameEnd = readName(bytes, kHeaderSize, query.name);
  if (!nameEnd || *nameEnd + 4 > bytes.size()) return read;
  query.type = read16(bytes, *nameEnd);
  query.qclass = read16(bytes, *nameEnd + 2);
  query.question = bytes.subspan(kHeaderSize, *nameEnd + 4 - kHeaderSize);
  read.kind = DnsRead::Kind::query;
  return read;
}

std::vector<std::uint8_t> dnsAnswer(const DnsQuery& query, std::optional<std::uint32_t> address,
                                    std::uint32_t ttlSeconds, std::uint8_t rcode) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + query.question.size() + 16);
  putHeader(out, query.id, answerFlags(query.recursionDesired, query.opcode, rcode) | 0x0400, 1,
            address ? 1 : 0);
  out.insert(out.end(), query.question.begin(), query.question.end());
  if (address) {
    put16(out, 0xc000 | kHeaderSize);  // the name: a pointer to the question's
    put16(out, kDnsTypeA);
    put16(out, kDnsClassIN);
    put32(out, ttlSeconds);
    put16(out, 4);
    put32(out, *address);
  }
  return out;
}

std::vector<std::uint8_t> dnsHeaderOnlyAnswer(std::uint16_t id, std::uint8_t rcode) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize);
  putHeader(out, id, answerFlags(false, 0, rcode), 0, 0);
  return out;
}

}  // namespace tarnwick::redirect
