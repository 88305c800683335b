// The agent manager's channel against a fake rv over loopback UDP, in this process, with a
// recording Java side (the JVM runs only in the Linux JVM tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/sockets.h"
#include "host/agent_state.h"
#include "agentlib/jni_helpers.h"
#include "host/rv_channel.h"
#include "agentlib/settings.h"
#include "platform/child_process.h"
#include "platform/rv_link.h"
#include "platform/threads.h"
#include "tests/host/rv/fake_rv.h"

namespace fs = std::filesystem;
using fakerv::Bytes;
using host::Rv;
using host::Settings;

namespace {

std::vector<std::string> gLog;
void CaptureLog(int level, const char* text) { gLog.push_back(std::to_string(level) + " " + text); }

uint64_t gNow = 1000;
uint64_t FakeTick() { return gNow; }

struct RecordingJava : host::RvJavaSide {
  int32_t clients = 0;
  std::vector<std::string> calls;
  Bytes lastRequest;
  Bytes reply;
  bool fail = false;
  bool throwNative = false;
  bool throwAttach = false;  // Core.JNI_rvAttach and Core.JNI_dumpThreads raise
  int32_t slaveSocket = -1;
  int32_t slavePort = 0;

  int32_t ClientCount() override { return clients; }
  void DumpThreads() override {
    calls.push_back("dumpThreads");
    if (throwAttach) throw adt::Exception("Java: dump failed");
  }
  void RvAttach() override {
    calls.push_back("rvAttach");
    if (throwAttach) throw adt::Exception("Java: attach failed");
  }
  bool ExecuteRequest(const void* datagram, int32_t length, adt::ByteBuffer& out, adt::String& error) override {
    calls.push_back("execute");
    lastRequest.assign(static_cast<const uint8_t*>(datagram), static_cast<const uint8_t*>(datagram) + length);
    if (throwNative) throw adt::Exception("native failure");
    if (fail) {
      error = adt::String("Ошибка выполнения запроса rq: 7"_w1251);
      return false;
    }
    if (!reply.empty()) out.Assign(reply.data(), reply.size());
    return true;
  }
  void SendBroadcast(const void* message, int32_t length) override {
    calls.push_back("broadcast " + std::string(static_cast<const char*>(message), size_t(length)));
  }
  void StartSlave(int32_t socket, int32_t port, bool https) override {
    calls.push_back(std::string("startSlave ") + (https ? "https" : "http"));
    slaveSocket = socket;
    slavePort = port;
  }
};

Bytes FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes TooLargePayload() {
  const std::string text = "Ответ слишком велик";  // UTF-8, no marker
  Bytes out{4, uint8_t(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

class RvChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rv_.Ok());
    host::ResetAgentSettings();
    gLog.clear();
    adt::LogCallback = &CaptureLog;
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qvx-rv-" + std::to_string(rd()));
    fs::create_directories(dir_);
    adt::SetLogBasePath((dir_ / "agent").string().c_str());
    Rv = host::RvChannel{};
    host::TerminateRequested = false;
    host::TerminationReason = host::kUnknownTerminationReason;
    host::SoftTerminateRequested = false;
    host::WebServerStarted = false;
    gNow = 1000;
    host::SetRvTick(&FakeTick);
    host::SetRvJavaSide(&java_);
    Settings.AgentManagerPort = rv_.Port();
    Settings.ProcessID = 4242;
    Settings.ClientConnectionPort = 7001;
    host::SetupRvChannel();
    // As with rv, the agent's port is learnt from its attach packet.
    host::AttachToRv();
    ASSERT_TRUE(rv_.Receive());
    ASSERT_NE(rv_.AgentPort(), 0);
    gLog.clear();
  }
  void TearDown() override {
    host::CloseRvChannel();
    host::SetRvJavaSide(nullptr);
    host::SetRvTick(nullptr);
    adt::LogCallback = nullptr;
    Rv.exitMessageArmed = false;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Lets the agent handle the datagram just sent.
  void Poll() {
    ASSERT_EQ(plat::WaitReadable(adt::UdpSocket, 2000), 1);
    host::PollRvChannel();
  }
  // A request still gets its answer: the channel keeps serving.
  void ExpectServing() {
    java_.reply = fakerv::Text("alive");
    rv_.Send(5, fakerv::Text("?"));
    Poll();
    auto d = rv_.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Command(), 6u);
    EXPECT_EQ(d->Payload(), fakerv::Text("alive"));
  }

  fakerv::FakeRv rv_;
  RecordingJava java_;
  fs::path dir_;
};

TEST_F(RvChannelTest, AttachPacketIsGolden) {
  adt::SetLogBasePath("C:\\qvx\\log\\agent");
  Settings.ProcessID = 0x01020304;
  Rv.clientPort = 0x1F41;  // 8001
  Settings.MetabaseDBTypeName = "ORACLE";
  Settings.MetabaseDB = "orcl";
  Settings.MetabaseLogin = "adm";
  host::AttachToRv();
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  const std::string texts = std::string("ORACLE orcl adm") + '\0' + "C:\\qvx\\log\\agent" + '\0';
  Bytes payload = {0x04, 0x03, 0x02, 0x01, 0x41, 0x1F, 5, 0, 0, 0, 2, 0, 0, 0, 0x2B, 0x0C, 0, 0, 0, 0, 0, 0};
  payload.insert(payload.end(), texts.begin(), texts.end());
  payload.insert(payload.end(), {1, 1, 'r', 2, 4, 5, 0, 0, 0});
  EXPECT_EQ(d->bytes, fakerv::Packet(1, payload));
  EXPECT_EQ(gLog, std::vector<std::string>{"1 attaching to rv"});
}

TEST_F(RvChannelTest, AloneNeverAttaches) {
  Rv.alone = true;
  host::AttachToRv();
  EXPECT_FALSE(rv_.Receive(200));
  EXPECT_TRUE(gLog.empty());
}

TEST_F(RvChannelTest, BadDatagramsAreDroppedWithoutTrace) {
  Bytes badMagic = fakerv::Packet(5, fakerv::Text("x"));
  badMagic[4] = 0x72;  // 0x3ADE6772
  Bytes shortLength = fakerv::Packet(5, fakerv::Text("xy"));
  shortLength[24] = 1;  // one less than the bytes received
  Bytes longLength = fakerv::Packet(5, fakerv::Text("xy"));
  longLength[24] = 3;
  Bytes headerSize = fakerv::Packet(5, {});
  headerSize[0] = 29;
  Bytes truncated = fakerv::Packet(5, {});
  truncated.pop_back();  // 27 bytes
  const struct {
    const char* name;
    Bytes datagram;
  } cases[] = {
      {"bad magic", badMagic},         {"payload length one less", shortLength},
      {"payload length one more", longLength}, {"header size 29", headerSize},
      {"27 bytes", truncated},         {"empty", Bytes{}},
      {"unknown command", fakerv::Packet(99, fakerv::Text("x"))},
      {"agent-side command 6", fakerv::Packet(6, fakerv::Text("x"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rv_.SendRaw(c.datagram);
    Poll();
    EXPECT_FALSE(rv_.Receive(100));
  }
  // The right header from 127.0.0.1 but another port: the system does not even queue it.
  fakerv::FakeRv stranger;
  stranger.SetAgent(rv_.AgentPort());
  stranger.Send(5, fakerv::Text("x"));
  EXPECT_EQ(plat::WaitReadable(adt::UdpSocket, 100), 0);
  host::PollRvChannel();
  EXPECT_FALSE(stranger.Receive(100));
  EXPECT_FALSE(rv_.Receive(100));

  EXPECT_TRUE(java_.calls.empty());
  EXPECT_TRUE(gLog.empty());
  EXPECT_FALSE(host::TerminateRequested);
  ExpectServing();
}

TEST_F(RvChannelTest, DatagramFromAnotherAddressIsDropped) {
  // The manager's port, but on another loopback address.
  plat::Socket other = plat::OpenUdp();
  ASSERT_NE(other, plat::kInvalidSocket);
  if (plat::BindUdp(other, plat::ParseIPv4("127.0.0.2"), rv_.Port()) != 0) {
    plat::CloseSocket(other);
    GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  }
  const Bytes request = fakerv::Packet(5, fakerv::Text("x"));
  const plat::SendPiece piece{uint32_t(request.size()), request.data()};
  const bool sent = plat::SendTo(other, &piece, 1, fakerv::FakeRv::Loopback(), rv_.AgentPort()) == 0;
  const int32_t queued = plat::WaitReadable(adt::UdpSocket, 100);
  host::PollRvChannel();
  const int32_t answered = plat::WaitReadable(other, 100);
  plat::CloseSocket(other);
  ASSERT_TRUE(sent);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(rv_.Receive(100));
  EXPECT_TRUE(java_.calls.empty());
  EXPECT_TRUE(gLog.empty());
  ExpectServing();
}

TEST_F(RvChannelTest, SocketIsBoundToTheLoopbackInterface) {
  uint32_t address = 0;
  uint16_t port = 0;
  int32_t length = 0;
  ASSERT_EQ(plat::LocalSocketAddress(adt::UdpSocket, &address, &port, &length), 0);
  EXPECT_EQ(address, fakerv::FakeRv::Loopback());
  EXPECT_EQ(port, rv_.AgentPort());
}

// A flood from another local port and the manager's own bad datagrams queued in front of its
// terminate: the terminate is acted on within two main-loop passes, and the drops are reported
// once a minute.
TEST_F(RvChannelTest, StrangersFloodDoesNotHoldTheManagerOff) {
  fakerv::FakeRv stranger;
  ASSERT_TRUE(stranger.Ok());
  stranger.SetAgent(rv_.AgentPort());
  constexpr int kFlood = 60;
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(stranger.SendRaw(Bytes{uint8_t(i)}));
    if (i % 2 == 0) {
      ASSERT_TRUE(rv_.SendRaw(Bytes{uint8_t(i)}));
    }
  }
  // One with the right header too: the sender decides.
  ASSERT_TRUE(stranger.Send(3, {}));
  rv_.Send(3, {});
  ASSERT_EQ(plat::WaitReadable(adt::UdpSocket, 2000), 1);
  for (int pass = 0; pass < 2 && !host::TerminateRequested; ++pass) host::PollRvChannel();
  EXPECT_TRUE(host::TerminateRequested);
  EXPECT_EQ(gLog, std::vector<std::string>{"1 terminate by Agent Manager"});

  // A minute after the first drop, one line counts them all.
  gLog.clear();
  gNow += 59999;
  host::PollRvChannel();
  EXPECT_TRUE(gLog.empty());
  gNow += 1;
  host::PollRvChannel();
  host::PollRvChannel();
  EXPECT_EQ(gLog, std::vector<std::string>{"2 rv channel: 30 datagrams of other senders or with a bad header dropped"});
  EXPECT_TRUE(java_.calls.empty());
}

// Strangers on other local ports, each on its own port and thread, share a rate of datagrams
// a second until stopped: a byte, a request and forged terminate and attach acknowledgement
// (the sender decides, not the content). A refused send is no matter.
class StrangersFlood {
 public:
  StrangersFlood(uint16_t agentPort, double rate, int strangers = 4) : begin_(std::chrono::steady_clock::now()) {
    for (int t = 0; t < strangers; ++t) {
      threads_.emplace_back([this, agentPort, share = rate / strangers] {
        fakerv::FakeRv stranger;
        stranger.SetAgent(agentPort);
        const Bytes kinds[] = {Bytes{1}, fakerv::Packet(5, fakerv::Text("stranger")), fakerv::Packet(3, {}),
                               fakerv::Packet(4, Bytes(8, 0))};
        uint64_t n = 0;
        while (!stop_.load()) {
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
          if (n >= uint64_t(seconds * share)) {
            std::this_thread::yield();
            continue;
          }
          stranger.SendRaw(kinds[n % std::size(kinds)]);
          ++n;
          sent_.fetch_add(1);
        }
      });
    }
  }
  ~StrangersFlood() { Stop(); }
  // Stops the strangers; the datagrams sent a second over the whole flood.
  double Stop() {
    if (!stop_.exchange(true)) {
      for (std::thread& t : threads_) t.join();
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
    }
    return double(sent_.load()) / seconds_;
  }
  uint64_t Sent() const { return sent_.load(); }
  double Seconds() const { return seconds_; }

 private:
  const std::chrono::steady_clock::time_point begin_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  double seconds_ = 0;
  std::vector<std::thread> threads_;
};

// The default queue (about 200 KB, some 250 small datagrams) fills within a 200 ms pass from
// about 1,300 datagrams a second on.
constexpr double kQueueFillingRate = 1300;

// Strangers send thousands of datagrams a second for seconds, more than the system's default
// queue holds between two passes, while the attached manager sends a request in the middle of
// every 200 ms pause and at last a terminate: each request is answered by the next pass, and
// the terminate (not a stranger's forged one) stops the agent.
TEST_F(RvChannelTest, AttachedManagerIsHeardThroughASustainedFlood) {
  rv_.Send(4, {});
  Poll();
  ASSERT_TRUE(Rv.attached);
  java_.calls.clear();
  java_.reply = fakerv::Text("answer");

  StrangersFlood flood(rv_.AgentPort(), 20000);
  constexpr int kRequests = 15;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    plat::Sleep(100);  // the strangers fill the queue
    const std::string text = "request " + std::to_string(i);
    rv_.Send(5, fakerv::Text(text));
    plat::Sleep(100);
    host::PollRvChannel();  // one main-loop pass
    auto d = rv_.Receive(100);
    if (d && d->Command() == 6 && d->Payload() == java_.reply && java_.lastRequest == fakerv::Packet(5, fakerv::Text(text)))
      ++answered;
  }
  EXPECT_FALSE(host::TerminateRequested);
  plat::Sleep(100);
  rv_.Send(3, {});
  plat::Sleep(100);
  host::PollRvChannel();
  const bool stopped = host::TerminateRequested;
  const double rate = flood.Stop();

  std::printf("flood: %llu datagrams in %.1f s (%.0f a second); %d of %d requests answered by the next pass\n",
              static_cast<unsigned long long>(flood.Sent()), flood.Seconds(), rate, answered, kRequests);
  EXPECT_GT(rate, kQueueFillingRate);
  EXPECT_EQ(answered, kRequests);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(std::count(java_.calls.begin(), java_.calls.end(), "execute"), kRequests);
}

// A flood that is already running when the agent sends its attach packet: the manager's
// acknowledgement, sent at once, attaches the agent within five 200 ms passes (a second), and
// a terminate sent later is obeyed within five passes as well. The strangers' forged
// acknowledgements and terminates are never acted on.
TEST_F(RvChannelTest, ManagerIsHeardThroughAFloodThatStartedBeforeTheAttach) {
  using Clock = std::chrono::steady_clock;
  auto msSince = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  // Main-loop passes until done() holds, at most five; the passes it took.
  auto passesUntil = [](auto done) {
    int passes = 0;
    while (!done() && passes < 5) {
      plat::Sleep(200);
      host::PollRvChannel();
      ++passes;
    }
    return passes;
  };

  StrangersFlood flood(rv_.AgentPort(), 100000);
  for (int i = 0; i < 2; ++i) {  // the unattached agent's main loop, the queue filling up
    plat::Sleep(200);
    host::PollRvChannel();
  }
  ASSERT_FALSE(Rv.attached);
  host::AttachToRv();
  auto attach = rv_.Receive();
  ASSERT_TRUE(attach);
  ASSERT_EQ(attach->Command(), 1u);
  plat::Sleep(100);  // the acknowledgement comes in the middle of a pause
  auto t = Clock::now();
  rv_.Send(4, Bytes(8, 0));
  const int attachPasses = passesUntil([] { return Rv.attached; });
  const double attachMs = msSince(t);
  const bool attached = Rv.attached;

  for (int i = 0; i < 3; ++i) {  // the attached agent's main loop
    plat::Sleep(200);
    host::PollRvChannel();
  }
  const bool terminatedEarly = host::TerminateRequested;
  plat::Sleep(100);
  t = Clock::now();
  rv_.Send(3, {});
  const int terminatePasses = passesUntil([] { return host::TerminateRequested.load(); });
  const double terminateMs = msSince(t);
  const bool stopped = host::TerminateRequested;
  const double rate = flood.Stop();

  auto outcome = [](bool done, int passes, double ms) {
    return done ? "after " + std::to_string(passes) + " passes (" + std::to_string(int(ms)) + " ms)"
                : "not within " + std::to_string(passes) + " passes";
  };
  std::printf("flood before the attach: %llu datagrams in %.1f s (%.0f a second); attached %s, terminate obeyed %s\n",
              static_cast<unsigned long long>(flood.Sent()), flood.Seconds(), rate,
              outcome(attached, attachPasses, attachMs).c_str(), outcome(stopped, terminatePasses, terminateMs).c_str());
  EXPECT_GT(rate, kQueueFillingRate);
  EXPECT_TRUE(attached);
  EXPECT_FALSE(terminatedEarly);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(java_.calls, std::vector<std::string>{"rvAttach"});
}

// Once connected to the manager the socket still sends it everything, hears no stranger, and
// takes the system's report that a datagram found no one on the manager's port (the manager
// gone) as no failure of a receive or of a later send.
TEST_F(RvChannelTest, ConnectedChannelHearsOnlyTheManagerAndOutlivesItsAbsence) {
  rv_.Send(4, {});
  Poll();
  ASSERT_TRUE(Rv.connected);
  ExpectServing();
  host::AttachToRv();
  auto attach = rv_.Receive();
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->Command(), 1u);

  fakerv::FakeRv stranger;
  stranger.SetAgent(rv_.AgentPort());
  stranger.Send(5, fakerv::Text("x"));
  EXPECT_EQ(plat::WaitReadable(adt::UdpSocket, 200), 0);

  rv_.Close();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NO_THROW(host::AttachToRv());
    plat::Sleep(50);
    EXPECT_NO_THROW(host::AttachToRv());
    plat::Sleep(50);
    EXPECT_NO_THROW(host::PollRvChannel());
  }
  EXPECT_FALSE(host::TerminateRequested);
}

