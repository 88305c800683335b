#include "agentlib/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "host/command_line.h"
#include "agentlib/process_inputs.h"
#include "tests/support/fifo.h"
#include "platform/process.h"

namespace {

std::vector<std::string> gLog;
void CaptureLog(int level, const char* text) { gLog.push_back(std::to_string(level) + " " + text); }

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetAgentSettings();
    host::SetProcessArguments(0, nullptr);
    gLog.clear();
    adt::LogCallback = CaptureLog;
  }
  void TearDown() override {
    adt::LogCallback = nullptr;
    host::SetProcessArguments(0, nullptr);
    host::ResetAgentSettings();
  }
  static void Apply(const char* text, const char* path = "qvx.conf") {
    host::IniReader r;
    r.SetText(adt::String(adt::StringView(text)));
    host::ApplyConfKey(r, path);
  }
};

using Getter = std::function<std::string()>;
std::string Str(const adt::String& s) { return s.Text(); }
std::string Num(int64_t n) { return std::to_string(n); }

#define FIELD(expr) [] { return Num(host::Settings.expr); }
#define TEXT(expr) [] { return Str(host::Settings.expr); }

struct KeyCase {
  const char* text;
  Getter get;
  const char* expected;
};

TEST_F(SettingsTest, KeyLinesApplyTheirValueRules) {
  const KeyCase cases[] = {
      {"password = ab# cd", TEXT(MetabasePassword), "ab# cd"},
      {"login = ab# cd", TEXT(MetabaseLogin), "ab"},
      {"ldap.auth.password = p # c", TEXT(ldapAuthPassword), "p # c"},
      {"name = agent1", TEXT(AgentName), "agent1"},
      {"NAME = agent1", TEXT(AgentName), "agent1"},
      {"[ main ]\nname = x", TEXT(AgentName), "x"},
      {"debug", FIELD(DebugMode), "1"},
      {"debug = 0", FIELD(DebugMode), "1"},
      {"DEBUG", FIELD(DebugMode), "0"},
      {"VERBOSE", FIELD(verbose), "1"},
      {"jmem = 4096", FIELD(JavaHeapMax), "4096"},
      {"JMEM = 4096", FIELD(JavaHeapMax), "2048"},
      {"mtdscheme = S", TEXT(MetabaseScheme), "S"},
      {"MtdScheme = S", TEXT(MetabaseScheme), ""},
      {"schemeTailEmpty", FIELD(SchemeTailEmpty), "1"},
      {"schemetailempty", FIELD(SchemeTailEmpty), "0"},
      {"auditall", FIELD(AuditAll), "1"},
      {"AuditAll", FIELD(AuditAll), "0"},
      {"autoconfirm_update", FIELD(AutoConfirmAutoupdateClient), "1"},
      {"rv_port = 0", FIELD(AgentManagerPort), "5002"},
      {"rv_port = 65536", FIELD(AgentManagerPort), "5002"},
      {"rv_port = 6000", FIELD(AgentManagerPort), "6000"},
      {"conv.srv.port = 0", FIELD(conversionServicePort), "4999"},
      {"conv.srv.port = x", FIELD(conversionServicePort), "4999"},
      {"conv.srv.port = 70000", FIELD(conversionServicePort), "4464"},
      {"cl_port = 70000", FIELD(ClientConnectionPort), "4464"},
      {"CL_PORT = 70", FIELD(ClientConnectionPort), "0"},
      {"auto-disconnect-time = 65537", FIELD(autoDisconnectTime), "1"},
      {"tzoffset = -2.5", FIELD(tzoffset), "-150"},
      {"tzoffset = 3", FIELD(tzoffset), "180"},
      {"maxthreads = 12abc", FIELD(MaxThreads), "12"},
      {"maxthreads = x", FIELD(MaxThreads), "0"},
      {"maxthreads = -7", FIELD(MaxThreads), "-7"},
      {"maxthreads = 99999999999", FIELD(MaxThreads), "2147483647"},
      {"db.lifetime = 30", FIELD(ConnectionLifetime), "30000"},
      {"db.checkinterval = 2", FIELD(ConnectionCheckInterval), "2000"},
      {"db_type = pgsql", TEXT(MetabaseDBTypeName), "PGSQL"},
      {"auth.password.min.length = 8\nauth.password.min.length = 0", FIELD(authPasswordMinLength), "8"},
      {"auth.password.admin.length = -1", FIELD(authPasswordAdminLength), "0"},
      {"auth.fail.count = -3", FIELD(authFailCount), "0"},
      {"auth.period.validity = 30", FIELD(authPeriodValidity), "30"},
      {"http.auth.off", FIELD(httpAuth), "2"},
      {"HTTP.AUTH.ON = 0", FIELD(httpAuth), "1"},
      {"jdbg = 8000", TEXT(JvmDebug), "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=127.0.0.1:8000"},
      {"jvmdebug = -Xdebug", TEXT(JvmDebug), "-Xdebug"},
      {"classpath = a.jar\nclasspath = b.jar", TEXT(JvmClassPath), "a.jar;b.jar"},
      {"classpath = a.jar\nclasspath =\nclasspath = b.jar", TEXT(JvmClassPath), "a.jar;b.jar"},
      {"classpath =", TEXT(JvmClassPath), ""},
      {"ldap.protocol.encryption = SSL", FIELD(ldapPort), "636"},
      {"ldap.protocol.encryption = ldaps\nldap.port = 10389", FIELD(ldapPort), "10389"},
      {"ldap.protocol.encryption = TLS", FIELD(ldapStartTLS), "1"},
      {"ldap.protocol.encryption = other", FIELD(ldapPort), "389"},
      {"ldap.attr.user = uid", TEXT(ldapUserAttr), "uid"},
      {"jvmoptions = opts.txt", [] { return std::string(host::Settings.JvmOptionsFile); }, "opts.txt"},
      {"trusted_hosts = a", TEXT(AgentName), ""},
  };
  for (const KeyCase& c : cases) {
    host::ResetAgentSettings();
    Apply(c.text);
    EXPECT_EQ(c.get(), c.expected) << "text: " << c.text;
  }
}

TEST_F(SettingsTest, DefaultsOfTheRecord) {
  const host::AgentSettings& s = host::Settings;
  EXPECT_EQ(s.AgentManagerPort, 5002);
  EXPECT_EQ(s.tzoffset, 2147483647);
  EXPECT_EQ(s.JavaHeapMax, 2048);
  EXPECT_EQ(s.JavaHeapBase, 1280);
  EXPECT_EQ(s.ReadPositionalIniEnabled, 1);
  EXPECT_EQ(s.StrictUpdateClient, 1);
  EXPECT_EQ(s.DisableJavaSchedJobs, 1);
  EXPECT_EQ(s.JMemLimitDisable, 1);
  EXPECT_EQ(s.MetabaseDBKind, -1);
  EXPECT_STREQ(s.WWW_AUTHORIZATION_TYPE.Text(), "NTLM");
  EXPECT_STREQ(s.ldapGroupsAttr.Text(), "memberOf");
  EXPECT_STREQ(s.conversionServiceAgent.Text(), "Сервис"_w1251);
  EXPECT_EQ(s.KeyStore[0], 0);
}

