#if defined(__linux__)

#include "redirect/nftables_library.h"

#include <gtest/gtest.h>

namespace tarnwick::redirect {
namespace {

TEST(NftablesLibrary, LoadsEveryEntryPointOfTheSystemsLibrary) {
  auto lib = Nftables();
  ASSERT_TRUE(lib) << lib.error().text();
  nft_ctx* ctx = (*lib)->ctxNew(NFT_CTX_DEFAULT);
  ASSERT_NE(ctx, nullptr);
  (*lib)->ctxFree(ctx);
}

// Where the library is not installed the routing is refused with a reason,
// and nothing else of the program needs it.
TEST(NftablesLibrary, AMissingLibraryIsAnErrorNamingIt) {
  auto lib = LoadNftablesLibrary("libtarnwick-no-such-nftables.so.1");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().text().find("nftables: cannot load libtarnwick-no-such-nftables.so.1"), std::string::npos)
      << lib.error().text();
}

TEST(NftablesLibrary, ALibraryWithoutTheEntryPointsIsAnError) {
  auto lib = LoadNftablesLibrary("libc.so.6");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().text().find("nftables: libc.so.6 is incomplete"), std::string::npos) << lib.error().text();
}

}  // namespace
}  // namespace tarnwick::redirect

#endif
