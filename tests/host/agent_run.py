#!/usr/bin/env python3
"""Runs the built qvx64 from a fresh installation folder against the real JVM and checks
its exit code and the lines of its log and console: a console session ended by q, the -t test start, a damaged
installation, a Java side that refuses to start, and an exception in the main loop."""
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
args = parser.parse_args()

failures = []


def install(root: pathlib.Path):
    (root / "lib").mkdir(parents=True)
    shutil.copy(args.qvx64, root / "qvx64")
    shutil.copy(args.jar, root / "lib" / "agent.jar")
    subprocess.run([args.list_tool, str(root), "qvx64"], check=True)


def run(name, extra, stdin_text="", expect_rc=0, present=(), absent=(), damage=None):
    with tempfile.TemporaryDirectory(prefix="qvx-run-") as tmp:
        root = pathlib.Path(tmp)
        install(root)
        if damage:
            damage(root)
        # The runtime comes from JAVA_HOME: "-t" must stay the only argument.
        env = dict(os.environ, JAVA_HOME=args.jdk_home)
        proc = subprocess.run([str(root / "qvx64")] + extra, input=stdin_text.encode(), capture_output=True,
                              timeout=120, cwd=root, env=env)
        logs = sorted((root / "log").glob("*.log")) if (root / "log").exists() else []
        # The log files and the console (a -t start logs to the console only; the stand-in Java
        # side prints its own lines there).
        text = "".join(p.read_bytes().decode("cp1251") for p in logs) + proc.stdout.decode("cp1251")
        problems = []
        if proc.returncode != expect_rc:
            problems.append(f"exit code {proc.returncode}, expected {expect_rc}")
        for line in present:
            if line not in text:
                problems.append(f"missing log text: {line!r}")
        for line in absent:
            if line in text:
                problems.append(f"unexpected log text: {line!r}")
        if problems:
            failures.append(name)
            print(f"FAIL {name}: " + "; ".join(problems))
            print(text[-3000:])
        else:
            print(f"ok   {name}")


EXIT = "AgentMainThread: exit v5.2.3115r5 x64 Edition  $Revision$"
ENTER = "AgentMainThread: enter v5.2.3115r5 x64 Edition  $Revision$"
GOODBYE = 'SEC Завершение приложения "'

run("console session ended by q", ["--console"], stdin_text="t\nq\n",
    present=[ENTER, "Agent start time ", "Java side stopped", "JVM destroyed", EXIT, GOODBYE])
run("test start", ["-t"], present=[ENTER], absent=[EXIT, "Java side started"])
run("damaged installation", ["--console"], stdin_text="q\n",
    damage=lambda root: (root / "lib" / "agent.jar").open("ab").write(b"x"),
    present=["AMT10: ", EXIT], absent=[ENTER])
run("Java side refuses to start", ["--console", "--JO-Dqvx.test.startAgent=false"], stdin_text="q\n",
    present=[ENTER, "JVM destroyed"], absent=[EXIT])
run("exception in the main loop", ["--console", "--JO-Dqvx.test.throw=Core.JNI_inMainLoop"],
    present=["AMT30: ", "DestroyJvm in illegal state", "JVM destroyed", EXIT])

sys.exit(1 if failures else 0)