TEST_F(RvChannelTest, OversizedDatagramIsDroppedAndReportedOnce) {
  for (int i = 0; i < 2; ++i) {
    rv_.SendRaw(fakerv::Packet(5, Bytes(20000, 'a')));
    Poll();
  }
  EXPECT_FALSE(rv_.Receive(100));
  EXPECT_EQ(gLog, std::vector<std::string>{"2 rv datagram larger than 16384 bytes dropped"});
  EXPECT_TRUE(java_.calls.empty());
  ExpectServing();
}

TEST_F(RvChannelTest, RequestsAreAnsweredByCommand) {
  const struct {
    uint32_t command, answer, clients;
  } cases[] = {{5, 6, 3}, {14, 15, 0}, {8, 8, 0}, {16, 16, 0}, {21, 21, 0}, {22, 22, 0}, {23, 23, 0}, {24, 24, 0}};
  java_.clients = 3;
  java_.reply = fakerv::Text("reply bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Bytes request = fakerv::Packet(c.command, fakerv::Text("request"));
    rv_.SendRaw(request);
    Poll();
    EXPECT_EQ(java_.lastRequest, request);  // the whole datagram, header included
    auto d = rv_.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, fakerv::Packet(c.answer, java_.reply, c.clients));
  }
}

TEST_F(RvChannelTest, FailedRequestAnswersTheTaggedError) {
  java_.fail = true;
  java_.clients = 2;
  rv_.Send(5, fakerv::Text("request"));
  Poll();
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  const std::string error = "Ошибка выполнения запроса rq: 7"_w1251;
  Bytes payload{4, uint8_t(error.size())};
  payload.insert(payload.end(), error.begin(), error.end());
  EXPECT_EQ(d->bytes, fakerv::Packet(6, payload, 2));
}

