/*
 * Checks socket error texts, address formatting, and sending and waiting over real UDP sockets on
 * the loopback interface. The fixture binds a receiver and points the globals adt::RvAddress and
 * adt::RvPort at it, so adt::SendDatagram, which is given no target, reaches it. Its tests also
 * share adt::UdpSocket, which is opened before each of them and closed after it.
 */
#include "base/sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/exceptions.h"
#include "base/threads.h"

namespace {

// A null or empty call leaves out the prefix and its space, and an unlisted code such as 12345
// falls back to a text that carries the number.
TEST(SocketErrorTest, MessagesNameTheCallAndTheCode) {
  struct Case {
    int32_t code;
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {10054, "recvfrom", "recvfrom Connection reset by peer"},
      {10061, nullptr, "Connection refused"},
      {10035, "", "Resource temporarily unavailable"},
      {11001, "gethostbyname", "gethostbyname Host not found"},
      {12345, "", "Неизвестная ошибка сокета, код=12345"},
      {99, "send", "send Неизвестная ошибка сокета, код=99"},
  };
  for (const Case& c : cases) {
    try {
      adt::ThrowSocketError(c.code, c.call);
      FAIL();
    } catch (const adt::SocketException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.Code(), c.code);
    }
  }
}

TEST(SocketTest, AddressTextAndResolution) {
  adt::StringBuilder out;
  adt::SockAddrText(out, adt::SockAddr{2, adt::ResolveLoopback(), 5002});
  EXPECT_STREQ(out.Data(), "{family:2,addr:16777343,port:5002}");
  try {
    adt::ResolveHostAddress("no-such-host.invalid");
    FAIL();
  } catch (const adt::HostNotFoundSocketException& e) {
    EXPECT_STREQ(e.what(), "Хост с именем \"no-such-host.invalid\" не найден");
    EXPECT_EQ(e.Code(), 0);
  }
}

// A receiving socket on the loopback interface, and the agent's socket aimed at it.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adt::OpenUdpSocket();
    receiver_ = plat::OpenUdp();
    ASSERT_NE(receiver_, plat::kInvalidSocket);
    // Port 0 lets the system pick a free port, so the number has to be read back after the bind.
    ASSERT_EQ(plat::BindUdp(receiver_, adt::ResolveLoopback(), 0), 0);
    adt::RvAddress = adt::ResolveLoopback();
    adt::RvPort = plat::LocalPort(receiver_);
    ASSERT_NE(adt::RvPort, 0);
  }
  void TearDown() override {
    plat::CloseSocket(receiver_);
    plat::CloseSocket(adt::UdpSocket);
    adt::UdpSocket = plat::kInvalidSocket;
  }
  std::string Receive() {
    EXPECT_TRUE(adt::WaitReadable(receiver_, 2000));
    char buffer[256];
    const int32_t n = plat::ReceiveFrom(receiver_, buffer, sizeof buffer, nullptr, nullptr);
    // 0 is a valid result, an empty datagram. A negative count becomes an empty string, since
    // size_t(n) would turn it into a huge length.
    EXPECT_GE(n, 0);
    return std::string(buffer, n < 0 ? 0 : size_t(n));
  }
  plat::Socket receiver_ = plat::kInvalidSocket;
};

TEST_F(LoopbackTest, TwoPiecesMakeOneDatagram) {
  struct Case {
    const char* first;
    const char* second;
  };
  // Two empty pieces must still send a datagram, or Receive would report a timeout.
  const Case cases[] = {{"head", "-tail"}, {"", "only second"}, {"only first", ""}, {"", ""}};
  for (const Case& c : cases) {
    adt::SendDatagram({uint32_t(std::strlen(c.first)), c.first}, {uint32_t(std::strlen(c.second)), c.second});
    EXPECT_EQ(Receive(), std::string(c.first) + c.second);
  }
}

TEST_F(LoopbackTest, ReopeningReplacesTheSocket) {
  const plat::Socket before = adt::UdpSocket;
  adt::OpenUdpSocket();
  EXPECT_NE(adt::UdpSocket, plat::kInvalidSocket);
  adt::SendDatagram({3, "new"}, {0, nullptr});
  EXPECT_EQ(Receive(), "new");
  (void)before;
}

TEST_F(LoopbackTest, WaitTimesOutOnAQuietSocket) {
  EXPECT_FALSE(adt::WaitReadable(receiver_, 0));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(adt::WaitReadable(receiver_, 300));
  // Leaves 10 ms of tolerance for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(290));
}

class WaitingThread : public adt::Thread {
 public:
  WaitingThread(plat::Socket s, uint32_t ms) : socket_(s), ms_(ms) {}
  void Run() override { result = adt::WaitReadable(socket_, ms_) ? 1 : 0; }
  // Stays -1 until WaitReadable returns, so -1 on a finished thread means that Run was left by an
  // exception.
  std::atomic<int> result{-1};

 private:
  plat::Socket socket_;
  uint32_t ms_;
};

TEST_F(LoopbackTest, WaitChecksTheStopFlagAfterEverySlice) {
  auto* t = new WaitingThread(receiver_, 1200);
  adt::GenericTaskList list;
  list.Start(t);
  while (t->state.load() != adt::Thread::kFinished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(t->result.load(), 0);
  EXPECT_EQ(t->pulse.load(), 3u);  // slices of 500, 500 and 200 ms

  auto* stopped = new WaitingThread(receiver_, 60000);
  list.Start(stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto begin = std::chrono::steady_clock::now();
  stopped->Stop();  // ends at the next slice with ThreadDeath
  // Covers the rest of one slice of at most 500 ms plus scheduling delays, far below the 60 s
  // asked for.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
  EXPECT_EQ(stopped->result.load(), -1);
  EXPECT_EQ(stopped->state.load(), adt::Thread::kFinished);
}

}  // namespace