TEST_F(SettingsTest, KeyStoreIsResolvedAgainstHomePath) {
  adt::CopyPath(host::Settings.HomePath, "C:\\agent");
  Apply("key_store = keys\\store.jks");
  EXPECT_STREQ(host::Settings.KeyStore, "C:\\agent\\keys\\store.jks");
  Apply("key_store = D:\\store.jks");
  EXPECT_STREQ(host::Settings.KeyStore, "D:\\store.jks");
}

// The folder of a file name as the reader resolves it ("\" separators).
std::string FolderOf(const char* file) {
  char full[261];
  EXPECT_NE(plat::FullPathName(file, full, sizeof full), 0u);
  host::FolderOf(full, full);
  return full;
}

TEST_F(SettingsTest, ListFamiliesMatchTheirPrefixExactly) {
  Apply(
      "mount_point.docs = data\\docs\n"
      "mount_point.abs = D:\\docs\n"
      "MOUNT_POINT.x = y\n"
      "blobfs.b = /store\n"
      "shared_blobfs.s = \\\\srv\\share\n"
      "mount_point. = d\n"
      "jwt_source.s1 = http://a # c\n",
      "conf\\qvx.conf");
  const std::string folder = FolderOf("conf\\qvx.conf");
  const host::AgentSettings& s = host::Settings;
  ASSERT_EQ(s.MountPoints.Count(), 3u);
  EXPECT_EQ(Str(s.MountPoints[0]), "docs=" + folder + "\\data\\docs");
  EXPECT_EQ(Str(s.MountPoints[1]), "abs=D:\\docs");
  EXPECT_EQ(Str(s.MountPoints[2]), "=" + folder + "\\d");
  ASSERT_EQ(s.BlobFsList.Count(), 1u);
  EXPECT_EQ(Str(s.BlobFsList[0]), "b=/store");
  ASSERT_EQ(s.SharedBlobFsList.Count(), 1u);
  EXPECT_EQ(Str(s.SharedBlobFsList[0]), "s=\\\\srv\\share");
  ASSERT_EQ(s.JwtSources.Count(), 1u);
  EXPECT_EQ(Str(s.JwtSources[0]), "s1=http://a");
}

TEST_F(SettingsTest, JwtKeysDirEndsWithABackslash) {
  Apply("jwt_keys_dir = keys", "conf\\qvx.conf");
  EXPECT_EQ(std::string(host::Settings.jwtKeysDir), FolderOf("conf\\qvx.conf") + "\\keys\\");
  Apply("jwt_keys_dir = D:\\keys");
  EXPECT_STREQ(host::Settings.jwtKeysDir, "D:\\keys");
}

std::string Generators() {
  std::string out;
  for (const host::IdGeneratorSettings& g : host::Settings.IdGenerators)
    out += "[" + std::to_string(g.number) + "," + g.function.Text() + "," + g.db.Text() + "," + g.db_conf.Text() +
           "," + g.password.Text() + "]";
  return out;
}

TEST_F(SettingsTest, GeneratorKeysBuildRecords) {
  const std::pair<const char*, const char*> cases[] = {
      {"generator.no = 1\ngenerator.db = A\ngenerator.no = 2\ngenerator.db = B", "[1,,A,,][2,,B,,]"},
      {"generator.db = A\ngenerator.no = 1", "[1,,A,,]"},
      {"generator.no = 1\ngenerator.function = F", "[1,,,,][0,F,,,]"},
      {"generator.db = A\ngenerator.db = B", "[0,,B,,]"},
      {"generator.function = F\ngenerator.db_conf = C\ngenerator.password = p # q", "[0,F,,C,p # q]"},
      {"GENERATOR.NO = 1", ""},
      {"GENERATOR.DB = A", "[0,,A,,]"},
  };
  for (const auto& [text, expected] : cases) {
    host::ResetAgentSettings();
    Apply(text);
    EXPECT_EQ(Generators(), expected) << text;
  }
  // Each file starts without a current record.
  host::ResetAgentSettings();
  Apply("generator.db = A");
  Apply("generator.db = B");
  EXPECT_EQ(Generators(), "[0,,A,,][0,,B,,]");
}

TEST_F(SettingsTest, VerboseReportsUnknownKeysAndKerberosReads) {
  Apply("foo = 1");
  EXPECT_TRUE(gLog.empty());
  Apply("verbose\nfoo = 1\nkrb.service = HTTP/host\n");
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], std::string("1 ") + "[verbose]Неизвестный параметр конфигурации агентов: "_w1251 + "foo");
  EXPECT_EQ(gLog[1], "1 [verbose] read krb.service=HTTP/host");
}

// Unknown keys are reported one per line up to a bound; the rest are counted on one line.
TEST_F(SettingsTest, VerboseUnknownKeysAreBounded) {
  const std::string unknown = "1 " + std::string("[verbose]Неизвестный параметр конфигурации агентов: "_w1251);
  for (const uint64_t count : {host::kVerboseUnknownKeyLines, host::kVerboseUnknownKeyLines + 150}) {
    SCOPED_TRACE(count);
    host::ResetAgentSettings();
    gLog.clear();
    std::string text = "verbose\n";
    for (uint64_t i = 0; i < count; ++i) text += "k" + std::to_string(i) + " = 1\nname = a\n";
    Apply(text.c_str());
    std::vector<std::string> expected;
    for (uint64_t i = 0; i < host::kVerboseUnknownKeyLines; ++i) expected.push_back(unknown + "k" + std::to_string(i));
    if (count > host::kVerboseUnknownKeyLines)
      expected.push_back("1 " + std::string("[verbose]Ещё неизвестных параметров конфигурации агентов: "_w1251) +
                         std::to_string(count - host::kVerboseUnknownKeyLines));
    EXPECT_EQ(gLog, expected);
  }
  // The bound holds per file.
  gLog.clear();
  Apply("a = 1\nb = 2");
  EXPECT_EQ(gLog, (std::vector<std::string>{unknown + "a", unknown + "b"}));
}

