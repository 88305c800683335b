/*
 * Basic UDP socket calls over Winsock, with address lookup and byte-order helpers. StartSockets
 * has to succeed before a socket is opened or a host resolved. ReceiveFrom and WaitReadable return
 * -1 on failure, and LastSocketError then gives the reason if it is read before another Winsock
 * call; BindUdp and SendTo return the error code directly.
 */
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>

namespace plat {

namespace {
std::atomic<bool> gStarted{false};
}  // namespace

int32_t ErrnoToWsa(int e) { return e; }

int32_t StartSockets() {
  if (gStarted.load()) return 0;
  WSADATA data;
  const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) return rc;
  gStarted.store(true);  // the layer stays started for the life of the process
  return 0;
}

int32_t LastSocketError() { return ::WSAGetLastError(); }

Socket OpenUdp() {
  SOCKET s = ::WSASocketA(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
  return s == INVALID_SOCKET ? kInvalidSocket : Socket(s);
}

void CloseSocket(Socket s) {
  if (s != kInvalidSocket) ::closesocket(SOCKET(s));
}

int32_t BindUdp(Socket s, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  if (::bind(SOCKET(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::WSAGetLastError();
  return 0;
}

uint16_t LocalPort(Socket s) {
  sockaddr_in a{};
  int n = sizeof a;
  if (::getsockname(SOCKET(s), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

int32_t SendTo(Socket s, const SendPiece* pieces, uint32_t count, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  WSABUF parts[8];
  DWORD n = 0;
  // Empty pieces take no slot: lengths 4, 0 and 10 give n = 2 and one datagram of 14 bytes. parts
  // has room for 8 non-empty pieces.
  for (uint32_t i = 0; i < count && n < 8; ++i) {
    if (pieces[i].length == 0) continue;
    parts[n].len = pieces[i].length;
    parts[n].buf = static_cast<char*>(const_cast<void*>(pieces[i].data));
    ++n;
  }
  // With nothing to send, one empty buffer still makes a datagram of zero bytes.
  WSABUF empty{0, nullptr};
  DWORD sent = 0;
  // A null destination works only on a socket that is already connected.
  const bool peer = address == 0 && port == 0;
  if (::WSASendTo(SOCKET(s), n ? parts : &empty, n ? n : 1, &sent, 0, peer ? nullptr : reinterpret_cast<sockaddr*>(&a),
                  peer ? 0 : int(sizeof a), nullptr, nullptr) != 0)
    return ::WSAGetLastError();
  return 0;
}

int32_t ReceiveFrom(Socket s, void* buffer, uint32_t capacity, uint32_t* address, uint16_t* port) {
  sockaddr_in a{};
  int n = sizeof a;
  const int got = ::recvfrom(SOCKET(s), static_cast<char*>(buffer), int(capacity), 0, reinterpret_cast<sockaddr*>(&a), &n);
  // 0 is a valid result, an empty datagram, so failure needs -1. A datagram longer than capacity
  // also ends here, with WSAEMSGSIZE.
  if (got == SOCKET_ERROR) return -1;
  if (address) *address = a.sin_addr.s_addr;
  if (port) *port = ntohs(a.sin_port);
  return got;
}

int32_t WaitReadable(Socket s, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(SOCKET(s), &readable);
  // 1500 ms becomes 1 s and 500000 microseconds; 0 makes select poll without waiting.
  timeval tv{long(timeoutMs / 1000), long(timeoutMs % 1000) * 1000};
  const int rc = ::select(0, &readable, nullptr, nullptr, &tv);
  if (rc == SOCKET_ERROR) return -1;
  return rc > 0 ? 1 : 0;
}

// The result is in network byte order; malformed text gives INADDR_NONE, the same value as the
// broadcast address.
uint32_t ParseIPv4(const char* text) { return ::inet_addr(text); }

bool ResolveHostIPv4(const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return false;
  *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return true;
}

uint32_t HostToNetwork32(uint32_t v) { return htonl(v); }
uint16_t HostToNetwork16(uint16_t v) { return htons(v); }
uint16_t NetworkToHost16(uint16_t v) { return ntohs(v); }

}  // namespace plat
