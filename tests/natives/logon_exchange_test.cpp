// The token exchange of a logon context with a scripted security package: the request and
// reply format, the step numbers, completion and failure statuses, the requirements asked
// for, and the table that hands contexts out by identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/tagged.h"
#include "natives/logon_context.h"

namespace natives {
namespace {

using Bytes = std::vector<uint8_t>;

// What the scripted package answers to the next accept step.
struct Answer {
  int32_t status;
  Bytes reply;
  uint32_t attributes = 0;
};

// Both the input and the record of a test: answers and statuses are set beforehand, calls and
// counters are read afterwards. The lambdas of kScripted capture nothing, so they reach it through
// the global pointer below, which must be set for as long as a context may call the package.
struct Script {
  int32_t acquireStatus = plat::kSecOk;
  // One answer is used up by each accept step. A test has to queue as many as it expects steps,
  // because front() on an empty deque is undefined.
  std::deque<Answer> answers;
  // What the package saw.
  struct Call {
    bool first;
    Bytes token;
    uint32_t requirements;
  };
  std::vector<Call> calls;
  // tokensOut counts only replies that hold bytes, so it matches tokensFreed when the context
  // frees exactly the tokens it was given and makes no call for an empty one.
  int tokensOut = 0, tokensFreed = 0, contextsDeleted = 0, credentialsFreed = 0, nameQueries = 0;
  int32_t nameStatus = plat::kSecOk;
  std::string name = "DOM\\user";
  std::function<void()> duringAccept;  // runs inside the accept step, after its answer is taken
};
Script* script = nullptr;

const SecurityPackage kScripted{
    [](plat::SecurityHandle* c) {
      // A failed acquire leaves the caller's handle as it was.
      if (script->acquireStatus == plat::kSecOk) *c = plat::SecurityHandle{1, 2};
      return script->acquireStatus;
    },
    [](plat::SecurityHandle* c) {
      ++script->credentialsFreed;
      *c = plat::SecurityHandle{};
    },
    [](plat::SecurityHandle*, plat::SecurityHandle* context, bool first, const void* token, uint32_t size,
       uint32_t requirements, uint32_t* attributes, plat::SecurityToken* reply) {
      const auto* p = static_cast<const uint8_t*>(token);
      script->calls.push_back({first, Bytes(p, p + size), requirements});
      // Copied, since pop_front destroys the element before its fields are used below.
      Answer a = script->answers.front();
      script->answers.pop_front();
      // Called after the step is logged and its answer removed, but before any output is written.
      if (script->duringAccept) script->duringAccept();
      // The handle is set on the first step whatever status is answered, so even a refused first
      // step leaves a context to delete.
      if (first) *context = plat::SecurityHandle{7, 7};
      *attributes = a.attributes;
      *reply = plat::SecurityToken{};
      // An empty answer leaves the token null with size 0. Otherwise the buffer comes from new[]
      // and has to return through the free function below, which uses delete[].
      if (!a.reply.empty()) {
        reply->data = new uint8_t[a.reply.size()];
        std::memcpy(reply->data, a.reply.data(), a.reply.size());
        reply->size = uint32_t(a.reply.size());
        ++script->tokensOut;
      }
      return a.status;
    },
    [](plat::SecurityToken* t) {
      delete[] static_cast<uint8_t*>(t->data);
      ++script->tokensFreed;
      *t = plat::SecurityToken{};
    },
    [](plat::SecurityHandle* c) {
      ++script->contextsDeleted;
      *c = plat::SecurityHandle{};
    },
    [](plat::SecurityHandle*, char* out, uint32_t capacity, bool* named) {
      ++script->nameQueries;
      *named = script->nameStatus == plat::kSecOk;
      // snprintf cuts a long name to capacity and still terminates it; a failed query writes an
      // empty string.
      std::snprintf(out, capacity, "%s", *named ? script->name.c_str() : "");
      return script->nameStatus;
    },
};

class Request {
 public:
  // The comma operator drops the writer's result and returns the request, so that calls can be
  // chained.
  Request& Int(uint8_t tag, int32_t v) { return w_.WriteInt(tag, v), *this; }
  Request& Raw(uint8_t tag, Bytes v) { return w_.WriteBytes(tag, v.data(), v.size()), *this; }
  // Goes past the writer straight into the buffer, which allows headers whose size does not match
  // the data.
  Request& Verbatim(const Bytes& raw) { return b_.Append(raw.data(), raw.size()), *this; }
  Bytes Get() const { return Bytes(b_.Data(), b_.Data() + b_.Size()); }

