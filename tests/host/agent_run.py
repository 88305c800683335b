#!/usr/bin/env python3
"""Runs the built qvx64 from a fresh installation folder against the real JVM and checks its exit
code, the lines of its log and console, and the stand-in Java side's record of the up-calls it
received (qvx.test.upcallFile): a console session ended by q, the -t test start, a damaged
installation, a Java side that refuses to start, an exception and a fault in the main loop, a stop
through rv's terminate, a start from db.conf with https and --embedded, every published Ini field,
and the print-and-exit forms that must leave no file behind."""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--qvx64", required=True)
parser.add_argument("--jar", required=True)
parser.add_argument("--list-tool", required=True)
parser.add_argument("--jdk-home", required=True)
parser.add_argument("--fake-rv", required=True)
parser.add_argument("--fault-library", required=True)
parser.add_argument("only", nargs="*", help="names of the runs to do (all when none)")
args = parser.parse_args()

failures = []


def install(root: pathlib.Path, files=None, listed=None):
    (root / "lib").mkdir(parents=True)
    shutil.copy(args.qvx64, root / "qvx64")
    shutil.copy(args.jar, root / "lib" / "agent.jar")
    for name, data in (listed or {}).items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    subprocess.run([args.list_tool, str(root), "qvx64"], check=True)
    for name, text in (files or {}).items():
        (root / name).write_bytes(text.encode("cp1251"))


class Result:
    def __init__(self, proc, root, upcalls):
        self.rc = proc.returncode
        self.root = root
        self.stdout = proc.stdout.decode("cp1251")
        logs = sorted((root / "log").rglob("*.log")) if (root / "log").exists() else []
        self.log = "".join(p.read_bytes().decode("cp1251") for p in logs)
        self.upcalls = upcalls.read_text("utf-8").splitlines() if upcalls.exists() else []
        self.ini = {}
        for line in self.upcalls:
            if line.startswith("Ini.") and "=" in line:
                name, value = line[4:].split("=", 1)
                self.ini[name] = value

    def after(self, first):
        """The up-calls from the first one that starts with `first` on (those before dropped)."""
        for i, line in enumerate(self.upcalls):
            if line.startswith(first):
                return [c for c in self.upcalls[i:] if not c.startswith("Ini.")]
        return []


def run(name, extra, stdin_text="", expect_rc=0, present=(), absent=(), damage=None, files=None, props=(),
        via_rv=False, check=None, env_extra=None, listed=None, folder=None):
    """Runs qvx64 (or the fake rv that starts it) in a fresh installation (in `folder` under a new
    temporary folder, when given); `present` and `absent` are texts of its log files and console,
    `check` a function of the Result that returns a list of problems."""
    if args.only and name not in args.only:
        return
    with tempfile.TemporaryDirectory(prefix="qvx-run-") as tmp:
        root = pathlib.Path(tmp) / folder if folder else pathlib.Path(tmp)
        upcalls = pathlib.Path(tmp) / "upcalls.txt"  # a path the runtime's options variable can carry
        install(root, files, listed)
        if damage:
            damage(root)
        # The stand-in's switches come through the runtime's own variable: "-t" must stay the
        # only argument. The runtime comes from JAVA_HOME.
        options = [f"-Dqvx.test.upcallFile={upcalls}"] + [f"-D{p}" for p in props]
        env = dict(os.environ, JAVA_HOME=args.jdk_home, JAVA_TOOL_OPTIONS=" ".join(options), **(env_extra or {}))
        command = [str(root / "qvx64")] + extra
        if via_rv:
            command = [args.fake_rv, "--agent"] + command + ["--jvm.home", args.jdk_home]
        proc = subprocess.run(command, input=stdin_text.encode(), capture_output=True, timeout=120, cwd=root, env=env)
        result = Result(proc, root, upcalls)
        # A -t start logs to the console only; the stand-in Java side prints its own lines there.
        text = result.log + result.stdout
        problems = []
        if result.rc != expect_rc:
            problems.append(f"exit code {result.rc}, expected {expect_rc}")
        for line in present:
            if line not in text:
                problems.append(f"missing log text: {line!r}")
        for line in absent:
            if line in text:
                problems.append(f"unexpected log text: {line!r}")
        if check:
            problems += check(result)
        if os.environ.get("QVX_SHOW_INI"):
            print("\n".join(f"{k}={v}" for k, v in result.ini.items()))
        if problems:
            failures.append(name)
            print(f"FAIL {name}: " + "; ".join(problems))
            print(text[-3000:])
            print("up-calls:\n  " + "\n  ".join(c for c in result.upcalls if not c.startswith("Ini.")))
            print(proc.stderr.decode("cp1251", "replace")[-2000:])
        else:
            print(f"ok   {name}")