// A verbose line repeats at most kLogValueVerboseLimit bytes of a value from outside and
// counts the rest, however long the value.
TEST_F(SettingsTest, VerboseLinesRepeatABoundedPartOfEachValue) {
  const uint64_t limit = adt::kLogValueVerboseLimit;
  const auto note = [](uint64_t n) { return " ... (ещё "_w1251 + std::to_string(n) + " байт не показано)"_w1251; };
  const std::string big(3 << 20, 'k');
  const std::string unknown = "1 " + std::string("[verbose]Неизвестный параметр конфигурации агентов: "_w1251);
  const std::string service = "1 [verbose] read krb.service=";
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {big, unknown + big.substr(0, limit) + note(big.size() - limit)},
      {big.substr(0, limit), unknown + big.substr(0, limit)},
      {big.substr(0, limit + 1), unknown + big.substr(0, limit) + note(1)},
      // A secret word past the limit names a value past it: nothing of it is shown. One that
      // starts within the limit hides what follows it.
      {"note: " + big.substr(0, 300) + " password: Typo3dPw", unknown + "note: " + big.substr(0, limit - 6) +
                                                              note(6 + 300 + 19 - limit)},
      // (A hidden part counts as its "***".)
      {big.substr(0, limit - 4) + " password: Typo3dPw", unknown + big.substr(0, limit - 4) + " pas" + note(7 + 3)},
      {big.substr(0, limit - 9) + "x pwd: Typo3dPw", unknown + big.substr(0, limit - 9) + "x pwd: " + note(3)},
      // A part hidden before the limit counts as its "***": the text after it that the line shows
      // is looked at as closely.
      {"krb.service = x,pwd={" + big.substr(0, 300) + "},token=Typo3dPw", service + "x,pwd=***,token=***"},
      // "krb.service=" is part of the value counted.
      {"krb.service = " + big, service + big.substr(0, limit - 12) + note(big.size() - (limit - 12))},
      // Escapes do not count: 256 bytes of the value are repeated as they are written.
      {"krb.service = a" + std::string(300, '\x1B') + "b", [&] {
         std::string shown = service + "a";
         for (uint64_t i = 0; i < limit - 13; ++i) shown += "\\x1B";
         return shown + note(302 - (limit - 12));
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    host::Settings.verbose = 1;
    gLog.clear();
    Apply(c.text.c_str());
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0], c.logged);
  }
}

TEST_F(SettingsTest, VerboseLinesMaskSecretValues) {
  // A line without "=" is all key; a key whose name looks secret shows no value.
  const std::string unknown = "[verbose]Неизвестный параметр конфигурации агентов: "_w1251;
  const struct {
    const char* line;
    std::string logged;
  } cases[] = {
      {"password: Typo3dPw", unknown + "password: ***"},
      {"db.PWD Typo3dPw", unknown + "db.PWD ***"},
      {"api_Token:\tTypo3dPw", unknown + "api_Token:\\x09***"},
      {"client_secret = Typo3dPw", unknown + "client_secret"},
      {"foo: bar", unknown + "foo: bar"},
      {"\xEF\xBB\xBFпароль: Typo3dPw", unknown + "пароль: ***"},  // UTF-8 with its byte-order mark
      {"мой ПАРОЛЬ Typo3dPw", unknown + "мой ПАРОЛЬ ***"},
      // Every form of the word, in either spelling.
      {"пароля: Typo3dPw", unknown + "пароля: ***"},
      {"Пароли Typo3dPw"_w1251, unknown + "Пароли ***"_w1251},
      {"ПАРОЛЯМИ Typo3dPw", unknown + "ПАРОЛЯМИ ***"},
      {"паролем:Typo3dPw"_w1251, unknown + "паролем:***"_w1251},
      // A secret inside the key's value, and control bytes that would start a line.
      {"krb.service = HTTP/h?token=Typo3dPw&x=1", "[verbose] read krb.service=HTTP/h?token=***&x=1"},
      {"foo: bar\x1B[2J\x07", unknown + "foo: bar\\x1B[2J\\x07"},
      // A key whose name holds a secret word only inside a part of it shows its value; so does a
      // line without "=" with a login in it, but for its password.
      {"krb.keytab = C:\\krb\\http.keytab", "[verbose] read krb.keytab=C:\\krb\\http.keytab"},
      {"jdbc:oracle:thin:u/Typo3dPw@h", unknown + "jdbc:oracle:thin:u/***@h"},
      {"Пароль: Typo3dPw"_w1251, unknown + "Пароль: ***"_w1251},
      {"krb.service = HTTP/host", "[verbose] read krb.service=HTTP/host"},
      // A principal and a path holding "@" are shown whole; a one-word secret name is secret.
      {"krb.service = HTTP/agent.example.com@EXAMPLE.COM", "[verbose] read krb.service=HTTP/agent.example.com@EXAMPLE.COM"},
      {"krb.httpservice = HTTP/agent@EXAMPLE.COM", "[verbose] read krb.httpservice=HTTP/agent@EXAMPLE.COM"},
      {"krb.keytab = keys/x@EXAMPLE.COM.keytab", "[verbose] read krb.keytab=keys/x@EXAMPLE.COM.keytab"},
      {"dbpassword Typo3dPw", unknown + "dbpassword ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    host::Settings.verbose = 1;
    gLog.clear();
    Apply(c.line);
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0], "1 " + c.logged);
  }
}

// Each text as AppendMaskedForLog writes it.
struct MaskCase {
  const char* text;
  const char* shown;
};
void ExpectMasked(std::initializer_list<MaskCase> cases) {
  for (const MaskCase& c : cases) {
    adt::StringBuilder out;
    host::AppendMaskedForLog(out, c.text);
    EXPECT_STREQ(out.Data(), c.shown) << c.text;
  }
}

