/*
 * Gives UDP and TCP sockets and a process image lookup a Windows-like face: socket calls return 0
 * or a Winsock code and pass data through out parameters. IPv4 addresses stay in network byte
 * order throughout, while ports are in host order and swapped here. SendToPeer names no address
 * and relies on the peer set by ConnectUdp. A stream socket can also travel as a record made by
 * DuplicateSocketRecord and opened by SocketFromRecord.
 */
#include "platform/rv_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/errors.h"

namespace plat {

namespace {
sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The address arrives in network byte order already; the port does not.
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}
}  // namespace

int32_t ConnectUdp(Socket s, uint32_t address, uint16_t port) {
  sockaddr_in a = Address(address, port);
  for (;;) {
    if (::connect(int(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
    if (errno != EINTR) return ErrnoToWsa(errno);
  }
}

int32_t SendToPeer(Socket s, const SendPiece* pieces, uint32_t count) {
  // Reporting the stored refusal also clears it, so a second try can go out; its result is final.
  const int32_t code = SendTo(s, pieces, count, 0, 0);
  // The pending report of an earlier datagram: this one was not sent yet.
  if (code == ErrnoToWsa(ECONNREFUSED)) return SendTo(s, pieces, count, 0, 0);
  return code;
}

int32_t SetReceiveBuffer(Socket s, int32_t bytes) {
  const int value = bytes;
  if (::setsockopt(int(s), SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) return ErrnoToWsa(errno);
  return 0;
}

int32_t ReceiveBufferSize(Socket s, int32_t* bytes) {
  int value = 0;
  socklen_t n = sizeof value;
  // Linux answers twice the size that was set, because it counts its own bookkeeping, so the value
  // need not equal the one given to SetReceiveBuffer.
  if (::getsockopt(int(s), SOL_SOCKET, SO_RCVBUF, &value, &n) != 0) return ErrnoToWsa(errno);
  *bytes = value;
  return 0;
}

int32_t PendingBytes(Socket s, uint32_t* bytes) {
  // For a UDP socket Linux gives the size of the next datagram, not the sum of those waiting.
  int n = 0;
  if (::ioctl(int(s), FIONREAD, &n) != 0) return ErrnoToWsa(errno);
  *bytes = uint32_t(n);
  return 0;
}

int32_t ReceiveDatagram(Socket s, void* buffer, uint32_t capacity, int32_t* length, uint32_t* address,
                        uint16_t* port, int32_t* addressLength) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  for (;;) {
    // MSG_TRUNC answers the datagram's real length, so an oversized one is seen as such.
    const ssize_t got = ::recvfrom(int(s), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &n);
    const int e = errno;
    // The sender is stored before the result is judged, so it is known even for a datagram that
    // turns out too large.
    if (address) *address = a.sin_addr.s_addr;
    if (port) *port = ntohs(a.sin_port);
    if (addressLength) *addressLength = int32_t(n);
    if (got >= 0) {
      // With a capacity of 1024, a 1500-byte datagram gives got as 1500: the buffer has the first
      // 1024 bytes, the rest is gone and length is not set.
      if (uint64_t(got) > capacity) return ErrnoToWsa(EMSGSIZE);
      *length = int32_t(got);
      return 0;
    }
    // A connected socket hears that an earlier datagram found no receiver, as Windows says it.
    if (e == ECONNREFUSED) return ErrnoToWsa(ECONNRESET);
    if (e != EINTR) return ErrnoToWsa(e);
  }
}

int32_t MaxMessageSize(Socket, int32_t* size, int32_t* optionLength) {
  *optionLength = int32_t(sizeof(int));
  *size = 65507;
  return 0;
}

// The record holds just the descriptor number, with the rest zeroed. Nothing is duplicated yet, so
// the number has meaning only where that descriptor is open, and it must stay open until
// SocketFromRecord has run.
int32_t DuplicateSocketRecord(Socket s, uint32_t, void* record) {
  std::memset(record, 0, kProtocolRecordSize);
  const int32_t fd = int32_t(s);
  std::memcpy(record, &fd, sizeof fd);
  return 0;
}

int32_t SocketFromRecord(const void* record, Socket* out) {
  *out = kInvalidSocket;
  int32_t fd = 0;
  std::memcpy(&fd, record, sizeof fd);
  int type = 0;
  socklen_t n = sizeof type;
  // Asking for the type also proves that the number is an open socket; a closed or negative one is
  // reported as an invalid argument.
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0)
    return ErrnoToWsa(fd < 0 || errno == EBADF ? EINVAL : errno);
  if (type != SOCK_STREAM) return ErrnoToWsa(EPROTOTYPE);
  // The copy gets its own number, so it and the original are closed separately.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return ErrnoToWsa(errno);
  *out = Socket(copy);
  return 0;
}

int32_t LocalSocketAddress(Socket s, uint32_t* address, uint16_t* port, int32_t* addressLength) {
  // Zeroed first, so a failed call reports address 0 and port 0.
  sockaddr_in a{};
  socklen_t n = sizeof a;
  const int rc = ::getsockname(int(s), reinterpret_cast<sockaddr*>(&a), &n);
  const int e = errno;
  *address = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  *addressLength = int32_t(n);
  return rc == 0 ? 0 : ErrnoToWsa(e);
}

int32_t OpenTcpListener(uint32_t address, uint16_t port, Socket* out) {
  *out = kInvalidSocket;
  // Inheritable: a listener handed to a child process keeps its number there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return ErrnoToWsa(errno);
  // With port 0 the system picks a free port, which LocalSocketAddress can then tell.
  sockaddr_in a = Address(address, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    // close may change errno, so the reason for the failure is saved before it.
    const int e = errno;
    ::close(fd);
    return ErrnoToWsa(e);
  }
  *out = Socket(fd);
  return 0;
}

int32_t ConnectTcp(uint32_t address, uint16_t port, Socket* out) {
  *out = kInvalidSocket;
  // Unlike the listener, this connection is closed when another program is executed.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoToWsa(errno);
  sockaddr_in a = Address(address, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    return ErrnoToWsa(e);
  }
  *out = Socket(fd);
  return 0;
}

int32_t AcceptTcp(Socket listener, Socket* out) {
  *out = kInvalidSocket;
  for (;;) {
    // The close-on-exec flag is not taken over from the listener, so it is requested for each
    // accepted connection.
    const int fd = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      *out = Socket(fd);
      return 0;
    }
    if (errno != EINTR) return ErrnoToWsa(errno);
  }
}

void CleanupSockets() {}

bool ProcessImageName(uint32_t pid, char* out, uint32_t capacity, uint32_t* error) {
  out[0] = 0;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%u", pid);
  struct stat st;
  // The process folder is probed first, so a missing process is told apart from one whose image
  // link cannot be read.
  if (pid == 0 || ::stat(link, &st) != 0) {
    // No such process: what opening it on Windows answers.
    *error = kErrorInvalidParameter;
    return false;
  }
  std::snprintf(link, sizeof link, "/proc/%u/exe", pid);
  const ssize_t n = ::readlink(link, out, capacity > 0 ? capacity - 1 : 0);
  if (n <= 0) {
    // A process that ended but was not reaped yet has no image any more.
    *error = errno == ENOENT ? kErrorInvalidParameter : ErrnoToWin32(errno);
    out[0] = 0;
    return false;
  }
  // readlink writes no terminator; a byte of the capacity was held back for it.
  out[n] = 0;
  return true;
}

}  // namespace plat
