// IPv4 UDP sockets. Every failure is reported as a Winsock error code (WSAE... numbers,
// 10000 + the BSD number); the POSIX backend maps errno values to them.
#pragma once
#include <cstdint>

namespace plat {

using Socket = uintptr_t;
inline constexpr Socket kInvalidSocket = ~Socket(0);

// Starts the socket layer (Winsock 2.2) once per process; returns 0 or the error code.
int32_t StartSockets();
// The calling thread's last socket error.
int32_t LastSocketError();
// An IPv4 datagram socket, or kInvalidSocket (LastSocketError() says why).
Socket OpenUdp();
void CloseSocket(Socket s);
// Binds to an IPv4 address (network order) and port (host order); returns 0 or the error code.
int32_t BindUdp(Socket s, uint32_t address, uint16_t port);
// The locally bound port (host order), 0 on failure.
uint16_t LocalPort(Socket s);

struct SendPiece {
  uint32_t length;
  const void* data;
};
// Sends the pieces as one datagram to address (network order), port (host order), or to the
// connected peer when both are 0; returns 0 or the error code.
int32_t SendTo(Socket s, const SendPiece* pieces, uint32_t count, uint32_t address, uint16_t port);
// Receives one datagram; returns its length or -1 (LastSocketError() says why). The sender's
// address and port are stored when asked for.
int32_t ReceiveFrom(Socket s, void* buffer, uint32_t capacity, uint32_t* address, uint16_t* port);
// Waits at most timeoutMs for the socket to become readable: 1 readable, 0 timed out,
// -1 failed (LastSocketError() says why).
int32_t WaitReadable(Socket s, uint32_t timeoutMs);

// Dotted IPv4 text to an address in network order (no range check of the parts).
uint32_t ParseIPv4(const char* text);
// The first IPv4 address of a host name, network order; false when none is found.
bool ResolveHostIPv4(const char* host, uint32_t* address);

uint32_t HostToNetwork32(uint32_t v);
uint16_t HostToNetwork16(uint16_t v);
uint16_t NetworkToHost16(uint16_t v);

// The Winsock code for an errno value (POSIX backend).
int32_t ErrnoToWsa(int errnoValue);

}  // namespace plat