def expect_sequence(result, first, expected):
    got = result.after(first)[:len(expected)]
    return [] if got == expected else [f"up-calls from {first!r}: {got}, expected {expected}"]


def expect_fields(result, expected):
    return [f"Ini.{k} = {result.ini.get(k)!r}, expected {v!r}" for k, v in expected.items() if result.ini.get(k) != v]


EXIT = "AgentMainThread: exit v5.2.3115r5 x64 Edition  $Revision$"
ENTER = "AgentMainThread: enter v5.2.3115r5 x64 Edition  $Revision$"
GOODBYE = 'SEC Завершение приложения "'
RV_STOP = "Запрос на завершение агента менедежером агентов"
CONSOLE_STOP = "Запрос на завершение агента по команде консоли агента(q)"
# The orderly stop: the Java side hears why, the rv socket is closed before it stops.
STOP = ["Core.JNI_beginStopAgent {}", "HttpServer.JNI_stop", "Core.JNI_stopAgent", "udp sockets open: 0"]

# The heap guard's line of the process entry is written once the log is set up.
run("console session ended by q", ["--console"], stdin_text="t\nq\n",
    present=["INFO  HMP is not supported", ENTER, "Agent start time ", "Java side stopped", "JVM destroyed", EXIT, GOODBYE],
    check=lambda r: expect_sequence(r, "Core.JNI_beginStopAgent",
                                    ["Core.JNI_beginStopAgent " + CONSOLE_STOP, "Core.JNI_stopAgent",
                                     "udp sockets open: 0"]))
run("test start", ["-t"], present=[ENTER], absent=[EXIT, "Java side started"])
run("damaged installation", ["--console"], stdin_text="q\n",
    damage=lambda root: (root / "lib" / "agent.jar").open("ab").write(b"x"),
    present=["AMT10: ", EXIT], absent=[ENTER])
run("Java side refuses to start", ["--console"], stdin_text="q\n", props=["qvx.test.startAgent=false"],
    present=[ENTER, "JVM destroyed"], absent=[EXIT])
# The exception exit still stops the Java side in order (no task list, so no web-server step).
run("exception in the main loop", ["--console"], props=["qvx.test.throw=Core.JNI_inMainLoop"],
    present=["AMT30: ", "DestroyJvm in illegal state", "JVM destroyed", EXIT],
    check=lambda r: expect_sequence(r, "Core.JNI_beginStopAgent",
                                    ["Core.JNI_beginStopAgent Неизвестная причина завершения агента",
                                     "Core.JNI_stopAgent", "udp sockets open: 0"]))


# A fault in native code called from the main loop ends the agent with exit code 1, and the line
# and its stack reach the log file in either log mode.
def crash_in_log(r):
    at = r.log.find("qvx terminated: system exception\r\n")
    if at < 0:
        return ["no crash line in the log file"]
    stack = r.log[at:].split("\r\n")[1]
    return [] if stack.startswith("Stack [") and "Java_norvel_agent_UpcallLog_fault" in stack else [
        "no stack after the crash line"]


for mode in ([], ["--synclog"]):
    run("fault in the main loop" + (" " + mode[0] if mode else ""), ["--alone", "fault"] + mode, expect_rc=1,
        props=["qvx.test.fault=Core.JNI_inMainLoop", f"qvx.test.faultLibrary={args.fault_library}"],
        absent=[EXIT], check=crash_in_log)

# rv starts the agent and ends it with its terminate command; a socket it handed over started
# the web server, so the stop sequence includes the web-server step.
run("stop through rv's terminate", [], via_rv=True,
    present=[ENTER, EXIT],
    check=lambda r: expect_sequence(r, "Core.JNI_beginStopAgent", [STOP[0].format(RV_STOP)] + STOP[1:]))

# Start-up from qvx.conf, a db.conf section, the positional ini file after the command line, the
# password-length clamps, the ID generator and its database kind, https, and --embedded printing
# the client port that the Java side chose.
START_CONF = "\r\n".join([
    "db_conf=meta", "db_type=H2", "db=conf-db", "login=conf-login",
    "https_port=8443", "cl_port=7001",
    "auth.password.min.length=8", "auth.password.admin.length=6",
    "generator.no=7", "generator.db_type=ORACLE", "generator.db=gen-db", "generator.login=gen-login",
    "minclient=5.1", "maxclient=5.9", ""])
DB_CONF = "\r\n".join(["[meta]", "db_type=PGSQL", "db=section-db", "login=section-login", "password=section-pw",
                       "mtdscheme=section-scheme", ""])