TEST(LogMasking, SecretNamesAndTexts) {
  ExpectMasked({
      {"-Ddb.pass=Typo3dPw", "-Ddb.pass=***"},
      {"-Dpwd=Typo3dPw", "-Dpwd=***"},
      {"-Djavax.net.ssl.keyStorePassword=x=y", "-Djavax.net.ssl.keyStorePassword=***"},
      {"-DSECRET.a=1", "-DSECRET.a=***"},
      {"-Dapi.token", "-Dapi.token"},  // no value to hide
      {"-Dkey:store=x", "-Dkey:***"},
      {"-Xmx512m", "-Xmx512m"},
      {"-Dname=password", "-Dname=password"},  // only the name decides
      {"-agentlib:jdwp=transport=dt_socket", "-agentlib:jdwp=transport=dt_socket"},
      // Russian names, in Windows-1251, in any case.
      {"-Dпароль=Typo3dPw"_w1251, "-Dпароль=***"_w1251},
      {"-Dмой.ПАРОЛЬ.бд=Typo3dPw"_w1251, "-Dмой.ПАРОЛЬ.бд=***"_w1251},
      {"-Dпарол=1"_w1251, "-Dпарол=1"_w1251},
      // The same in UTF-8 (a settings or options file written in UTF-8).
      {"-Dпароль=Typo3dPw", "-Dпароль=***"},
      {"-Dмой.ПАРОЛЬ.бд=Typo3dPw", "-Dмой.ПАРОЛЬ.бд=***"},
      {"-DПарОль=Typo3dPw", "-DПарОль=***"},
      {"-Dпарол=1", "-Dпарол=1"},
      {"-Dпарол\xD1=1", "-Dпарол\xD1=1"},  // a cut sequence is no letter
      // Several options on one line: each is judged by its own name.
      {"-Dfoo=1 -Dbar.password=Typo3dPw", "-Dfoo=1 -Dbar.password=***"},
      {"-Dfoo=1\t-Dbar.пароль=Typo3dPw -Dx=2", "-Dfoo=1\\x09-Dbar.пароль=*** -Dx=2"},
      {"-Dfoo=1  -Dapi.TOKEN=a -Dx=2", "-Dfoo=1  -Dapi.TOKEN=*** -Dx=2"},
      {"-Dfoo=1 -Dbar=2", "-Dfoo=1 -Dbar=2"},
      {"-Dfoo=my key is here", "-Dfoo=my key is here"},  // words of a value are no names
      {"-Dfoo=1 -Dapi.token", "-Dfoo=1 -Dapi.token"},
      // Secrets inside a value: every key=value after "?", "&", ";", ",", "=" or a blank.
      {"-Djdbc.url=jdbc:postgresql://h/db?user=u&password=Typo3dPw",
       "-Djdbc.url=jdbc:postgresql://h/db?user=u&password=***"},
      {"-Djdbc.url=jdbc:postgresql://h/db?password=Typo3dPw&user=u&ssl=true",
       "-Djdbc.url=jdbc:postgresql://h/db?password=***&user=u&ssl=true"},
      {"-Ddsn=Server=h;Uid=u;Pwd=Typo3dPw;", "-Ddsn=Server=h;Uid=u;Pwd=***;"},
      {"-Ddsn=Server=h; PWD={Typo;3dPw};Uid=u", "-Ddsn=Server=h; PWD=***;Uid=u"},
      {"-Ddsn=Server=h;Pwd='Typo;3d Pw';Uid=u", "-Ddsn=Server=h;Pwd=***;Uid=u"},
      {"-Dfoo=1,password=Typo3dPw", "-Dfoo=1,password=***"},
      {"-Dfoo=1,Secret=Typo3dPw,bar=2", "-Dfoo=1,Secret=***,bar=2"},
      {"-javaagent:lib/agent.jar=password=Typo3dPw", "-javaagent:lib/agent.jar=password=***"},
      {"-Ddsn=Pwd=Typo3dPw;Uid=u", "-Ddsn=Pwd=***"},  // an option's value: to its end
      {"-Durl=a?ПАРОЛЯ=Typo3dPw&b=1"_w1251, "-Durl=a?ПАРОЛЯ=***&b=1"_w1251},
      {"-Durl=a?паролем=Typo3dPw&b=1", "-Durl=a?паролем=***&b=1"},
      {"-Durl=a?auth_token=Typo3dPw&passwd=Typo3dPw", "-Durl=a?auth_token=***&passwd=***"},
      {"-Durl=a?user=u&b=c=d", "-Durl=a?user=u&b=c=d"},
      {"-Dfoo=a=b,c=d;e=f&g=h", "-Dfoo=a=b,c=d;e=f&g=h"},
      {"-Dfoo=1,=x&=y", "-Dfoo=1,=x&=y"},
      {"-Dfoo=1,password=", "-Dfoo=1,password="},
      // Control bytes from outside are written as \xNN.
      {"-Dx=a\r\n2026/12/18 00:00:00:000 [1,1] SEC forged", "-Dx=a\\x0D\\x0A2026/12/18 00:00:00:000 [1,1] SEC forged"},
      {"-Dpwd=a\r\nb -Dx=\x1B\x7F", "-Dpwd=***"},
  });
}

// A password inside a URL, a login or a keyword string is hidden wherever the log repeats a
// value; the forms that hold none stay readable.
TEST(LogMasking, PasswordsInUrlLoginAndKeywordForms) {
  ExpectMasked({
      // Oracle's login, with a database after "@" in either form.
      {"-Dora=jdbc:oracle:thin:scott/Typo3dPw@db:1521:orcl", "-Dora=jdbc:oracle:thin:scott/***@db:1521:orcl"},
      {"-Dora=jdbc:oracle:thin:scott/Typo3dPw@//h:1521/svc", "-Dora=jdbc:oracle:thin:scott/***@//h:1521/svc"},
      {"-Dora=jdbc:oracle:thin:scott/Ty@po/3d:Pw@db", "-Dora=jdbc:oracle:thin:scott/***@db"},  // to the last "@"
      {"-Dora=\"JDBC:oracle:oci:scott/Typo3dPw@db\"", "-Dora=\"JDBC:oracle:oci:scott/***@db\""},
      {"jdbc:oracle:thin:u/Typo3dPw@h", "jdbc:oracle:thin:u/***@h"},
      {"-Dx=1 -Dora=jdbc:oracle:thin:u/Typo3dPw@h -Dy=2", "-Dx=1 -Dora=jdbc:oracle:thin:u/***@h -Dy=2"},
      // Any scheme's "user:password@".
      {"-Dmy=jdbc:mysql://root:Typo3dPw@db/x", "-Dmy=jdbc:mysql://root:***@db/x"},
      {"-Dm=mongodb://u:Typo3dPw@h1:27017,h2:27017/db?replicaSet=r",
       "-Dm=mongodb://u:***@h1:27017,h2:27017/db?replicaSet=r"},
      {"-Dl=ldap://cn=admin:Ty@po3dPw@ldap.example:389", "-Dl=ldap://cn=admin:***@ldap.example:389"},
      {"-Dm=mongodb://u:Typo3dPw@h/db?password=Typo3dPw", "-Dm=mongodb://u:***@h/db?password=***"},
      // Keyword strings: blanks around "=" or ":".
      {"-Dpg=host=h user=u password = Typo3dPw", "-Dpg=host=h user=u password = ***"},
      {"-Dpg=host=h password =Typo3dPw sslmode=require", "-Dpg=host=h password =*** sslmode=require"},
      {"-Dodbc=Server=h; PWD = Typo3dPw ;Uid=u", "-Dodbc=Server=h; PWD = ***;Uid=u"},
      {"-Dfoo=1 password: Typo3dPw", "-Dfoo=1 password: ***"},
      {"-Dfoo=1 Пароль: Typo3dPw"_w1251, "-Dfoo=1 Пароль: ***"_w1251},
      {"-Dfoo=1 Пароль : Typo3dPw", "-Dfoo=1 Пароль : ***"},
      {"password: Typo3dPw", "password: ***"},
      // Readable: a user and a database without "@", a host and port, a URL without a password.
      {"-Dx=scott/db", "-Dx=scott/db"},
      {"-Dx=host:1521", "-Dx=host:1521"},
      {"-Dx=http://host/path", "-Dx=http://host/path"},
      {"-Dx=https://user@host/p", "-Dx=https://user@host/p"},
      {"-Dx=http://h/a/b@c", "-Dx=http://h/a/b@c"},
      {"-Dx=jdbc:oracle:thin:@//h:1521/svc", "-Dx=jdbc:oracle:thin:@//h:1521/svc"},
      {"-Dx=jdbc:oracle:thin:@h:1521:orcl", "-Dx=jdbc:oracle:thin:@h:1521:orcl"},
      {"-Dx=user@host", "-Dx=user@host"},
      {"-Dx=a/@h", "-Dx=a/@h"},
      {"-Dx=/opt/a@b", "-Dx=/opt/a@b"},
      {"-Dfoo=my key is here", "-Dfoo=my key is here"},
      {"-Dfoo=user pwd x", "-Dfoo=user pwd x"},  // blanks alone part a key from its value only first
  });
}

