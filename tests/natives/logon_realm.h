// A throwaway Kerberos realm for the logon tests: a KDC on a free loopback port with its own
// database in a temporary folder, a service key in a keytab, client keytabs, and an NTLM user
// file. The environment of the test process is pointed at them (KRB5_CONFIG, KRB5_KTNAME,
// KRB5_CLIENT_KTNAME, NTLM_USER_FILE), so it must be started before anything uses Kerberos.
#pragma once
#include <gssapi/gssapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace logon_test {

inline constexpr char kRealm[] = "QVX.TEST";
inline constexpr char kNtlmDomain[] = "QVXDOM";

class Realm {
 public:
  // Starts the KDC with the service HTTP/localhost and the client alice; throws on failure.
  Realm();
  ~Realm();
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  void Admin(const std::string& query);
  std::filesystem::path dir_;
  plat::ChildProcess kdc_;
};

// The client half of a logon over SPNEGO.
class Client {
 public:
  enum class Mech { kKerberos, kNtlm };
  // Kerberos as alice (keys from the client keytab), or NTLM as QVXDOM\bob from the user file;
  // delegate asks to forward the client's ticket.
  explicit Client(Mech mech, bool delegate = false);
  ~Client();
  // The next client token, given the server's last reply token (empty at the start).
  std::vector<uint8_t> Step(const std::vector<uint8_t>& serverToken);
  bool Complete() const { return complete_; }

 private:
  Mech mech_;
  bool delegate_;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  gss_name_t target_ = GSS_C_NO_NAME;
  bool complete_ = false;
};

// A request of the token exchange: tag 1 with the step, tag 202 with the token.
std::vector<uint8_t> Request(int32_t step, const std::vector<uint8_t>& token);
// The token of a reply (tag 1, then tag 202); empty for an empty reply. step receives tag 1.
std::vector<uint8_t> ReplyToken(const std::vector<uint8_t>& reply, int32_t* step = nullptr);

}  // namespace logon_test