TEST_F(RvChannelTest, NativeFailureOfARequestIsLoggedWithoutAnswer) {
  java_.throwNative = true;
  rv_.Send(14, fakerv::Text("request"));
  Poll();
  EXPECT_FALSE(rv_.Receive(200));
  ASSERT_EQ(gLog.size(), 1u);
  EXPECT_EQ(gLog[0].rfind("3 native failure", 0), 0u) << gLog[0];
  java_.throwNative = false;
  ExpectServing();
}

TEST_F(RvChannelTest, OversizedReplyGoesToNetPacketFile) {
  const int32_t limit = host::MaxRvPayload();
  ASSERT_GT(limit, 1000);
  // One byte over the limit: the file holds it all, the manager gets the fixed text.
  java_.reply.assign(size_t(limit) + 1, 0);
  for (size_t i = 0; i < java_.reply.size(); ++i) java_.reply[i] = uint8_t(i * 7);
  rv_.Send(21, fakerv::Text("request"));
  Poll();
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, fakerv::Packet(21, TooLargePayload()));
  EXPECT_EQ(d->Payload().size(), 38u);
  EXPECT_EQ(FileBytes(dir_ / "agent-rq21.netpacket"), java_.reply);

  // Exactly the limit still goes out whole; commands 5 and 14 name their files gi and gji.
  java_.reply.resize(size_t(limit));
  rv_.Send(14, fakerv::Text("request"));
  Poll();
  d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Payload(), java_.reply);
  java_.reply.resize(size_t(limit) + 5);
  rv_.Send(5, fakerv::Text("request"));
  Poll();
  d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Payload(), TooLargePayload());
  EXPECT_EQ(FileBytes(dir_ / "agent-gi.netpacket"), java_.reply);
}

