#!/usr/bin/env python3
"""The module cycle check on small trees: a cycle through a header is found,
a test folder that includes its library's users is not one."""

import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_cycles.py")


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def run(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return done.returncode, done.stdout


LIBS = {"low/CMakeLists.txt": "", "high/CMakeLists.txt": "", "high/user.h": '#include "low/api.h"\n'}
CASES = [
    # name, extra files, expected exit code, text expected in the output
    ("low stands below high", {"low/api.h": "", "low/api.cpp": '#include "low/api.h"\n'}, 0, "no include cycle"),
    ("a source of low includes high", {"low/api.h": "", "low/impl/api.cpp": '#include "high/user.h"\n'}, 1,
     "low -> high: low/impl/api.cpp includes high/user.h"),
    ("low's tests include high", {"low/api.h": "", "low/tests/api_test.cpp": '#include "high/user.h"\n'}, 0,
     "no include cycle"),
    ("an include that is not in the tree", {"low/api.h": '#include "high/gone.h"\n'}, 0, "no include cycle"),
]


def main():
    failures = 0
    for name, extra, code, text in CASES:
        root = tree({**LIBS, **extra})
        got_code, out = run(root)
        shutil.rmtree(root)
        if got_code != code or text not in out:
            failures += 1
            print(f"FAIL {name}: exit {got_code}, output:\n{out}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
