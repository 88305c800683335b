#include "host/rv_channel.h"

#include <cstdio>
#include <cstring>

#include "base/cp1251_literal.h"
#include "base/dates.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"
#include "base/sockets.h"
#include "base/tagged.h"
#include "host/agent_state.h"
#include "agentlib/jni_helpers.h"
#include "agentlib/settings.h"
#include "host/version.h"
#include "platform/errors.h"
#include "platform/rv_link.h"

namespace host {

RvChannel Rv;

namespace {

RvJavaSide gDefaultJava;
RvJavaSide* gJava = &gDefaultJava;
RvTickFn gTick = &adt::TickCount64;

uint64_t Now() { return gTick(); }

void Log(int level, const char* text) { adt::WriteLog(level, text); }

void PutU32(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void AppendU32(adt::ByteBuffer& out, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  out.Append(b, 4);
}

// Throws "MemoryBuffer is too big" for a buffer whose size does not fit 32 bits.
uint32_t Size32(const adt::ByteBuffer& buffer) {
  if (buffer.Size() > 0xFFFFFFFFull) throw adt::Exception("MemoryBuffer is too big");
  return uint32_t(buffer.Size());
}

// Windows-1251 lowering: A-Z, 0xC0-0xDF and 0xA8.
char LowerCp1251(char c) noexcept {
  const uint8_t b = uint8_t(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) return char(b + 0x20);
  if (b == 0xA8) return char(0xB8);
  return c;
}

// The UTF-8 text "Ответ слишком велик", 36 bytes.
constexpr char kReplyTooLarge[] = "Ответ слишком велик";
static_assert(sizeof(kReplyTooLarge) - 1 == 36, "UTF-8 bytes of the text");

void LogException(const std::exception& e) {
  adt::StringBuilder text;
  adt::AppendExceptionText(e, text);
  Log(adt::kLogError, text.Data());
}

// One datagram to the manager: to the socket's peer once it is connected.
int32_t SendToManager(const plat::SendPiece* pieces, uint32_t count) {
  if (Rv.connected) return plat::SendToPeer(adt::UdpSocket, pieces, count);
  return plat::SendTo(adt::UdpSocket, pieces, count, adt::RvAddress, adt::RvPort);
}

// One datagram of the header and the payload to the manager.
void SendPacket(uint32_t command, uint32_t clients, const uint8_t* payload, uint32_t length) {
  uint8_t header[kRvHeaderSize];
  WriteRvHeader(header, command, clients, length);
  const plat::SendPiece pieces[2] = {{kRvHeaderSize, header}, {length, payload}};
  if (const int32_t code = SendToManager(pieces, 2)) adt::ThrowSocketError(code, "WSASendTo");
}

bool IsRequestCommand(uint32_t command) noexcept {
  switch (command) {
    case kRvRequest:
    case 8:
    case kRvJavaRequest:
    case 16:
    case 21:
    case 22:
    case 23:
    case 24:
      return true;
    default:
      return false;
  }
}

// Requests 5, 8, 14, 16, 21-24: Java answers, the reply goes back (replaced by the error text
// or, when it does not fit a datagram, by the fixed text after it was written to a file).
void HandleRequest(uint32_t command, const uint8_t* datagram, int32_t length) {
  adt::ByteBuffer reply;
  adt::String error;
  if (!gJava->ExecuteRequest(datagram, length, reply, error)) {
    BuildRvErrorPayload(reply, error.Text(), uint32_t(error.Length()));
  } else if (reply.Size() > uint64_t(MaxRvPayload())) {
    char tag[16];
    RvNetPacketTag(command, tag);
    WriteNetPacketFile(reply, tag);
    BuildRvErrorPayload(reply, kReplyTooLarge, sizeof(kReplyTooLarge) - 1);
  }
  if (command == kRvRequest)
    SendRvReply(kRvReply, reply, uint32_t(gJava->ClientCount()));
  else
    SendRvReply(command == kRvJavaRequest ? kRvJavaReply : command, reply);
}

void HandleTerminate() {
  RequestTerminate("Запрос на завершение агента менедежером агентов"_w1251);
  Rv.attached = false;
  Log(adt::kLogInfo, "terminate by Agent Manager");
  if (gJava->ClientCount() >= 1) gJava->DumpThreads();
}

void HandleAttachAck(const uint8_t* payload, uint32_t length) {
  // The whole tagged part is read before anything changes: a broken one leaves the agent as
  // it was.
  int32_t owner = Rv.ownerPid;
  if (length >= 8) {
    // The first 8 bytes belong to the manager; a tag 1 item names the owning process.
    adt::SpecialTaggedBufferReader reader(payload + 8, length - 8);
    while (uint8_t tag = reader.NextTag()) {
      if (tag == 1 && reader.Size() == 4)
        owner = reader.ReadInt();
      else
        reader.SkipValue();
    }
  }
  Rv.attached = true;
  Rv.exitMessageArmed = true;
  Rv.ownerPid = owner;
  gJava->RvAttach();
}

// Logs a datagram of the manager's that could not be acted on: one line, and the agent goes on.
void LogDroppedCommand(uint32_t command, const std::exception& e) {
  adt::StringBuilder text;
  text.AppendText("rv command ").AppendUInt(command).AppendText(" dropped: ");
  adt::AppendExceptionText(e, text);
  Log(adt::kLogError, text.Data());
}

// Hands the socket of the record over to Java.
void TakeWebSocket(uint32_t command, const uint8_t* payload) {
  plat::Socket socket = plat::kInvalidSocket;
  if (const int32_t code = plat::SocketFromRecord(payload + 4, &socket)) adt::ThrowSocketError(code, "WSASocket");
  uint32_t address = 0;
  uint16_t port = 0;
  int32_t addressLength = 0;
  if (const int32_t code = plat::LocalSocketAddress(socket, &address, &port, &addressLength)) {
    adt::StringBuilder call;
    call.AppendText("getsockname(handle=").AppendUInt64(uint64_t(socket)).AppendText(",addr=");
    adt::SockAddrText(call, adt::SockAddr{2, address, port});
    call.AppendText(",len=").AppendInt(addressLength).AppendChar(')');
    plat::CloseSocket(socket);
    adt::ThrowSocketError(code, call.Data());
  }
  gJava->StartSlave(int32_t(socket), port, command == kRvWebSocketHttps);
  WebServerStarted = true;
}

// A record that cannot be taken over is refused like a malformed one: logged, and the empty
// answer follows in every case.
void HandleWebSocket(uint32_t command, const uint8_t* payload, uint32_t length) {
  if (length == kRvHandOverSize && GetU32(payload) >= kRvHandOverSize) {
    try {
      TakeWebSocket(command, payload);
    } catch (const std::exception& e) {
      LogDroppedCommand(command, e);
    }
  }
  adt::ByteBuffer empty;
  SendRvReply(command, empty);
}

void HandleSoftTerminate() {
  if (!SoftTerminateRequested) Log(adt::kLogInfo, "soft-terminate by Agent Manager");
  SoftTerminateRequested = true;
}

// Closes the socket and the socket layer at process exit; prints the exit mark once the
// manager acknowledged an attach.
struct RvExitActions {
  ~RvExitActions() {
    if (Rv.exitMessageArmed) {
      std::fputs("~EarlyAtExit()\n", stdout);
      std::fflush(stdout);
    }
    if (Rv.started) {
      if (adt::UdpSocket != plat::kInvalidSocket) {
        plat::CloseSocket(adt::UdpSocket);
        adt::UdpSocket = plat::kInvalidSocket;
      }
      plat::CleanupSockets();
    }
  }
};
RvExitActions gExitActions;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The Java side.

int32_t RvJavaSide::ClientCount() { return GetClientCount(); }

void RvJavaSide::DumpThreads() {
  CallJavaStaticVoid(GetThreadJniEnv(), kJavaExceptionThrow, "norvel/agent/Core", "JNI_dumpThreads", "(Z)V",
                     jboolean(JNI_FALSE));
}

void RvJavaSide::RvAttach() {
  CallJavaStaticVoid(GetThreadJniEnv(), kJavaExceptionThrow, "norvel/agent/Core", "JNI_rvAttach", "()V");
}

bool RvJavaSide::ExecuteRequest(const void* datagram, int32_t length, adt::ByteBuffer& reply, adt::String& error) {
  return ExecuteRvRequest(datagram, length, reply, error);
}

void RvJavaSide::SendBroadcast(const void* message, int32_t length) {
  JNIEnv* env = GetThreadJniEnv();
  jclass cls = FindJavaClass(env, "norvel/agent/net/AlertingEngine");
  jmethodID method = GetJavaStaticMethod(env, cls, "sendBroadcastMessage", "(Lnorvel/agent/net/Client;[B)V");
  jbyteArray bytes = env->NewByteArray(length);
  if (!bytes) {
    env->DeleteLocalRef(cls);
    CheckJavaException(env, kJavaExceptionLog);
    return;
  }
  env->SetByteArrayRegion(bytes, 0, length, static_cast<const jbyte*>(message));
  env->CallStaticVoidMethod(cls, method, nullptr, bytes);
  env->DeleteLocalRef(bytes);
  env->DeleteLocalRef(cls);
  CheckJavaException(env, kJavaExceptionLog);
}

void RvJavaSide::StartSlave(int32_t socket, int32_t port, bool https) {
  CallJavaStaticVoid(GetThreadJniEnv(), kJavaExceptionThrow, "norvel/agent/web/HttpServer", "JNI_startSlave",
                     "(IIZ)V", jint(socket), jint(port), jboolean(https ? JNI_TRUE : JNI_FALSE));
}

void SetRvJavaSide(RvJavaSide* side) noexcept { gJava = side ? side : &gDefaultJava; }
void SetRvTick(RvTickFn tick) noexcept { gTick = tick ? tick : &adt::TickCount64; }

// ---------------------------------------------------------------------------------------------
// Packet pieces.

void WriteRvHeader(uint8_t out[kRvHeaderSize], uint32_t command, uint32_t clients, uint32_t payloadLength) noexcept {
  PutU32(out, kRvHeaderSize);
  PutU32(out + 4, kRvMagic);
  PutU32(out + 8, command);
  PutU32(out + 12, 0);
  PutU32(out + 16, clients);
  PutU32(out + 20, 0);
  PutU32(out + 24, payloadLength);
}

RvPacketHeader ReadRvHeader(const uint8_t* data) noexcept {
  RvPacketHeader h;
  h.headerSize = GetU32(data);
  h.magic = GetU32(data + 4);
  h.command = GetU32(data + 8);
  h.reserved1 = GetU32(data + 12);
  h.clients = GetU32(data + 16);
  h.reserved2 = GetU32(data + 20);
  h.payloadLength = GetU32(data + 24);
  return h;
}

bool IsValidRvDatagram(const uint8_t* data, int32_t length) noexcept {
  if (length < int32_t(kRvHeaderSize)) return false;
  const RvPacketHeader h = ReadRvHeader(data);
  return h.headerSize == kRvHeaderSize && h.magic == kRvMagic &&
         uint64_t(length) == uint64_t(kRvHeaderSize) + h.payloadLength;
}

void BuildAttachPayload(adt::ByteBuffer& out, int32_t processId, uint16_t clientPort, const char* dbType,
                        const char* db, const char* login, const char* logBase) {
  out.SetSize(0);
  AppendU32(out, uint32_t(processId));
  const uint8_t port[2] = {uint8_t(clientPort), uint8_t(clientPort >> 8)};
  out.Append(port, 2);
  AppendU32(out, uint32_t(kVersionMajor));
  AppendU32(out, uint32_t(kVersionMinor));
  AppendU32(out, uint32_t(kVersionBuild));
  AppendU32(out, 0);
  const char blank = ' ';
  const char zero = 0;
  out.Append(dbType, std::strlen(dbType));
  out.Append(&blank, 1);
  out.Append(db, std::strlen(db));
  out.Append(&blank, 1);
  out.Append(login, std::strlen(login));
  out.Append(&zero, 1);
  out.Append(logBase, std::strlen(logBase));
  out.Append(&zero, 1);
  adt::TaggedBufferWriter tagged(out);
  const char channel = kVersionChannel;
  tagged.WriteBytes(1, &channel, 1);
  tagged.WriteInt(2, kVersionUpdate);
}

void BuildRvErrorPayload(adt::ByteBuffer& out, const char* text, uint32_t length) {
  out.SetSize(0);
  adt::TaggedBufferWriter tagged(out);
  tagged.WriteBytes(4, text, length);
}

void RvNetPacketTag(uint32_t command, char out[16]) noexcept {
  if (command == kRvRequest)
    std::snprintf(out, 16, "gi");
  else if (command == kRvJavaRequest)
    std::snprintf(out, 16, "gji");
  else
    std::snprintf(out, 16, "rq%u", command);
}

uint64_t TelemetryCutLength(const uint8_t* data, uint64_t size, uint64_t limit) noexcept {
  // Walks the item headers; a group runs from one tag 1 item to the next (or the end).
  uint64_t pos = 0;
  uint64_t groupStart = 0;
  bool inGroup = false;
  bool firstGroup = true;
  uint64_t kept = 0;
  for (;;) {
    uint64_t itemEnd = size;
    uint8_t tag = 0;
    if (pos < size) {
      tag = data[pos];
      uint64_t valueAt = 0;
      uint64_t valueSize = 0;
      if (tag == 0xFF) {
        if (pos + 6 <= size) {
          tag = data[pos + 1];
          valueSize = GetU32(data + pos + 2);
          valueAt = pos + 6;
        }
      } else if (pos + 2 <= size) {
        valueSize = data[pos + 1];
        valueAt = pos + 2;
      }
      // An item that runs past the data ends it there.
      if (valueAt != 0 && valueAt + valueSize <= size) itemEnd = valueAt + valueSize;
    }
    const bool end = pos >= size || tag == 0;
    if (end || tag == 1) {
      // The current group ends here.
      if (inGroup) {
        if (pos > limit) return firstGroup ? 0 : groupStart;
        kept = pos;
        firstGroup = false;
      }
      if (end) return kept;
      inGroup = true;
      groupStart = pos;
    }
    pos = itemEnd;
  }
}

// ---------------------------------------------------------------------------------------------
// The channel.

void SetupRvChannel() {
  adt::RvAddress = adt::ResolveLoopback();
  adt::RvPort = Settings.AgentManagerPort ? Settings.AgentManagerPort : kRvDefaultPort;
  Rv.alone = Settings.Alone != 0;
  Rv.clientPort = Settings.ClientConnectionPort;
  Rv.ownerPid = Settings.AgentManagerPid;
  Rv.started = true;
  adt::OpenUdpSocket();
  // The manager is on the loopback interface: nothing from another interface reaches us.
  if (const int32_t code = plat::BindUdp(adt::UdpSocket, adt::RvAddress, 0)) {
    adt::StringBuilder call;
    call.AppendText("bind(handle=").AppendUInt64(uint64_t(adt::UdpSocket)).AppendText(",addr=");
    adt::SockAddrText(call, adt::SockAddr{2, adt::RvAddress, 0});
    call.AppendChar(')');
    adt::ThrowSocketError(code, call.Data());
  }
  // The manager's address and port never change: from the first datagram on, the socket
  // hears only them, and a stranger's flood never queues in front of the manager's datagrams,
  // before the attach as after it.
  if (const int32_t code = plat::ConnectUdp(adt::UdpSocket, adt::RvAddress, adt::RvPort)) {
    adt::StringBuilder call;
    call.AppendText("connect(handle=").AppendUInt64(uint64_t(adt::UdpSocket)).AppendText(",addr=");
    adt::SockAddrText(call, adt::SockAddr{2, adt::RvAddress, adt::RvPort});
    call.AppendChar(')');
    adt::ThrowSocketError(code, call.Data());
  }
  Rv.connected = true;
  // A larger queue holds a burst until the next pass; where the system refuses, its default
  // queue serves.
  if (const int32_t code = plat::SetReceiveBuffer(adt::UdpSocket, kRvReceiveBufferSize)) {
    adt::StringBuilder text;
    text.AppendText("rv channel: the receive buffer stays at its default size: ");
    adt::AppendSystemErrorText(uint32_t(code), text);
    Log(adt::kLogWarn, text.Data());
  }
}

void CloseRvChannel() noexcept {
  Rv.connected = false;
  if (adt::UdpSocket != plat::kInvalidSocket) {
    plat::CloseSocket(adt::UdpSocket);
    adt::UdpSocket = plat::kInvalidSocket;
  }
}

void AttachToRv() {
  if (Rv.alone) return;
  Log(adt::kLogInfo, "attaching to rv");
  adt::EnsureLogBasePath();
  adt::ByteBuffer payload;
  BuildAttachPayload(payload, Settings.ProcessID, Rv.clientPort, Settings.MetabaseDBTypeName.Text(),
                     Settings.MetabaseDB.Text(), Settings.MetabaseLogin.Text(), adt::LogBasePath());
  const uint32_t length = Size32(payload);
  adt::ByteBuffer packet;
  packet.Reserve(kRvHeaderSize + uint64_t(length));
  uint8_t header[kRvHeaderSize];
  WriteRvHeader(header, kRvAttach, 0, length);
  packet.Append(header, kRvHeaderSize);
  packet.Append(payload.Data(), length);
  const plat::SendPiece piece{uint32_t(packet.Size()), packet.Data()};
  if (const int32_t code = SendToManager(&piece, 1)) {
    adt::StringBuilder call;
    call.AppendText("sendto(handle=").AppendUInt64(uint64_t(adt::UdpSocket)).AppendText(",len=");
    call.AppendUInt(uint32_t(packet.Size())).AppendText(",addr=");
    adt::SockAddrText(call, adt::SockAddr{2, adt::RvAddress, adt::RvPort});
    call.AppendChar(')');
    adt::ThrowSocketError(code, call.Data());
  }
}

namespace {

// Datagrams that are not the manager's (another sender, a bad header, too large) are counted
// and reported at most once a minute, so that a flood cannot fill the log either.
void CountDropped() {
  if (Rv.droppedCount++ == 0) Rv.droppedSince = Now();
}

void ReportDropped() {
  if (Rv.droppedCount == 0 || Now() - Rv.droppedSince < kRvDropReportPeriodMs) return;
  adt::StringBuilder text;
  text.AppendText("rv channel: ").AppendUInt(Rv.droppedCount);
  text.AppendText(" datagrams of other senders or with a bad header dropped");
  Rv.droppedCount = 0;
  Log(adt::kLogWarn, text.Data());
}

// One well-formed datagram of the manager.
void ActOnCommand(const uint8_t* datagram, int32_t length) {
  const uint32_t command = ReadRvHeader(datagram).command;
  const uint8_t* payload = datagram + kRvHeaderSize;
  const uint32_t payloadLength = uint32_t(length) - kRvHeaderSize;

  if (IsRequestCommand(command) || command == kRvBroadcast) {
    try {
      if (command == kRvBroadcast)
        gJava->SendBroadcast(payload, int32_t(payloadLength));
      else
        HandleRequest(command, datagram, length);
    } catch (const std::exception& e) {
      LogException(e);
    }
    return;
  }
  switch (command) {
    case kRvTerminate:
      HandleTerminate();
      break;
    case kRvAttachAck:
      HandleAttachAck(payload, payloadLength);
      break;
    case kRvWebSocket:
    case kRvWebSocketHttps:
      HandleWebSocket(command, payload, payloadLength);
      break;
    case kRvSoftTerminate:
      HandleSoftTerminate();
      break;
    default:
      break;  // not for the agent
  }
}

// Whatever a datagram of the manager's holds, it never ends the agent: one that cannot be acted
// on is logged and dropped, and the channel serves the next one.
void ActOnDatagram(const uint8_t* datagram, int32_t length) {
  try {
    ActOnCommand(datagram, length);
  } catch (const std::exception& e) {
    LogDroppedCommand(ReadRvHeader(datagram).command, e);
  }
}

}  // namespace

void PollRvChannel() {
  const plat::Socket socket = adt::UdpSocket;
  static uint8_t buffer[kRvReceiveSize];
  // Whatever else waits is read and dropped on the way: one datagram of the manager is acted
  // on per pass, and strangers' datagrams never use the pass up. The budget is kept on the
  // system's clock, whatever clock the channel is given.
  const uint64_t start = adt::TickCount64();
  for (uint32_t n = 1;; ++n) {
    if (n % 64 == 0 && adt::TickCount64() - start >= kRvPassBudgetMs) break;
    uint32_t pending = 0;
    if ((plat::PendingBytes(socket, &pending) != 0 || pending == 0) && !adt::WaitReadable(socket, 0)) break;

    int32_t length = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    int32_t addressLength = 0;
    if (const int32_t code =
            plat::ReceiveDatagram(socket, buffer, kRvReceiveSize, &length, &address, &port, &addressLength)) {
      if (code == 10054) continue;  // WSAECONNRESET: the report of an earlier send
      if (code == 10040) {
        // WSAEMSGSIZE: larger than the receive buffer; dropped. Reported once.
        if (!Rv.oversizeLogged) {
          Rv.oversizeLogged = true;
          Log(adt::kLogWarn, "rv datagram larger than 16384 bytes dropped");
        }
        CountDropped();
        continue;
      }
      adt::StringBuilder call;
      call.AppendText("recvfrom(handle=").AppendUInt64(uint64_t(socket)).AppendText(",len=");
      call.AppendUInt(kRvReceiveSize).AppendText(",client_addr=");
      adt::SockAddrText(call, adt::SockAddr{2, address, port});
      call.AppendText(",addr_len=").AppendInt(addressLength).AppendChar(')');
      adt::ThrowSocketError(code, call.Data());
    }

    // Anything but a well-formed datagram from the manager is dropped.
    if (length == 0 || address != adt::RvAddress || port != adt::RvPort || !IsValidRvDatagram(buffer, length)) {
      CountDropped();
      continue;
    }
    ReportDropped();
    ActOnDatagram(buffer, length);
    return;
  }
  ReportDropped();
}

void SendRvReply(uint32_t command, const adt::ByteBuffer& payload, uint32_t clients) {
  SendPacket(command, clients, payload.Data(), Size32(payload));
}

void SendTelemetricReport(const adt::ByteBuffer& telemetry) {
  WatchRvOwner();
  const uint32_t clients = uint32_t(gJava->ClientCount());
  uint64_t length = telemetry.Size();
  const uint64_t limit = uint64_t(MaxRvPayload());
  if (length > limit) {
    WriteNetPacketFile(telemetry, "tlm");
    length = TelemetryCutLength(telemetry.Data(), telemetry.Size(), limit);
  }
  try {
    SendPacket(kRvTelemetry, clients, telemetry.Data(), uint32_t(length));
  } catch (const adt::SocketException& e) {
    adt::StringBuilder text;
    text.AppendText("SendTelemetricReport(").AppendUInt64(length).AppendText("b) failed: ");
    adt::AppendExceptionText(e, text);
    Log(adt::kLogError, text.Data());
  }
}

void WatchRvOwner() {
  const bool embedded = Settings.EmbeddedMode != 0;
  if (Rv.ownerPid != 0) {
    char image[260];
    uint32_t error = 0;
    const char* accepted = embedded ? "qmd.exe" : "rv.exe";
    adt::StringBuilder line;
    if (!plat::ProcessImageName(uint32_t(Rv.ownerPid), image, sizeof image, &error)) {
      line.AppendText("detaching from owner, file:");
      adt::AppendLogValue(line, adt::StringView(image));
      line.AppendText(" because: ");
      char message[512];
      uint32_t n = error ? plat::SystemMessage(error, true, message, sizeof message) : 0;
      while (n > 0 && (message[n - 1] == '\r' || message[n - 1] == '\n' || message[n - 1] == ' ')) message[--n] = 0;
      line.AppendText(n > 0 ? message : "no such process");
    } else {
      // The file name after the last "\" (or "/"), lowered.
      const char* name = image;
      for (char* p = image; *p; ++p) {
        if (*p == '/') *p = '\\';
        if (*p == '\\') name = p + 1;
      }
      char lowered[260];
      size_t k = 0;
      for (; name[k] && k + 1 < sizeof lowered; ++k) lowered[k] = LowerCp1251(name[k]);
      lowered[k] = 0;
      const bool ok = embedded ? std::strcmp(lowered, "qmd.exe") == 0
                               : std::strcmp(lowered, "rv.exe") == 0 || std::strcmp(lowered, "rvw.exe") == 0;
      if (!ok) {
        line.AppendText("detaching from owner, because ");
        adt::AppendQuotedLogValue(line, adt::StringView(lowered));
        line.AppendText(" is not ");
        line.AppendText(accepted).AppendText("-process");
      }
    }
    if (line.Length() > 0) {
      Log(adt::kLogInfo, line.Data());
      Rv.ownerPid = 0;
      if (Rv.attached || embedded) {
        Rv.attached = false;
        Rv.detachTick = Now();
      }
    }
  }
  if (Rv.attached) return;
  if (TerminateRequested.load(std::memory_order_acquire)) return;
  const uint64_t now = Now();
  if (Rv.detachTick != 0 && now - Rv.detachTick > (embedded ? 5000u : 60000u)) {
    RequestTerminate("Превышено время ожидания переподключения к менеджеру агентов"_w1251);
    adt::StringBuilder text;
    text.AppendText("detached timeout exceed: ").AppendUInt64(now - Rv.detachTick).AppendText("ms");
    Log(adt::kLogWarn, text.Data());
    if (gJava->ClientCount() > 0) gJava->DumpThreads();
    return;
  }
  AttachToRv();
}

int32_t MaxRvPayload() {
  if (Rv.maxMessageSize == 0) {
    int32_t size = 0;
    int32_t optionLength = 0;
    if (const int32_t code = plat::MaxMessageSize(adt::UdpSocket, &size, &optionLength)) {
      adt::StringBuilder call;
      call.AppendText("getsockopt(handle=").AppendUInt64(uint64_t(adt::UdpSocket)).AppendText(",opt_len=");
      call.AppendInt(optionLength).AppendChar(')');
      adt::ThrowSocketError(code, call.Data());
    }
    Rv.maxMessageSize = size;
  }
  return Rv.maxMessageSize - int32_t(kRvHeaderSize);
}

void WriteNetPacketFile(const adt::ByteBuffer& buffer, const char* tag) {
  const uint32_t size = Size32(buffer);
  adt::StringBuilder name;
  name.AppendText(adt::LogBasePath()).AppendChar('-').AppendText(tag).AppendText(".netpacket");
  adt::File file(name.Data(), adt::kFileWrite | adt::kCreateAlways);
  // File::Write takes a signed 32-bit count: larger buffers go in pieces.
  const uint8_t* p = buffer.Data();
  for (uint32_t left = size; left > 0;) {
    const uint32_t n = left > 0x40000000u ? 0x40000000u : left;
    file.Write(p, int32_t(n));
    p += n;
    left -= n;
  }
}

}  // namespace host