TEST_F(RvChannelTest, NetPacketFileIsReplacedWhole) {
  adt::ByteBuffer big;
  big.Assign("0123456789", 10);
  host::WriteNetPacketFile(big, "tlm");
  adt::ByteBuffer small;
  small.Assign("ab", 2);
  host::WriteNetPacketFile(small, "tlm");
  EXPECT_EQ(FileBytes(dir_ / "agent-tlm.netpacket"), fakerv::Text("ab"));
}

TEST_F(RvChannelTest, HandedOverSocketAcceptsAConnection) {
  for (uint32_t command : {18u, 20u}) {
    SCOPED_TRACE(command);
    plat::Socket listener = plat::kInvalidSocket;
    ASSERT_EQ(plat::OpenTcpListener(fakerv::FakeRv::Loopback(), 0, &listener), 0);
    const uint16_t port = plat::LocalPort(listener);
    Bytes record;
    fakerv::PutU32(record, 376);
    record.resize(376);
    ASSERT_EQ(plat::DuplicateSocketRecord(listener, plat::CurrentProcessId(), record.data() + 4), 0);
    java_.calls.clear();
    rv_.Send(command, record);
    Poll();
    auto d = rv_.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, fakerv::Packet(command, {}));
    ASSERT_EQ(java_.calls, std::vector<std::string>{command == 20 ? "startSlave https" : "startSlave http"});
    EXPECT_EQ(java_.slavePort, port);
    EXPECT_TRUE(host::WebServerStarted);
    // The handle given to Java is the manager's listening socket: a client gets through.
    plat::Socket client = plat::kInvalidSocket;
    ASSERT_EQ(plat::ConnectTcp(fakerv::FakeRv::Loopback(), port, &client), 0);
    plat::Socket accepted = plat::kInvalidSocket;
    ASSERT_EQ(plat::AcceptTcp(plat::Socket(uint32_t(java_.slaveSocket)), &accepted), 0);
    plat::CloseSocket(accepted);
    plat::CloseSocket(client);
    plat::CloseSocket(plat::Socket(uint32_t(java_.slaveSocket)));
    plat::CloseSocket(listener);
  }
}

