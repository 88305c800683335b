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


def install(root: pathlib.Path, files=None):
    (root / "lib").mkdir(parents=True)
    shutil.copy(args.qvx64, root / "qvx64")
    shutil.copy(args.jar, root / "lib" / "agent.jar")
    subprocess.run([args.list_tool, str(root), "qvx64"], check=True)
    for name, text in (files or {}).items():
        (root / name).write_bytes(text.encode("cp1251"))


class Result:
    def __init__(self, proc, root):
        self.rc = proc.returncode
        self.stdout = proc.stdout.decode("cp1251")
        logs = sorted((root / "log").rglob("*.log")) if (root / "log").exists() else []
        self.log = "".join(p.read_bytes().decode("cp1251") for p in logs)
        upcalls = root / "upcalls.txt"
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
        via_rv=False, check=None):
    """Runs qvx64 (or the fake rv that starts it) in a fresh installation; `present` and `absent`
    are texts of its log files and console, `check` a function of the Result that returns a list of
    problems."""
    if args.only and name not in args.only:
        return
    with tempfile.TemporaryDirectory(prefix="qvx-run-") as tmp:
        root = pathlib.Path(tmp)
        install(root, files)
        if damage:
            damage(root)
        # The stand-in's switches come through the runtime's own variable: "-t" must stay the
        # only argument. The runtime comes from JAVA_HOME.
        options = [f"-Dqvx.test.upcallFile={root / 'upcalls.txt'}"] + [f"-D{p}" for p in props]
        env = dict(os.environ, JAVA_HOME=args.jdk_home, JAVA_TOOL_OPTIONS=" ".join(options))
        command = [str(root / "qvx64")] + extra
        if via_rv:
            command = [args.fake_rv, "--agent"] + command + ["--jvm.home", args.jdk_home]
        proc = subprocess.run(command, input=stdin_text.encode(), capture_output=True, timeout=120, cwd=root, env=env)
        result = Result(proc, root)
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

run("console session ended by q", ["--console"], stdin_text="t\nq\n",
    present=[ENTER, "Agent start time ", "Java side stopped", "JVM destroyed", EXIT, GOODBYE],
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
    "auth.password.min.length=-3", "auth.password.admin.length=2",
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
                        "AgentName": "from-ini", "authPasswordMinLength": "0", "authPasswordAdminLength": "2",
                        "ServerIdGeneratorNo": "7", "ServerIdGeneratorDB": "gen-db",
                        "ServerIdGeneratorDBType": "ORACLE", "ServerIdGeneratorSchem": "gen-login",
                        "ServerIdGeneratorDBKind": "6",
                        "MinClientVersion": "5.1", "MaxClientVersion": "5.9", "EmbeddedMode": "true"}))

# A test start reads the configuration but chooses no ID generator.
run("test start chooses no ID generator", ["-t"], files={"qvx.conf": START_CONF, "db.conf": DB_CONF},
    present=[ENTER],
    check=lambda r: expect_fields(r, {"ServerIdGeneratorNo": "0", "ServerIdGeneratorDB": "",
                                      "ServerIdGeneratorDBKind": "-1", "MetabaseDB": "section-db"}))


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

sys.exit(1 if failures else 0)