run("start from db.conf with https and --embedded", ["--embedded", "--name", "from-command-line", "agent7.ini"],
    stdin_text="q\n", files={"qvx.conf": START_CONF, "db.conf": DB_CONF, "agent7.ini": "name=from-ini\r\n"},
    props=["qvx.test.clientPort=7002"],
    present=["client-port: 7002\n", "Metadbase Database: PGSQL section-db section-scheme"],
    check=lambda r: expect_sequence(r, "Core.JNI_startAgent",
                                    ["Core.JNI_startAgent", "Core.JNI_agentMainThread",
                                     "HttpServer.JNI_startMaster 8443 true"])
    + expect_fields(r, {"MetabaseDBTypeName": "PGSQL", "MetabaseDB": "section-db", "MetabaseLogin": "section-login",
                        "MetabasePassword": "section-pw", "MetabaseScheme": "section-scheme",
                        "AgentName": "from-ini", "authPasswordMinLength": "8", "authPasswordAdminLength": "8",
                        "authPasswordServiceLength": "8",
                        "ServerIdGeneratorNo": "7", "ServerIdGeneratorDB": "gen-db",
                        "ServerIdGeneratorDBType": "ORACLE", "ServerIdGeneratorSchem": "gen-login",
                        "ServerIdGeneratorDBKind": "6",
                        "MinClientVersion": "5.1", "MaxClientVersion": "5.9", "EmbeddedMode": "true"}))

# A test start reads the configuration but chooses no ID generator.
run("test start chooses no ID generator", ["-t"], files={"qvx.conf": START_CONF, "db.conf": DB_CONF},
    present=[ENTER],
    check=lambda r: expect_fields(r, {"ServerIdGeneratorNo": "0", "ServerIdGeneratorDB": "",
                                      "ServerIdGeneratorDBKind": "-1", "MetabaseDB": "section-db"}))


# Every published Ini field, each set where the agent takes it from (qvx.conf, the command line,
# the environment, or worked out at start-up), with values that differ from field to field, read
# back from Java. Booleans can only be true; each is false by default unless noted.
ALL_CONF = {
    "agentid": "ag-id", "serverid": "srv-id", "debug": "1", "verbose": "1", "synclog": "1", "tzoffset": "3",
    "rv_port": "5102", "cl_port": "5103", "key_store": "keys.jks", "tls-over-tcp": "1",
    "http.requestheadersize": "5104", "web": "1", "anon_http_nodes": "anon-nodes", "use_persistent_sessions": "1",
    "auto-disconnect-time": "5105", "wasm": "1", "db_conf": "meta", "tns": "meta-tns", "orahome": "ora-home",
    "oci": "1", "masteruser": "master-user", "db.lifetime": "5106", "db.checkinterval": "5107",
    "db.killsession": "1", "db.autotrace": "1", "db.h2.synccommit": "1", "db.h2.legacy": "1",
    "db.statement_cache_size": "5108", "warn_long_time_sql": "5109", "maxthreads": "5110", "auditall": "1",
    "schemeTailEmpty": "1", "srql.count": "5111", "verbosereplication": "1", "cleanup_blobfs": "1",
    "classpath": "extra.jar", "jmem": "512", "minclient": "min-client", "maxclient": "max-client",
    "noupdateclient": "1", "autoconfirm_update": "1", "getclientlogs": "1", "update.path": "upd-path",
    "ad.domain": "ad-domain", "ad.proxy": "ad-proxy", "ad.dc": "ad-dc", "krb.service": "krb-service",
    "krb.httpservice": "krb-http", "krb.keytab": "krb-keytab", "ldap.host": "ldap-host", "ldap.port": "5112",
    "ldap.group": "ldap-group", "ldap.auth.dn": "ldap-dn", "ldap.auth.password": "ldap-pw",
    "ldap.base.dn": "ldap-base", "ldap.attr.user": "ldap-user", "ldap.attr.groups": "ldap-groups",
    "ldap.query.groups": "1", "ldap.protocol.encryption": "ldaps", "auth.period.validity": "5113",
    "auth.admin.period.validity": "5114", "auth.password.min.length": "11", "auth.password.admin.length": "12",
    "auth.password.service.length": "13", "auth.fail.count": "5115", "auth.fail.delay.minute": "5116",
    "auth.password.complex": "1", "auth.password.different": "1", "auth.password.not.empty": "1",
    "conv.srv.host": "conv-host", "conv.srv.port": "5117", "conv.srv.agent": "conv-agent",
    "jwt_keys_dir": "jwt-keys", "generator.no": "5118", "generator.db_type": "MSSQL", "generator.db": "gen-db",
    "generator.login": "gen-login", "generator.password": "gen-pw",
}
ALL_SWITCHES = [
    "--console", "--embedded", "--name", "agent-name", "--worker-id", "5119", "--locale", "ru-RU", "--tracesql",
    "--tracescheme", "--tracehttp", "--traceblobfs", "--stats", "--readonly", "--ext-http", "5120",
    "--ext-https", "5121", "--fqdn", "host.example", "--http.auth.off", "--web-dbg-info", "--wasm-no-ad",
    "--wasm-login", "wasm-login", "--wasm-args", "wasm-args", "--wasm-debug", "--wasm.ver", "wasm-ver",
    "--dbclimit", "5122", "--db.disable-cascading-delete-check", "--maxconnection", "5123", "--autorollback",
    "--skiprestructureifunchanged", "--skip_repl_fk_check", "--repl-sample-tl", "--repl-store-on-error",
    "--strictupdateclient", "--notify_new_ver", "5124", "--enablejobfolder", "job-folders",
    "--built-in-service-user", "--authorized_keys.path", "keys-path", "--authorized_keys.off",
    "--safemode", "safe-user", "--backup", "backup-file", "--oratrace.level", "5125", "--oratrace.fileid", "ora-file",
    "--debugmail", "mail@example", "--update.mirror", "mirror-a", "--mem.disablecheck", "--skip-check-integrity",
]
ALL_DB_CONF = "\r\n".join(["[meta]", "db_type=mysql", "db=meta-db", "login=meta-login", "password=meta-pw",
                           "mtdscheme=meta-scheme", "mtdlogscheme=meta-log-scheme", ""])