TEST_F(RvChannelTest, RefusedHandOverRecordGetsTheEmptyAnswer) {
  Bytes shortRecord(375, 0);
  fakerv::PutU32(shortRecord, 376);
  shortRecord.resize(375);
  Bytes smallWord(376, 0);
  smallWord[0] = 0x77;  // 375
  smallWord[1] = 0x01;
  for (const Bytes& payload : {shortRecord, smallWord}) {
    rv_.Send(18, payload);
    Poll();
    auto d = rv_.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, fakerv::Packet(18, {}));
  }
  EXPECT_TRUE(java_.calls.empty());
  EXPECT_FALSE(host::WebServerStarted);
}

TEST_F(RvChannelTest, TerminateAttachAndSoftTerminate) {
  // Attach acknowledgement: 8 bytes for the manager, then tag 1 with the owner and an item to skip.
  Bytes ack(8, 0xEE);
  ack.insert(ack.end(), {9, 2, 'z', 'z', 1, 4});
  fakerv::PutU32(ack, 777);
  rv_.Send(4, ack);
  Poll();
  EXPECT_TRUE(Rv.attached);
  EXPECT_TRUE(Rv.exitMessageArmed);
  EXPECT_EQ(Rv.ownerPid, 777);
  // A 6-byte acknowledgement reads no owner.
  Rv.ownerPid = 0;
  rv_.Send(4, Bytes(6, 1));
  Poll();
  EXPECT_EQ(Rv.ownerPid, 0);
  EXPECT_EQ(java_.calls, (std::vector<std::string>{"rvAttach", "rvAttach"}));

  rv_.Send(19, {});
  Poll();
  rv_.Send(19, {});
  Poll();
  EXPECT_TRUE(host::SoftTerminateRequested);
  EXPECT_FALSE(host::TerminateRequested);

  rv_.Send(7, fakerv::Text("hello all"));
  Poll();

  java_.clients = 1;
  rv_.Send(3, {});
  Poll();
  EXPECT_FALSE(rv_.Receive(100));  // none of these is answered
  EXPECT_TRUE(host::TerminateRequested);
  EXPECT_STREQ(host::TerminationReason.load(), "Запрос на завершение агента менедежером агентов"_w1251);
  EXPECT_FALSE(Rv.attached);
  EXPECT_EQ(java_.calls,
            (std::vector<std::string>{"rvAttach", "rvAttach", "broadcast hello all", "dumpThreads"}));
  EXPECT_EQ(gLog, (std::vector<std::string>{"1 soft-terminate by Agent Manager", "1 terminate by Agent Manager"}));
}

