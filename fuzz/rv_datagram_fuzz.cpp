// Arbitrary datagrams from the agent manager, through the channel's real poll over loopback
// UDP with a recording Java side. Every datagram the agent sends back must be well formed, and
// no datagram may throw out of the poll: one that cannot be acted on is logged and dropped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "fuzz/fuzz_support.h"
#include "host/agent_state.h"
#include "agentlib/jni_helpers.h"
#include "host/rv_channel.h"
#include "agentlib/settings.h"
#include "platform/sockets.h"
#include "tests/host/rv/fake_rv.h"

namespace {

uint64_t gNow = 1000;
uint64_t FakeTick() { return gNow; }

// Answers a request with its own payload; a payload starting with 'F' fails with a text and
// one starting with 'B' answers more than a datagram holds.
struct RecordingJava : host::RvJavaSide {
  int32_t ClientCount() override { return 3; }
  void DumpThreads() override {}
  void RvAttach() override {}
  bool ExecuteRequest(const void* datagram, int32_t length, adt::ByteBuffer& reply, adt::String& error) override {
    const uint8_t* payload = static_cast<const uint8_t*>(datagram) + host::kRvHeaderSize;
    const int32_t n = length - int32_t(host::kRvHeaderSize);
    if (n > 0 && payload[0] == 'F') {
      error = adt::String("request failed");
      return false;
    }
    if (n > 0 && payload[0] == 'B') {
      reply.SetSize(uint64_t(host::MaxRvPayload()) + 1);
      return true;
    }
    reply.Assign(payload, uint64_t(n > 0 ? n : 0));
    return true;
  }
  void SendBroadcast(const void*, int32_t) override {}
  void StartSlave(int32_t socket, int32_t, bool) override { plat::CloseSocket(plat::Socket(socket)); }
};

RecordingJava gJava;
fakerv::FakeRv* gRv = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  adt::SetLogBasePath(fuzz::ScratchPath("agent").c_str());
  gRv = new fakerv::FakeRv();
  if (!gRv->Ok()) std::abort();
  host::ResetAgentSettings();
  host::Settings.AgentManagerPort = gRv->Port();
  host::Settings.ProcessID = 4242;
  host::SetRvTick(&FakeTick);
  host::SetRvJavaSide(&gJava);
  host::SetupRvChannel();
  // The manager learns the agent's port from its attach packet.
  host::AttachToRv();
  if (!gRv->Receive()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > host::kRvReceiveSize) return 0;
  host::TerminateRequested = false;
  host::SoftTerminateRequested = false;
  host::WebServerStarted = false;
  if (!gRv->SendRaw(fakerv::Bytes(data, data + size))) std::abort();
  host::PollRvChannel();
  host::Rv.exitMessageArmed = false;
  while (auto reply = gRv->Receive(0)) {
    if (!host::IsValidRvDatagram(reply->bytes.data(), int32_t(reply->bytes.size()))) std::abort();
  }
  return 0;
}
