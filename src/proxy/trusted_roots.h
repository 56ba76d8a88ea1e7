#pragma once

#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace tarnwick::proxy {

/// Where the roots that verify gateways may be.
struct RootPlaces {
  bool overridden = false;          ///< SSL_CERT_FILE or SSL_CERT_DIR is set
  std::string defaultFile;          ///< OpenSSL's own default bundle
  std::string defaultDir;           ///< OpenSSL's own default folder of hashed certificates
  std::vector<std::string> bundles; ///< the systems' usual bundles, in order
};

/// The places of this system: OpenSSL's defaults and the bundles that Linux
/// distributions and macOS keep their trusted roots in.
RootPlaces SystemRootPlaces();

/// Gives `ctx` OpenSSL's default roots (SSL_CERT_FILE and SSL_CERT_DIR
/// honoured). Where neither is set and OpenSSL's default places do not
/// exist, as for an OpenSSL linked into the program and built for another
/// system's layout, the first existing bundle of `places.bundles` is loaded
/// instead. False only when OpenSSL refuses.
bool LoadTrustedRoots(SSL_CTX* ctx, const RootPlaces& places);

}  // namespace tarnwick::proxy
