#!/usr/bin/env bash
# Runs a command in a private headless display: Xvfb on a free display number, or with
# --wayland weston's headless compositor (software rendering, no X server); no accessibility
# bus.
#
#   scripts/headless-session.sh [--wayland | --window-manager] CMD [ARG...]
#
# With --window-manager the X display gets a small window manager (openbox), which moves and
# maximizes windows when they ask, as a desktop's does; without it the X display has none.
#
# Meant to run inside scripts/with-user-manager.sh, which gives the command its session bus
# and user manager. CMD gets DISPLAY, or WAYLAND_DISPLAY and GDK_BACKEND=wayland with no
# DISPLAY; the display server is stopped when CMD ends, and the exit status is CMD's.
#
# On Wayland the compositor runs with its debugging interface, which weston-screenshooter and
# weston-debug use; ORVEX_COMPOSITOR_LOG names its log. ORVEX_COMPOSITOR_MODULES (a
# comma-separated list of paths) loads further compositor modules.
set -euo pipefail

wayland=0
window_manager=0
case ${1:-} in
    --wayland) wayland=1; shift ;;
    --window-manager) window_manager=1; shift ;;
esac
[[ $# -gt 0 ]] || { echo "usage: $0 [--wayland | --window-manager] CMD [ARG...]" >&2; exit 2; }

server=
manager=
workdir=$(mktemp -d "${TMPDIR:-/tmp}/orvex-display.XXXXXX")
stop() {
    if [[ -n $manager ]]; then
        kill -TERM "$manager" 2>/dev/null || true
        wait "$manager" 2>/dev/null || true
    fi
    if [[ -n $server ]]; then
        kill -TERM "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$workdir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

start_x() {
    command -v Xvfb >/dev/null || { echo "headless-session: Xvfb is not installed" >&2; exit 125; }
    # Xvfb writes the display number it chose to the descriptor given with -displayfd.
    local displayfile=$workdir/display
    : >"$displayfile"
    exec {displayfd}<>"$displayfile"
    Xvfb -displayfd "$displayfd" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
    server=$!
    exec {displayfd}>&-
    for _ in $(seq 300); do
        [[ -s $displayfile ]] && break
        kill -0 "$server" 2>/dev/null || { echo "headless-session: Xvfb did not start" >&2; exit 125; }
        sleep 0.05
    done
    local number
    number=$(tr -dc 0-9 <"$displayfile")
    [[ -n $number ]] || { echo "headless-session: Xvfb named no display" >&2; exit 125; }
    export DISPLAY=:$number
    unset WAYLAND_DISPLAY
    names=(DISPLAY)
    if ((window_manager)); then
        start_window_manager
    fi
}

start_window_manager() {
    command -v openbox >/dev/null || { echo "headless-session: openbox is not installed" >&2; exit 125; }
    openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
    manager=$!
    # It is ready once it names itself on the root window, as window managers do.
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "$manager" 2>/dev/null || {
            echo "headless-session: openbox did not start: $(cat "$workdir/openbox.log")" >&2
            exit 125
        }
        sleep 0.05
    done
    echo "headless-session: openbox did not become ready" >&2
    exit 125
}

start_wayland() {
    command -v weston >/dev/null || { echo "headless-session: weston is not installed" >&2; exit 125; }
    [[ -n ${XDG_RUNTIME_DIR:-} ]] || { echo "headless-session: no XDG_RUNTIME_DIR" >&2; exit 125; }
    # No panel and no animations: a window is drawn where and as it is, at once.
    cat >"$workdir/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
panel-position=none
background-color=0xff303030
animation=none
close-animation=none
startup-animation=none
focus-animation=none
INI
    local socket=wayland-orvex-$$ modules=()
    [[ -n ${ORVEX_COMPOSITOR_MODULES:-} ]] && modules=(--modules="$ORVEX_COMPOSITOR_MODULES")
    export ORVEX_COMPOSITOR_LOG=$workdir/weston.log
    weston --config="$workdir/weston.ini" --backend=headless-backend.so --use-pixman \
        --width=1400 --height=1000 --socket="$socket" --idle-time=0 --debug "${modules[@]}" \
        --log="$ORVEX_COMPOSITOR_LOG" </dev/null >/dev/null 2>&1 &
    server=$!
    # The shell is ready once its background is up; the socket alone comes before that.
    local ready=0
    for _ in $(seq 600); do
        if [[ -S $XDG_RUNTIME_DIR/$socket ]] &&
            WAYLAND_DISPLAY=$socket timeout 10 weston-debug scene-graph 2>/dev/null |
            grep -q 'background for output'; then
            ready=1
            break
        fi
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    if ((!ready)); then
        cat "$ORVEX_COMPOSITOR_LOG" >&2
        echo "headless-session: weston did not become ready" >&2
        exit 125
    fi
    export WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland
    unset DISPLAY
    names=(WAYLAND_DISPLAY GDK_BACKEND)
}

names=()
if ((wayland)); then start_wayland; else start_x; fi

export GTK_A11Y=none NO_AT_BRIDGE=1
names+=(GTK_A11Y NO_AT_BRIDGE)
# The user manager starts units without the session's display; D-Bus-activated helpers
# (a notification server) need it.
systemctl --user import-environment "${names[@]}" 2>/dev/null || true
dbus-update-activation-environment "${names[@]}" 2>/dev/null || true

status=0
"$@" || status=$?
exit "$status"
