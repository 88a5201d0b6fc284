#!/usr/bin/env bash
# Runs a command in a private X display: Xvfb on a free display number, no accessibility bus.
#
#   scripts/headless-session.sh CMD [ARG...]
#
# Meant to run inside scripts/with-user-manager.sh, which gives the command its session bus
# and user manager. CMD gets DISPLAY; Xvfb is stopped when CMD ends, and the exit status is
# CMD's.
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: $0 CMD [ARG...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "headless-session: Xvfb is not installed" >&2; exit 125; }

# Xvfb writes the display number it chose to the descriptor given with -displayfd.
displayfile=$(mktemp "${TMPDIR:-/tmp}/orvex-display.XXXXXX")
exec {displayfd}<>"$displayfile"
Xvfb -displayfd "$displayfd" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec {displayfd}>&-
stop() {
    kill -TERM "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$displayfile"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

for _ in $(seq 300); do
    [[ -s $displayfile ]] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "headless-session: Xvfb did not start" >&2; exit 125; }
    sleep 0.05
done
number=$(tr -dc 0-9 <"$displayfile")
[[ -n $number ]] || { echo "headless-session: Xvfb named no display" >&2; exit 125; }

export DISPLAY=:$number GTK_A11Y=none NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
# The user manager starts units without the session's display; D-Bus-activated helpers
# (a notification server) need it.
systemctl --user import-environment DISPLAY GTK_A11Y NO_AT_BRIDGE 2>/dev/null || true
dbus-update-activation-environment DISPLAY GTK_A11Y NO_AT_BRIDGE 2>/dev/null || true

status=0
"$@" || status=$?
exit "$status"