TEST_F(RvChannelTest, TerminateWithoutClientsDumpsNoThreads) {
  rv_.Send(3, {});
  Poll();
  EXPECT_TRUE(host::TerminateRequested);
  EXPECT_TRUE(java_.calls.empty());
}

// A datagram of the manager's that cannot be acted on is logged in one line and dropped: the
// agent goes on, attaches on the next good acknowledgement and obeys later commands.
TEST_F(RvChannelTest, MalformedManagerDatagramIsLoggedAndDropped) {
  Bytes cutTag(8, 0);
  cutTag.insert(cutTag.end(), {1, 9, 'a', 'b', 'c'});
  // A hand-over record naming a descriptor that is no socket.
  Bytes noSocket(376, 0xFF);
  noSocket[0] = 0x78;  // 376
  noSocket[1] = 0x01;
  noSocket[2] = noSocket[3] = 0;
  Bytes stdErr = noSocket;
  stdErr[4] = 2;
  stdErr[5] = stdErr[6] = stdErr[7] = 0;
  const struct {
    const char* name;
    uint32_t command;
    Bytes payload;
    bool javaThrows;
    const char* logged;  // the start of the one line
    std::vector<std::string> calls;
    bool answered;  // the empty answer of a hand-over
  } cases[] = {
      {"acknowledgement with a cut tag", 4, cutTag, false, "3 rv command 4 dropped: Tag stream unexpected eof",
       {}, false},
      {"acknowledgement with a cut long tag", 4, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0x7F, 'x'},
       false, "3 rv command 4 dropped: Tag stream unexpected eof", {}, false},
      {"socket record of no socket", 18, noSocket, false, "3 rv command 18 dropped: ", {}, true},
      {"https socket record of stderr", 20, stdErr, false, "3 rv command 20 dropped: ", {}, true},
      {"Java raises on the attach", 4, Bytes(8, 0), true, "3 rv command 4 dropped: Java: attach failed",
       {"rvAttach"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gLog.clear();
    java_.calls.clear();
    java_.throwAttach = c.javaThrows;
    Rv.attached = false;
    Rv.ownerPid = 0;
    rv_.Send(c.command, c.payload);
    ASSERT_EQ(plat::WaitReadable(adt::UdpSocket, 2000), 1);
    EXPECT_NO_THROW(host::PollRvChannel());
    EXPECT_EQ(gLog.size(), 1u);
    if (!gLog.empty()) {
      EXPECT_EQ(gLog[0].rfind(c.logged, 0), 0u) << gLog[0];
    }
    EXPECT_EQ(java_.calls, c.calls);
    EXPECT_EQ(Rv.attached, c.javaThrows);  // a broken acknowledgement changes nothing
    EXPECT_EQ(Rv.ownerPid, 0);
    EXPECT_FALSE(host::WebServerStarted);
    auto d = rv_.Receive(100);
    EXPECT_EQ(d.has_value(), c.answered);
    if (d) {
      EXPECT_EQ(d->bytes, fakerv::Packet(c.command, {}));
    }
    java_.throwAttach = false;

    // A good acknowledgement attaches; requests are answered.
    Bytes ack(8, 0);
    ack.insert(ack.end(), {1, 4});
    fakerv::PutU32(ack, 777);
    rv_.Send(4, ack);
    Poll();
    EXPECT_TRUE(Rv.attached);
    EXPECT_EQ(Rv.ownerPid, 777);
    ExpectServing();
  }
  EXPECT_FALSE(host::TerminateRequested);
}

// A terminate is obeyed even when Java raises while dumping the threads.
TEST_F(RvChannelTest, TerminateHoldsWhenTheThreadDumpRaises) {
  java_.clients = 1;
  java_.throwAttach = true;
  rv_.Send(3, {});
  Poll();
  EXPECT_TRUE(host::TerminateRequested);
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], "1 terminate by Agent Manager");
  EXPECT_EQ(gLog[1].rfind("3 rv command 3 dropped: Java: dump failed", 0), 0u) << gLog[1];
}

