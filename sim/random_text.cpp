/*
 * Builds random text by drawing each character uniformly from a fixed alphabet with a per-thread
 * random_device; randomHex draws two hex digits per byte, so randomHex(4) gives 8 characters.
 */
#include "sim/random_text.h"

#include <random>

namespace tarnwick::sim {
namespace {

std::string randomFrom(const char* alphabet, unsigned size, std::size_t count) {
  thread_local std::random_device device;
  std::uniform_int_distribution<unsigned> pick(0, size - 1);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(alphabet[pick(device)]);
  return out;
}

}  // namespace

std::string randomHex(std::size_t bytes) { return randomFrom("0123456789abcdef", 16, bytes * 2); }

std::string randomDigits(std::size_t count) { return randomFrom("0123456789", 10, count); }

}  // namespace tarnwick::sim