def all_fields(root):
    """The expected value of every published field in an installation at `root`."""
    home = str(root).replace("/", "\\")  # the agent's own paths use backslashes on every system
    return {
        "ClientConnectionPort": "5103", "AgentManagerPort": "5102", "Alone": "true", "AloneName": "",
        "IniFileName": "", "ConsoleDialog": "true", "ExeFileName": f"{root}/qvx64", "RootPath": home,
        "LogFolderPath": home + "\\log", "HomePath": home, "MetabaseDBTypeName": "mysql", "MetabaseDBKind": "-1",
        "MetabaseDB": "meta-db", "MetabaseLogin": "meta-login", "MetabasePassword": "meta-pw", "DebugMode": "true",
        "SafeMode": "true", "SafeModeUserName": "safe-user", "TraceSql": "true", "AuditAll": "true",
        "MetabaseScheme": "meta-scheme", "MetabaseLogScheme": "meta-log-scheme", "MasterUser": "master-user",
        "JvmDebug": "", "OracleHome": "ora-home", "JvmClassPath": "extra.jar", "MetabaseDBTNS": "meta-tns",
        "VerboseReplication": "true", "NoUpdateClientInfo": "true", "JVM": "", "MinClientVersion": "min-client",
        "MaxClientVersion": "max-client", "JavaHeapMax": "512", "AutoConfirmAutoupdateClient": "true",
        "DisableJavaSchedJobs": "false", "JavaSchedJobFolders": "job-folders", "KeyStore": home + "\\keys.jks",
        "StrictUpdateClient": "true", "AgentID": "ag-id", "ServerID": "srv-id", "ProcessID": "...",
        "ServerIdGeneratorNo": "5118", "ServerIdGeneratorDB": "gen-db", "ServerIdGeneratorDBType": "MSSQL",
        "ServerIdGeneratorSchem": "gen-login", "ServerIdGeneratorPassword": "gen-pw",
        "ServerIdGeneratorFunction": "", "PatchPath": home + "\\upd-path", "PatchConfPath": "upd-path", "UpdateMirrors": "mirror-a",
        "ServerIdGeneratorDBKind": "3", "verbose": "true", "Oratrace": "true", "OratraceLevel": "5125",
        "OratraceFileId": "ora-file", "MaxThreads": "5110", "ReadonlyMode": "true", "AgentName": "agent-name",
        "NewVersionNotifyPeriod": "5124", "WarnLongTimeSql": "5109", "MaxConnectionCount": "5123",
        "tzoffset": "180", "SyncLog": "true", "TraceHttp": "true", "SysLogFileName": home + "\\log\\qvx64",
        "DebugMail": "mail@example", "DbConnectionsLimit": "5122", "TraceScheme": "true", "SchemeTailEmpty": "true",
        "ConnectionLifetime": "5106000", "ConnectionCheckInterval": "5107000", "CleanupBlobFS": "true", "OCI": "true",
        "DbKillSession": "true", "DbExplainLongSql": "true", "H2SyncCommit": "true", "H2Legacy": "true",
        "GetClientLogOnLogin": "true", "StatSlices": "true", "DbStatementCacheSize": "5108", "DisableLog": "false",
        "EmbeddedMode": "true", "SkipRestructureIfUnchanged": "true", "ComputerDomainName": "ad-domain",
        "JMemLimitDisable": "true", "Locale": "ru-RU", "BackupFileName": "backup-file", "BackupMode": "true",
        "SkipCheckReferringIntegrityReplication": "true", "MetabaseDBConf": "meta", "DBConfFileName": home + "\\db.conf",
        "srqlCount": "5111", "DumpPath": home + "\\log\\qvx64", "AutoRollback": "true", "WorkerID": "5119", "WebDebugInfo": "true",
        "DebugVersion": "false", "Web": "true", "Wasm": "true", "WasmNoAD": "true", "WasmLogin": "wasm-login",
        "WasmArgs": "wasm-args", "WasmDebug": "true", "UsePersistentSessions": "true", "ReplSample": "1",
        "TraceBlobFS": "true", "EnableCascadingDeleteCheck": "false", "AnonHttpNodes": "anon-nodes",
        "ADProxy": "ad-proxy", "AD_DC": "ad-dc", "GssService": "krb-service", "HttpService": "krb-http",
        "GssKeyTab": "krb-keytab", "WWW_AUTHORIZATION_TYPE": "NTLM", "AgentWelcome": "welcome-text",
        "ReplSaveStream": "true", "extHttpPort": "5120", "extHttpsPort": "5121", "FQDN": "host.example",
        "httpAuth": "2", "httpRequestHeaderSize": "5104", "conversionServiceHost": "conv-host",
        "conversionServicePort": "5117", "conversionServiceAgent": "conv-agent", "builtInServiceUser": "true",
        "authorizedKeysPath": "keys-path", "authorizedKeysOff": "true", "skipCheckIntegrity": "true",
        "ldapHost": "ldap-host", "ldapPort": "5112", "ldapSchemaLDAPS": "true", "ldapStartTLS": "false",
        "ldapGroup": "ldap-group", "ldapAuthDN": "ldap-dn", "ldapAuthPassword": "ldap-pw", "ldapBaseDN": "ldap-base",
        "ldapUserAttr": "ldap-user", "ldapGroupsAttr": "ldap-groups", "ldapQueryGroups": "true",
        "autoDisconnectTime": "5105", "authPeriodValidity": "5113", "authAdminPeriodValidity": "5114",
        "authPasswordMinLength": "11", "authPasswordAdminLength": "12", "authPasswordServiceLength": "13",
        "authFailCount": "5115", "authDelayAfterFailedLoginMinutes": "5116", "authPasswordComplex": "true",
        "authPasswordDifferent": "true", "authPasswordNotEmpty": "true", "useTlsOverTcp": "true",
        "jwtKeysDir": home + "\\jwt-keys\\", "wasmVer": "wasm-ver",
    }


