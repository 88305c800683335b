// The server half of an integrated ("Negotiate") logon: credentials of the process's own
// account, the accept steps of a security context, the authenticated account's name and the
// computer's domain. Statuses are the SSPI codes in both backends (the POSIX backend runs
// GSSAPI's SPNEGO, Kerberos from the keytab that KRB5_KTNAME names and NTLM where its
// mechanism is installed, and maps the GSSAPI statuses to these codes).
#pragma once
#include <cstdint>

namespace plat {

// An SSPI credentials or context handle; both words zero when not set.
struct SecurityHandle {
  uintptr_t lower = 0;
  uintptr_t upper = 0;
  bool IsSet() const noexcept { return lower != 0 || upper != 0; }
};

// Security statuses (SSPI numbering).
enum : int32_t {
  kSecOk = 0,
  kSecContinueNeeded = 0x00090312,
  kSecCompleteNeeded = 0x00090313,
  kSecCompleteAndContinue = 0x00090314,
  kSecInsufficientMemory = int32_t(0x80090300),
  kSecInvalidHandle = int32_t(0x80090301),
  kSecUnsupportedFunction = int32_t(0x80090302),
  kSecInternalError = int32_t(0x80090304),
  kSecPackageNotFound = int32_t(0x80090305),
  kSecInvalidToken = int32_t(0x80090308),
  kSecLogonDenied = int32_t(0x8009030C),
  kSecUnknownCredentials = int32_t(0x8009030D),
  kSecNoCredentials = int32_t(0x8009030E),
  kSecMessageAltered = int32_t(0x8009030F),
  kSecOutOfSequence = int32_t(0x80090310),
  kSecNoAuthenticatingAuthority = int32_t(0x80090311),
  kSecContextExpired = int32_t(0x80090317),
  kSecIncompleteMessage = int32_t(0x80090318),
  kSecWrongPrincipal = int32_t(0x80090322),
  kSecTimeSkew = int32_t(0x80090324),
};

// Context requirements and returned attributes of an accept step (SSPI ASC_REQ_*/ASC_RET_*).
enum : uint32_t {
  kAscDelegate = 0x1,
  kAscMutualAuth = 0x2,
  kAscAllocateMemory = 0x100,
  kAscExtendedError = 0x8000,
};

// A reply token that the security package allocated; FreeSecurityToken releases it.
struct SecurityToken {
  void* data = nullptr;
  uint32_t size = 0;
};

// Inbound and outbound "Negotiate" credentials of the process's own account. The status is
// returned; the handle is set on success only.
int32_t AcquireNegotiateCredentials(SecurityHandle* credentials);
void FreeNegotiateCredentials(SecurityHandle* credentials);

// One accept step: the client's token into context (no existing context when first), the
// reply token (if any) into reply, the context's attributes into attributes. The status
// is returned: kSecOk (complete), kSecContinueNeeded (another client token is needed) or an
// error.
int32_t AcceptNegotiateToken(SecurityHandle* credentials, SecurityHandle* context, bool first, const void* token,
                             uint32_t size, uint32_t requirements, uint32_t* attributes, SecurityToken* reply);
void FreeSecurityToken(SecurityToken* token);
void DeleteNegotiateContext(SecurityHandle* context);

// The authenticated client of a completed context, "DOMAIN\user" in Windows-1251, into out
// (capacity bytes with its 0; emptied when it is not at hand). The status of the account
// query is returned; *named tells whether a name was obtained.
int32_t ContextAccountName(SecurityHandle* context, char* out, uint32_t capacity, bool* named);

// The domain or workgroup the computer belongs to, Windows-1251, into out (capacity bytes
// with its 0). Returns the system's result code, 0 on success.
uint32_t ComputerDomainName(char* out, uint32_t capacity);

}  // namespace plat
