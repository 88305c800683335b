// The fake agent manager: "rv.exe --idle" only lives (an owner for the owner watch) until it is
// ended; "rv.exe [--flood <rate>] --agent <program> [arguments]" starts an agent as rv does
// (AGENT_RV_PORT, the own process id after --rv-proc), takes its attach packet, sends a broken
// acknowledgement and then a good one, sends a request, hands over a record of no socket and
// then a listening socket, asks it to terminate and checks every answer byte for byte and the
// agent's exit code 0. With --flood, strangers on other local ports send the agent that many
// datagrams a second from its attach packet on until it ends. Exit code 0 when all went as
// expected.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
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

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Strangers, each on its own port and thread, share a rate of datagrams a second to the agent:
// a byte, a forged terminate and a forged acknowledgement.
class Flood {
 public:
  Flood(uint16_t agentPort, double rate) : begin_(Clock::now()) {
    constexpr int kStrangers = 4;
    for (int t = 0; t < kStrangers; ++t) {
      threads_.emplace_back([this, agentPort, share = rate / kStrangers] {
        fakerv::FakeRv stranger;
        stranger.SetAgent(agentPort);
        const Bytes kinds[] = {Bytes{1}, fakerv::Packet(3, {}), fakerv::Packet(4, Bytes(8, 0))};
        uint64_t n = 0;
        while (!stop_.load()) {
          const double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
          if (n >= uint64_t(seconds * share)) {
            std::this_thread::yield();
            continue;
          }
          stranger.SendRaw(kinds[n % 3]);
          ++n;
          sent_.fetch_add(1);
        }
      });
    }
  }
  ~Flood() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
    std::printf("flood: %llu datagrams in %.1f s (%.0f a second)\n", static_cast<unsigned long long>(sent_.load()),
                seconds, double(sent_.load()) / seconds);
  }

 private:
  const Clock::time_point begin_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::vector<std::thread> threads_;
};

int RunSession(const std::vector<std::string>& agent, double floodRate) {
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
  std::unique_ptr<Flood> flood;
  if (floodRate > 0) {
    flood = std::make_unique<Flood>(rv.AgentPort(), floodRate);
    plat::Sleep(300);  // the strangers had their time to fill the agent's queue
  }

  // 2. A broken acknowledgement (a tag cut short) is dropped: the agent's main loop, once
  // running, still asks to attach (its telemetry step attaches again while unattached). The next
  // acknowledgement names this process as the owner.
  Bytes cutTag(8, 0);
  cutTag.insert(cutTag.end(), {1, 9, 'a', 'b', 'c'});
  rv.Send(4, cutTag);
  for (;;) {
    auto d = rv.Receive(30000);
    if (!d) return failed("no attach packet from the main loop");
    if (HeaderOk(*d, 1)) break;
  }
  plat::Sleep(100);
  Bytes ack(8, 0);
  ack.insert(ack.end(), {1, 4});
  fakerv::PutU32(ack, self);
  const Clock::time_point acknowledged = Clock::now();
  rv.Send(4, ack);

  // 3. A request: the stand-in Java side answers with the request's own bytes (header included).
  const Bytes request = fakerv::Packet(5, fakerv::Text("ping"));
  rv.SendRaw(request);
  auto reply = Answer(rv, 10000);
  if (!reply || !HeaderOk(*reply, 6) || reply->Payload() != request) return failed("request 5: answer 6");
  std::printf("request ok, %.0f ms after the good acknowledgement\n", MsSince(acknowledged));

  // 4. A record of no socket is refused with the empty answer 18, and so is the agent's own
  // standard error's descriptor; then a listening socket handed over for the web server.
  for (uint32_t fd : {0xFFFFFFFFu, 2u}) {
    Bytes noSocket;
    fakerv::PutU32(noSocket, 376);
    fakerv::PutU32(noSocket, fd);
    noSocket.resize(376);
    rv.Send(18, noSocket);
    auto refused = Answer(rv, 10000);
    if (!refused || !HeaderOk(*refused, 18) || !refused->Payload().empty()) return failed("bad socket 18: answer");
  }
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
  plat::Sleep(500);
  rv.Send(3, {});
  const Clock::time_point terminated = Clock::now();
  if (!plat::WaitChild(child, 60000, &exitCode)) return failed("agent did not stop");
  const double stopMs = MsSince(terminated);
  flood.reset();
  plat::CloseSocket(listener);
  if (exitCode != 0) return Fail("agent exit code not 0");
  std::printf("terminate ok, the agent ended %.0f ms after it\n", stopMs);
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
  int at = 1;
  double floodRate = 0;
  if (mode == "--flood" && argc > 2) {
    floodRate = std::atof(argv[2]);
    at = 3;
  }
  if (argc > at + 1 && std::string(argv[at]) == "--agent")
    return RunSession(std::vector<std::string>(argv + at + 1, argv + argc), floodRate);
  std::fprintf(stderr, "usage: rv --idle | rv [--flood <rate>] --agent <program> [arguments]\n");
  return 2;
}