def check_all_fields(r, root):
    expected = all_fields(root)
    problems = [f"Ini.{k} not recorded" for k in expected if k not in r.ini]
    problems += [f"Ini.{k} is no published field" for k in r.ini if k not in expected]
    if not r.ini.get("ProcessID", "").isdigit() or r.ini["ProcessID"] == "0":
        problems.append(f"Ini.ProcessID = {r.ini.get('ProcessID')!r}")
    return problems + expect_fields(r, {k: v for k, v in expected.items() if v != "..."})


run("every published Ini field", ALL_SWITCHES, stdin_text="q\n",
    files={"qvx.conf": "\r\n".join(f"{k}={v}" for k, v in ALL_CONF.items()) + "\r\n", "db.conf": ALL_DB_CONF},
    env_extra={"AGENT_WELCOME": "welcome-text"}, check=lambda r: check_all_fields(r, r.root))

# The print-and-exit forms write to standard output only: no log file anywhere.
def no_files(name, extra):
    if args.only and name not in args.only:
        return
    with tempfile.TemporaryDirectory(prefix="qvx-run-") as tmp:
        root = pathlib.Path(tmp) / "install"
        install(root)
        before = sorted(p.relative_to(root) for p in root.rglob("*"))
        cwd = pathlib.Path(tmp) / "empty"
        cwd.mkdir()
        proc = subprocess.run([str(root / "qvx64")] + extra, capture_output=True, timeout=60, cwd=cwd)
        made = [str(p) for p in cwd.rglob("*")] + [str(p) for p in root.rglob("*")
                                                  if p.relative_to(root) not in before]
        if proc.returncode != 0 or made or not proc.stdout:
            failures.append(name)
            print(f"FAIL {name}: exit code {proc.returncode}, files made: {made}")
        else:
            print(f"ok   {name}")


