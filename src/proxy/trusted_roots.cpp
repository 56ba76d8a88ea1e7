/*
 * Loads trusted root certificates into an OpenSSL context. It tries OpenSSL's default paths first,
 * and falls back to a fixed list of system bundles only when no environment override is set and
 * neither default file nor default folder exists.
 */
#include "proxy/trusted_roots.h"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tarnwick::proxy {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

RootPlaces SystemRootPlaces() {
  RootPlaces places;
  places.overridden = std::getenv(X509_get_default_cert_file_env()) != nullptr ||
                      std::getenv(X509_get_default_cert_dir_env()) != nullptr;
  places.defaultFile = X509_get_default_cert_file();
  places.defaultDir = X509_get_default_cert_dir();
  places.bundles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Alpine, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // macOS, Alpine
  };
  return places;
}

bool LoadTrustedRoots(SSL_CTX* ctx, const RootPlaces& places) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return false;
  // When SSL_CERT_FILE or SSL_CERT_DIR is set, or a default place exists, the earlier call already
  // covered it and no bundle is looked at.
  if (places.overridden || exists(places.defaultFile) || exists(places.defaultDir)) return true;
  for (const std::string& bundle : places.bundles) {
    // Only the first existing bundle is loaded, and its load result is returned; with none found
    // the result is still true.
    if (exists(bundle)) return SSL_CTX_load_verify_locations(ctx, bundle.c_str(), nullptr) == 1;
  }
  return true;
}

}  // namespace tarnwick::proxy
