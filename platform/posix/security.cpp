// GSSAPI's SPNEGO in place of SSPI's Negotiate: Kerberos accepts with the keys of the keytab
// that KRB5_KTNAME names, NTLM through the gss-ntlmssp mechanism where it is installed.
// GSSAPI statuses are mapped to the SSPI codes the callers report.
#include "platform/security.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/posix/native_text.h"

namespace plat {

namespace {

// Win32 codes of the domain query.
constexpr uint32_t kErrorSuccess = 0, kErrorInsufficientBuffer = 122, kErrorNoSuchDomain = 1355;

gss_OID_desc kSpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_set_desc kSpnegoSet = {1, &kSpnegoOid};

// One context: the mechanism's context and, once known, the client's name.
struct PosixContext {
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t client = GSS_C_NO_NAME;
};

PosixContext* ContextOf(const SecurityHandle& h) noexcept { return reinterpret_cast<PosixContext*>(h.lower); }

// SPNEGO hands on the mechanisms' own codes renumbered, so a generic failure (a ticket that
// does not decrypt, a wrong password) is the failed logon that SSPI reports.
int32_t MapStatus(OM_uint32 major) {
  if (major == GSS_S_COMPLETE) return kSecOk;
  if (major == GSS_S_CONTINUE_NEEDED) return kSecContinueNeeded;
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH:
      return kSecPackageNotFound;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return kSecUnknownCredentials;
    case GSS_S_BAD_SIG:
      return kSecMessageAltered;
    case GSS_S_NO_CRED:
      return kSecNoCredentials;
    case GSS_S_NO_CONTEXT:
      return kSecInvalidHandle;
    case GSS_S_DEFECTIVE_TOKEN:
      return kSecInvalidToken;
    case GSS_S_DEFECTIVE_CREDENTIAL:
      return kSecLogonDenied;
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_CONTEXT_EXPIRED:
      return kSecContextExpired;
    case GSS_S_UNAVAILABLE:
      return kSecUnsupportedFunction;
    case GSS_S_FAILURE:
      return kSecLogonDenied;
    default:
      if (GSS_CALLING_ERROR(major)) return kSecInvalidHandle;
      if (GSS_SUPPLEMENTARY_INFO(major) & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN)) return kSecOutOfSequence;
      return kSecInternalError;
  }
}

// "DOMAIN\user" from a display name: "user@REALM" (Kerberos) becomes "REALM\user"; a name
// that already carries its domain ("DOMAIN\user", NTLM) stays.
std::string AccountName(const std::string& display) {
  if (display.find('\\') != std::string::npos) return display;
  const size_t at = display.rfind('@');
  if (at == std::string::npos) return display;
  return display.substr(at + 1) + '\\' + display.substr(0, at);
}

bool CopyOut(const std::string& text, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return false;
  if (text.size() >= capacity) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

int32_t AcquireNegotiateCredentials(SecurityHandle* credentials) {
  // Acceptor credentials only: a server process has keys, not an initiator's ticket cache.
  OM_uint32 minor = 0;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  const OM_uint32 major =
      gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &kSpnegoSet, GSS_C_ACCEPT, &cred, nullptr, nullptr);
  if (major != GSS_S_COMPLETE) return MapStatus(major);
  credentials->lower = reinterpret_cast<uintptr_t>(cred);
  credentials->upper = 1;
  return kSecOk;
}

void FreeNegotiateCredentials(SecurityHandle* credentials) {
  OM_uint32 minor = 0;
  gss_cred_id_t cred = reinterpret_cast<gss_cred_id_t>(credentials->lower);
  if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
  *credentials = SecurityHandle{};
}