Bytes Groups(int count, uint32_t groupSize) {
  // Each group: a tag 1 item of 4 bytes and one long item filling it up.
  Bytes out;
  for (int g = 0; g < count; ++g) {
    out.insert(out.end(), {1, 4});
    fakerv::PutU32(out, uint32_t(g));
    const uint32_t rest = groupSize - 6 - 6;
    out.insert(out.end(), {0xFF, 7});
    fakerv::PutU32(out, rest);
    out.insert(out.end(), rest, uint8_t('a' + g));
  }
  return out;
}

TEST(TelemetryCut, KeepsWholeGroups) {
  const Bytes three = Groups(3, 3000);
  Bytes preamble{2, 1, 'p'};
  preamble.insert(preamble.end(), three.begin(), three.end());
  Bytes noGroup{2, 3, 'a', 'b', 'c', 3, 1, 'd'};
  const struct {
    const char* name;
    Bytes data;
    uint64_t limit, cut;
  } cases[] = {
      {"groups of 3000, limit 8000", three, 8000, 6000},
      {"limit on a group's end", three, 6000, 6000},
      {"limit one short of a group's end", three, 5999, 3000},
      {"first group crosses", three, 2999, 0},
      {"bytes before the first group", preamble, 6003, 6003},
      {"no tag 1 item", noGroup, 4, 0},
      {"item running past the data", Bytes{1, 1, 'x', 1, 200, 'y'}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::TelemetryCutLength(c.data.data(), c.data.size(), c.limit), c.cut);
  }
}

TEST_F(RvChannelTest, TelemetryIsCutAtAGroupBoundary) {
  Rv.attached = true;  // the owner watch lets it through
  java_.clients = 5;
  const uint32_t limit = uint32_t(host::MaxRvPayload());
  const uint32_t groupSize = limit / 5 * 2;  // two groups fit, the third crosses
  const Bytes data = Groups(3, groupSize);
  adt::ByteBuffer telemetry;
  telemetry.Assign(data.data(), data.size());
  host::SendTelemetricReport(telemetry);
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, fakerv::Packet(12, Bytes(data.begin(), data.begin() + 2 * groupSize), 5));
  EXPECT_EQ(FileBytes(dir_ / "agent-tlm.netpacket"), data);

  // Small telemetry goes out whole and leaves no file behind.
  fs::remove(dir_ / "agent-tlm.netpacket");
  const Bytes one = Groups(1, 40);
  telemetry.Assign(one.data(), one.size());
  host::SendTelemetricReport(telemetry);
  d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, fakerv::Packet(12, one, 5));
  EXPECT_FALSE(fs::exists(dir_ / "agent-tlm.netpacket"));
}

TEST_F(RvChannelTest, FirstGroupTooLargeSendsTheHeaderOnly) {
  Rv.attached = true;
  const Bytes data = Groups(1, uint32_t(host::MaxRvPayload()) + 100);
  adt::ByteBuffer telemetry;
  telemetry.Assign(data.data(), data.size());
  host::SendTelemetricReport(telemetry);
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, fakerv::Packet(12, {}, 0));
}

// The owner watch against real processes: the fake rv program (an image named rv.exe), a copy
// of it under another name, and one that ends.
class OwnerWatchTest : public RvChannelTest {
 protected:
  plat::ChildProcess Start(const fs::path& program) {
    plat::ChildProcess child;
    EXPECT_TRUE(plat::StartChild({program.string(), "--idle"}, {}, &child));
    plat::Sleep(300);  // the image is in place
    return child;
  }
  fs::path Copy(const char* name) {
    const fs::path to = dir_ / name;
    fs::copy_file(QVX_FAKE_RV, to);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
    return to;
  }
};