// A secret word counts only as a part of a name (pass, pwd, apikey and пароль as a whole part),
// so that values holding no secret stay readable; "key" only as the name's last part.
TEST(LogMasking, SecretWordsAreWholePartsOfNames) {
  for (const char* name : {"keyStorePassword", "db.pass", "db_passwd", "passphrase", "api_key", "apiKey", "db.pwd",
                           "client_secret", "accessToken", "API_KEY", "APIKey", "DBPassword", "password2", "myKEY",
                           "key", "PassWord", "мойПароль", "мой-пароля", "Пароль"_w1251, "x.ПАРОЛЯХ"_w1251,
                           "a/password", "secret.a", "ПарОль"})
    EXPECT_TRUE(host::IsSecretName(name)) << name;
  for (const char* name : {"keytab", "keyStore", "passive", "monkey", "ftp.passive", "javax.net.ssl.keyStore",
                           "krb.keytab", "passwordless", "signkey", "keyId", "tokens", "парольный", "парол",
                           "парол\xD1", "", "-", "KEYStore"})
    EXPECT_FALSE(host::IsSecretName(name)) << name;

  ExpectMasked({
      {"-Djavax.net.ssl.keyStore=/etc/ks.jks", "-Djavax.net.ssl.keyStore=/etc/ks.jks"},
      {"-Djavax.net.ssl.keyStorePassword=Typo3dPw", "-Djavax.net.ssl.keyStorePassword=***"},
      {"-Dftp.passive=true", "-Dftp.passive=true"},
      {"-Dmonkey=1", "-Dmonkey=1"},
      {"-Dapi_key=Typo3dPw", "-Dapi_key=***"},
      {"-Durl=h?apiKey=Typo3dPw&keyId=7", "-Durl=h?apiKey=***&keyId=7"},
      // A database's connection text: only the secret values inside it.
      {"jdbc:sqlserver://dbhost;password=Typo3dPw;databaseName=prod",
       "jdbc:sqlserver://dbhost;password=***;databaseName=prod"},
      {"jdbc:postgresql://dbhost/proddb?password=Typo3dPw&user=u", "jdbc:postgresql://dbhost/proddb?password=***&user=u"},
  });
  adt::StringBuilder out;
  host::AppendSettingForLog(out, "--krb.keytab", "C:\\krb\\a.keytab");
  EXPECT_STREQ(out.Data(), "--krb.keytab=C:\\krb\\a.keytab");
}

// A name part that ends with password, passwd, passphrase, secret or token is secret, so that a
// name in one case ("sslpassword", "PGPASSWORD") hides its value; pass, pwd and key stay words
// of their own.
TEST(LogMasking, SecretWordsEndOneWordNames) {
  for (const char* name : {"sslpassword", "PGPASSWORD", "authtoken", "clientsecret", "dbpassword", "keystorepassword",
                           "rootpasswd", "sshpassphrase", "x.csrftoken", "my_dbPASSWORD"})
    EXPECT_TRUE(host::IsSecretName(name)) << name;
  for (const char* name : {"bypass", "compass", "monkey", "keyboard", "passwordless", "tokens", "secrets",
                           "nopwd", "bypass.mode"})
    EXPECT_FALSE(host::IsSecretName(name)) << name;
  ExpectMasked({
      {"jdbc:postgresql://h/db?user=u&sslpassword=Typo3dPw&ssl=true",
       "jdbc:postgresql://h/db?user=u&sslpassword=***&ssl=true"},
      {"-Ddbpassword=Typo3dPw", "-Ddbpassword=***"},
      {"-DPGPASSWORD=Typo3dPw", "-DPGPASSWORD=***"},
      {"-Dkeystorepassword=Typo3dPw", "-Dkeystorepassword=***"},
      {"-Dauthtoken=Typo3dPw", "-Dauthtoken=***"},
      {"-Dclientsecret=Typo3dPw -Dx=1", "-Dclientsecret=***"},
      {"-Dbypass=1 -Dcompass=2 -Dmonkey=3 -Dkeyboard=4", "-Dbypass=1 -Dcompass=2 -Dmonkey=3 -Dkeyboard=4"},
  });
}

// The login form "user/password@database" is read only where a database's login stands (a JDBC
// URL, the first word of a database's connection text): a Kerberos principal and a path holding
// "@" are shown whole, and so is the path of a file whose name holds a secret word.
TEST(LogMasking, PrincipalsAndPathsStayReadable) {
  ExpectMasked({
      {"krb.service=HTTP/agent.example.com@EXAMPLE.COM", "krb.service=HTTP/agent.example.com@EXAMPLE.COM"},
      {"--krb.service=HTTP/agent.example.com@EXAMPLE.COM", "--krb.service=HTTP/agent.example.com@EXAMPLE.COM"},
      {"krb.httpservice=HTTP/agent@EXAMPLE.COM", "krb.httpservice=HTTP/agent@EXAMPLE.COM"},
      {"krb.keytab=keys/x@EXAMPLE.COM.keytab", "krb.keytab=keys/x@EXAMPLE.COM.keytab"},
      {"-Dks=certs/agent@prod.p12", "-Dks=certs/agent@prod.p12"},
      {"-Dx=jdbc:sqlserver://h:1433;integratedSecurity=true;serverSpn=MSSQLSvc/h:1433@REALM",
       "-Dx=jdbc:sqlserver://h:1433;integratedSecurity=true;serverSpn=MSSQLSvc/h:1433@REALM"},
      {"-Dcom.sun.management.jmxremote.password.file=/etc/jmx.password",
       "-Dcom.sun.management.jmxremote.password.file=/etc/jmx.password"},
      {"-Dldap.auth.password_file=pw.bin -Dtls.keyStorePasswordPath=ks.pw",
       "-Dldap.auth.password_file=pw.bin -Dtls.keyStorePasswordPath=ks.pw"},
      // In a JDBC URL the form is a login.
      {"-Dora=jdbc:oracle:thin:scott/Typo3dPw@db", "-Dora=jdbc:oracle:thin:scott/***@db"},
  });
  // A database's connection text: its first word may be a login; a principal further on is not.
  const struct {
    const char* text;
    const char* shown;
  } databases[] = {
      {"scott/Typo3dPw@orcl", "scott/***@orcl"},
      {"jdbc:oracle:thin:scott/Typo3dPw@//h:1521/svc", "jdbc:oracle:thin:scott/***@//h:1521/svc"},
      {"jdbc:sqlserver://h;serverSpn=MSSQLSvc/h:1433@REALM;password=Typo3dPw",
       "jdbc:sqlserver://h;serverSpn=MSSQLSvc/h:1433@REALM;password=***"},
      {"//h:1521/svc", "//h:1521/svc"},
  };
  for (const auto& c : databases) {
    adt::StringBuilder out;
    host::AppendDatabaseForLog(out, c.text);
    EXPECT_STREQ(out.Data(), c.shown) << c.text;
  }
}

// Random lines of options built from their pieces: the line expected in the log is built
// beside the text, piece by piece (a secret's value as "***" up to the separator that ends it,
// control bytes as \xNN), and compared whole. The secret and the readable names, URLs and logins
// are made so by how they are drawn, not by asking the masking. QVX_MASK_SEED and
// QVX_MASK_COUNT choose other draws.
class MaskDraw {
 public:
  explicit MaskDraw(uint32_t seed) : rng_(seed) {}

  // One line of options and the form the log must show.
  void Line(std::string& text, std::string& shown) {
    text_.clear();
    shown_.clear();
    until_.clear();
    const int options = 1 + Below(3);
    for (int i = 0; i < options; ++i) {
      if (i > 0) Blanks();
      if (i == 0 && Below(8) == 0) {
        FirstWords();
      } else {
        Option(i == 0);
      }
    }
    text = text_;
    shown = shown_;
  }

