#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::redirect::testing {

using Bytes = std::vector<std::uint8_t>;

/// A query as a stub resolver writes it: id 0x1234, RD set, one question.
inline Bytes dnsQuery(std::string_view name, std::uint16_t type, std::uint16_t id = 0x1234) {
  Bytes out = {
      static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start < name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(type >> 8));
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(0);
  out.push_back(1);
  return out;
}

inline std::uint16_t field16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

/// The response code of an answer.
inline int rcodeOf(const Bytes& answer) {
  return answer[3] & 0x0f;
}
/// The number of answer records.
inline int answerCountOf(const Bytes& answer) {
  return field16(answer, 6);
}
/// The address of the one A record at the end of an answer.
inline std::uint32_t lastAddressOf(const Bytes& answer) {
  const std::size_t at = answer.size() - 4;
  return static_cast<std::uint32_t>(answer[at]) << 24 | static_cast<std::uint32_t>(answer[at + 1]) << 16 |
         static_cast<std::uint32_t>(answer[at + 2]) << 8 | answer[at + 3];
}

}  // namespace tarnwick::redirect::testing
