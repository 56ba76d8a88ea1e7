#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "session/caps.h"

namespace tarnwick::cli {

using session::ByteSize;

/// Parses a --max-bytes value: a number (decimals allowed), then an optional unit, case
/// ignored and a blank allowed before it. B or none: bytes; KB, MB, GB, TB: powers of
/// 1000; KiB, MiB, GiB, TiB and the bare K, M, G, T: powers of 1024 (as du and curl read
/// them). A fraction of a byte is dropped. Zero, negative and unparsable values, unknown
/// units and sizes beyond 2^63-1 bytes are refused with a one-line error naming the flag.
Result<ByteSize> parseByteSize(std::string_view text);

/// Parses a --max-spend value: US dollars as a number with an optional leading "$"
/// ("0.50", "$5", "12"). Zero, negative and unparsable values are refused.
Result<double> parseUSD(std::string_view text);

}  // namespace tarnwick::cli