 private:
  static constexpr char kLineEnd = 1;  // hidden to the line's end
  static constexpr char kBlank = ' ';  // hidden to the next blank or tab

  int Below(int n) { return int(rng_() % uint32_t(n)); }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) { return list[Below(int(N))]; }

  static std::string Escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
      if (uint8_t(c) >= 0x20 && c != 0x7F) {
        out += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(c)));
        out += hex;
      }
    }
    return out;
  }

  // A piece of the line: shown unless a hidden value runs on. Each hidden value ends at the
  // first separator piece it waits for (a blank ends one at a piece's first byte, the other
  // separators are pieces of their own); the one that ends the last of them is shown.
  void Emit(const std::string& piece) {
    text_ += piece;
    if (until_.empty()) {
      shown_ += Escaped(piece);
      return;
    }
    std::erase_if(until_, [&](char until) {
      return until == kBlank ? piece[0] == ' ' || piece[0] == '\t' : until != kLineEnd && piece == std::string(1, until);
    });
    if (until_.empty()) shown_ += Escaped(piece);
  }
  // A secret value, hidden up to the next `until` separator; one inside a part hidden already
  // makes that part run on to its own end.
  void Hide(const std::string& value, char until) {
    text_ += value;
    if (until_.empty()) shown_ += "***";
    until_.push_back(until);
  }
  void Blanks() { Emit(Below(4) ? " " : Below(2) ? "\t" : "  "); }

  // Letters that spell no word, and no letters at all.
  std::string Plain(int min, int max, const char* letters = "bcdfghjlmnqrvwxzBCDFGHJ0123456789_.") {
    std::string out;
    const size_t n = std::strlen(letters);
    for (int k = min + Below(max - min + 1); k > 0; --k) out += letters[Below(int(n))];
    return out;
  }

  // A value: letters, Windows-1251 letters, and now and then a control byte; no separator.
  std::string Value() {
    static const char kControls[] = "\r\n\x1B\x07\x7F\x01";
    std::string out;
    for (int n = 1 + Below(6); n > 0; --n) {
      const int kind = Below(8);
      if (kind == 0) out += kControls[Below(sizeof kControls - 1)];
      else if (kind == 1) out += char(0xC0 + Below(64));
      else out += Plain(1, 1);
    }
    return out;
  }

  static std::string Utf8(const std::string& cp1251) {
    std::string out;
    for (const char c : cp1251) {
      const uint32_t cp = 0x410 + (uint8_t(c) - 0xC0);
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    }
    return out;
  }

  // A secret word: its letters in any case when it stands alone, capitalised after small
  // letters or capitals (a camel-case name); in Windows-1251 or UTF-8 for the Russian ones.
  std::string Word(bool last, bool camel) {
    static const char* const kWords[] = {"password", "passwd", "pass", "passphrase", "pwd", "secret", "token", "apikey"};
    static const std::string kRussian[] = {"пароль"_w1251,  "пароля"_w1251,  "паролю"_w1251,   "паролем"_w1251,
                                           "пароле"_w1251,  "пароли"_w1251,  "паролей"_w1251,  "паролям"_w1251,
                                           "паролями"_w1251, "паролях"_w1251};
    const bool russian = Below(3) == 0;
    std::string word = russian ? kRussian[Below(10)] : last && Below(3) == 0 ? "key" : Pick(kWords);
    for (size_t k = 0; k < word.size(); ++k) {
      const bool capital = camel ? k == 0 : Below(2) == 0;
      if (capital) word[k] = russian ? char(uint8_t(word[k]) & ~0x20) : char(std::toupper(uint8_t(word[k])));
    }
    return russian && Below(2) ? Utf8(word) : word;
  }

  // A name with a secret word as a whole part of it.
  std::string SecretKey() {
    const bool suffix = Below(3) == 0;
    switch (Below(5)) {
      case 4: {  // a word in one case that ends with a secret word: sslpassword, PGPASSWORD
        const bool upper = Below(2);
        std::string word = std::string(Pick({"password", "passwd", "passphrase", "secret", "token"}));
        if (upper) for (char& c : word) c = char(std::toupper(uint8_t(c)));
        return Plain(1, 4, upper ? "BCDFGHJLMNQRVZ" : "bcdfghjlmnqrvz") + word;
      }
      case 0: return Word(!suffix, false) + (suffix ? Pick({".", "_", "-"}) + Plain(1, 4) : "");
      case 1: return Plain(1, 4) + Pick({".", "_", "-"}) + Word(true, false);
      case 2: return Plain(1, 4, "bcdfghjlmnqrvwxz") + Word(true, true);             // dbPassword
      default: return Plain(1, 3, "BCDFGHJ") + Word(!suffix, true) + (suffix ? "_" + Plain(1, 3) : "");  // DBPassword
    }
  }
  // A name holding a secret word, or a word, that is no whole part of it.
  std::string ReadableKey() {
    static const char* const kNames[] = {"keytab", "keyStore", "passive", "monkey", "passwordless", "signkey",
                                         "keyId", "tokens", "javax.net.ssl.keyStore", "ftp.passive", "krb.keytab",
                                         "bypass", "compass", "keyboard", "jmxremote.password.file",
                                         "ldap.auth.password_file", "keyStorePasswordPath", "krb.service"};
    return Below(3) ? Plain(1, 6) : Pick(kNames);
  }

  // "=" or ":", blanks around them now and then; each blank a piece of its own.
  void Separator() {
    if (Below(3) == 0) Emit(" ");
    Emit(Below(4) ? "=" : ":");
    if (Below(3) == 0) Emit(" ");
  }

  // "key=value" pairs joined by sep; a secret value runs to the next sep. The first pair right
  // after the option's "=" is an option's value: a secret one runs to the line's end.
  void Pairs(char sep, bool blankAfter, bool afterEquals, bool blanksAround) {
    for (int n = 1 + Below(4), i = 0; i < n; ++i) {
      if (i > 0) {
        if (sep == ' ') Blanks();
        else Emit(std::string(1, sep));
        if (blankAfter && Below(2)) Emit(" ");
      }
      const bool secret = Below(2);
      Emit(secret ? SecretKey() : ReadableKey());
      if (blanksAround) {
        Separator();
      } else {
        Emit("=");
      }
      std::string value = Value();
      if (!secret) {
        Emit(value);
        continue;
      }
      if (sep == ';' && Below(3) == 0) value = "{" + value + ";" + Value() + "}";
      Hide(value, afterEquals && i == 0 ? kLineEnd : sep);
    }
  }

  // A URL with a user and a password: "scheme://user:password@host...".
  void Url() {
    Emit(std::string(Pick({"jdbc:mysql", "mongodb", "ldap", "jdbc:postgresql", "http"})) + "://" + Plain(1, 6) + ":");
    Hide(Value(), '@');
    Emit("@");
    Emit(Plain(1, 5) + (Below(2) ? ":" + Plain(1, 4, "0123456789") : ""));
    if (Below(2)) return;
    Emit("/" + Plain(1, 5) + "?");
    Pairs('&', false, false, false);
  }
  // Oracle's login in a JDBC URL: "jdbc:oracle:thin:user/password@database".
  void Login() {
    Emit(std::string(Pick({"jdbc:oracle:thin:", "JDBC:oracle:oci:"})) + Plain(1, 6) + "/");
    Hide(Value(), '@');
    Emit("@");
    Emit(Below(2) ? "//" + Plain(1, 5) + ":1521/" + Plain(1, 5) : Plain(1, 5) + ":1521:" + Plain(1, 5));
  }
  // Readable values: a user and database without "@", a host and port, a URL without a password,
  // a Kerberos principal, a path holding "@".
  void ReadableValue() {
    switch (Below(6)) {
      case 0: Emit(Plain(1, 5) + "/" + Plain(1, 5)); break;
      case 1: Emit(Plain(1, 5) + ":" + Plain(1, 4, "0123456789")); break;
      case 2: Emit("http://" + Plain(1, 5) + "/" + Plain(1, 5)); break;
      case 3:
        Emit(std::string(Pick({"HTTP/", "MSSQLSvc/", "postgres/"})) + Plain(1, 5) + (Below(2) ? ":1433" : "") + "@" +
             Plain(1, 5, "BCDFGHJ.")); break;
      case 4: Emit(Plain(1, 5) + "/" + Plain(1, 5) + "@" + Plain(1, 5) + Pick({".keytab", ".p12", ""})); break;
      default: Emit(Value());
    }
  }

  // A line that opens with words, one of them a secret name: its value, after "=", ":" or
  // blanks alone, runs to the line's end ("password: x", "Пароль x").
  void FirstWords() {
    if (Below(2)) {
      Emit(Plain(1, 5));
      Blanks();
    }
    Emit(SecretKey());
    if (Below(3) == 0) {
      Blanks();
    } else {
      Separator();
    }
    Hide(Value(), kLineEnd);
  }

  void Option(bool first) {
    const int form = Below(9);
    if (form == 0) {  // an option whose own name is secret: the first one hides the whole line
      Emit("-D" + SecretKey());
      Emit("=");
      Hide(Value(), first ? kLineEnd : kBlank);
      if (Below(2)) {  // hidden with the rest, unless it ends a value hidden before
        Emit("&");
        Emit(Value());
      }
      return;
    }
    Emit("-D" + (form == 4 ? ReadableKey() : Plain(1, 8)));
    Emit("=");
    switch (form) {
      case 1:
        Emit("jdbc:x://" + Plain(1, 5) + "/" + Plain(1, 5) + "?");
        Pairs('&', false, false, false);
        break;
      case 2: Pairs(';', true, true, Below(2)); break;
      case 3:
        Emit(Plain(1, 3));
        Emit(",");
        Pairs(',', false, false, false);
        break;
      case 4: ReadableValue(); break;
      case 5: {  // a value that is one pair ("-javaagent:a.jar=password=x")
        const bool secret = Below(2);
        Emit(secret ? SecretKey() : ReadableKey());
        Emit("=");
        if (secret) Hide(Value(), kLineEnd);
        else Emit(Value());
        break;
      }
      case 6: Pairs(' ', false, true, true); break;  // a keyword string: "host=h password = x"
      case 7: Url(); break;
      default: Login();
    }
  }

  std::mt19937 rng_;
  std::string text_;
  std::string shown_;
  std::vector<char> until_;  // what each value hidden now waits for
};

