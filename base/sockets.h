// The agent's UDP socket to its manager: opening, sending, waiting and socket errors.
#pragma once
#include <cstdint>

#include "base/strings.h"
#include "platform/sockets.h"

namespace adt {

// The one UDP socket (plat::kInvalidSocket when none is open) and the manager's address
// (network order) and port (host order). Plain process-wide values set before use.
extern plat::Socket UdpSocket;
extern uint32_t RvAddress;
extern uint16_t RvPort;

using SendPiece = plat::SendPiece;

struct SockAddr {
  int32_t family;    // 2 for IPv4
  uint32_t address;  // network order, as stored
  uint16_t port;     // host order
};

// Starts the socket layer once, closes the open socket and opens a new one.
void OpenUdpSocket();
// The address of "127.0.0.1" in network order.
uint32_t ResolveLoopback();
// A dotted IPv4 text is converted directly; anything else is asked of the resolver.
// Throws HostNotFoundSocketException when nothing is found.
uint32_t ResolveHostAddress(const char* host);
// Sends the non-empty pieces as one datagram to RvAddress:RvPort.
void SendDatagram(SendPiece first, SendPiece second);
// True as soon as the socket is readable; false after timeoutMs. Waits in slices of at most
// 500 ms; after each a registered adt::Thread runs its stop check.
bool WaitReadable(plat::Socket socket, uint32_t timeoutMs);
// "{family:" family ",addr:" address ",port:" port "}".
void SockAddrText(StringBuilder& out, const SockAddr& address);
[[noreturn]] void ThrowSocketError(int32_t code, const char* call);
[[noreturn]] void ThrowLastSocketError(const char* call);

}  // namespace adt
