"""Sleeping native calls do not hold up other commands (through olv-ipc).

  native_concurrency_check.py OLV_IPC TMP_DIR

600 calls of a program that waits until the file "release" appears (more
calls than the shared runtime has threads), then another extension's
get_app_info: it answers while every native call is still waiting. Then the
release: every native call answers. Prints one line per failed check and
exits 1 when any failed.
"""
import os
import sys
import time

from native_ipc import Ipc, check, finish, fresh_folder, write_extension

OLV_IPC, TMP = sys.argv[1], sys.argv[2]
CALLS = 600


SCRIPT = """cat > /dev/null
touch "started.$$"
while [ ! -e release ]; do sleep 0.2; done
echo '{"ok":true,"result":"released"}'
"""


def main():
    data = fresh_folder(os.path.join(TMP, "data"))
    sleepy = write_extension(data, "sleepy", ["native_code"], SCRIPT)
    write_extension(data, "other")
    with open(os.path.join(TMP, "olv-ipc.log"), "wb") as log:
        ipc = Ipc(OLV_IPC, data, log)
        ok, r = ipc.call("refresh_extensions", {})
        check(ok, "refresh_extensions: %r" % (r,))
        calls = [ipc.send("extension_invoke_native", {"extensionId": "sleepy", "functionName": "f", "args": i})
                 for i in range(CALLS)]
        until = time.monotonic() + 120
        while not any(n.startswith("started.") for n in os.listdir(sleepy)) and time.monotonic() < until:
            time.sleep(0.05)
        check(any(n.startswith("started.") for n in os.listdir(sleepy)), "the native programs started")

        ok, info = ipc.call("extension_invoke", {"extensionId": "other", "command": "get_app_info", "args": {}})
        check(ok and isinstance(info, dict), "get_app_info of another extension: %r" % ((ok, info),))
        early = ipc.answered(calls)
        check(not early, "get_app_info answered while every native call was still running (%d had answered)"
              % len(early))

        open(os.path.join(sleepy, "release"), "w").close()
        results = [ipc.wait(n) for n in calls]
        bad = [r for r in results if r != (True, "released")]
        check(not bad, "every native call answers once released: %d did not, e.g. %r" % (len(bad), bad[:3]))
        ipc.close()
    finish()


main()
