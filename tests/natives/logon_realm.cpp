/*
 * Builds a private Kerberos realm on loopback and plays the client half of a SPNEGO logon against
 * it. The Realm constructor writes the configuration, points the process environment at it, fills
 * the database and then starts the KDC. A Client draws its credentials from that environment, so a
 * Realm must be alive first; its Step turns the server's last token into the next client token.
 * Request and ReplyToken wrap and unwrap those tokens in the tagged format of the exchange.
 */
#include "tests/natives/logon_realm.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/containers.h"
#include "base/tagged.h"

namespace fs = std::filesystem;

namespace logon_test {

namespace {

// GSSAPI takes an OID as its encoded bytes without tag and length octets, so the count must match
// the literal. The casts are needed because the struct's pointer is not const.
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kKrb5 = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
gss_OID_desc kNtlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// A loopback port nobody listens on now (TCP and UDP).
int FreePort() {
  // Port zero lets the kernel pick a TCP port, which getsockname reads back into the same address.
  // That number is then tried for UDP, and a clash there costs one of the 50 attempts.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(s);
      continue;
    }
    const int port = ntohs(a.sin_port);
    close(s);
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    if (udpFree) return port;
  }
  throw std::runtime_error("no free loopback port");
}

// Readiness probe: a loopback connect is refused while nothing listens on the port, so success
// means the KDC has opened its TCP socket.
bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A failed open leaves the stream in a failed state, so the check after the write catches that
// too.
void Write(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The command goes through the shell with its output discarded, so the exception can name only the
// command, not the tool's own message.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The first pass spells out the GSSAPI status, the second the mechanism's own code. One status can
// carry several messages, and a nonzero context asks for the next. The calls report into m so that
// minor is still intact for the second pass.
std::string GssError(const char* what, OM_uint32 major, OM_uint32 minor) {
  std::string text = std::string(what) + ":";
  for (int pass = 0; pass < 2; ++pass) {
    OM_uint32 context = 0, m = 0;
    do {
      gss_buffer_desc b{0, nullptr};
      gss_display_status(&m, pass ? minor : major, pass ? GSS_C_MECH_CODE : GSS_C_GSS_CODE, GSS_C_NO_OID, &context,
                         &b);
      text += ' ';
      text.append(static_cast<const char*>(b.value), b.length);
      gss_release_buffer(&m, &b);
    } while (context);
  }
  return text;
}

}  // namespace

Realm::Realm() {
  std::random_device rd;
  // The random suffix keeps test processes running side by side apart; the folder's name also
  // names the credential cache below.
  dir_ = fs::temp_directory_path() / ("qvx-realm-" + std::to_string(rd()));
  fs::create_directories(dir_);
  const std::string d = dir_.string();
  const int port = FreePort();
  const std::string kdc = "127.0.0.1:" + std::to_string(port);
  Write(dir_ / "kdc.conf", "[kdcdefaults]\n kdc_listen = " + kdc + "\n kdc_tcp_listen = " + kdc +
                               "\n[realms]\n QVX.TEST = {\n  database_name = " + d + "/principal\n  key_stash_file = " +
                               d + "/stash\n  acl_file = " + d + "/kadm5.acl\n  kdc_listen = " + kdc +
                               "\n  kdc_tcp_listen = " + kdc + "\n }\n[logging]\n kdc = FILE:" + d + "/kdc.log\n");
  // The DNS settings keep name lookups out of the test, and the preference limit of 1 makes
  // clients try TCP first, the protocol that Accepts probes.
  Write(dir_ / "krb5.conf", "[libdefaults]\n default_realm = QVX.TEST\n dns_lookup_kdc = false\n"
                            " dns_lookup_realm = false\n rdns = false\n dns_canonicalize_hostname = false\n"
                            " forwardable = true\n udp_preference_limit = 1\n[realms]\n QVX.TEST = {\n  kdc = " +
                                kdc + "\n }\n[domain_realm]\n localhost = QVX.TEST\n");
  Write(dir_ / "ntlm.users", std::string(kNtlmDomain) + ":bob:Bob-Secret-1\n");
  // Set before the tools run, because child processes inherit the environment. The destructor does
  // not undo these values; the next Realm overwrites them.
  setenv("KRB5_CONFIG", (d + "/krb5.conf").c_str(), 1);
  setenv("KRB5_KDC_PROFILE", (d + "/kdc.conf").c_str(), 1);
  setenv("KRB5_KTNAME", ("FILE:" + d + "/service.keytab").c_str(), 1);
  setenv("KRB5_CLIENT_KTNAME", ("FILE:" + d + "/client.keytab").c_str(), 1);
  setenv("KRB5CCNAME", ("MEMORY:" + dir_.filename().string()).c_str(), 1);
  setenv("KRB5RCACHETYPE", "none", 1);
  setenv("NTLM_USER_FILE", (d + "/ntlm.users").c_str(), 1);
  // The stashed master key lets the KDC open the database without asking for a password.
  Run("/usr/sbin/kdb5_util create -s -r QVX.TEST -P qvx-master-key");
  Admin("addprinc -randkey HTTP/localhost");
  // The principal must exist before its key can be exported. The service key goes to one keytab
  // and alice's to another, so each side finds its own.
  Admin("ktadd -k " + d + "/service.keytab HTTP/localhost");
  Admin("addprinc -randkey alice");
  Admin("ktadd -k " + d + "/client.keytab alice");
  // With -n the KDC stays in the foreground, so the process held in kdc_ is the one the destructor
  // has to kill.
  if (!plat::StartChild({"/usr/sbin/krb5kdc", "-n", "-r", "QVX.TEST"}, {}, &kdc_))
    throw std::runtime_error("krb5kdc did not start");
  // Waits at most 200 pauses of 25 ms, five seconds in all, and stops as soon as the port answers.
  for (int i = 0; i < 200 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!Accepts(port)) throw std::runtime_error("krb5kdc does not listen");
}

