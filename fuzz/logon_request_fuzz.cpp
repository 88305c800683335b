// Token requests of an integrated logon, as the Java side hands them to `process`: one logon
// context takes a run of requests through a stand-in security package. Input: requests, each
// as a 2-byte little-endian length and that many bytes (a short last one takes what is left).
// The stand-in answers from the client token (its first byte picks the status, its second the
// reply length), so completion, failure and both reply headers are reached. Every reply must be
// framed as the client reads it: the step counter before the step, then exactly the stand-in's
// token; every reply token the package allocated is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/containers.h"
#include "base/exceptions.h"
#include "base/tagged.h"
#include "natives/logon_context.h"

namespace {

int gTokensOut = 0;
std::vector<uint8_t> gLastReply;  // the token the stand-in gave last

int32_t StatusOf(const uint8_t* token, uint32_t size) {
  if (size == 0) return plat::kSecContinueNeeded;
  switch (token[0] % 4) {
    case 0: return plat::kSecContinueNeeded;
    case 1: return plat::kSecOk;
    case 2: return plat::kSecLogonDenied;
    default: return plat::kSecInvalidToken;
  }
}

const natives::SecurityPackage kStandIn{
    [](plat::SecurityHandle* c) {
      *c = plat::SecurityHandle{1, 1};
      return int32_t(plat::kSecOk);
    },
    [](plat::SecurityHandle* c) { *c = plat::SecurityHandle{}; },
    [](plat::SecurityHandle*, plat::SecurityHandle* context, bool first, const void* token, uint32_t size, uint32_t,
       uint32_t* attributes, plat::SecurityToken* reply) {
      const auto* t = static_cast<const uint8_t*>(token);
      if (first) *context = plat::SecurityHandle{2, 2};
      *attributes = size > 2 ? t[2] : 0;
      *reply = plat::SecurityToken{};
      gLastReply.clear();
      const uint32_t n = size > 1 ? uint32_t(t[1]) * 3 : 0;  // up to 765: both reply headers
      if (n > 0) {
        auto* bytes = new uint8_t[n];
        for (uint32_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + size);
        gLastReply.assign(bytes, bytes + n);
        *reply = plat::SecurityToken{bytes, n};
        ++gTokensOut;
      }
      return StatusOf(t, size);
    },
    [](plat::SecurityToken* t) {
      delete[] static_cast<uint8_t*>(t->data);
      --gTokensOut;
      *t = plat::SecurityToken{};
    },
    [](plat::SecurityHandle* c) { *c = plat::SecurityHandle{}; },
    [](plat::SecurityHandle*, char* out, uint32_t capacity, bool* named) {
      std::snprintf(out, capacity, "%s", "DOM\\user");
      *named = true;
      return int32_t(plat::kSecOk);
    },
};

// The reply reads back as the client reads it: [1] step, [202] the stand-in's token.
void CheckReply(const adt::ByteBuffer& reply, int32_t stepBefore) {
  if (reply.Size() == 0) {
    if (!gLastReply.empty()) std::abort();
    return;
  }
  adt::TaggedBufferReader reader(reply.Data(), reply.Size());
  if (reader.NextTag() != natives::kStepTag || reader.ReadInt() != stepBefore) std::abort();
  if (reader.NextTag() != natives::kTokenTag || reader.Size() != gLastReply.size()) std::abort();
  std::vector<uint8_t> token(gLastReply.size());
  reader.ReadValue(token.data(), uint32_t(token.size()));
  if (token != gLastReply || reader.NextTag() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    natives::AdContext context(kStandIn);
    size_t at = 0;
    for (int steps = 0; at < size && steps < 16; ++steps) {
      size_t n = size - at;
      if (n >= 2) {
        const size_t claimed = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        n = claimed < size - at ? claimed : size - at;
      } else {
        at += n;
        n = 0;
      }
      // The native hands the context a private copy of the Java array.
      std::vector<uint8_t> request(data + at, data + at + n);
      at += n;
      const int32_t stepBefore = context.stepCount;
      const int32_t statusBefore = context.status;
      gLastReply.clear();
      adt::ByteBuffer reply;
      try {
        context.Process(request.data(), request.size(), reply);
      } catch (const adt::Exception&) {
        // A refused request leaves the step counter; only a status may change.
        if (context.stepCount != stepBefore || reply.Size() != 0) std::abort();
        continue;
      }
      if (statusBefore != plat::kSecContinueNeeded || context.stepCount != stepBefore + 1) std::abort();
      CheckReply(reply, stepBefore);
    }
    const bool done = context.IsSuccessful();
    const adt::String name = context.UserName();
    if (done != (name.Length() > 0)) std::abort();
  }
  if (gTokensOut != 0) std::abort();
  return 0;
}