TEST_F(OwnerWatchTest, OwnerThatEndsDetachesAndTimesOut) {
  plat::ChildProcess owner = Start(QVX_FAKE_RV);
  Rv.ownerPid = int32_t(owner.pid);
  Rv.attached = true;
  host::WatchRvOwner();
  EXPECT_TRUE(Rv.attached);
  EXPECT_TRUE(gLog.empty()) << gLog[0];

  plat::KillChild(owner);
  // The system may take a moment to forget the ended process.
  char image[260];
  uint32_t error = 0;
  for (int i = 0; i < 300 && plat::ProcessImageName(owner.pid, image, sizeof image, &error); ++i) plat::Sleep(10);
  gNow = 50000;
  host::WatchRvOwner();
  EXPECT_FALSE(Rv.attached);
  EXPECT_EQ(Rv.ownerPid, 0);
  EXPECT_EQ(Rv.detachTick, 50000u);
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0].rfind("1 detaching from owner, file: because: ", 0), 0u) << gLog[0];
  EXPECT_GT(gLog[0].size(), std::string("1 detaching from owner, file: because: ").size());
  EXPECT_EQ(gLog[1], "1 attaching to rv");  // while detached, every watch attaches again
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Command(), 1u);

  gNow = 50000 + 60000;
  host::WatchRvOwner();
  EXPECT_FALSE(host::TerminateRequested);
  ASSERT_TRUE(rv_.Receive());
  gNow = 50000 + 60001;
  java_.clients = 2;
  host::WatchRvOwner();
  EXPECT_TRUE(host::TerminateRequested);
  EXPECT_STREQ(host::TerminationReason.load(), "Превышено время ожидания переподключения к менеджеру агентов"_w1251);
  EXPECT_EQ(gLog.back(), "2 detached timeout exceed: 60001ms");
  EXPECT_EQ(java_.calls, std::vector<std::string>{"dumpThreads"});
}

TEST_F(OwnerWatchTest, OwnerNamesAreComparedLowered) {
  plat::ChildProcess owner = Start(Copy("RV.EXE"));
  Rv.ownerPid = int32_t(owner.pid);
  Rv.attached = true;
  host::WatchRvOwner();
  EXPECT_TRUE(Rv.attached);
  EXPECT_EQ(Rv.ownerPid, int32_t(owner.pid));
  plat::KillChild(owner);

  plat::ChildProcess other = Start(Copy("other.exe"));
  Rv.ownerPid = int32_t(other.pid);
  host::WatchRvOwner();
  plat::KillChild(other);
  EXPECT_FALSE(Rv.attached);
  ASSERT_FALSE(gLog.empty());
  EXPECT_EQ(gLog[0], "1 detaching from owner, because \"other.exe\" is not rv.exe-process");
}

// The owner's program name is written as every value from outside is: one named with a line
// break and an escape sequence starts no line of its own.
TEST_F(OwnerWatchTest, OwnerNameCannotForgeALine) {
  fs::path program;
  try {
    program = Copy("other\r\n2026-12-18 SEC FORGED\x1B[31m.exe");
  } catch (const fs::filesystem_error&) {
    GTEST_SKIP() << "the system takes no such file name";
  }
  plat::ChildProcess other = Start(program);
  Rv.ownerPid = int32_t(other.pid);
  Rv.attached = true;
  host::WatchRvOwner();
  plat::KillChild(other);
  EXPECT_FALSE(Rv.attached);
  ASSERT_FALSE(gLog.empty());
  EXPECT_EQ(gLog[0], "1 detaching from owner, because \"other\\x0D\\x0A2026-12-18 sec forged\\x1B[31m.exe\" is not "
                     "rv.exe-process");
}

TEST_F(OwnerWatchTest, EmbeddedAgentWantsQmdAndStopsAfterFiveSeconds) {
  Settings.EmbeddedMode = 1;
  Settings.Alone = 1;
  Rv.alone = true;
  plat::ChildProcess owner = Start(QVX_FAKE_RV);
  Rv.ownerPid = int32_t(owner.pid);
  host::WatchRvOwner();
  plat::KillChild(owner);
  ASSERT_EQ(gLog.size(), 1u);
  EXPECT_EQ(gLog[0], "1 detaching from owner, because \"rv.exe\" is not qmd.exe-process");
  EXPECT_EQ(Rv.detachTick, gNow);  // embedded: detached although never attached
  gNow += 5000;
  host::WatchRvOwner();
  EXPECT_FALSE(host::TerminateRequested);
  gNow += 1;
  host::WatchRvOwner();
  EXPECT_TRUE(host::TerminateRequested);
  EXPECT_FALSE(rv_.Receive(100));  // alone: never an attach packet
}

}  // namespace
