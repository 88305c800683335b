// The server side of one integrated logon: the token exchange with the client, the account it
// authenticated, and the table that hands these contexts to Java as checked identifiers.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/containers.h"
#include "base/strings.h"
#include "platform/security.h"

namespace ad {

// One token buffer of an exchange step.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  virtual ~Buffer() = default;

  uint32_t cbBuffer = 0;
  uint32_t bufferType = 2;  // a token
  void* pvBuffer = nullptr;
  uint32_t ulVersion = 0;
  uint32_t cBuffers = 1;
};

// The reply token that the security package allocated; freed with the buffer.
class OutputBuffer : public Buffer {
 public:
  explicit OutputBuffer(void (*release)(plat::SecurityToken*) = &plat::FreeSecurityToken) noexcept
      : release_(release) {}
  ~OutputBuffer() override;

 private:
  void (*release_)(plat::SecurityToken*);
};

}  // namespace ad

namespace natives {

// The security package's calls that a logon makes; the platform's by default, scripted in tests.
struct SecurityPackage {
  int32_t (*acquire)(plat::SecurityHandle* credentials);
  void (*freeCredentials)(plat::SecurityHandle* credentials);
  int32_t (*accept)(plat::SecurityHandle* credentials, plat::SecurityHandle* context, bool first, const void* token,
                    uint32_t size, uint32_t requirements, uint32_t* attributes, plat::SecurityToken* reply);
  void (*freeToken)(plat::SecurityToken* token);
  void (*deleteContext)(plat::SecurityHandle* context);
  int32_t (*accountName)(plat::SecurityHandle* context, char* out, uint32_t capacity, bool* named);
};
const SecurityPackage& PlatformSecurityPackage() noexcept;

// Tags of the token exchange, both directions.
inline constexpr uint8_t kStepTag = 1;      // the step number, int32
inline constexpr uint8_t kTokenTag = 202;   // the token bytes

class AdContext {
 public:
  // Acquires the credentials at once; a failure surfaces at the first Process.
  explicit AdContext(const SecurityPackage& package = PlatformSecurityPackage());
  AdContext(const AdContext&) = delete;
  AdContext& operator=(const AdContext&) = delete;
  ~AdContext();

  // One accept step (request is the caller's private copy): the request's client token in, the reply (empty when the package had
  // none) appended to reply. Failures throw adt::Exception with the client's message.
  // Process, IsSuccessful and UserName take the context's lock: one call at a time, whatever
  // threads the Java side calls them on.
  void Process(const void* request, uint64_t size, adt::ByteBuffer& reply);
  bool IsSuccessful() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return status == plat::kSecOk;
  }
  // "DOMAIN\user" of the authenticated client, Windows-1251; empty before completion or when
  // the package cannot tell.
  adt::String UserName();

  int32_t credentialsStatus;
  plat::SecurityHandle credentials;
  int32_t status = plat::kSecContinueNeeded;
  plat::SecurityHandle context;
  ad::Buffer input;
  std::optional<adt::ByteBuffer> inputStorage;
  int32_t stepCount = 0;
  // The requirements the next step asks for besides memory allocation and extended errors.
  // Delegation is never among them: nothing here uses a client's delegated credentials.
  uint32_t attributes = 0;

 private:
  const SecurityPackage* package_;
  mutable std::mutex lock_;
};

// Live contexts by identifier. Identifiers are never reused, so a closed, stale or made-up
// one is refused; a context stays alive while a call holds it.
int64_t OpenAdContext(std::shared_ptr<AdContext> context);
// Null when the identifier names no live context.
std::shared_ptr<AdContext> FindAdContext(int64_t handle);
// The context, now out of the table; null when none.
std::shared_ptr<AdContext> TakeAdContext(int64_t handle);

}  // namespace natives