 private:
  adt::ByteBuffer b_;
  // Bound to b_, which therefore has to be declared, and so constructed, first.
  adt::TaggedBufferWriter w_{b_};
};
// A well-formed request: the step number under tag 1, then the client's token under tag 202.
Bytes Step(int32_t no, Bytes token) { return Request().Int(1, no).Raw(202, std::move(token)).Get(); }

class LogonExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { script = &s_; }
  void TearDown() override {
    // The context goes first, as its closing calls the package and so needs script; only then are
    // the token counts final.
    ctx_.reset();
    EXPECT_EQ(s_.tokensFreed, s_.tokensOut) << "every reply token is freed";
    script = nullptr;
  }
  // Created at first use, so a test can still set acquireStatus before the credentials are
  // acquired.
  AdContext& Ctx() {
    if (!ctx_) ctx_ = std::make_unique<AdContext>(kScripted);
    return *ctx_;
  }
  Bytes Process(const Bytes& request) {
    adt::ByteBuffer reply;
    Ctx().Process(request.data(), request.size(), reply);
    return Bytes(reply.Data(), reply.Data() + reply.Size());
  }
  // The text of the exception, or a marker that matches no expected message, so a request that
  // wrongly passes shows up as a plain mismatch. Exceptions of other types go through and fail the
  // test.
  std::string Error(const Bytes& request) {
    try {
      Process(request);
    } catch (const adt::Exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  Script s_;
  std::unique_ptr<AdContext> ctx_;
};

TEST_F(LogonExchangeTest, MalformedRequestsAreRefusedBeforeTheSecurityPackage) {
  // 0xFF announces the long header, then come the tag and a little-endian size: FF FF FF 7F is
  // 0x7FFFFFFF, or 2147483647.
  Bytes longToken{0xFF, 202, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};  // claims 2 GB, holds 3 bytes
  const struct {
    const char* what;
    Bytes request;
    const char* message;
  } cases[] = {
      {"empty", {}, "TAG_ADA_ATHORIZATION_DATA not found"},
      {"token only", Request().Raw(202, {1, 2}).Get(), "TAG_ADA_ATHORIZATION_DATA not found"},
      {"tag 0 ends it", Request().Verbatim({0, 0}).Int(1, 0).Raw(202, {1}).Get(), "TAG_ADA_ATHORIZATION_DATA not found"},
      {"short step", Request().Raw(1, {0, 0}).Raw(202, {1}).Get(), "Invalid tag size(1) [need:4, but:2]"},
      {"long step", Request().Raw(1, {0, 0, 0, 0, 0}).Raw(202, {1}).Get(), "Invalid tag size(1) [need:4, but:5]"},
      {"tag 3 after the step", Request().Int(1, 0).Raw(3, {1}).Raw(202, {1}).Get(), "Invalid tag [need:202, but:3]"},
      {"no token", Request().Int(1, 0).Get(), "Invalid tag [need:202, but:0]"},
      {"token beyond the data", Request().Int(1, 0).Verbatim(longToken).Get(), "Tag stream unexpected eof"},
      {"token cut short", Request().Int(1, 0).Verbatim({202, 10, 1, 2}).Get(), "Tag stream unexpected eof"},
  };
  // All the cases run on one context. That works because a framing error changes neither the
  // status nor the step count, which the checks after the loop confirm.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Error(c.request), c.message);
  }
  EXPECT_TRUE(s_.calls.empty());
  EXPECT_EQ(Ctx().status, plat::kSecContinueNeeded);
  EXPECT_EQ(Ctx().stepCount, 0);
}

TEST_F(LogonExchangeTest, TwoStepsWithOtherTagsSkippedAndRepliesFramed) {
  // The sizes sit on both sides of the header limit: 240 still fits the short form, 241 needs the
  // long one.
  Bytes challenge(240, 0xC1), final(241, 0xF2);
  s_.answers = {{plat::kSecContinueNeeded, challenge}, {plat::kSecOk, final}};
  // Tags 9 and 7 come before the step and are skipped. The empty tag 1 at the end would be refused
  // for its size if it were read as a step, so it shows that reading stops at the token.
  const Bytes first = Process(Request().Int(9, 5).Raw(7, {1, 2, 3}).Int(1, 0).Raw(202, {0xA1, 0xA2}).Raw(1, {}).Get());
  // A short header up to 240 bytes: [1][4][step] [202][240][token].
  Bytes expected{1, 4, 0, 0, 0, 0, 202, 240};
  expected.insert(expected.end(), challenge.begin(), challenge.end());
  EXPECT_EQ(first, expected);
  EXPECT_FALSE(Ctx().IsSuccessful());
  // 300 does not fit a one-byte size, so this request has a long header as well.
  const Bytes second = Process(Step(1, Bytes(300, 0xB0)));
  // A long header beyond: [0xFF][202][size, 4 bytes little-endian].
  expected = {1, 4, 1, 0, 0, 0, 0xFF, 202, 241, 0, 0, 0};
  expected.insert(expected.end(), final.begin(), final.end());
  EXPECT_EQ(second, expected);
  EXPECT_TRUE(Ctx().IsSuccessful());
  EXPECT_EQ(Ctx().stepCount, 2);
  ASSERT_EQ(s_.calls.size(), 2u);
  EXPECT_TRUE(s_.calls[0].first);
  EXPECT_EQ(s_.calls[0].token, (Bytes{0xA1, 0xA2}));
  EXPECT_FALSE(s_.calls[1].first);
  EXPECT_EQ(s_.calls[1].token, Bytes(300, 0xB0));
  EXPECT_FALSE(Ctx().inputStorage.has_value()) << "the client token is released after the step";
}

TEST_F(LogonExchangeTest, DelegationIsNeverAsked) {
  // The first step asks for memory allocation and extended errors only; attributes the
  // package returns are carried on, the delegation bit never.
  s_.answers = {{plat::kSecContinueNeeded, {1}, plat::kAscDelegate | plat::kAscMutualAuth}, {plat::kSecOk, {}}};
  Process(Step(0, {1}));
  Process(Step(1, {2}));
  ASSERT_EQ(s_.calls.size(), 2u);
  // Compared as a whole, so one extra requirement bit fails the test just as a missing one does.
  EXPECT_EQ(s_.calls[0].requirements, plat::kAscAllocateMemory | plat::kAscExtendedError);
  EXPECT_EQ(s_.calls[1].requirements, plat::kAscAllocateMemory | plat::kAscExtendedError | plat::kAscMutualAuth);
}

TEST_F(LogonExchangeTest, StepNumbers) {
  // Two answers are enough: the steps refused further down never get to the package.
  s_.answers = {{plat::kSecContinueNeeded, {1}}, {plat::kSecContinueNeeded, {2}}};
  Process(Step(0, {1}));
  // A client repeating an earlier step is accepted (and continues the same context).
  EXPECT_EQ(Process(Step(0, {1})), (Bytes{1, 4, 1, 0, 0, 0, 202, 1, 2}));
  // The reply to the repeated step 0 carried 1, the server's own count before that step, not the
  // number the client sent.
  EXPECT_FALSE(s_.calls[1].first);
  // A step ahead of the server's count ends the exchange.
  EXPECT_EQ(Error(Step(3, {1})), "no>stepCount");
  // The refusal (3 is more than the count of 2) stores -1 as the status. That makes it final: the
  // next request fails on the stored status, even with an acceptable number.
  EXPECT_EQ(Ctx().status, -1);
  EXPECT_FALSE(Ctx().IsSuccessful());
  EXPECT_EQ(Error(Step(0, {1})), "securityStatus0=-1");
  EXPECT_EQ(Ctx().stepCount, 2);
  EXPECT_EQ(s_.calls.size(), 2u);
}

TEST_F(LogonExchangeTest, FirstStepAheadFails) {
  // The count starts at 0, so 1 is already ahead and the package is not called; no answer is
  // queued for it.
  EXPECT_EQ(Error(Step(1, {1})), "no>stepCount");
  EXPECT_FALSE(Ctx().IsSuccessful());
  EXPECT_EQ(Error(Step(0, {1})), "securityStatus0=-1");
}

TEST_F(LogonExchangeTest, CompletionWithoutReplyToken) {
  s_.answers = {{plat::kSecOk, {}}};
  // Without a reply token nothing is written at all, not even the step number.
  EXPECT_TRUE(Process(Step(0, {1})).empty());
  EXPECT_TRUE(Ctx().IsSuccessful());
  // securityStatus0 reports the status found before the step. Here it is 0, success: a completed
  // context takes no more tokens.
  EXPECT_EQ(Error(Step(1, {1})), "securityStatus0=0");
  EXPECT_EQ(std::string(Ctx().UserName().Data()), "DOM\\user");
}

TEST_F(LogonExchangeTest, FailureStatusesEndTheExchange) {
  // The failing answer carries a token too; the count in TearDown checks that it is freed although
  // the step throws.
  s_.answers = {{plat::kSecContinueNeeded, {1}}, {plat::kSecLogonDenied, {9, 9}}};
  Process(Step(0, {1}));
  // securityStatus1 is the status the accept step itself returned: 0x8009030C read as a signed
  // 32-bit number. The same value comes back as securityStatus0 on the next try, now from the
  // stored status.
  EXPECT_EQ(Error(Step(1, {2})), "securityStatus1=-2146893044");
  EXPECT_EQ(Ctx().stepCount, 1);
  EXPECT_EQ(Error(Step(1, {2})), "securityStatus0=-2146893044");
  EXPECT_EQ(s_.calls.size(), 2u);
  EXPECT_EQ(std::string(Ctx().UserName().Data()), "");
  // The empty name was given without asking the package, as the exchange had not succeeded.
  EXPECT_EQ(s_.nameQueries, 0);
}

TEST_F(LogonExchangeTest, UserNameOnlyAfterCompletionAndItsFailureSticks) {
  s_.answers = {{plat::kSecContinueNeeded, {1}}, {plat::kSecOk, {}}};
  Process(Step(0, {1}));
  EXPECT_EQ(std::string(Ctx().UserName().Data()), "");
  EXPECT_EQ(s_.nameQueries, 0);
  Process(Step(1, {1}));
  // Set only now, so the logon itself completes and just the name query fails.
  s_.nameStatus = plat::kSecInvalidHandle;
  EXPECT_EQ(std::string(Ctx().UserName().Data()), "");
  EXPECT_EQ(s_.nameQueries, 1);
  // The failed query takes the success back: a context that cannot name its user no longer counts
  // as logged on.
  EXPECT_FALSE(Ctx().IsSuccessful());
}

TEST_F(LogonExchangeTest, ClosingReleasesWhatWasAcquired) {
  // The exchange is left unfinished, so the release does not depend on a completed logon.
  s_.answers = {{plat::kSecContinueNeeded, {1}}};
  Process(Step(0, {1}));
  ctx_.reset();
  EXPECT_EQ(s_.contextsDeleted, 1);
  EXPECT_EQ(s_.credentialsFreed, 1);
}

TEST_F(LogonExchangeTest, FailedCredentialsAreNotFreedAndSurfaceAtTheFirstStep) {
  s_.acquireStatus = plat::kSecNoCredentials;
  s_.answers = {{plat::kSecInvalidHandle, {}}};
  EXPECT_EQ(Ctx().credentialsStatus, plat::kSecNoCredentials);
  // The accept step is still called without credentials, and its answer is what the client sees:
  // -2146893055 is 0x80090301, kSecInvalidHandle, not the status of the failed acquire.
  EXPECT_EQ(Error(Step(0, {1})), "securityStatus1=-2146893055");
  ctx_.reset();
  EXPECT_EQ(s_.credentialsFreed, 0);
  EXPECT_EQ(s_.contextsDeleted, 1);
}

// Two threads with one handle: the second step waits for the first. Each accept step waits a
// while for another one to come in beside it; none may.
TEST_F(LogonExchangeTest, OneCallAtATimeOnAContext) {
  s_.answers = {{plat::kSecContinueNeeded, {1}}, {plat::kSecContinueNeeded, {2}}};
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool overlapped = false;
  s_.duringAccept = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (++inside > 1) overlapped = true;
    cv.notify_all();
    // Waiting releases m, so a second accept step could enter and be noticed. When the context
    // keeps calls apart, each step waits out its 200 ms, about 400 ms for the test.
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return inside > 1; });
    --inside;
  };
  // Taken before the threads start, because Ctx() creates the context without a lock.
  AdContext& context = Ctx();
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      try {
        adt::ByteBuffer reply;
        // Both threads send step 0, which is accepted at count 0 and again at count 1, so the
        // result does not depend on which thread comes first.
        const Bytes request = Step(0, {uint8_t(i)});
        context.Process(request.data(), request.size(), reply);
      } catch (const std::exception& e) {
        // Each thread writes only its own element, so no lock is needed; an empty string means no
        // error.
        errors[size_t(i)] = e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlapped) << "two accept steps ran at once on one context";
  EXPECT_EQ(errors, std::vector<std::string>(2));
  EXPECT_EQ(context.stepCount, 2);
  ASSERT_EQ(s_.calls.size(), 2u);
  EXPECT_TRUE(s_.calls[0].first);
  EXPECT_FALSE(s_.calls[1].first);
}

