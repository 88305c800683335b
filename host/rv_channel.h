// The channel to the agent manager rv: one UDP socket on the loopback interface, the attach
// packet, one datagram handled per main-loop pass, replies, telemetry reports and the watch
// over the owning process. Runs on the main thread only.
#pragma once
#include <cstdint>

#include "base/containers.h"
#include "base/strings.h"

namespace host {

// Every datagram, both ways, starts with seven 32-bit little-endian words.
struct RvPacketHeader {
  uint32_t headerSize;     // 28
  uint32_t magic;          // kRvMagic
  uint32_t command;
  uint32_t reserved1;      // 0
  uint32_t clients;        // connected clients in reply 6 and telemetry 12, else 0
  uint32_t reserved2;      // 0
  uint32_t payloadLength;  // bytes after the header
};
static_assert(sizeof(RvPacketHeader) == 28, "seven words");

inline constexpr uint32_t kRvHeaderSize = 28;
inline constexpr uint32_t kRvMagic = 0x3ADE6771;
inline constexpr uint32_t kRvReceiveSize = 16384;
inline constexpr uint32_t kRvHandOverSize = 376;  // a u32 and the 372-byte protocol record
inline constexpr uint16_t kRvDefaultPort = 5002;
// A pass reads what is queued, while looking for one datagram of the manager's, for at most
// this long (strangers' datagrams are read and dropped on the way).
inline constexpr uint64_t kRvPassBudgetMs = 50;
// The receive buffer asked for: a burst of datagrams waits there for the next pass.
inline constexpr int32_t kRvReceiveBufferSize = 1 << 20;
// Dropped datagrams are reported at most once in this period.
inline constexpr uint64_t kRvDropReportPeriodMs = 60000;

enum RvCommand : uint32_t {
  kRvAttach = 1,           // agent -> manager
  kRvTerminate = 3,
  kRvAttachAck = 4,
  kRvRequest = 5,
  kRvReply = 6,            // agent -> manager, answer to 5
  kRvBroadcast = 7,
  kRvTelemetry = 12,       // agent -> manager
  kRvJavaRequest = 14,
  kRvJavaReply = 15,       // agent -> manager, answer to 14
  kRvWebSocket = 18,
  kRvSoftTerminate = 19,
  kRvWebSocketHttps = 20,
};

// The channel's state (the socket, the manager's address and port are adt::UdpSocket,
// adt::RvAddress and adt::RvPort of base/sockets.h).
struct RvChannel {
  bool alone = false;
  uint16_t clientPort = 0;
  bool attached = false;
  bool exitMessageArmed = false;  // "~EarlyAtExit()" at process exit
  int32_t ownerPid = 0;
  uint64_t detachTick = 0;        // 0: never detached
  int32_t maxMessageSize = 0;     // 0: not asked yet
  bool oversizeLogged = false;    // a too large datagram was reported once
  uint32_t droppedCount = 0;      // datagrams dropped since droppedSince, not yet reported
  uint64_t droppedSince = 0;
  bool started = false;           // the socket layer was started through the channel
  bool connected = false;         // the socket hears only the manager (from the set-up on)
};
extern RvChannel Rv;

// The Java side of the channel. The default calls the hosted Java classes through the JNI
// helper layer; tests put their own in its place.
class RvJavaSide {
 public:
  virtual ~RvJavaSide() = default;
  virtual int32_t ClientCount();                       // ClientSession.JNI_getClientCount
  virtual void DumpThreads();                          // Core.JNI_dumpThreads(false), throwing
  virtual void RvAttach();                             // Core.JNI_rvAttach, throwing
  virtual bool ExecuteRequest(const void* datagram, int32_t length, adt::ByteBuffer& reply, adt::String& error);
  virtual void SendBroadcast(const void* message, int32_t length);  // AlertingEngine, logging
  virtual void StartSlave(int32_t socket, int32_t port, bool https);  // HttpServer, throwing
};
// Null puts the default back.
void SetRvJavaSide(RvJavaSide* side) noexcept;

// The channel's millisecond tick (TickCount64); tests may set their own clock.
using RvTickFn = uint64_t (*)();
void SetRvTick(RvTickFn tick) noexcept;

// Packet pieces.
void WriteRvHeader(uint8_t out[kRvHeaderSize], uint32_t command, uint32_t clients, uint32_t payloadLength) noexcept;
RvPacketHeader ReadRvHeader(const uint8_t* data) noexcept;  // at least kRvHeaderSize bytes
// The header checks a received datagram must pass (the sender is checked apart).
bool IsValidRvDatagram(const uint8_t* data, int32_t length) noexcept;
// The attach payload: process id, client port, version, database line, log base path, and
// the tagged channel letter and update number.
void BuildAttachPayload(adt::ByteBuffer& out, int32_t processId, uint16_t clientPort, const char* dbType,
                        const char* db, const char* login, const char* logBase);
// One tagged item, tag 4, holding the text.
void BuildRvErrorPayload(adt::ByteBuffer& out, const char* text, uint32_t length);
// The ".netpacket" tag of a request's reply: "gi" (5), "gji" (14), "rq" and the number.
void RvNetPacketTag(uint32_t command, char out[16]) noexcept;
// Telemetry cut at a group boundary: the bytes to send of a tagged stream whose groups each
// start with a tag 1 item, so that no group ends beyond limit; 0 when even the first one does
// or no group exists.
uint64_t TelemetryCutLength(const uint8_t* data, uint64_t size, uint64_t limit) noexcept;

// Start-up: the manager's address (127.0.0.1) and port (AgentManagerPort, 5002 when 0), the
// alone flag, the client port and the owner from the settings; opens the socket, bound to
// 127.0.0.1 and connected to the manager (the system drops everyone else's datagrams), with a
// receive buffer of kRvReceiveBufferSize.
void SetupRvChannel();
// Closes the socket when it is open (shutdown).
void CloseRvChannel() noexcept;

// Sends the attach packet (command 1) unless running alone.
void AttachToRv();
// Acts on at most one waiting datagram of the manager; other datagrams waiting in front of
// it are read and dropped (for at most kRvPassBudgetMs).
void PollRvChannel();
// One datagram: the header with the command, clients and the payload's length, and the payload.
void SendRvReply(uint32_t command, const adt::ByteBuffer& payload, uint32_t clients = 0);
// Command 12 with the gathered telemetry, cut to fit; the owner watch runs first.
void SendTelemetricReport(const adt::ByteBuffer& telemetry);
// Detaches when the owning process is gone or is not the manager; ends the agent after a
// detach time-out; otherwise attaches again while detached.
void WatchRvOwner();
// The largest payload: the socket's maximum message size minus the header.
int32_t MaxRvPayload();
// The buffer into "<log base path>-<tag>.netpacket".
void WriteNetPacketFile(const adt::ByteBuffer& buffer, const char* tag);

}  // namespace host
