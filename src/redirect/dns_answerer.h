#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "redirect/name_map.h"

namespace tarnwick::redirect {

/// How long a resolver may keep an answer. Short, so that programs come back
/// for a name rather than hold an address the map may since have given away.
inline constexpr std::uint32_t kDnsAnswerTtl = 60;

/// Answers one DNS message from the namespace's programs, or gives none when
/// it must be dropped (a response, or less than a header):
/// - A (class IN): the name's address from `names` ("localhost" and names
///   under it: 127.0.0.1); a name with bytes no host name holds (anything but
///   letters, digits, '-' and '_') gets no address;
/// - AAAA and every other type: NOERROR with no record, so that programs use
///   the IPv4 address, which carries the name to the exit;
/// - an opcode other than a standard query: NOTIMP; an unreadable question: FORMERR.
std::optional<std::vector<std::uint8_t>> answerDnsMessage(std::span<const std::uint8_t> message,
                                                          NameMap& names);

}  // namespace tarnwick::redirect
