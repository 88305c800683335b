// What the agent's channel to its manager needs from the system beyond plain UDP: pending
// bytes and truncation on receive, the maximum message size, web-server sockets handed over
// as a protocol record, the image name of the owning process, and the socket layer's
// clean-up at exit. Errors are Winsock (sockets) or Win32 (processes) codes.
#pragma once
#include <cstdint>

#include "platform/sockets.h"

namespace plat {

// Makes address:port the UDP socket's only peer: the system then drops the datagrams of every
// other sender before they are queued. 0 or the error code.
int32_t ConnectUdp(Socket s, uint32_t address, uint16_t port);
// Sends the pieces as one datagram to the connected peer; 0 or the error code. A report of an
// earlier datagram that did not arrive (POSIX hands it to the next call, ECONNREFUSED) is not
// this send's failure: the datagram is sent once more.
int32_t SendToPeer(Socket s, const SendPiece* pieces, uint32_t count);
// The socket's receive buffer (SO_RCVBUF): asks for bytes; the system may grant less (POSIX
// caps it at net.core.rmem_max). 0 or the error code.
int32_t SetReceiveBuffer(Socket s, int32_t bytes);
// The receive buffer the socket has now, as the system reports it (Linux counts its own
// bookkeeping in: twice what was granted); 0 or the error code.
int32_t ReceiveBufferSize(Socket s, int32_t* bytes);

// Bytes waiting on the socket (FIONREAD); 0 or the error code.
int32_t PendingBytes(Socket s, uint32_t* bytes);

// Receives one datagram into buffer: 0 with its length stored, or the error code; a
// datagram longer than capacity fails with 10040 (WSAEMSGSIZE) and the report of an earlier
// datagram that found no receiver with 10054 (WSAECONNRESET) on every system. The sender's
// address (network order), port (host order) and address length are stored as far as known.
int32_t ReceiveDatagram(Socket s, void* buffer, uint32_t capacity, int32_t* length, uint32_t* address,
                        uint16_t* port, int32_t* addressLength);

// The socket's maximum message size (SO_MAX_MSG_SIZE; POSIX has no such option and answers
// the largest UDP payload over IPv4, 65507). 0 or the error code; optionLength receives the
// option's size for error texts.
int32_t MaxMessageSize(Socket s, int32_t* size, int32_t* optionLength);

// The protocol record that hands a TCP socket to another process: 372 bytes (the ANSI
// WSAPROTOCOL_INFO on Windows; on POSIX the descriptor as an int32 at offset 0, which must be
// valid in the receiving process, by inheritance or because it is the same process).
inline constexpr uint32_t kProtocolRecordSize = 372;
// Fills the record for the process targetPid; 0 or the error code.
int32_t DuplicateSocketRecord(Socket s, uint32_t targetPid, void* record);
// A new IPv4 stream socket from a record: 0 or the error code.
int32_t SocketFromRecord(const void* record, Socket* out);

// The local address of a socket: 0 or the error code; the address (network order), the port
// (host order) and the address length are stored as far as known.
int32_t LocalSocketAddress(Socket s, uint32_t* address, uint16_t* port, int32_t* addressLength);

// TCP on IPv4, for the web-server sockets and their tests.
// Each answers 0 or the error code. The listener is bound, listening and inheritable.
int32_t OpenTcpListener(uint32_t address, uint16_t port, Socket* out);
int32_t ConnectTcp(uint32_t address, uint16_t port, Socket* out);
int32_t AcceptTcp(Socket listener, Socket* out);  // waits for one connection

// Cleans the socket layer up (WSACleanup) at process exit; nothing on POSIX.
void CleanupSockets();

// The image file name of a running process (at most 259 characters; Windows: the full path,
// POSIX: the target of /proc/<pid>/exe). False with *error set to the Win32 code (0 when the
// system gives none) when the process cannot be opened or its name cannot be read.
bool ProcessImageName(uint32_t pid, char* out, uint32_t capacity, uint32_t* error);

}  // namespace plat
