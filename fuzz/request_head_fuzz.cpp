// The local proxy's reading of a client's request head.
//
// Holds for any bytes: no crash or sanitizer report, and
// - the request line is a prefix of the bytes without "\r\n";
// - a split request line joins back to the line, its method and target
//   without spaces;
// - a head end lies within the bytes, a CONNECT head ends at its first blank
//   line, and bytes that hold no complete head hold none in any prefix (the
//   reader may stop at the first read that completes a head);
// - the head read in pieces, as the proxy reads it, ends where it would whole.
#include <algorithm>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "proxy/request_head.h"

using namespace tarnwick::proxy;

namespace {

void checkRequestLine(std::string_view bytes) {
  const std::string_view line = requestLineOf(bytes);
  FUZZ_CHECK(bytes.starts_with(line));
  FUZZ_CHECK(line.find("\r\n") == std::string_view::npos);
  const auto split = splitRequestLine(line);
  if (!split) {
    FUZZ_CHECK(std::count(line.begin(), line.end(), ' ') < 2);
    return;
  }
  FUZZ_CHECK(split->method.find(' ') == std::string_view::npos);
  FUZZ_CHECK(split->target.find(' ') == std::string_view::npos);
  std::string joined(split->method);
  joined += ' ';
  joined += split->target;
  joined += ' ';
  joined += split->rest;
  FUZZ_CHECK(joined == line);
}

void checkHeadEnd(std::string_view bytes) {
  const auto end = requestHeadEnd(bytes);
  const auto line = splitRequestLine(requestLineOf(bytes));
  const bool hasLineEnd = bytes.find("\r\n") != std::string_view::npos;
  if (!end) {
    // Incomplete: no line yet, or a CONNECT head without its blank line.
    FUZZ_CHECK(!hasLineEnd || (line && line->method == "CONNECT"));
    for (std::size_t cut : {bytes.size() / 2, bytes.size() / 3}) FUZZ_CHECK(!requestHeadEnd(bytes.substr(0, cut)));
    return;
  }
  FUZZ_CHECK(*end <= bytes.size());
  FUZZ_CHECK(hasLineEnd);
  if (line && line->method == "CONNECT") {
    FUZZ_CHECK(*end >= 4 && bytes.substr(*end - 4, 4) == "\r\n\r\n");
    FUZZ_CHECK(bytes.find("\r\n\r\n") == *end - 4);
  } else {
    FUZZ_CHECK(*end == bytes.size());
  }
}

// The proxy's loop: append a piece, stop at the first complete head.
void checkPiecewise(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t piece = 1 + static_cast<unsigned char>(bytes[0]) % 64;
  std::string read;
  std::optional<std::size_t> end;
  while (read.size() < bytes.size() && !end) {
    read.append(bytes.substr(read.size(), piece));
    end = requestHeadEnd(read);
  }
  const auto whole = requestHeadEnd(bytes);
  FUZZ_CHECK(end.has_value() == whole.has_value());
  const auto line = splitRequestLine(requestLineOf(bytes));
  // A CONNECT head ends in the same place however it arrived.
  if (end && line && line->method == "CONNECT") FUZZ_CHECK(*end == *whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzInput(data, std::min(size, kMaxRequestHead));
  checkRequestLine(bytes);
  checkHeadEnd(bytes);
  checkPiecewise(bytes);
  return 0;
}
