// The fake agent manager: "rv.exe --idle" only lives (an owner for the owner watch) until it is
// ended; "rv.exe --agent <program> [arguments]" starts an agent as rv does (AGENT_RV_PORT, the
// own process id after --rv-proc), takes its attach packet, acknowledges it, sends a request,
// hands over a listening socket, asks it to terminate and checks every answer byte for byte
// and the agent's exit code 0. Exit code 0 when all went as expected.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/rv_link.h"
#include "platform/threads.h"
#include "tests/host/rv/fake_rv.h"

using fakerv::Bytes;

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "fake rv: %s\n", what);
  return 1;
}

// The next datagram that is not a telemetry report.
std::optional<fakerv::Datagram> Answer(fakerv::FakeRv& rv, uint32_t timeoutMs) {
  for (;;) {
    auto d = rv.Receive(timeoutMs);
    if (!d || d->bytes.size() < 28 || d->Command() != 12) return d;
  }
}

bool HeaderOk(const fakerv::Datagram& d, uint32_t command) {
  return d.bytes.size() >= 28 && d.Word(0) == 28 && d.Word(1) == fakerv::kMagic && d.Command() == command &&
         d.Word(3) == 0 && d.Word(5) == 0 && d.Word(6) == d.bytes.size() - 28;
}

int RunSession(const std::vector<std::string>& agent) {
  fakerv::FakeRv rv;
  if (!rv.Ok()) return Fail("no UDP port");
  plat::Socket listener = plat::kInvalidSocket;
  if (plat::OpenTcpListener(fakerv::FakeRv::Loopback(), 0, &listener) != 0) return Fail("no TCP listener");

  const uint32_t self = plat::CurrentProcessId();
  std::vector<std::string> args = agent;
  args.push_back("--rv-proc");
  args.push_back(std::to_string(self));
  plat::ChildProcess child;
  if (!plat::StartChild(args, {{"AGENT_RV_PORT", std::to_string(rv.Port())}}, &child)) return Fail("agent not started");
  int exitCode = -1;
  auto failed = [&](const char* what) {
    plat::KillChild(child);
    return Fail(what);
  };

  // 1. The attach packet: process id, client port, version 5.2.3115, 0, texts, "r" and 5.
  auto attach = Answer(rv, 60000);
  if (!attach || !HeaderOk(*attach, 1) || attach->Clients() != 0) return failed("no attach packet");
  const Bytes p = attach->Payload();
  if (p.size() < 22 + 2 + 9 || fakerv::GetU32(p, 0) != child.pid || fakerv::GetU32(p, 6) != 5 ||
      fakerv::GetU32(p, 10) != 2 || fakerv::GetU32(p, 14) != 3115 || fakerv::GetU32(p, 18) != 0)
    return failed("attach payload: numbers");
  const Bytes tail(p.end() - 9, p.end());
  if (tail != Bytes{1, 1, 'r', 2, 4, 5, 0, 0, 0}) return failed("attach payload: channel and update");
  std::printf("attach ok, agent pid %u\n", child.pid);

  // 2. The acknowledgement names this process as the owner.
  Bytes ack(8, 0);
  ack.insert(ack.end(), {1, 4});
  fakerv::PutU32(ack, self);
  rv.Send(4, ack);

  // 3. A request: the stand-in Java side answers with the request's own bytes (header included).
  const Bytes request = fakerv::Packet(5, fakerv::Text("ping"));
  rv.SendRaw(request);
  auto reply = Answer(rv, 10000);
  if (!reply || !HeaderOk(*reply, 6) || reply->Payload() != request) return failed("request 5: answer 6");
  std::printf("request ok\n");

  // 4. A listening socket handed over for the web server: the empty answer 18.
  Bytes handOver;
  fakerv::PutU32(handOver, 376);
  handOver.resize(376);
  if (plat::DuplicateSocketRecord(listener, child.pid, handOver.data() + 4) != 0) return failed("no socket record");
  rv.Send(18, handOver);
  auto socketAnswer = Answer(rv, 10000);
  if (!socketAnswer || !HeaderOk(*socketAnswer, 18) || !socketAnswer->Payload().empty())
    return failed("socket 18: answer");
  std::printf("socket hand-over ok\n");

  // 5. Terminate: no answer; the agent stops in order with exit code 0.
  rv.Send(3, {});
  if (!plat::WaitChild(child, 60000, &exitCode)) return failed("agent did not stop");
  plat::CloseSocket(listener);
  if (exitCode != 0) return Fail("agent exit code not 0");
  std::printf("terminate ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::StartSockets();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--idle") {
    for (int i = 0; i < 600; ++i) plat::Sleep(100);  // ended by the test long before
    return 0;
  }
  if (mode == "--agent" && argc > 2) return RunSession(std::vector<std::string>(argv + 2, argv + argc));
  std::fprintf(stderr, "usage: rv --idle | rv --agent <program> [arguments]\n");
  return 2;
}
