/*
 * Runs the server side of a token handshake and keeps live handshakes in a table keyed by number.
 * Process parses a tagged request, hands its token to the security package and appends a tagged
 * reply; status and stepCount carry the exchange from one call to the next, and a step goes ahead
 * only while status is kSecContinueNeeded. Each context has its own lock, separate from the
 * table's, so a slow step does not hold up lookups.
 */
#include "natives/logon_context.h"

#include <atomic>
#include <mutex>
#include <random>
#include <unordered_map>

#include "base/exceptions.h"
#include "base/tagged.h"

namespace ad {

OutputBuffer::~OutputBuffer() {
  if (cbBuffer != 0 || pvBuffer) {
    plat::SecurityToken token{pvBuffer, cbBuffer};
    release_(&token);
  }
}

}  // namespace ad

namespace natives {

namespace {

[[noreturn]] void ThrowStatus(const char* prefix, int32_t status) {
  adt::StringBuilder text;
  text.AppendText(prefix).AppendInt(status);
  throw adt::Exception(text.Data());
}

}  // namespace

const SecurityPackage& PlatformSecurityPackage() noexcept {
  static const SecurityPackage package{&plat::AcquireNegotiateCredentials, &plat::FreeNegotiateCredentials,
                                       &plat::AcceptNegotiateToken,        &plat::FreeSecurityToken,
                                       &plat::DeleteNegotiateContext,      &plat::ContextAccountName};
  return package;
}

AdContext::AdContext(const SecurityPackage& package) : package_(&package) {
  credentialsStatus = package_->acquire(&credentials);
}

// The context goes before the credentials it was accepted with.
AdContext::~AdContext() {
  inputStorage.reset();
  if (context.IsSet()) package_->deleteContext(&context);
  if (credentialsStatus == plat::kSecOk || credentials.IsSet()) package_->freeCredentials(&credentials);
}

void AdContext::Process(const void* request, uint64_t size, adt::ByteBuffer& reply) {
  std::lock_guard<std::mutex> guard(lock_);
  adt::TaggedBufferReader reader(request, size);
  for (;;) {
    const uint8_t tag = reader.NextTag();
    if (tag == kStepTag) break;
    if (tag == 0) throw adt::Exception("TAG_ADA_ATHORIZATION_DATA not found");
  }
  const int32_t step = reader.ReadInt();
  // With stepCount 1, step 2 is refused while 0 and 1 pass. The -1 stays in status, so a later
  // request with an acceptable number ends in "securityStatus0=-1".
  if (step > stepCount) {
    status = -1;
    throw adt::Exception("no>stepCount");
  }
  const uint8_t tag = reader.NextTag();
  if (tag != kTokenTag) adt::ThrowInvalidTag(kTokenTag, tag);
  const uint32_t tokenSize = reader.Size();
  // A size beyond the request cannot be satisfied: refused before any storage is claimed.
  if (tokenSize > size) adt::ThrowTagStreamEof();
  // Storage left by a call that threw before the reset below is reused.
  if (!inputStorage) inputStorage.emplace();
  inputStorage->Reserve(tokenSize);
  reader.ReadValue(inputStorage->Data(), tokenSize);
  inputStorage->SetSize(tokenSize);
  input.cbBuffer = tokenSize;
  input.bufferType = 2;
  input.pvBuffer = inputStorage->Data();
  input.cBuffers = 1;
  input.ulVersion = 0;

  if (status != plat::kSecContinueNeeded) ThrowStatus("securityStatus0=", status);

  // Declared ahead of the accept call so that the package's token is freed on every way out, the
  // throws below included.
  ad::OutputBuffer output(package_->freeToken);
  plat::SecurityToken token;
  uint32_t returned = 0;
  // Flags returned by the previous step are asked for again, minus delegation. The package must
  // allocate the reply itself, because token goes in without a buffer.
  const uint32_t requirements = (attributes & ~uint32_t(plat::kAscDelegate)) | plat::kAscAllocateMemory |
                                plat::kAscExtendedError;
  status = package_->accept(&credentials, &context, stepCount == 0, input.pvBuffer, input.cbBuffer, requirements,
                            &returned, &token);
  output.pvBuffer = token.data;
  output.cbBuffer = token.size;
  attributes = returned;
  // The pointer is cleared along with the storage it points into, so input never dangles between
  // steps.
  input.cbBuffer = 0;
  input.pvBuffer = nullptr;
  inputStorage.reset();

  // A failed step throws before the reply and stepCount are touched.
  if (status != plat::kSecOk && status != plat::kSecContinueNeeded) ThrowStatus("securityStatus1=", status);
  if (output.cbBuffer != 0) {
    adt::TaggedBufferWriter writer(reply);
    // The reply carries the number before the increment: the first is 0, after which requests
    // numbered up to 1 are accepted.
    writer.WriteInt(kStepTag, stepCount);
    writer.WriteBytes(kTokenTag, output.pvBuffer, output.cbBuffer);
  }
  ++stepCount;
}

adt::String AdContext::UserName() {
  std::lock_guard<std::mutex> guard(lock_);
  if (status != plat::kSecOk) return adt::String();
  char name[1024];
  bool named = false;
  status = package_->accountName(&context, name, sizeof name, &named);
  return adt::String(named ? name : "");
}

// ---------------------------------------------------------------------------------------------
// The table of live contexts

namespace {

struct ContextTable {
  std::mutex lock;
  std::unordered_map<int64_t, std::shared_ptr<AdContext>> live;
  // Identifiers count up from a random start, so they are neither addresses nor reused.
  uint64_t next = 0;
};

ContextTable& Table() {
  // Never deleted, so no static destructor can take the table from a thread still using it at
  // exit.
  static ContextTable* table = [] {
    auto* t = new ContextTable;
    std::random_device rd;
    t->next = (uint64_t(rd()) << 32 | rd()) >> 2;
    return t;
  }();
  return *table;
}

}  // namespace

int64_t OpenAdContext(std::shared_ptr<AdContext> context) {
  ContextTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  int64_t id;
  do {
    // The mask keeps identifiers below 2^62, hence positive as int64. When the counter reaches
    // 2^62 the masked value is 0, which is skipped, and the next candidate is 1.
    id = int64_t(++t.next & 0x3FFFFFFFFFFFFFFFull);
  } while (id == 0 || t.live.count(id));
  t.live.emplace(id, std::move(context));
  return id;
}

std::shared_ptr<AdContext> FindAdContext(int64_t handle) {
  ContextTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.live.find(handle);
  return it == t.live.end() ? nullptr : it->second;
}

std::shared_ptr<AdContext> TakeAdContext(int64_t handle) {
  ContextTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.live.find(handle);
  if (it == t.live.end()) return nullptr;
  // Moved out before erase destroys the entry; if this is the last reference, the context is
  // destroyed by the caller, outside the table's lock.
  std::shared_ptr<AdContext> context = std::move(it->second);
  t.live.erase(it);
  return context;
}

}  // namespace natives
