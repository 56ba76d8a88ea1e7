/*
 * Upper-cases UTF-8 text one code point at a time. toUpper decodes each code point, and upperRune
 * dispatches by block to the Latin, Greek or Cyrillic mapper. Each mapper uses a fixed offset, a
 * lookup, or pairedUpper for blocks that alternate upper and lower case; anything outside the
 * covered ranges is returned unchanged. The byte length can change: 0x131 (two bytes) becomes 'I'
 * (one byte).
 */
#include "config/upper.h"

#include "common/utf8.h"

namespace tarnwick::config {
namespace {

bool in(char32_t r, char32_t first, char32_t last) {
  return r >= first && r <= last;
}

// Blocks where an upper-case letter is followed by its lower-case partner.
// `upperParity` is 0 when the upper-case letters sit on even code points.
char32_t pairedUpper(char32_t r, char32_t upperParity) {
  // Example: 0x101 with parity 0 is odd, so it maps to 0x100. 0x100 itself is already upper case
  // and is returned as is.
  return (r % 2 == upperParity) ? r : r - 1;
}

char32_t latinUpper(char32_t r) {
  if (in(r, 'a', 'z')) return r - 0x20;
  if (r == 0xB5) return 0x39C;  // micro sign -> capital mu
  // Subtracting 0x20 maps 0xE0 to 0xC0. The one excluded code point in the range keeps its value.
  if (in(r, 0xE0, 0xFE) && r != 0xF7) return r - 0x20;
  if (r == 0xFF) return 0x178;
  if (in(r, 0x100, 0x12F) || in(r, 0x132, 0x137) || in(r, 0x14A, 0x177)) return pairedUpper(r, 0);
  // Parity 1 means capitals sit on odd code points. Example: 0x13A maps to 0x139.
  if (in(r, 0x139, 0x148) || in(r, 0x179, 0x17E)) return pairedUpper(r, 1);
  if (r == 0x131) return 'I';  // dotless i
  if (r == 0x17F) return 'S';  // long s
  return r;
}

char32_t greekUpper(char32_t r) {
  // 0x3C2 lies between the two ranges and is handled by the switch below. Example: 0x3B1 maps to
  // 0x391.
  if (in(r, 0x3B1, 0x3C1) || in(r, 0x3C3, 0x3CB)) return r - 0x20;
  switch (r) {
    case 0x3C2:
      return 0x3A3;  // final sigma
    case 0x3AC:
      return 0x386;
    case 0x3AD:
      return 0x388;
    case 0x3AE:
      return 0x389;
    case 0x3AF:
      return 0x38A;
    case 0x3CC:
      return 0x38C;
    case 0x3CD:
      return 0x38E;
    case 0x3CE:
      return 0x38F;
    default:
      break;
  }
  if (in(r, 0x3D8, 0x3EF)) return pairedUpper(r, 0);
  return r;
}

char32_t cyrillicUpper(char32_t r) {
  if (in(r, 0x430, 0x44F)) return r - 0x20;
  // This range sits 0x50 above its capitals. Example: 0x450 maps to 0x400.
  if (in(r, 0x450, 0x45F)) return r - 0x50;
  if (in(r, 0x460, 0x481) || in(r, 0x48A, 0x4BF) || in(r, 0x4D0, 0x52F)) return pairedUpper(r, 0);
  if (in(r, 0x4C1, 0x4CE)) return pairedUpper(r, 1);
  if (r == 0x4CF) return 0x4C0;
  return r;
}

char32_t upperRune(char32_t r) {
  // Below 0x180 covers ASCII, Latin-1 Supplement and Latin Extended-A, all handled by latinUpper.
  if (r < 0x180) return latinUpper(r);
  if (in(r, 0x370, 0x3FF)) return greekUpper(r);
  if (in(r, 0x400, 0x52F)) return cyrillicUpper(r);
  return r;
}

}  // namespace

std::string toUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Rune rune = utf8::decode(text);
    utf8::append(out, upperRune(rune.value));
    text.remove_prefix(rune.width);
  }
  return out;
}

}  // namespace tarnwick::config