no_files("-v leaves no file", ["-v"])
no_files("--help leaves no file", ["--help"])
# A refused agent id is told on standard error and the console; no log file is made for it.
no_files("--agentid refusal leaves no file", ["--agentid", "../../x"])
no_files("--agentid with a line break leaves no file", ["--agentid", "a\nb"])
no_files("--log with a line break leaves no file", ["--log", "a\nb.log"])


# A runtime library that is a named pipe ends the start at once (the loader would wait for a writer).
def pipe_for_runtime_library(root):
    (root / "jdk" / "lib" / "server").mkdir(parents=True)
    os.mkfifo(root / "jdk" / "lib" / "server" / "libjvm.so")


run("runtime library that is a pipe", ["--console", "--jvm.home", "jdk"], stdin_text="q\n",
    damage=pipe_for_runtime_library,
    present=["Ошибка загрузки библиотеки JRE jdk\\lib\\server\\libjvm.so => [222]", EXIT], absent=[ENTER])

# A log that cannot be written is told once on the console (and standard error); the agent runs.
run("log folder that is a file", ["--console"], stdin_text="q\n",
    damage=lambda root: (root / "log").write_bytes(b"x"),
    present=['log file cannot be opened: "', '\\log\\qvx64-', '.log": The system cannot find the path specified.',
             "Java side stopped"],
    check=lambda r: [] if r.stdout.count("log file cannot be opened") == 1 else ["not reported once: " + r.stdout[-2000:]])

# What the log and the console repeat from outside can neither start a line of its own nor show
# a secret: control bytes are written as \\xNN, the values of secret keys inside a value and the
# passwords of URLs and logins as ***; values that hold no secret stay readable.
FORGED = "2026/12/18 00:00:00:000 [1,1] SEC forged log line"
SECRET = "Typo3dPw"
NO_FORGED_LINE = ["\n" + FORGED, "\r" + FORGED, "\n" + FORGED.replace("/", "\\"), "\nFORGED", "\rFORGED", "\x07",
                  "\x1b", SECRET]
run("outside values neither forge a line nor show a secret", [
    "--console",
    f"--JO-Djdbc.url=jdbc:postgresql://h/db?user=u&password={SECRET}&ssl=true",
    f"--JO-Ddsn=Server=h;Uid=u;Pwd={SECRET};",
    f"--JO-Dfoo=1,password={SECRET}",
    f"--JO-Dforged=a\r\n{FORGED}",
    "--JO-Dbell=\x07\x1b[31m",
    f"--JO-Dora=jdbc:oracle:thin:scott/{SECRET}@db:1521:orcl",
    f"--JO-Dora2=jdbc:oracle:thin:scott/{SECRET}@//h:1521/svc",
    f"--JO-Dmy=jdbc:mysql://root:{SECRET}@db/x",
    f"--JO-Dmongo=mongodb://u:{SECRET}@h1,h2/db",
    f"--JO-Dldap=ldap://cn=admin:{SECRET}@ldap.example",
    f"--JO-Dpg=host=h user=u password = {SECRET}",
    f"--JO-Dfoo=1 password: {SECRET}",
    "--JO-Dx.user=scott/db", "--JO-Dhp=host:1521", "--JO-Dsch=http://host/x",
    "--JO-Djavax.net.ssl.keyStore=/etc/ks.jks", "--JO-Dftp.passive=true", "--JO-Dmonkey=1",
    "--krb.keytab", "/etc/krb5.keytab",
    "--jvm.home", "/nonexist\r\nFORGED java home"],
    stdin_text="q\n",
    files={"qvx.conf": "\r\n".join(["verbose", "db_type=MSSQL", f"db=Server=h;Uid=u;Pwd={SECRET};", "login=meta",
                                     f"пароля: {SECRET}", f"Пароли {SECRET}", f"krb.service=HTTP/h\x1b[2J\x07",
                                     f"jdbc:oracle:thin:u/{SECRET}@h", f"Пароль: {SECRET}",
                                     "ldap.auth.password_file=missing.bin", ""])},
    env_extra={"AGENT_WELCOME": "hi\r\nFORGED welcome"},
    present=[ENTER, EXIT, "Metadbase Database: MSSQL Server=h;Uid=u;Pwd=***; meta",
             "\r\n\t-Djdbc.url=jdbc:postgresql://h/db?user=u&password=***&ssl=true\r\n",
             "\r\n\t-Ddsn=Server=h;Uid=u;Pwd=***;\r\n", "\r\n\t-Dfoo=1,password=***\r\n",
             f"\r\n\t-Dforged=a\\x0D\\x0A{FORGED}\r\n", "\r\n\t-Dbell=\\x07\\x1B[31m\r\n",
             "java home not exists /nonexist\\x0D\\x0AFORGED java home",
             "AGENT_WELCOME = hi\\x0D\\x0AFORGED welcome",
             "[verbose]Неизвестный параметр конфигурации агентов: пароля: ***",
             "[verbose]Неизвестный параметр конфигурации агентов: Пароли ***",
             "[verbose] read krb.service=HTTP/h\\x1B[2J\\x07",
             "\r\n\t-Dora=jdbc:oracle:thin:scott/***@db:1521:orcl\r\n",
             "\r\n\t-Dora2=jdbc:oracle:thin:scott/***@//h:1521/svc\r\n",
             "\r\n\t-Dmy=jdbc:mysql://root:***@db/x\r\n", "\r\n\t-Dmongo=mongodb://u:***@h1,h2/db\r\n",
             "\r\n\t-Dldap=ldap://cn=admin:***@ldap.example\r\n", "\r\n\t-Dpg=host=h user=u password = ***\r\n",
             "\r\n\t-Dfoo=1 password: ***\r\n",
             "\r\n\t-Dx.user=scott/db\r\n", "\r\n\t-Dhp=host:1521\r\n", "\r\n\t-Dsch=http://host/x\r\n",
             "\r\n\t-Djavax.net.ssl.keyStore=/etc/ks.jks\r\n", "\r\n\t-Dftp.passive=true\r\n",
             "\r\n\t-Dmonkey=1\r\n", "[verbose] read arg --krb.keytab=/etc/krb5.keytab",
             "[verbose]Неизвестный параметр конфигурации агентов: jdbc:oracle:thin:u/***@h",
             "[verbose]Неизвестный параметр конфигурации агентов: Пароль: ***",
             '\\missing.bin": '],
    absent=NO_FORGED_LINE + ["ldap.auth.password_file=***"])