// The KDC is killed before its folder is removed, since it keeps its database and log there. The
// error code form keeps a failed removal from throwing out of the destructor.
Realm::~Realm() {
  if (kdc_.pid) plat::KillChild(kdc_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The query stands in single quotes for the shell, so it must not contain one itself.
void Realm::Admin(const std::string& query) { Run("/usr/sbin/kadmin.local -r QVX.TEST -q '" + query + "'"); }

// ---------------------------------------------------------------------------------------------

Client::Client(Mech mech, bool delegate) : mech_(mech), delegate_(delegate) {
  OM_uint32 minor = 0, major = 0;
  // The length, 14, is counted by hand and must follow the text. Kerberos maps this service@host
  // form to the principal HTTP/localhost.
  gss_buffer_desc target{14, const_cast<char*>("HTTP@localhost")};
  major = gss_import_name(&minor, &target, GSS_C_NT_HOSTBASED_SERVICE, &target_);
  if (major) throw std::runtime_error(GssError("import target", major, minor));
  gss_name_t user = GSS_C_NO_NAME;
  std::string name = mech == Mech::kKerberos ? "alice@QVX.TEST" : std::string(kNtlmDomain) + "\\bob";
  gss_buffer_desc b{name.size(), name.data()};
  major = gss_import_name(&minor, &b, mech == Mech::kKerberos ? GSS_KRB5_NT_PRINCIPAL_NAME : GSS_C_NT_USER_NAME, &user);
  if (major) throw std::runtime_error(GssError("import user", major, minor));
  // SPNEGO credentials that offer the one mechanism.
  gss_OID_set_desc spnego{1, &kSpnego};
  major = gss_acquire_cred(&minor, user, GSS_C_INDEFINITE, &spnego, GSS_C_INITIATE, &cred_, nullptr, nullptr);
  gss_release_name(&minor, &user);
  if (major) throw std::runtime_error(GssError("client credentials", major, minor));
  // Limits the negotiation to the mechanism under test, so an NTLM case cannot succeed by way of
  // Kerberos.
  gss_OID_set_desc mechs{1, mech == Mech::kKerberos ? &kKrb5 : &kNtlm};
  major = gss_set_neg_mechs(&minor, cred_, &mechs);
  if (major) throw std::runtime_error(GssError("client mechanisms", major, minor));
}

Client::~Client() {
  OM_uint32 minor = 0;
  if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
  if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
}

// The first call creates ctx_ and later calls continue it, so one Client serves one logon and its
// tokens must be fed in order.
std::vector<uint8_t> Client::Step(const std::vector<uint8_t>& serverToken) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{serverToken.size(), const_cast<uint8_t*>(serverToken.data())};
  gss_buffer_desc out{0, nullptr};
  const OM_uint32 flags = GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG | (delegate_ ? GSS_C_DELEG_FLAG : 0);
  const OM_uint32 major = gss_init_sec_context(&minor, cred_, &ctx_, target_, &kSpnego, flags, 0,
                                               GSS_C_NO_CHANNEL_BINDINGS, serverToken.empty() ? GSS_C_NO_BUFFER : &in,
                                               nullptr, &out, nullptr, nullptr);
  // Only error bits throw. A status that asks for another round passes and leaves complete_ false.
  if (GSS_ERROR(major)) throw std::runtime_error(GssError("client step", major, minor));
  complete_ = major == GSS_S_COMPLETE;
  // Copied because the library owns the buffer. A step with nothing to send yields an empty
  // vector.
  std::vector<uint8_t> token(static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  return token;
}

// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> Request(int32_t step, const std::vector<uint8_t>& token) {
  adt::ByteBuffer b;
  adt::TaggedBufferWriter w(b);
  w.WriteInt(1, step);
  w.WriteBytes(202, token.data(), token.size());
  return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}

// Accepts exactly tag 1, tag 202 and the end, in that order. An empty reply returns before step is
// written, so the caller's initial value remains.
std::vector<uint8_t> ReplyToken(const std::vector<uint8_t>& reply, int32_t* step) {
  if (reply.empty()) return {};
  adt::TaggedBufferReader r(reply.data(), reply.size());
  if (r.NextTag() != 1) throw std::runtime_error("reply without tag 1");
  const int32_t n = r.ReadInt();
  if (step) *step = n;
  if (r.NextTag() != 202) throw std::runtime_error("reply without tag 202");
  std::vector<uint8_t> token(r.Size());
  r.ReadValue(token.data(), uint32_t(token.size()));
  if (r.NextTag() != 0) throw std::runtime_error("reply with more items");
  return token;
}

}  // namespace logon_test
