/*
 * Sends datagrams through one process-wide UDP socket, resolves host names and waits for incoming
 * data. OpenUdpSocket has to succeed before SendDatagram, which sends to whatever RvAddress and
 * RvPort hold at that moment. Failed socket calls end in ThrowSocketError, which turns the code
 * into a SocketException with readable text; a failed name lookup has its own exception type.
 */
#include "base/sockets.h"

#include <cstdio>

#include "base/exceptions.h"
#include "base/threads.h"

namespace adt {

plat::Socket UdpSocket = plat::kInvalidSocket;
uint32_t RvAddress = 0;
uint16_t RvPort = 0;

namespace {

struct SocketErrorText {
  int32_t code;
  const char* text;
};

// Searched from the top by code, so the order of the entries carries no meaning.
constexpr SocketErrorText kSocketErrors[] = {
    {10013, "Permission denied"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10047, "Address family not supported by protocol family"},
    {10037, "Operation already in progress"},
    {10053, "Software caused connection abort"},
    {10061, "Connection refused"},
    {10054, "Connection reset by peer"},
    {10039, "Destination address required"},
    {10014, "Bad address"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10036, "Operation now in progress"},
    {10004, "Interrupted function call"},
    {10022, "Invalid argument"},
    {10056, "Socket is already connected"},
    {10024, "Too many open files"},
    {10040, "Message too long"},
    {10050, "Network is down"},
    {10052, "Network dropped connection on reset"},
    {10051, "Network is unreachable"},
    {10055, "No buffer space available"},
    {10042, "Bad protocol option"},
    {10057, "Socket is not connected"},
    {10038, "Socket operation on non-socket"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10067, "Too many processes"},
    {10043, "Protocol not supported"},
    {10041, "Protocol wrong type for socket"},
    {10058, "Cannot send after socket shutdown"},
    {10044, "Socket type not supported"},
    {10060, "Connection timed out"},
    {10035, "Resource temporarily unavailable"},
    {11001, "Host not found"},
    {10093, "Successful WSAStartup not yet performed"},
    {11004, "Valid name, no data record of requested type"},
    {11003, "This is a non-recoverable error"},
    {10091, "Network subsystem is unavailable"},
    {11002, "Non-authoritative host not found"},
    {10092, "WINSOCK.DLL version out of range"},
    {10101, "Graceful shutdown in progress"},
};

bool IsDottedAddress(const char* host) {
  int dots = 0;
  if (!*host) return false;
  for (const char* p = host; *p; ++p) {
    if (*p == '.')
      ++dots;
    else if (*p < '0' || *p > '9')
      return false;
  }
  return dots == 3;
}

}  // namespace

// Never returns. The call's name, when given, goes in front of the text: code 10061 with "connect"
// gives "connect Connection refused". A code missing from the table is shown as its number, and
// the exception carries the code in both cases.
void ThrowSocketError(int32_t code, const char* call) {
  StringBuilder message;
  if (call && *call) message.AppendText(call).AppendChar(' ');
  const char* text = nullptr;
  for (const SocketErrorText& e : kSocketErrors)
    if (e.code == code) {
      text = e.text;
      break;
    }
  if (text) {
    message.AppendText(text);
  } else {
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    message.AppendText("Неизвестная ошибка сокета, код=").AppendText(number);
  }
  throw SocketException(message.Data(), code);
}

void ThrowLastSocketError(const char* call) { ThrowSocketError(plat::LastSocketError(), call); }

void OpenUdpSocket() {
  // The start-up call returns its error code directly, so it is passed on as it is and not read
  // from LastSocketError.
  if (const int32_t code = plat::StartSockets()) ThrowSocketError(code, "WSAStartup");
  if (UdpSocket != plat::kInvalidSocket) {
    plat::CloseSocket(UdpSocket);
    UdpSocket = plat::kInvalidSocket;  // no dangling handle when the new one fails
  }
  const plat::Socket s = plat::OpenUdp();
  if (s == plat::kInvalidSocket) ThrowLastSocketError("WSASocket");
  UdpSocket = s;
}

// A dotted address is parsed without starting the socket library or asking the resolver. For a
// name, a failed start-up and a failed lookup both end in the same exception, which carries the
// host.
uint32_t ResolveHostAddress(const char* host) {
  if (IsDottedAddress(host)) return plat::ParseIPv4(host);
  uint32_t address = 0;
  if (plat::StartSockets() == 0 && plat::ResolveHostIPv4(host, &address)) return address;
  throw HostNotFoundSocketException(String(host));
}

uint32_t ResolveLoopback() { return ResolveHostAddress("127.0.0.1"); }

void SendDatagram(SendPiece first, SendPiece second) {
  const SendPiece pieces[2] = {first, second};
  // Both pieces go down in one call, so the caller need not join them in a buffer first.
  if (const int32_t code = plat::SendTo(UdpSocket, pieces, 2, RvAddress, RvPort)) ThrowSocketError(code, "WSASendTo");
}

// Waits in slices of at most 500 ms so that the current thread's stop check runs between them: a
// timeout of 1200 is waited as 500, 500 and 200. A timeout of 0 polls once. Since waited grows by
// the slice, it never passes timeoutMs and the subtraction cannot wrap.
bool WaitReadable(plat::Socket socket, uint32_t timeoutMs) {
  uint32_t waited = 0;
  for (;;) {
    const uint32_t left = timeoutMs - waited;
    const uint32_t slice = left < 500 ? left : 500;
    const int32_t rc = plat::WaitReadable(socket, slice);
    if (rc < 0) {
      char call[80];
      // The timeout shown in the error is that of the failing slice, not the caller's whole
      // timeout.
      std::snprintf(call, sizeof call, "select(handle=%llu,timeout=%u)", static_cast<unsigned long long>(socket),
                    slice);
      ThrowLastSocketError(call);
    }
    if (rc > 0) return true;
    waited += slice;
    if (Thread* current = Thread::Current()) current->CheckStop();
    if (waited >= timeoutMs) return false;
  }
}

// Appends to out and keeps what is there. The address is printed as one unsigned decimal number,
// not as dotted octets.
void SockAddrText(StringBuilder& out, const SockAddr& address) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "{family:%d,addr:%lu,port:%d}", address.family,
                static_cast<unsigned long>(address.address), int(address.port));
  out.AppendText(buffer);
}

}  // namespace adt
