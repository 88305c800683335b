#!/usr/bin/env python3
"""Runs a command and compares its standard output with a golden file, byte for byte.

  check_output.py --golden FILE [--exe-name NAME] [--crlf] [--utf8] -- command...

The golden file holds Windows-1251 text with LF line ends; "@EXE@" stands for the
executable's file name. --utf8: the output is expected in UTF-8 (wide text on POSIX);
--crlf: line ends are expected as CR LF (Windows text-mode output).
"""
import subprocess
import sys


def main(argv):
    split = argv.index("--")
    opts, command = argv[1:split], argv[split + 1:]
    golden = opts[opts.index("--golden") + 1]
    expected = open(golden, "rb").read()
    if "--exe-name" in opts:
        expected = expected.replace(b"@EXE@", opts[opts.index("--exe-name") + 1].encode("ascii"))
    if "--utf8" in opts:
        expected = expected.decode("cp1251").encode("utf-8")
    if "--crlf" in opts:
        expected = expected.replace(b"\n", b"\r\n")
    run = subprocess.run(command, stdout=subprocess.PIPE, timeout=120)
    if run.returncode != 0:
        print(f"exit code {run.returncode}, expected 0")
        return 1
    if run.stdout != expected:
        out, exp = run.stdout, expected
        at = next((i for i in range(min(len(out), len(exp))) if out[i] != exp[i]), min(len(out), len(exp)))
        print(f"output differs from {golden} at byte {at} (got {len(out)} bytes, expected {len(exp)})")
        print("got:     ", out[max(0, at - 40):at + 40])
        print("expected:", exp[max(0, at - 40):at + 40])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
