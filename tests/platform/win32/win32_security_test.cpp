// The SSPI backend of the logon layer where it can run without a domain: the computer's
// domain query and the Negotiate package's refusal of a token that is none.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/security.h"

namespace {

TEST(Win32Security, ComputerDomainNameIsAnswered) {
  char name[256];
  ASSERT_EQ(plat::ComputerDomainName(name, sizeof name), 0u);
  EXPECT_GT(std::strlen(name), 0u);
}

TEST(Win32Security, NegotiateRefusesGarbage) {
  plat::SecurityHandle credentials;
  const int32_t acquired = plat::AcquireNegotiateCredentials(&credentials);
  if (acquired != plat::kSecOk) GTEST_SKIP() << "no Negotiate credentials here, status " << acquired;
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6};
  plat::SecurityHandle context;
  plat::SecurityToken reply;
  uint32_t attributes = 0;
  const int32_t status =
      plat::AcceptNegotiateToken(&credentials, &context, true, garbage, sizeof garbage,
                                 plat::kAscAllocateMemory | plat::kAscExtendedError, &attributes, &reply);
  EXPECT_NE(status, plat::kSecOk);
  EXPECT_NE(status, plat::kSecContinueNeeded);
  plat::FreeSecurityToken(&reply);
  plat::DeleteNegotiateContext(&context);
  plat::FreeNegotiateCredentials(&credentials);
}

}  // namespace
