#!/bin/bash
# with-xvfb.sh COMMAND [ARGS...]
# Runs COMMAND on a virtual X display of its own. Xvfb picks a free display
# number itself (-displayfd), so window tests started side by side never land
# on one server (xvfb-run -a can hand two runs the same number, and the later
# one loses its display when the other's server ends).
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# -noreset: by default the server resets when its last client disconnects, and
# a program that connects during the reset (the next test, or a program that
# restarts itself) is refused the display and ends at once.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
for _ in $(seq 1 300); do
  grep -q . "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n1 "$dir/display" 2>/dev/null)
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
