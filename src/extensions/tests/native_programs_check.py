"""Native programs through olv-ipc leave nothing running.

  native_programs_check.py OLV_IPC TMP_DIR

Each program of the table answers at once and leaves `sleep 300` behind in
its own way (in its group, in a session of its own, orphaned while it runs,
holding the standard output the answer is read from); the call answers with
what the program printed, and afterwards nothing it started runs. Then a
call whose program still runs when olv-ipc is killed: the program and what
it started end with the application. Prints one line per failed check and
exits 1 when any failed.
"""
import os
import signal
import sys
import time

from native_ipc import Ipc, check, finish, fresh_folder, read_pid, running, write_extension

OLV_IPC, TMP = sys.argv[1], sys.argv[2]


# Each case leaves `sleep 300` and writes its pid to <case>.pid before it answers.
WAIT = 'while [ ! -s "$want.pid" ]; do sleep 0.01; done'
CASES = {
    "group": "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > group.pid",
    "session": "setsid sh -c 'echo $$ > session.pid; exec sleep 300' </dev/null >/dev/null 2>&1 & " + WAIT,
    "orphan": "sh -c \"setsid sh -c 'echo \\$\\$ > orphan.pid; exec sleep 300' </dev/null >/dev/null 2>&1 &\"; " + WAIT,
    "holdout": "sleep 300 & echo $! > holdout.pid",
    "session-holdout": "setsid sh -c 'echo $$ > session-holdout.pid; exec sleep 300' & " + WAIT,
}
SCRIPT = """want=$(cat | sed -n 's/.*"case":"\\([a-z-]*\\)".*/\\1/p')
if [ "$want" = "ends-with-the-application" ]; then
  setsid sh -c 'echo $$ > left.pid; exec sleep 300' </dev/null >/dev/null 2>&1 &
  echo $$ > program.pid
  exec sleep 300
fi
""" + "\n".join('if [ "$want" = "%s" ]; then %s; fi' % c for c in CASES.items()) + """
printf '{"ok":true,"result":"%s"}\\n' "$want"
"""


def wait_gone(pids, seconds=60):
    """Whether every pid has stopped running before the bound."""
    until = time.monotonic() + seconds
    while any(running(p) for p in pids) and time.monotonic() < until:
        time.sleep(0.05)
    return not any(running(p) for p in pids)


def main():
    data = fresh_folder(os.path.join(TMP, "data"))
    folder = write_extension(data, "kids", ["native_code"], SCRIPT)
    with open(os.path.join(TMP, "olv-ipc.log"), "wb") as log:
        ipc = Ipc(OLV_IPC, data, log)
        ok, r = ipc.call("refresh_extensions", {})
        check(ok, "refresh_extensions: %r" % (r,))
        for case in CASES:
            ok, r = ipc.call("extension_invoke_native", {"extensionId": "kids", "functionName": "f",
                                                          "args": {"case": case}})
            check(ok and r == case, "%s answers with what it printed: %r" % (case, (ok, r)))
            left = read_pid(os.path.join(folder, case + ".pid"))
            check(left > 0, "%s wrote the pid it left" % case)
            # Reaped before the answer: nothing is left to wait for.
            check(left > 0 and not running(left), "%s left nothing running (pid %d)" % (case, left))

        number = ipc.send("extension_invoke_native", {"extensionId": "kids", "functionName": "g",
                                                      "args": {"case": "ends-with-the-application"}})
        pids = [os.path.join(folder, n) for n in ("program.pid", "left.pid")]
        until = time.monotonic() + 120
        while not all(read_pid(p) for p in pids) and time.monotonic() < until:
            time.sleep(0.02)
        program, left = (read_pid(p) for p in pids)
        check(program > 0 and left > 0, "the last program started and left a process")
        check(not ipc.answered([number]), "the last call still runs")
        ipc.proc.send_signal(signal.SIGKILL)
        ipc.proc.wait(60)
        check(wait_gone([p for p in (program, left) if p]),
              "the program and what it left end with the application: %r" % ([program, left],))
    finish()


main()
