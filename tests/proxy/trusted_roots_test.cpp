/*
 * Checks when LoadTrustedRoots adds a fallback bundle of roots to a client SSL_CTX. Each table
 * case builds a RootPlaces, loads it into a fresh context, and then tries to verify the test
 * gateway's certificate with that context's store. The certificate chains only to data/ca.pem. So
 * verification succeeds exactly when that bundle was loaded, and the verification result tells
 * whether the fallback happened.
 */
#include "proxy/trusted_roots.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tarnwick::proxy {
namespace {

std::string dataFile(const std::string& name) {
  return std::string(TARNWICK_TESTS_DIR) + "/proxy/data/" + name;
}

// Whether the roots loaded into `ctx` verify the test gateway's certificate,
// which only the test CA (data/ca.pem), never a system root, has signed.
bool verifiesTheTestGateway(SSL_CTX* ctx) {
  // The unique_ptr deleters close the file and free the certificate and store context on every
  // return path; a file that fails to open simply counts as not verified.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(dataFile("gateway.pem").c_str(), "r"), std::fclose);
  if (!file) return false;
  std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> check(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  // The store checked is the SSL_CTX's own, so whatever LoadTrustedRoots put there is exactly what
  // verification sees; any setup failure reads as false.
  if (!cert || !check || X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(ctx), cert.get(), nullptr) != 1)
    return false;
  // X509_verify_cert returns 1 only when a full chain to a loaded root is built.
  return X509_verify_cert(check.get()) == 1;
}

TEST(TrustedRoots, TheSystemsBundleStandsInOnlyForMissingDefaultsAndNoOverride) {
  const std::string missing = "/nonexistent/tarnwick-roots";
  struct Case {
    const char* what;
    // As the case texts show, the fields are: whether SSL_CERT_FILE or SSL_CERT_DIR is set,
    // OpenSSL's default file, its default folder, then the bundles to try in order.
    RootPlaces places;
    bool loadsTheBundle;
  } cases[] = {
      {"OpenSSL's defaults missing: the first existing bundle", {false, missing, missing, {missing, dataFile("ca.pem")}}, true},
      {"SSL_CERT_FILE or SSL_CERT_DIR set: OpenSSL's choice alone", {true, missing, missing, {dataFile("ca.pem")}}, false},
      {"OpenSSL's default folder exists: no bundle", {false, missing, TARNWICK_TESTS_DIR, {dataFile("ca.pem")}}, false},
      {"OpenSSL's default file exists: no bundle", {false, dataFile("gateway.key"), missing, {dataFile("ca.pem")}}, false},
      {"no bundle exists either: nothing more", {false, missing, missing, {missing}}, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    ASSERT_TRUE(ctx);
    // The load reports success in every case, including the one where nothing at all is found.
    EXPECT_TRUE(LoadTrustedRoots(ctx.get(), c.places)) << c.what;
    EXPECT_EQ(verifiesTheTestGateway(ctx.get()), c.loadsTheBundle) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::proxy