TEST(LogMasking, RandomOptionLinesAgainstTheirBuiltForm) {
  const char* seedText = std::getenv("QVX_MASK_SEED");
  const char* countText = std::getenv("QVX_MASK_COUNT");
  const uint32_t seed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 4311u;
  const int count = countText ? std::atoi(countText) : 20000;
  MaskDraw draw(seed);
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    std::string text, shown;
    draw.Line(text, shown);
    adt::StringBuilder out;
    host::AppendMaskedForLog(out, adt::StringView(text.data(), text.size()));
    const std::string got(out.Data(), size_t(out.Length()));
    if (got != shown) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " line " << i << "\n text:     " << ::testing::PrintToString(text)
                    << "\n got:      " << ::testing::PrintToString(got)
                    << "\n expected: " << ::testing::PrintToString(shown);
    }
  }
}

// Keys inside a hidden value all look for the same ends: a text of half a million of them,
// each of whose values would run to the far end of the text, is still read once.
TEST(LogMasking, ManySecretKeysInOneValue) {
  std::string text = "-Dx=1,";
  for (int i = 0; i < 500000; ++i) text += i % 2 ? "pwd={a," : "token='b,";
  text += "}',b=2";
  adt::StringBuilder out;
  host::AppendMaskedForLog(out, adt::StringView(text.data(), text.size()));
  EXPECT_STREQ(out.Data(), "-Dx=1,token=***,b=2");
}

TEST_F(SettingsTest, LdapPasswordFileThatCannotBeReadIsLoggedAndSkipped) {
  const std::string home = ::testing::TempDir() + "qvx_no_such_dir";
  adt::CopyPath(host::Settings.HomePath, home.c_str());
  // The line is about the file: it says which one.
  Apply("ldap.auth.password = old\nldap.auth.password_file = pw.bin\nname = after\n");
  EXPECT_STREQ(host::Settings.ldapAuthPassword.Text(), "old");
  EXPECT_STREQ(host::Settings.AgentName.Text(), "after");
  ASSERT_EQ(gLog.size(), 1u);
  EXPECT_EQ(gLog[0].rfind("3 \"" + home + "\\pw.bin\": ", 0), 0u) << gLog[0];
}

// A settings file or a password file that is a named pipe is refused at once with the open's
// error: the configuration file ends the start as an unreadable one does, the password file
// is logged and skipped.
TEST_F(SettingsTest, PipesAreRefusedAtOnce) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "qvx_conf_pipes";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path pipe = dir / "pipe";
  if (!testfifo::Make(pipe)) GTEST_SKIP() << "no named pipes here";
  const std::string path = pipe.string();
  std::vector<const char*> args = {"qvx64", "--conf.path", path.c_str()};
  host::SetProcessArguments(int(args.size()), args.data());
  std::string error;
  EXPECT_TRUE(testfifo::EndsAtOnce(pipe, [&] {
    try {
      host::ReadAgentConf();
    } catch (const adt::IOException& e) {
      error = e.what();
    }
  }));
  EXPECT_EQ(error.rfind("\"" + path + "\": The file type being saved or retrieved has been blocked.", 0), 0u) << error;

  adt::CopyPath(host::Settings.HomePath, dir.string().c_str());
  EXPECT_TRUE(testfifo::EndsAtOnce(pipe, [] { Apply("ldap.auth.password = old\nldap.auth.password_file = pipe\n"); }));
  EXPECT_STREQ(host::Settings.ldapAuthPassword.Text(), "old");
  ASSERT_EQ(gLog.size(), 1u);
  EXPECT_EQ(gLog[0].rfind("3 \"" + dir.string() + "\\pipe\": The file type being saved or retrieved has been blocked.", 0),
            0u)
      << gLog[0];
  std::filesystem::remove_all(dir);
}