# The metadata database's line hides only the secret values inside a connection text.
run("the database line hides only its secrets",
    ["--console", "--login", "MSSQL", f"jdbc:sqlserver://dbhost;password={SECRET};databaseName=prod", "u"],
    stdin_text="q\n", present=[ENTER, EXIT, "Metadbase Database: MSSQL jdbc:sqlserver://dbhost;password=***;databaseName=prod u"],
    absent=[SECRET])
# An options file that cannot be opened, and an integrity-list entry: their names are escaped in
# the error that ends the start.
run("an options file's name cannot forge a line", ["--console", "--jvmoptions", "/nonexist\r\nFORGED line"],
    stdin_text="q\n", present=['"/nonexist\\x0D\\x0AFORGED line": ', EXIT], absent=NO_FORGED_LINE + [ENTER])
run("an integrity entry's name cannot forge a line", ["--console"], stdin_text="q\n",
    listed={f"lib/a\r\n{FORGED}": b"listed"},  # refused for its ":" before it is read
    present=["Invalid crc (file name)\nlib\\a\\x0D\\x0A" + FORGED.replace("/", "\\") + "\nCallstack:", "AMT10: ", EXIT], absent=NO_FORGED_LINE + [ENTER])


# An installation folder whose name holds a line break and an escape sequence: the program's path
# in the log's start line, and the log's path when it cannot be opened, are written with \\xNN.
# (No ":" in it: the runtime's class path on Linux would part there, as a Windows folder cannot
# hold one.)
FORGED_FOLDER = "a\n2026/12/18 00.00.00.000 [1,1] SEC FORGED\x1b[31m"


def escaped(text):
    return text.replace("\n", "\\x0A").replace("\x1b", "\\x1B")


def program_start_line(r):
    path = escaped(str(r.root / "qvx64"))
    return [] if f"] Program start: {path} logtail: " in r.log else [f"no start line with {path!r}"]


NO_FORGED_FOLDER = ["\n2026/12/18 00.00.00.000 [1,1] SEC FORGED", "\x1b"]
run("an installation folder's name cannot forge a line", ["--console"], stdin_text="q\n", folder=FORGED_FOLDER,
    present=[ENTER, EXIT], absent=NO_FORGED_FOLDER, check=program_start_line)
run("a log path in such a folder cannot forge a line", ["--console"], stdin_text="q\n", folder=FORGED_FOLDER,
    damage=lambda root: (root / "log").write_bytes(b"x"),
    present=['log file cannot be opened: "', escaped(FORGED_FOLDER.replace("/", "\\")) + "\\log\\qvx64-",
             "Java side stopped"],
    absent=NO_FORGED_FOLDER)