int32_t AcceptNegotiateToken(SecurityHandle* credentials, SecurityHandle* context, bool first, const void* token,
                             uint32_t size, uint32_t requirements, uint32_t* attributes, SecurityToken* reply) {
  *reply = SecurityToken{};
  if (!credentials->IsSet()) return kSecInvalidHandle;
  PosixContext* c = first ? nullptr : ContextOf(*context);
  if (!first && !c) return kSecInvalidHandle;
  if (first) {
    DeleteNegotiateContext(context);
    c = new (std::nothrow) PosixContext;
    if (!c) return kSecInsufficientMemory;
  }
  OM_uint32 minor = 0;
  gss_buffer_desc in{size, const_cast<void*>(token)};
  gss_buffer_desc out{0, nullptr};
  gss_name_t client = GSS_C_NO_NAME;
  OM_uint32 flags = 0;
  gss_cred_id_t delegated = GSS_C_NO_CREDENTIAL;
  // Delegated credentials are taken only when the caller asks for them.
  const bool wantDelegation = (requirements & kAscDelegate) != 0;
  const OM_uint32 major = gss_accept_sec_context(
      &minor, &c->ctx, reinterpret_cast<gss_cred_id_t>(credentials->lower), &in, GSS_C_NO_CHANNEL_BINDINGS, &client,
      nullptr, &out, &flags, nullptr, wantDelegation ? &delegated : nullptr);
  uint32_t attrs = 0;
  if (delegated != GSS_C_NO_CREDENTIAL) {
    attrs |= kAscDelegate;
    OM_uint32 m = 0;
    gss_release_cred(&m, &delegated);  // nothing here uses them
  }
  if (flags & GSS_C_MUTUAL_FLAG) attrs |= kAscMutualAuth;
  *attributes = attrs;
  if (client != GSS_C_NO_NAME) {
    OM_uint32 m = 0;
    if (c->client != GSS_C_NO_NAME) gss_release_name(&m, &c->client);
    c->client = client;
  }
  if (out.length) {
    reply->data = out.value;
    reply->size = uint32_t(out.length);
  } else if (out.value) {
    gss_release_buffer(&minor, &out);
  }
  const int32_t status = MapStatus(major);
  if (first) {
    if (status == kSecOk || status == kSecContinueNeeded) {
      context->lower = reinterpret_cast<uintptr_t>(c);
      context->upper = 1;
    } else {
      SecurityHandle failed{reinterpret_cast<uintptr_t>(c), 1};
      DeleteNegotiateContext(&failed);
    }
  }
  return status;
}

void FreeSecurityToken(SecurityToken* token) {
  if (token->data) {
    OM_uint32 minor = 0;
    gss_buffer_desc b{token->size, token->data};
    gss_release_buffer(&minor, &b);
  }
  *token = SecurityToken{};
}

void DeleteNegotiateContext(SecurityHandle* context) {
  PosixContext* c = ContextOf(*context);
  if (c) {
    OM_uint32 minor = 0;
    if (c->ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &c->ctx, GSS_C_NO_BUFFER);
    if (c->client != GSS_C_NO_NAME) gss_release_name(&minor, &c->client);
    delete c;
  }
  *context = SecurityHandle{};
}

int32_t ContextAccountName(SecurityHandle* context, char* out, uint32_t capacity, bool* named) {
  *named = false;
  if (out && capacity) out[0] = 0;
  PosixContext* c = ContextOf(*context);
  if (!c || c->ctx == GSS_C_NO_CONTEXT) return kSecInvalidHandle;
  OM_uint32 minor = 0;
  int open = 0;
  OM_uint32 major = gss_inquire_context(&minor, c->ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &open);
  if (GSS_ERROR(major)) return MapStatus(major);
  if (!open) return kSecInvalidHandle;
  if (c->client == GSS_C_NO_NAME) return kSecOk;  // no name: an empty one
  gss_buffer_desc display{0, nullptr};
  major = gss_display_name(&minor, c->client, &display, nullptr);
  if (major == GSS_S_COMPLETE) {
    const std::string utf8(static_cast<const char*>(display.value), display.length);
    *named = CopyOut(posix::Utf8ToCp1251(AccountName(utf8).c_str()), out, capacity);
    gss_release_buffer(&minor, &display);
  }
  return kSecOk;
}

uint32_t ComputerDomainName(char* out, uint32_t capacity) {
  if (out && capacity) out[0] = 0;
  // The Kerberos default realm stands for the domain the computer is joined to.
  krb5_context k = nullptr;
  if (krb5_init_context(&k) != 0) return kErrorNoSuchDomain;
  char* realm = nullptr;
  uint32_t result = kErrorNoSuchDomain;
  if (krb5_get_default_realm(k, &realm) == 0 && realm) {
    result = CopyOut(posix::Utf8ToCp1251(realm), out, capacity) ? kErrorSuccess : kErrorInsufficientBuffer;
    krb5_free_default_realm(k, realm);
  }
  krb5_free_context(k);
  return result;
}

}  // namespace plat
