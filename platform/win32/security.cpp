/*
 * Server side of a Negotiate logon through SSPI, plus a query of the computer's join information.
 * Credentials are acquired first, then AcceptNegotiateToken runs once per client token, with first
 * set for the opening one, and writes the context handle back each time for the next round. Once
 * the context is complete, ContextAccountName can name the client. Reply tokens, contexts and
 * credentials belong to the caller, who releases each with its own function here.
 */
#include "platform/security.h"

#define SECURITY_WIN32
#include <windows.h>
#include <lm.h>
#include <security.h>
#include <secext.h>
#include <sspi.h>

#include <cstring>

namespace plat {

namespace {

CredHandle ToCred(const SecurityHandle& h) noexcept {
  CredHandle c;
  c.dwLower = h.lower;
  c.dwUpper = h.upper;
  return c;
}
void FromCred(const CredHandle& c, SecurityHandle* h) noexcept {
  h->lower = c.dwLower;
  h->upper = c.dwUpper;
}

// Wide text to Windows-1251 into out; false (out emptied) when it does not fit.
bool WideTo1251(const wchar_t* text, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  // Length -1 includes the terminator, so a successful call leaves out terminated. A 4-letter name
  // needs capacity 5; with 4 the call returns 0 and out is emptied.
  const int n = ::WideCharToMultiByte(1251, 0, text, -1, out, int(capacity), nullptr, nullptr);
  if (n <= 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

}  // namespace

int32_t AcquireNegotiateCredentials(SecurityHandle* credentials) {
  wchar_t principal[] = L"";
  wchar_t package[] = L"Negotiate";
  CredHandle cred{};
  const SECURITY_STATUS s = ::AcquireCredentialsHandleW(principal, package, SECPKG_CRED_BOTH, nullptr, nullptr,
                                                        nullptr, nullptr, &cred, nullptr);
  if (s == SEC_E_OK) FromCred(cred, credentials);
  return int32_t(s);
}

void FreeNegotiateCredentials(SecurityHandle* credentials) {
  CredHandle cred = ToCred(*credentials);
  ::FreeCredentialsHandle(&cred);
  *credentials = SecurityHandle{};
}

int32_t AcceptNegotiateToken(SecurityHandle* credentials, SecurityHandle* context, bool first, const void* token,
                             uint32_t size, uint32_t requirements, uint32_t* attributes, SecurityToken* reply) {
  CredHandle cred = ToCred(*credentials);
  CtxtHandle ctx = ToCred(*context);
  SecBuffer in{size, SECBUFFER_TOKEN, const_cast<void*>(token)};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
  // No buffer is supplied, so requirements must include ASC_REQ_ALLOCATE_MEMORY for SSPI to
  // allocate the reply, which FreeSecurityToken later gives back.
  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
  ULONG attrs = 0;
  const SECURITY_STATUS s = ::AcceptSecurityContext(&cred, first ? nullptr : &ctx,
                                                    &inDesc, requirements, SECURITY_NATIVE_DREP, &ctx, &outDesc,
                                                    &attrs, nullptr);
  FromCred(ctx, context);
  *attributes = attrs;
  reply->data = out.pvBuffer;
  reply->size = out.pvBuffer ? out.cbBuffer : 0;
  // SEC_E_OK is not the only good status: SEC_I_CONTINUE_NEEDED, 0x00090312, stays positive here,
  // while errors such as 0x80090308 turn negative.
  return int32_t(s);
}

void FreeSecurityToken(SecurityToken* token) {
  if (token->data) ::FreeContextBuffer(token->data);
  *token = SecurityToken{};
}

void DeleteNegotiateContext(SecurityHandle* context) {
  if (!context->IsSet()) return;
  CtxtHandle ctx = ToCred(*context);
  ::DeleteSecurityContext(&ctx);
  *context = SecurityHandle{};
}

int32_t ContextAccountName(SecurityHandle* context, char* out, uint32_t capacity, bool* named) {
  *named = false;
  if (out && capacity) out[0] = 0;
  CtxtHandle ctx = ToCred(*context);
  HANDLE token = nullptr;
  const SECURITY_STATUS s = ::QuerySecurityContextToken(&ctx, &token);
  if (s == SEC_E_OK) {
    // GetUserNameExW reports the calling thread's identity, so the thread takes on the client's
    // for that one call. If this step or the conversion fails, the result is still SEC_E_OK and
    // only *named stays false.
    if (::ImpersonateLoggedOnUser(token)) {
      // DOMAIN\user: the bare user name would not tell two domains' accounts apart.
      wchar_t name[1024];
      ULONG n = 1023;
      const bool got = ::GetUserNameExW(NameSamCompatible, name, &n) != 0;
      ::RevertToSelf();
      if (got) *named = WideTo1251(name, out, capacity);
    }
  }
  if (token) ::CloseHandle(token);
  return int32_t(s);
}

uint32_t ComputerDomainName(char* out, uint32_t capacity) {
  if (out && capacity) out[0] = 0;
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS status;
  const NET_API_STATUS r = ::NetGetJoinInformation(nullptr, &name, &status);
  // r still reports success when the name does not fit; out is then empty.
  if (r == NERR_Success && name) WideTo1251(name, out, capacity);
  if (name) ::NetApiBufferFree(name);
  return r;
}

}  // namespace plat
