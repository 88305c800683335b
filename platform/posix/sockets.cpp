/*
 * Runs IPv4 UDP sockets on the BSD socket calls while reporting errors by Winsock numbers. A
 * failing socket call passes errno through Fail, which translates it and keeps it per thread for
 * LastSocketError; a success leaves the earlier value in place, so read it only after a failure.
 * Addresses are passed in network byte order and ports in host order. A receiver typically opens,
 * binds, waits with WaitReadable and then calls ReceiveFrom.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace plat {

namespace {
thread_local int32_t tLastSocketError = 0;

// Takes errno as an argument so that it is read right after the failing call, before another call
// can overwrite it.
int32_t Fail(int e) {
  tLastSocketError = ErrnoToWsa(e);
  return tLastSocketError;
}

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}
}  // namespace

// Winsock numbers are 10000 + the BSD errno numbers, which differ from Linux's.
int32_t ErrnoToWsa(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EPERM:
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    // On Linux EAGAIN has the same value as EWOULDBLOCK, so a case of its own would be a duplicate
    // label.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE:
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return e;  // no Winsock counterpart: the raw number, reported as unknown
  }
}

int32_t StartSockets() { return 0; }
int32_t LastSocketError() { return tLastSocketError; }

Socket OpenUdp() {
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return kInvalidSocket;
  }
  return Socket(fd);
}

void CloseSocket(Socket s) {
  if (s != kInvalidSocket) ::close(int(s));
}

int32_t BindUdp(Socket s, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  if (::bind(int(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(errno);
  return 0;
}

// After a bind to port 0 this tells which port the kernel chose. A result of 0 also stands for
// failure, with the reason in LastSocketError.
uint16_t LocalPort(Socket s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(int(s), reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    Fail(errno);
    return 0;
  }
  return ntohs(a.sin_port);
}

// Gathers the pieces into one datagram without copying them into a joint buffer. Returns 0 or the
// Winsock code, not a byte count.
int32_t SendTo(Socket s, const SendPiece* pieces, uint32_t count, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  iovec parts[8];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < 8; ++i) {
    // Empty pieces are skipped so that they do not use up one of the eight slots.
    if (pieces[i].length == 0) continue;
    parts[n].iov_base = const_cast<void*>(pieces[i].data);
    parts[n].iov_len = pieces[i].length;
    ++n;
  }
  msghdr m{};
  // With address and port both 0 no destination is set, and the datagram goes to the peer the
  // socket is connected to.
  if (address != 0 || port != 0) {
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
  }
  m.msg_iov = parts;
  m.msg_iovlen = n;
  for (;;) {
    if (::sendmsg(int(s), &m, MSG_NOSIGNAL) >= 0) return 0;
    if (errno != EINTR) return Fail(errno);
  }
}

// Returns the datagram's size, where 0 is a valid empty datagram, or -1 on failure. The sender is
// stored only through non-null pointers.
int32_t ReceiveFrom(Socket s, void* buffer, uint32_t capacity, uint32_t* address, uint16_t* port) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  for (;;) {
    const ssize_t got = ::recvfrom(int(s), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &n);
    if (got >= 0) {
      if (address) *address = a.sin_addr.s_addr;
      if (port) *port = ntohs(a.sin_port);
      return int32_t(got);
    }
    if (errno != EINTR) {
      Fail(errno);
      return -1;
    }
  }
}

int32_t WaitReadable(Socket s, uint32_t timeoutMs) {
  pollfd p{};
  p.fd = int(s);
  p.events = POLLIN;
  // A fixed deadline keeps interruptions from stretching the wait: with 500 ms asked and a signal
  // after 200, the next poll gets 300.
  const uint64_t deadline = NowMs() + timeoutMs;
  uint32_t left = timeoutMs;
  for (;;) {
    const int rc = ::poll(&p, 1, int(left));
    if (rc > 0) {
      if (p.revents & POLLNVAL) {
        Fail(EBADF);
        return -1;
      }
      // POLLERR also lands here as readable, so the pending error comes out of the following
      // ReceiveFrom.
      return 1;
    }
    if (rc == 0) return 0;
    if (errno != EINTR) {
      Fail(errno);
      return -1;
    }
    const uint64_t now = NowMs();
    left = now >= deadline ? 0 : uint32_t(deadline - now);
  }
}

uint32_t ParseIPv4(const char* text) {
  uint32_t parts[4] = {0, 0, 0, 0};
  int i = 0;
  for (const char* p = text; *p && i < 4; ++p) {
    if (*p == '.')
      ++i;
    else
      parts[i] = parts[i] * 10 + uint32_t(*p - '0');
  }
  const uint32_t host = (parts[0] << 24) | ((parts[1] & 0xFF) << 16) | ((parts[2] & 0xFF) << 8) | (parts[3] & 0xFF);
  return htonl(host);
}

bool ResolveHostIPv4(const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  // On failure *address is left untouched; on success the first result is taken.
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return false;
  *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return true;
}

uint32_t HostToNetwork32(uint32_t v) { return htonl(v); }
uint16_t HostToNetwork16(uint16_t v) { return htons(v); }
uint16_t NetworkToHost16(uint16_t v) { return ntohs(v); }

}  // namespace plat