# A Java exception's text is written as Java's own lines are: each line break continues the entry.
run("a Java exception's text cannot forge a line", ["--console"],
    props=["qvx.test.throw=Core.JNI_inMainLoop",
           "qvx.test.throwText=%0D%0A" + FORGED.replace(" ", "%20") + "%0A" + FORGED.replace(" ", "%20")],
    present=["AMT30: java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop\r\n\t" + FORGED
             + "\r\n\t" + FORGED + "\r\n\t", EXIT],
    absent=NO_FORGED_LINE)


# A Java exception's text quotes outside values (a driver manager's "No suitable driver found for
# <url>"): its secrets are hidden and its control bytes but the stack's tabs written as \\xNN in
# every log file and on the console. Java's own lines are escaped as they are, nothing hidden.
# Secret words end one-word names; principals, paths and a file's path stay readable.
def percent(text):
    return "".join(c if c.isalnum() or c in "/:.?&=[]-_@" else "%{:02X}".format(ord(c)) for c in text)


DRIVER_TEXT = ("\x1b[2K\x1b[1G" + FORGED + "\x0b No suitable driver found for "
               f"jdbc:postgresql://h/db?user=u&password={SECRET}&ssl=true")
JAVA_LINE = "Java says\x1b[2K\x0b password=Visible1"
PRINCIPAL = "HTTP/agent.example.com@EXAMPLE.COM"


def every_log_file(r):
    """No secret and no escape byte in any file of the log folder (the .err file too)."""
    problems = []
    for p in sorted((r.root / "log").rglob("*")) if (r.root / "log").exists() else []:
        if p.is_file():
            data = p.read_bytes()
            if SECRET.encode() in data or b"\x1b" in data or b"\x0b" in data:
                problems.append(f"{p.name} shows a secret or a raw control byte")
    return problems


run("Java's texts, one-word secret names, principals and paths", [
    "--console", "--krb.service", PRINCIPAL,
    f"--JO-Ddbpassword={SECRET}", f"--JO-DPGPASSWORD={SECRET}", f"--JO-Dkeystorepassword={SECRET}",
    f"--JO-Dauthtoken={SECRET}", "--JO-Dcom.sun.management.jmxremote.password.file=/etc/jmx.password",
    "--JO-Dks=certs/agent@prod.p12", "--JO-Dbypass=1", "--JO-Dmonkey=2",
    "--JO-Dspn=jdbc:sqlserver://h:1433;integratedSecurity=true;serverSpn=MSSQLSvc/h:1433@REALM"],
    props=["qvx.test.throw=Core.JNI_inMainLoop", "qvx.test.throwText=" + percent(": " + DRIVER_TEXT),
           "qvx.test.logLine=" + percent(JAVA_LINE)],
    files={"qvx.conf": "\r\n".join(["verbose", "db_type=PGSQL", f"db=jdbc:postgresql://h/db?user=u&sslpassword={SECRET}",
                                     "login=meta", f"krb.httpservice={PRINCIPAL}",
                                     "krb.keytab=keys/x@EXAMPLE.COM.keytab", ""])},
    present=["AMT30: java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop: \\x1B[2K\\x1B[1G"
             + FORGED + "\\x0B No suitable driver found for jdbc:postgresql://h/db?user=u&password=***&ssl=true"
             + "\r\n\t\tat norvel.agent.",
             "INFO  Java says\\x1B[2K\\x0B password=Visible1\r\n",
             "Metadbase Database: PGSQL jdbc:postgresql://h/db?user=u&sslpassword=*** meta",
             "\r\n\t-Ddbpassword=***\r\n", "\r\n\t-DPGPASSWORD=***\r\n", "\r\n\t-Dkeystorepassword=***\r\n",
             "\r\n\t-Dauthtoken=***\r\n",
             "\r\n\t-Dcom.sun.management.jmxremote.password.file=/etc/jmx.password\r\n",
             "\r\n\t-Dks=certs/agent@prod.p12\r\n", "\r\n\t-Dbypass=1\r\n", "\r\n\t-Dmonkey=2\r\n",
             "\r\n\t-Dspn=jdbc:sqlserver://h:1433;integratedSecurity=true;serverSpn=MSSQLSvc/h:1433@REALM\r\n",
             f"[verbose] read arg --krb.service={PRINCIPAL}", f"[verbose] read krb.httpservice={PRINCIPAL}",
             "[verbose] read krb.keytab=keys/x@EXAMPLE.COM.keytab", EXIT],
    absent=NO_FORGED_LINE, check=every_log_file)

sys.exit(1 if failures else 0)
