"""Runs an acceptance script, then fails it when a log that this run wrote
in its folder holds a sanitizer's report. A program ends on a report, but
the script may not notice: the report can come as the server stops (a leak),
or in a server the script had no more calls for.

  sanitizer_reports.py FOLDER SCRIPT ARG...

FOLDER is the script's own (its logs are the *.log files below it); the
script runs in this process, with ARG... as its arguments. Exits with the
script's status, or 1 when the script passed and a log holds a report.
"""
import os
import runpy
import sys

MARKERS = (b"ERROR: AddressSanitizer", b"runtime error:", b"ERROR: LeakSanitizer", b"WARNING: ThreadSanitizer")
# Lines shown of each report: enough for the stack that names the fault.
SHOWN = 40


def logs(folder):
    """{path: (size, modification time)} of the *.log files below `folder`."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".log"):
                path = os.path.join(root, name)
                try:
                    st = os.stat(path)
                except OSError:  # removed meanwhile
                    continue
                found[path] = (st.st_size, st.st_mtime_ns)
    return found


def reports(folder, before):
    """(path, the report's first lines) for each log written since `before`
    (as logs() gave it) that holds a report."""
    found = []
    for path, state in sorted(logs(folder).items()):
        if before.get(path) == state:
            continue
        shown = []
        with open(path, "rb") as f:
            for line in f:
                if shown or any(m in line for m in MARKERS):
                    shown.append(line.decode(errors="replace").rstrip("\n"))
                    if len(shown) == SHOWN:
                        break
        if shown:
            found.append((path, shown))
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder, script = argv[1], argv[2]
    before = logs(folder)
    sys.argv = argv[2:]
    sys.path[0] = os.path.dirname(os.path.abspath(script))
    status = 0
    try:
        runpy.run_path(script, run_name="__main__")
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
        if not isinstance(e.code, (int, type(None))):
            print(e.code, file=sys.stderr)
    finally:
        found = reports(folder, before)
        for path, shown in found:
            print("FAIL: a sanitizer's report in %s:\n  %s" % (path, "\n  ".join(shown)), flush=True)
    return status or (1 if found else 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
