"""The acceptance scripts' log check on a stand-in script: a report that a
run's log holds fails it, whichever sanitizer wrote it; a clean log, or a
report in a log an earlier run left, does not; a failing script keeps its own
status.

  sanitizer_reports_test.py TMP_DIR
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "sanitizer_reports.py")

# Adds argv[2] to the log argv[1] in its folder, as a server's standard error
# would, and ends with status argv[3] (or an exception).
STAND_IN = """import os, sys
folder = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(folder, sys.argv[1]), "ab") as log:
    log.write(sys.argv[2].encode())
if sys.argv[3] == "raise":
    raise RuntimeError("the script broke")
sys.exit(int(sys.argv[3]))
"""

CLEAN = "listening 4000\ninfo: request served\n"
CASES = [
    # name, a log left before the run (name, text), what the run writes (log, text, exit), exit code, text shown
    ("a clean log passes", None, ("server.log", CLEAN, "0"), 0, None),
    ("AddressSanitizer", None,
     ("server.log", CLEAN + "==41==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n"
      "    #0 0x55 in olv::x() server.cpp:12\n", "0"), 1, "#0 0x55 in olv::x() server.cpp:12"),
    ("UndefinedBehaviorSanitizer", None,
     ("server.log", "server.cpp:9:5: runtime error: signed integer overflow\n", "0"), 1,
     "server.cpp:9:5: runtime error: signed integer overflow"),
    ("LeakSanitizer, in a log below the folder", None,
     ("data/ipc.log", "==7==ERROR: LeakSanitizer: detected memory leaks\n", "0"), 1, "data/ipc.log"),
    ("ThreadSanitizer", None, ("second.log", "WARNING: ThreadSanitizer: data race (pid=9)\n", "0"), 1,
     "WARNING: ThreadSanitizer: data race"),
    ("a report in a log an earlier run left", ("old.log", "==3==ERROR: AddressSanitizer: SEGV\n"),
     ("server.log", CLEAN, "0"), 0, None),
    ("a failing script keeps its status", None, ("server.log", CLEAN, "3"), 3, None),
    ("a script that broke on a report", None,
     ("server.log", "==5==ERROR: AddressSanitizer: stack-overflow\n", "raise"), 1, "stack-overflow"),
]


def main():
    root = sys.argv[1]
    failures = 0
    for name, left, (log, text, end), code, shown in CASES:
        folder = os.path.join(root, "case")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "data"))
        script = os.path.join(folder, "stand_in_acceptance.py")
        with open(script, "w") as f:
            f.write(STAND_IN)
        if left:
            with open(os.path.join(folder, left[0]), "w") as f:
                f.write(left[1])
        done = subprocess.run([sys.executable, CHECK, folder, script, log, text, end], capture_output=True, text=True)
        out = done.stdout + done.stderr
        reported = "FAIL: a sanitizer's report in " in out
        if done.returncode != code or reported != (shown is not None) or (shown and shown not in out):
            failures += 1
            print("FAIL %s: exit %d, output:\n%s" % (name, done.returncode, out))
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
