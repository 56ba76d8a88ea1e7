#include "proxy/credentials.h"

#include <openssl/evp.h>

#include <vector>

namespace tarnwick::proxy {

std::string gatewayCredentials(std::string_view token) {
  std::string plain = "_:";
  plain.append(token);
  // Four output bytes per started group of three, plus the NUL that EVP_EncodeBlock writes:
  // "_:abc" (5 bytes) needs 4*2+1 = 9.
  std::vector<unsigned char> encoded(4 * ((plain.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
  // n is 8 for that example, so the NUL is left out.
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

}  // namespace tarnwick::proxy
