// A stand-in for the agent manager rv in tests: one UDP socket bound to a loopback port,
// packets built and read the way rv exchanges them with an agent.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace fakerv {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kMagic = 0x3ADE6771;

inline void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t GetU32(const Bytes& in, size_t at) {
  return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// A whole datagram: the seven header words and the payload.
inline Bytes Packet(uint32_t command, const Bytes& payload, uint32_t clients = 0) {
  Bytes out;
  PutU32(out, 28);
  PutU32(out, kMagic);
  PutU32(out, command);
  PutU32(out, 0);
  PutU32(out, clients);
  PutU32(out, 0);
  PutU32(out, uint32_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A received datagram split into its header words and payload.
struct Datagram {
  Bytes bytes;
  uint32_t Word(int i) const { return GetU32(bytes, size_t(i) * 4); }
  uint32_t Command() const { return Word(2); }
  uint32_t Clients() const { return Word(4); }
  Bytes Payload() const { return Bytes(bytes.begin() + 28, bytes.end()); }
};

class FakeRv {
 public:
  // Binds 127.0.0.1 on a free port (or the given one).
  explicit FakeRv(uint16_t port = 0) {
    plat::StartSockets();
    socket_ = plat::OpenUdp();
    if (socket_ != plat::kInvalidSocket && plat::BindUdp(socket_, Loopback(), port) == 0)
      port_ = plat::LocalPort(socket_);
  }
  FakeRv(const FakeRv&) = delete;
  FakeRv& operator=(const FakeRv&) = delete;
  ~FakeRv() { Close(); }
  // No one listens on the port any more.
  void Close() {
    if (socket_ != plat::kInvalidSocket) plat::CloseSocket(socket_);
    socket_ = plat::kInvalidSocket;
  }

  static uint32_t Loopback() { return plat::ParseIPv4("127.0.0.1"); }
  bool Ok() const { return port_ != 0; }
  uint16_t Port() const { return port_; }

  // The agent's address is learnt from its first datagram, or set.
  void SetAgent(uint16_t port) { agentPort_ = port; }
  uint16_t AgentPort() const { return agentPort_; }

  bool SendRaw(const Bytes& datagram) {
    const plat::SendPiece piece{uint32_t(datagram.size()), datagram.data()};
    return plat::SendTo(socket_, &piece, 1, Loopback(), agentPort_) == 0;
  }
  bool Send(uint32_t command, const Bytes& payload) { return SendRaw(Packet(command, payload)); }

  // The next datagram within timeoutMs.
  std::optional<Datagram> Receive(uint32_t timeoutMs = 2000) {
    if (plat::WaitReadable(socket_, timeoutMs) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    uint32_t address = 0;
    uint16_t port = 0;
    const int32_t n = plat::ReceiveFrom(socket_, d.bytes.data(), uint32_t(d.bytes.size()), &address, &port);
    if (n < 0) return std::nullopt;
    d.bytes.resize(size_t(n));
    if (agentPort_ == 0) agentPort_ = port;
    return d;
  }

 private:
  plat::Socket socket_ = plat::kInvalidSocket;
  uint16_t port_ = 0;
  uint16_t agentPort_ = 0;
};

}  // namespace fakerv
