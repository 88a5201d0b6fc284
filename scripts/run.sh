#!/usr/bin/env bash
# Starts Orvex from a bundle.
#
#   scripts/run.sh BUNDLE.app
#
# In a desktop session (a display and a session bus) Orvex simply starts there. Otherwise
# (or with ORVEX_HEADLESS=1) it runs a short demo in a private headless session: a private
# systemd user manager with its session bus, Xvfb and a notification server; the service is
# registered and started, the page loads, an alert and a count are raised, a screenshot is
# saved beside the bundle (orvex-screenshot.png), a summary is printed, and everything is
# stopped again. Then the same once more as an unprivileged account on Wayland (weston's
# headless compositor, no X server), its screenshot saved as orvex-screenshot-wayland.png.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 BUNDLE.app" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bundle=$(cd "$1" && pwd)
program=$bundle/Contents/MacOS/Orvex
[[ -x $program ]] || { echo "run: $program is not built" >&2; exit 1; }

has_session_bus() {
    [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || [[ -S ${XDG_RUNTIME_DIR:-/nonexistent}/bus ]]
}
if [[ ${ORVEX_HEADLESS:-} != 1 ]] && [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && has_session_bus; then
    echo "run: starting Orvex in this desktop session"
    exec "$program"
fi

screenshot=$(dirname "$bundle")/orvex-screenshot.png
echo "run: no desktop session here; running a private headless session (X11)"
status=0
"$here/with-user-manager.sh" "$here/headless-session.sh" \
    node "$here/run-demo.mjs" "$bundle" "$screenshot" || status=$?

echo
echo "run: the same on Wayland, as an unprivileged account"
# Its notification server is the end-to-end tests' recording one, built beside the bundle.
export ORVEX_TEST_DESKTOP=$(dirname "$bundle")/tests/e2e/orvex-test-desktop
# The account must reach the demo and the screenshot's folder; the picture is moved there.
shots=$(mktemp -d "${TMPDIR:-/tmp}/orvex-run.XXXXXX")
trap 'rm -rf "$shots"' EXIT
chmod 0777 "$shots"
"$here/with-user-manager.sh" --user "$here/headless-session.sh" --wayland \
    node "$here/run-demo.mjs" "$bundle" "$shots/orvex-screenshot-wayland.png" || status=$?
if [[ -f $shots/orvex-screenshot-wayland.png ]]; then
    saved=$(dirname "$bundle")/orvex-screenshot-wayland.png
    mv "$shots/orvex-screenshot-wayland.png" "$saved"
    chown "$(id -u):$(id -g)" "$saved"
    echo "run: the Wayland screenshot is $saved"
fi
exit "$status"
