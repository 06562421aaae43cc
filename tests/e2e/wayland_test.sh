#!/usr/bin/env bash
# wayland_test.sh QEL_APP DEMO_SERVICE
#
# The program on Wayland: a Weston of its own on its X11 backend, inside an
# Xvfb of its own (so that Weston never takes the focus of the test
# display; Weston's headless backend offers GTK no seat), and the program
# with GDK_BACKEND=wayland and no X display, against the demo service,
# driven through sign-in, the profile list and a web tab
# (tests/e2e/wayland_drive.py). GTK must print no critical on the way.
# Skips (77) where Xvfb or Weston is missing or Weston does not start.
set -euo pipefail
app=$1
demo=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/script_checks.sh
. "$here/../support/script_checks.sh"
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v weston >/dev/null || skip "weston is not installed (scripts/setup installs it)"

scratch=$(mktemp -d /tmp/qel-wayland.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || skip "Xvfb did not start: $(cat "$scratch/xvfb.log")"
display=:$(head -n 1 "$scratch/display")

runtime=$scratch/runtime
mkdir -m 0700 "$runtime"
DISPLAY=$display XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --socket=qel-wayland \
  --width=1024 --height=768 --idle-time=0 >"$scratch/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -S "$runtime/qel-wayland" ] && break; sleep 0.05; done
[ -S "$runtime/qel-wayland" ] || skip "weston did not start: $(tail -n 5 "$scratch/weston.log")"

"$demo" >"$scratch/demo.txt" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -qx "Ready." "$scratch/demo.txt" && break; sleep 0.05; done
grep -qx "Ready." "$scratch/demo.txt" || fail "the demo service did not start: $(cat "$scratch/demo.txt")"
user=$(sed -n 's/^ *user name: *//p' "$scratch/demo.txt")
password=$(sed -n 's/^ *password: *//p' "$scratch/demo.txt")
mapfile -t service_env < <(grep '^QEL_[A-Z_]*=' "$scratch/demo.txt")

mkdir -p "$scratch/config"
env -u DISPLAY -u NO_AT_BRIDGE -u GTK_A11Y "${service_env[@]}" XDG_CONFIG_HOME="$scratch/config" \
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=qel-wayland GDK_BACKEND=wayland \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$app" >"$scratch/app.txt" 2>&1 &
app_pid=$!
pids+=("$app_pid")

status=0
env -u NO_AT_BRIDGE -u GTK_A11Y /usr/bin/python3 "$here/wayland_drive.py" --pid "$app_pid" --user "$user" \
  --password "$password" || status=$?
kill -0 "$app_pid" 2>/dev/null || status=1
if grep -q "CRITICAL" "$scratch/app.txt"; then
  echo "the program printed criticals:" >&2
  status=1
fi
if [ $status -ne 0 ]; then
  echo "--- program:" >&2
  cat "$scratch/app.txt" >&2
  fail "the program on Wayland did not get through sign-in, profiles and a web tab"
fi
echo "signed in, listed the profiles and opened a web tab on Wayland (Weston in $display)"
