"""Runs the bridge scenarios of browser/host/index.html in headless Chromium.

usage: bridge_browser_check.py BASE_URL PROFILE_DIR
The server's root must be the browser/ folder beside this script. Virtual
time lets the 15-second time-outs pass at once. Prints every failed check and
exits 1 when there was one.
"""
import html
import json
import os
import re
import subprocess
import sys

base, profile = sys.argv[1], sys.argv[2]
args = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile,
        "--virtual-time-budget=40000", "--dump-dom", base + "/host/index.html"]
if os.geteuid() == 0:
    args.insert(1, "--no-sandbox")  # Chromium refuses its sandbox as root
run = subprocess.run(args, capture_output=True, text=True, timeout=240)
found = re.search(r'<pre id="result">(.*?)</pre>', run.stdout, re.S)
if not found or found.group(1) == "pending":
    print("no result from the host page; exit", run.returncode)
    print(run.stdout[-2000:])
    print(run.stderr[-2000:])
    sys.exit(1)
checks = json.loads(html.unescape(found.group(1)))
failed = [c for c in checks if not c["ok"]]
for c in failed:
    print("FAIL:", c["name"], c["detail"])
print(len(checks) - len(failed), "of", len(checks), "checks passed")
sys.exit(1 if failed or len(checks) < 15 else 0)
