/*
 * Pins the agent's help output against texts written out in full, in two ways. The help tables are
 * compared row by row with literal name lists, so adding, dropping, renaming or moving a row fails
 * until the list here is changed too. The printed text is obtained by running host::BuildInfoText
 * on a made-up command line and comparing its output, or for the long listing its start and one
 * row. The two halves are linked: the lookups that fail or succeed in the print tests follow from
 * the exact names pinned in the table tests. Cyrillic parts go through _w1251, so they are
 * compared as Windows-1251 bytes.
 */
#include "host/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"

namespace {

// Reduces a table to its name column, in row order; the other columns are not checked through this
// path. The caller must pass the size that belongs to the table, since it is the only bound on the
// loop.
std::vector<std::string> Names(const host::ParameterHelpEntry* table, size_t size) {
  std::vector<std::string> out;
  for (size_t i = 0; i < size; ++i) out.push_back(table[i].name);
  return out;
}

// Position matters because the names are not unique: "agentid" and "warn_long_time_sql" each stand
// twice, so a comparison as a set would miss a lost duplicate. Trailing tabs and placeholders such
// as "=<n>" are part of the stored name and must be kept.
TEST(HelpTables, KeyRowsInTheirOrder) {
  const std::vector<std::string> expected = {
      "trusted_hosts", "db_conf", "db_type", "db", "login", "password", "rv_port", "cl_port", "http_port",
      "https_port", "key_store", "auditall", "debug", "mtdlogscheme", "masteruser", "jvmdebug", "agentid",
      "serverid", "verbose", "maxthreads", "name", "jvm", "jmem", "jvmoptions", "classpath", "tns", "orahome",
      "verbosereplication", "noupdateclient", "minclient", "maxclient", "autoconfirm_update", "agentid",
      "mount_point", "blobfs", "warn_long_time_sql", "generator.no", "generator.function", "generator.db_conf",
      "generator.db_type", "generator.db", "generator.login", "generator.password", "scheme_shapes_ordered_format",
      "synclog", "tzoffset", "update.path", "warn_long_time_sql", "schemeTailEmpty", "db.lifetime",
      "db.checkinterval", "db.killsession", "db.autotrace", "db.statement_cache_size", "db.h2.synccommit",
      "db.h2.legacy", "tls-over-tcp", "cleanup_blobfs", "oci", "getclientlogs", "srql.count=<n>",
      std::string("anon_http_nodes ") + "<список id узлов>"_w1251, "ad.proxy=host<:port>", "ad.dc=host<:dc_name>",
      "ad.domain", "krb.keytab", "krb.service", "krb.httpservice", "auth.period.validity",
      "auth.admin.period.validity", "auth.password.min.length", "auth.password.service.length",
      "auth.password.admin.length", "auth.fail.count", "auth.fail.delay.minute", "auth.password.complex\t",
      "auth.password.different\t", "auth.password.not.empty\t", "http.auth\t", "http.auth.on", "http.auth.off",
      "conv.srv.host", "conv.srv.agent", "ldap.host\t", "ldap.port\t", "ldap.protocol.encryption\t",
      "ldap.group\t", "ldap.auth.dn\t", "ldap.auth.password", "ldap.auth.password_file", "ldap.base.dn\t",
      "ldap.attr.user", "ldap.attr.groups", "ldap.query.groups"};
  EXPECT_EQ(Names(host::ConfKeyHelpTable, host::ConfKeyHelpTableSize), expected);
}

// The same option can be spelled differently here and in the key table, so rows can't be copied
// across unchecked: "srql.count <n>" against "srql.count=<n>", "autoconfirm-update" against
// "autoconfirm_update".
TEST(HelpTables, SwitchRowsInTheirOrder) {
  const std::vector<std::string> expected = {
      "help [ini|conf],-?", std::string("help [ini|conf] ") + "<параметр>"_w1251, "console", "alone", "login",
      "safemode username", "tracesql", "mtdscheme", "mtdlogscheme", "cl_port", "auditall", "debug", "masteruser",
      "backup", "jvm.version", "jvm", "jvm.dirs", "jvm.home", "jvm.extdir", "gc.default", "gc.g1", "gc.s", "gc.z",
      "gc.log", "jmem", "jvmoptions", "JO", "orahome", "verbosereplication", "noupdateclient", "strictupdateclient",
      "mixupdateclient", "minclient", "maxclient", "http_port", "https_port", "key_store", "jdbg", "log", "logtail",
      "autoconfirm-update", "agentid", "serverid", "verbose", "oratrace", "oratrace.level", "oratrace.fileid",
      "maxthreads", "readonly", "autorollback", "name", "notify_new_ver", "enablejobs", "enablejobfolder",
      "synclog", "tracehttp", "debugmail", "tracescheme", "tzoffset", "update.path", "update.mirror",
      "maxconnection", "schemeTailEmpty", "db.limit", "db.lifetime", "db.checkinterval", "db.killsession",
      "db.autotrace", "db.statement_cache_size", "db.h2.synccommit", "db.h2.legacy", "tls-over-tcp",
      "cleanup_blobfs", "oci", "getclientlogs", "stats", "skiprestructureifunchanged", "generator",
      "mem.disablecheck", "mem.permgen", "ad.domain", "krb.keytab", "krb.service", "krb.httpservice",
      "auth.period.validity", "auth.admin.period.validity", "auth.password.min.length",
      "auth.password.admin.length", "auth.password.service.length", "auth.fail.count", "auth.fail.delay.minute",
      "auth.password.complex\t", "auth.password.different\t", "auth.password.not.empty\t", "http.auth\t",
      "http.auth.on", "http.auth.off", "http.requestheadersize", "locale", "skip_repl_fk_check", "srql.count <n>",
      "repl-sample-cl", "repl-sample-tl", "web", "wasm", "wasm-no-ad", "wasm-args", "wasm.ver",
      std::string("anon_http_nodes ") + "<список id узлов>"_w1251, "ad.proxy host<:port>", "ad.dc host<:dc_name>",
      "db.disable-cascading-delete-check", "repl-store-on-error", "built-in-service-user", "conv.srv.host",
      "conv.srv.agent", "authorized_keys.path", "authorized_keys.off", "use-persistent-sessions"};
  EXPECT_EQ(Names(host::SwitchHelpTable, host::SwitchHelpTableSize), expected);
}

// Builds an argv with "qvx64" in the program-name slot, so callers list only the real arguments:
// {"--help", "ini", "http.auth"} gives an argc of 4. The vector is taken by value, which keeps the
// insert local. The pointers are passed on as they are, so the strings behind them must outlive
// the call. The changelog output is dropped.
std::string Info(std::vector<const char*> args, bool* handled = nullptr) {
  args.insert(args.begin(), "qvx64");
  adt::StringBuilder out;
  adt::String changelog;
  bool result = host::BuildInfoText(int(args.size()), args.data(), out, changelog);
  if (handled) *handled = result;
  return std::string(out.Data(), size_t(out.Length()));
}

TEST(PrintInfo, RowsLookedUpByTheirWholeStoredName) {
  // Every text expected in this test starts with this banner, version included, so a version
  // change in the agent must be repeated here.
  const std::string banner = "Vexa agent (Server Edition), v5.2.3115r5 x64 $Revision$";
  const std::string notFound = "\n !справка по ключу "_w1251;
  // The stored name is "http.auth\t" with its tab, so the bare name does not match. The next case
  // misses likewise, as the stored name goes on after "srql.count" with its placeholder.
  EXPECT_EQ(Info({"--help", "ini", "http.auth"}), banner + notFound + "\"http.auth\"" + " не найдена"_w1251 + "\n");
  EXPECT_EQ(Info({"-h", "srql.count"}), banner + notFound + "\"srql.count\"" + " не найдена"_w1251 + "\n");
  // An unknown name is repeated with its control bytes as \xNN and at most a few hundred bytes.
  EXPECT_EQ(Info({"--help", "a\x1B[2J\x07\r\nb"}),
            banner + notFound + "\"a\\x1B[2J\\x07\\x0D\\x0Ab\"" + " не найдена"_w1251 + "\n");
  const std::string longName(100000, 'n');
  // The name is cut at kLogValueVerboseLimit bytes and the message gives the number left out, here
  // 100000 minus that limit; the closing quote comes after that note.
  EXPECT_EQ(Info({"--help", longName.c_str()}), banner + notFound + "\"" + longName.substr(0, adt::kLogValueVerboseLimit) +
                                                    " ... (ещё "_w1251 +
                                                    std::to_string(longName.size() - adt::kLogValueVerboseLimit) +
                                                    " байт не показано)\""_w1251 + " не найдена"_w1251 + "\n");
  // Both the table word and the key are matched without regard to case, and the answer shows the
  // key in lower case.
  EXPECT_EQ(Info({"-?", "CONF", "DB_TYPE"}),
            banner + "\n ключ \"db_type\": тип БД\n формат:\n  db_type=<type> \n где:\n   type - [ORACLE|MSSQL|PGSQL|MYSQL|H2]\n"_w1251);
  EXPECT_EQ(Info({"--HELP", "debug"}), banner + "\n ключ \"debug\": режим отладки\n"_w1251);
  // With a table word and no key the whole table is listed. The heading repeats the word as typed,
  // hence ".Conf".
  const std::string list = Info({"--help", "Conf"});
  // rfind with position 0 can match only at the start, so this tests a prefix: banner, heading,
  // then trusted_hosts, the table's first row.
  EXPECT_EQ(list.rfind(banner + "\n параметры .Conf файла:\n  trusted_hosts=<hosts> \t- "_w1251, 0), 0u);
  EXPECT_NE(list.find("\n  debug \t- "), std::string::npos);
}

// The flag starts as true so that the first false must come from the call. It needs no reset
// afterwards, because Info overwrites it each time.
TEST(PrintInfo, OtherArgumentsAreNoPrintAndExitForm) {
  bool handled = true;
  Info({"agent.ini"}, &handled);
  EXPECT_FALSE(handled);
  Info({"-t"}, &handled);
  EXPECT_FALSE(handled);
  Info({"--changelog"}, &handled);  // no CHANGELOG resource in the test executable
  EXPECT_FALSE(handled);
}

}  // namespace
