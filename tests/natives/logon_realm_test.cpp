// The logon context against a real realm: a KDC of its own, GSSAPI clients over SPNEGO
// (Kerberos, and NTLM through gss-ntlmssp), the platform's security package on the server side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "natives/logon_context.h"
#include "tests/natives/logon_realm.h"

namespace natives {
namespace {

using logon_test::Client;
using logon_test::Realm;
using logon_test::ReplyToken;
using logon_test::Request;

std::vector<uint8_t> Process(AdContext& ctx, int32_t step, const std::vector<uint8_t>& token) {
  const std::vector<uint8_t> request = Request(step, token);
  adt::ByteBuffer reply;
  ctx.Process(request.data(), request.size(), reply);
  return std::vector<uint8_t>(reply.Data(), reply.Data() + reply.Size());
}

std::string ProcessError(AdContext& ctx, int32_t step, const std::vector<uint8_t>& token) {
  try {
    Process(ctx, step, token);
  } catch (const adt::Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Runs the exchange to its end; returns the number of client tokens sent.
int LogOn(AdContext& ctx, Client& client) {
  std::vector<uint8_t> server;
  int steps = 0;
  while (!ctx.IsSuccessful()) {
    const std::vector<uint8_t> token = client.Step(server);
    int32_t replyStep = -1;
    server = ReplyToken(Process(ctx, steps, token), &replyStep);
    if (!server.empty()) {
      EXPECT_EQ(replyStep, steps);
    }
    ++steps;
    if (steps > 5) break;
  }
  if (!client.Complete() && !server.empty()) client.Step(server);
  EXPECT_TRUE(client.Complete());
  return steps;
}

class LogonRealmTest : public ::testing::Test {
 protected:
  Realm realm_;
};

TEST_F(LogonRealmTest, KerberosLogonNamesTheAccountWithItsRealm) {
  AdContext ctx;
  ASSERT_EQ(ctx.credentialsStatus, plat::kSecOk);
  Client client(Client::Mech::kKerberos);
  EXPECT_EQ(LogOn(ctx, client), 1);
  EXPECT_TRUE(ctx.IsSuccessful());
  EXPECT_EQ(std::string(ctx.UserName().Data()), "QVX.TEST\\alice");
}

TEST_F(LogonRealmTest, NtlmLogonInTwoStepsNamesTheAccountWithItsDomain) {
  AdContext ctx;
  Client client(Client::Mech::kNtlm);
  EXPECT_EQ(LogOn(ctx, client), 2);
  EXPECT_EQ(std::string(ctx.UserName().Data()), "QVXDOM\\bob");
}

TEST_F(LogonRealmTest, TheServerTakesNoDelegatedCredentials) {
  // The client offers its forwardable ticket; a server that asked for delegation would get it.
  {
    Client client(Client::Mech::kKerberos, true);
    plat::SecurityHandle cred, context;
    ASSERT_EQ(plat::AcquireNegotiateCredentials(&cred), plat::kSecOk);
    const std::vector<uint8_t> token = client.Step({});
    uint32_t attributes = 0;
    plat::SecurityToken reply;
    EXPECT_EQ(plat::AcceptNegotiateToken(&cred, &context, true, token.data(), uint32_t(token.size()),
                                         plat::kAscDelegate | plat::kAscAllocateMemory, &attributes, &reply),
              plat::kSecOk);
    EXPECT_TRUE(attributes & plat::kAscDelegate) << "the client did not offer delegation";
    plat::FreeSecurityToken(&reply);
    plat::DeleteNegotiateContext(&context);
    plat::FreeNegotiateCredentials(&cred);
  }
  AdContext ctx;
  Client client(Client::Mech::kKerberos, true);
  LogOn(ctx, client);
  EXPECT_EQ(ctx.attributes & plat::kAscDelegate, 0u);
}

TEST_F(LogonRealmTest, TamperedKerberosTokensAreRefusedWithTheMappedStatus) {
  Client client(Client::Mech::kKerberos);
  const std::vector<uint8_t> genuine = client.Step({});
  ASSERT_GT(genuine.size(), 200u);
  struct Case {
    const char* what;
    void (*tamper)(std::vector<uint8_t>&);
    int32_t status;
  };
  const Case cases[] = {
      // The authenticator no longer decrypts, or the token ends early: the logon fails.
      {"encrypted byte", [](std::vector<uint8_t>& t) { t[t.size() - 20] ^= 0x5A; }, plat::kSecLogonDenied},
      {"cut short", [](std::vector<uint8_t>& t) { t.resize(t.size() / 2); }, plat::kSecLogonDenied},
      // Not an SPNEGO token at all.
      {"outer tag", [](std::vector<uint8_t>& t) { t[0] = 0x30; }, plat::kSecInvalidToken},
      {"not a token", [](std::vector<uint8_t>& t) { t.assign({1, 2, 3, 4, 5, 6}); }, plat::kSecInvalidToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> token = genuine;
    c.tamper(token);
    AdContext ctx;
    EXPECT_EQ(ProcessError(ctx, 0, token), "securityStatus1=" + std::to_string(c.status));
    EXPECT_FALSE(ctx.IsSuccessful());
    EXPECT_EQ(ctx.stepCount, 0);
    // The failed exchange refuses even the genuine token now.
    EXPECT_EQ(ProcessError(ctx, 0, genuine), "securityStatus0=" + std::to_string(c.status));
  }
}

TEST_F(LogonRealmTest, DomainIsTheDefaultRealm) {
  char name[256];
  EXPECT_EQ(plat::ComputerDomainName(name, sizeof name), 0u);
  EXPECT_STREQ(name, "QVX.TEST");
}

}  // namespace
}  // namespace natives
