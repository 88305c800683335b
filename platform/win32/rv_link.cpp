/*
 * Winsock calls for a UDP link to one peer, for TCP connections and for passing a socket to
 * another process, plus a lookup of a process's image path. Socket results come back as 0 or a
 * Winsock error code, with values handed out through pointers. Addresses stay in network byte
 * order, while ports are in host order and are swapped here. ConnectUdp has to succeed before
 * SendToPeer, which names no destination; a record from DuplicateSocketRecord becomes a socket
 * through SocketFromRecord.
 */
#include "platform/rv_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

namespace plat {

namespace {
sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}
}  // namespace

int32_t ConnectUdp(Socket s, uint32_t address, uint16_t port) {
  sockaddr_in a = Address(address, port);
  if (::connect(SOCKET(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::WSAGetLastError();
  return 0;
}

int32_t SendToPeer(Socket s, const SendPiece* pieces, uint32_t count) {
  // Address 0 with port 0 makes SendTo use the connected peer. Only one retry is made, so a second
  // such report reaches the caller.
  const int32_t code = SendTo(s, pieces, count, 0, 0);
  // The report of an earlier datagram (Windows says reset, wine refused): this one was not sent.
  if (code == WSAECONNRESET || code == WSAECONNREFUSED) return SendTo(s, pieces, count, 0, 0);
  return code;
}

int32_t SetReceiveBuffer(Socket s, int32_t bytes) {
  const int value = bytes;
  if (::setsockopt(SOCKET(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return ::WSAGetLastError();
  return 0;
}

int32_t ReceiveBufferSize(Socket s, int32_t* bytes) {
  int value = 0;
  int n = sizeof value;
  if (::getsockopt(SOCKET(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &n) != 0)
    return ::WSAGetLastError();
  *bytes = value;
  return 0;
}

int32_t PendingBytes(Socket s, uint32_t* bytes) {
  u_long n = 0;
  if (::ioctlsocket(SOCKET(s), FIONREAD, &n) != 0) return ::WSAGetLastError();
  *bytes = uint32_t(n);
  return 0;
}

int32_t ReceiveDatagram(Socket s, void* buffer, uint32_t capacity, int32_t* length, uint32_t* address,
                        uint16_t* port, int32_t* addressLength) {
  sockaddr_in a{};
  int n = sizeof a;
  const int got =
      ::recvfrom(SOCKET(s), static_cast<char*>(buffer), int(capacity), 0, reinterpret_cast<sockaddr*>(&a), &n);
  // The error is read at once, before another call can replace it. On failure the sender fields
  // are still written, while *length keeps its old value.
  const int e = got == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  if (address) *address = a.sin_addr.s_addr;
  if (port) *port = ntohs(a.sin_port);
  if (addressLength) *addressLength = n;
  // Wine passes the system's refusal on where Windows reports a reset.
  if (got == SOCKET_ERROR) return e == WSAECONNREFUSED ? WSAECONNRESET : e;
  *length = got;
  return 0;
}

int32_t MaxMessageSize(Socket s, int32_t* size, int32_t* optionLength) {
  unsigned int value = 0;
  int n = sizeof value;
  // *optionLength is stored even on failure, *size only on success.
  const int rc = ::getsockopt(SOCKET(s), SOL_SOCKET, SO_MAX_MSG_SIZE, reinterpret_cast<char*>(&value), &n);
  *optionLength = n;
  if (rc != 0) return ::WSAGetLastError();
  *size = int32_t(value);
  return 0;
}

// targetPid must be the process that will call SocketFromRecord. Both descriptors then refer to
// the same underlying socket, and this process still has to close its own.
int32_t DuplicateSocketRecord(Socket s, uint32_t targetPid, void* record) {
  static_assert(sizeof(WSAPROTOCOL_INFOA) == kProtocolRecordSize, "the ANSI protocol record");
  std::memset(record, 0, kProtocolRecordSize);
  if (::WSADuplicateSocketA(SOCKET(s), targetPid, static_cast<WSAPROTOCOL_INFOA*>(record)) != 0)
    return ::WSAGetLastError();
  return 0;
}

int32_t SocketFromRecord(const void* record, Socket* out) {
  // The caller's bytes may have any alignment, and WSASocketA wants a writable structure, so it
  // gets a local copy.
  WSAPROTOCOL_INFOA info;
  std::memcpy(&info, record, sizeof info);
  const SOCKET s = ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, &info, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) {
    *out = kInvalidSocket;
    return ::WSAGetLastError();
  }
  *out = Socket(s);
  return 0;
}

int32_t LocalSocketAddress(Socket s, uint32_t* address, uint16_t* port, int32_t* addressLength) {
  sockaddr_in a{};
  int n = sizeof a;
  const int rc = ::getsockname(SOCKET(s), reinterpret_cast<sockaddr*>(&a), &n);
  // The outputs are written even on failure, from a structure zeroed beforehand, so they do not
  // keep stale values.
  const int e = rc != 0 ? ::WSAGetLastError() : 0;
  *address = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  *addressLength = n;
  return e;
}

int32_t OpenTcpListener(uint32_t address, uint16_t port, Socket* out) {
  *out = kInvalidSocket;
  const SOCKET s = ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  // Port 0 lets the system choose a port, which LocalSocketAddress can then report.
  sockaddr_in a = Address(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
    // closesocket can replace the last error, so the reason for the failure is saved first.
    const int e = ::WSAGetLastError();
    ::closesocket(s);
    return e;
  }
  *out = Socket(s);
  return 0;
}

int32_t ConnectTcp(uint32_t address, uint16_t port, Socket* out) {
  *out = kInvalidSocket;
  const SOCKET s = ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  sockaddr_in a = Address(address, port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = ::WSAGetLastError();
    ::closesocket(s);
    return e;
  }
  *out = Socket(s);
  return 0;
}

int32_t AcceptTcp(Socket listener, Socket* out) {
  const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    *out = kInvalidSocket;
    return ::WSAGetLastError();
  }
  *out = Socket(s);
  return 0;
}

void CleanupSockets() { ::WSACleanup(); }

bool ProcessImageName(uint32_t pid, char* out, uint32_t capacity, uint32_t* error) {
  out[0] = 0;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) {
    *error = ::GetLastError();
    return false;
  }
  // n goes in as the buffer size in characters, terminator included; a longer path makes the call
  // fail, and out is then emptied.
  DWORD n = capacity;
  const BOOL ok = ::QueryFullProcessImageNameA(h, 0, out, &n);
  *error = ok ? 0 : ::GetLastError();
  ::CloseHandle(h);
  if (!ok) out[0] = 0;
  return ok != FALSE;
}

}  // namespace plat