TEST(LogonContextTable, IdentifiersAreCheckedNotAddresses) {
  Script s;
  // There is no fixture here, so the script is set by hand before the first context is built.
  script = &s;
  auto context = std::make_shared<AdContext>(kScripted);
  const int64_t id = OpenAdContext(context);
  EXPECT_NE(id, 0);
  EXPECT_NE(id, int64_t(reinterpret_cast<intptr_t>(context.get())));
  EXPECT_EQ(FindAdContext(id), context);
  // Tried while this is the test's only open context, so neither neighbour can be an identifier
  // the test was given.
  for (int64_t forged : {id + 1, id - 1, int64_t(reinterpret_cast<intptr_t>(context.get())), int64_t(-1)})
    EXPECT_EQ(FindAdContext(forged), nullptr) << forged;
  const int64_t other = OpenAdContext(std::make_shared<AdContext>(kScripted));
  EXPECT_NE(other, id);
  // Taking returns the context and removes its entry, so the find and the second take after it get
  // null.
  EXPECT_EQ(TakeAdContext(id), context);
  EXPECT_EQ(FindAdContext(id), nullptr);
  EXPECT_EQ(TakeAdContext(id), nullptr);
  // The same context is entered again and still gets a new identifier, so an old one cannot come
  // to mean a later entry.
  EXPECT_NE(OpenAdContext(context), id) << "identifiers are not reused";
  TakeAdContext(other);
  context.reset();
  script = nullptr;
}

}  // namespace
}  // namespace natives