// Every classpath line of a file adds its entry, in order, also when there are very many
// (they are gathered once, not copied again for each line).
TEST_F(SettingsTest, ClassPathLinesAddUp) {
  host::Settings.JvmClassPath = "first.jar";
  std::string text = "classpath = a.jar\nclasspath =\nname = x\n";
  std::string expected = "first.jar;a.jar";
  for (int i = 0; i < 20000; ++i) {
    text += "classpath = lib" + std::to_string(i) + ".jar\n";
    expected += ";lib" + std::to_string(i) + ".jar";
  }
  Apply(text.c_str());
  EXPECT_EQ(Str(host::Settings.JvmClassPath), expected);
  EXPECT_STREQ(host::Settings.AgentName.Text(), "x");
  // A file without classpath lines leaves the field alone.
  Apply("name = y\n");
  EXPECT_EQ(Str(host::Settings.JvmClassPath), expected);
  host::Settings.JvmClassPath = adt::String();
  Apply("classpath = only.jar\n");
  EXPECT_STREQ(host::Settings.JvmClassPath.Text(), "only.jar");
}

TEST(PathRules, IsRelativePath) {
  EXPECT_TRUE(host::IsRelativePath(""));
  EXPECT_TRUE(host::IsRelativePath("\\"));
  EXPECT_TRUE(host::IsRelativePath("a\\b"));
  EXPECT_FALSE(host::IsRelativePath("\\\\srv\\x"));
  EXPECT_FALSE(host::IsRelativePath("/x"));
  EXPECT_FALSE(host::IsRelativePath("C:"));
  EXPECT_FALSE(host::IsRelativePath("C:x"));
  char out[261];
  host::ResolveConfPath("C:\\home", "a.pwd", out);
  EXPECT_STREQ(out, "C:\\home\\a.pwd");
  host::ResolveConfPath("C:\\home\\", "a.pwd", out);
  EXPECT_STREQ(out, "C:\\home\\a.pwd");
  host::ResolveConfPath("", "a.pwd", out);
  EXPECT_STREQ(out, "a.pwd");
  host::ResolveConfPath("C:\\home", "D:\\a.pwd", out);
  EXPECT_STREQ(out, "D:\\a.pwd");
  // A path over 260 characters is refused, never cut.
  EXPECT_THROW(host::ResolveConfPath(std::string(300, 'x').c_str(), "a", out), adt::IOException);
}

// A fresh folder under the test's temporary folder, removed with its files.
class TempFolder {
 public:
  explicit TempFolder(const char* name) : path_(std::filesystem::path(::testing::TempDir()) / name) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  void Write(const char* name, const char* text) const {
    FILE* f = std::fopen((path_ / name).string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void SetArgs(std::vector<const char*>& args) { host::SetProcessArguments(int(args.size()), args.data()); }

TEST_F(SettingsTest, ReadAgentConfFindsQvxConfBesideTheExecutable) {
  TempFolder dir("qvx_conf_beside");
  adt::CopyPath(host::Settings.ExeFileName, dir.File("qvx64.exe").c_str());
  host::ReadAgentConf();  // neither file: nothing read, no error
  EXPECT_EQ(host::Settings.ConfFilePath[0], 0);

  dir.Write("qvx64.conf", "name = by-exe-name\n");
  host::ReadAgentConf();
  EXPECT_STREQ(host::Settings.AgentName.Text(), "by-exe-name");

  dir.Write("qvx.conf", "name = qvx\n");
  host::ReadAgentConf();
  EXPECT_STREQ(host::Settings.AgentName.Text(), "qvx");
  EXPECT_NE(std::string(host::Settings.ConfFilePath).find("qvx.conf"), std::string::npos);
}

TEST_F(SettingsTest, ConfPathSwitchNamesTheFile) {
  TempFolder dir("qvx_conf_path");
  dir.Write("other.conf", "name = other\n");
  const std::string other = dir.File("other.conf");
  std::vector<const char*> args = {"qvx64", "--conf.path", other.c_str(), "--debug"};
  SetArgs(args);
  host::ReadAgentConf();
  EXPECT_STREQ(host::Settings.AgentName.Text(), "other");
  EXPECT_EQ(std::string(host::Settings.ConfFilePath), other);

  const std::string missing = dir.File("missing.conf");
  args = {"qvx64", "--conf.path", missing.c_str()};
  SetArgs(args);
  EXPECT_THROW(host::ReadAgentConf(), adt::IOException);

  // In last position, or in another case, the switch is not seen.
  host::ResetAgentSettings();
  adt::CopyPath(host::Settings.ExeFileName, dir.File("qvx64.exe").c_str());
  args = {"qvx64", "--CONF.PATH", other.c_str(), "--conf.path"};
  SetArgs(args);
  host::ReadAgentConf();
  EXPECT_TRUE(host::Settings.AgentName.IsEmpty());
}

bool FakeEnvironment(const char* name, adt::String& value) {
  if (std::string(name) == "AGENT_WELCOME") {
    value = "hello";
    return true;
  }
  if (std::string(name) == "AGENT_RV_PORT") {
    value = "6002";
    return true;
  }
  return false;
}

// qvx.conf, then the environment, then the command line, then the positional ini file.
TEST_F(SettingsTest, LaterSourcesReplaceEarlierOnes) {
  TempFolder dir("qvx_precedence");
  dir.Write("qvx.conf",
            "rv_port = 6001\nname = conf\nserverid = conf\nhttp_port = 1\nmaxthreads = 1\nclasspath = a.jar\n");
  dir.Write("agent.ini", "name = ini\nclasspath = b.jar\nmaxthreads = 3\n");
  adt::CopyPath(host::Settings.ExeFileName, dir.File("qvx64.exe").c_str());
  host::FolderOf(host::Settings.ExeFileName, host::Settings.RootPath);
  std::vector<const char*> args = {"qvx64", "--name", "cmd", "--http_port", "2", "agent.ini", "--serverid", "cmd"};
  SetArgs(args);
  host::SetEnvironmentReader(FakeEnvironment);

  host::ReadAgentConf();
  host::ParseCommandLine();
  ASSERT_TRUE(host::Settings.ReadPositionalIniEnabled);
  host::ReadPositionalIni();
  host::SetEnvironmentReader(nullptr);

  const host::AgentSettings& s = host::Settings;
  EXPECT_EQ(s.AgentManagerPort, 6002);                // environment over qvx.conf
  EXPECT_STREQ(s.ServerID.Text(), "cmd");             // command line over qvx.conf
  EXPECT_EQ(s.HttpPort, 2);
  EXPECT_STREQ(s.AgentName.Text(), "ini");            // ini file over the command line
  EXPECT_EQ(s.MaxThreads, 3);
  EXPECT_STREQ(s.JvmClassPath.Text(), "a.jar;b.jar");  // class path entries add up
  EXPECT_STREQ(s.AgentWelcome.Text(), "hello");
  EXPECT_STREQ(s.IniFileName, "agent.ini");
  ASSERT_FALSE(gLog.empty());
  EXPECT_EQ(gLog[0], "1 AGENT_WELCOME = hello");
}

}  // namespace
