#!/usr/bin/env bash
# Runs a command beside a private systemd user manager.
#
#   scripts/with-user-manager.sh [--user] [--beside PROGRAM] CMD [ARG...]
#
# The manager and CMD live in their own mount, PID and network namespaces: the host never
# sees the manager, whose only traces outside are a temporary directory and a cgroup, both
# removed when the command ends (or, if this script is killed outright, by the next run).
# The network namespace has only its own loopback interface, so services started in it can
# listen on their fixed ports while other runs do the same. CMD gets a private home, XDG
# directories and the manager's own session bus:
#
#   HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
#   DBUS_SESSION_BUS_ADDRESS (unix:path=$XDG_RUNTIME_DIR/bus)
#   ORVEX_USER_MANAGER_LOG   the manager's own log, for diagnosing a failed start
#
# CMD runs as a child of the namespace's first process, not under the manager; units it
# starts through systemctl --user run under the manager. The exit status is CMD's (128+N
# when a signal ended it). When CMD ends, every process of the namespace is killed.
#
# With --user the manager, its session bus and CMD run as an unprivileged account made for
# the run, as a user's session does: root only prepares the namespaces. The account
# (orvex-tester, a free uid, its home being HOME) exists in the namespace's copies of
# /etc/passwd and /etc/group alone; it owns the home, the runtime folder and the run's cgroup
# subtree. CMD also gets USER, LOGNAME and a private TMPDIR.
#
# With --beside, PROGRAM (one executable, no arguments) runs as root in the same namespaces
# from just before CMD starts until the namespace ends, its output in the manager's log: a
# program of another account on the same machine, for what such a program can do to a
# session.
#
# Set ORVEX_USER_MANAGER_KEEP=1 to keep the temporary directory for a post-mortem.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
cgroup_root=/sys/fs/cgroup/unified
prefix=orvex-user-manager
account=orvex-tester

die() {
  echo "with-user-manager: $*" >&2
  exit 125
}

# A uid and gid free on this machine for the test account; two runs at once get different
# ones (they share the host's uids even in their own namespaces), so this runs outside them,
# where the harness's process id tells runs apart.
free_id() {
  local id=$((100000 + $$ % 300000))
  while cut -d: -f3 /etc/passwd /etc/group | grep -qx "$id"; do
    id=$((id + 1))
  done
  echo "$id"
}

# Inside the namespaces, as their first process: arguments are ROOT CGROUP ID BESIDE CMD...,
# where ID is the test account's uid, or 0 to run as root, and BESIDE the program to run as
# root beside CMD, or "".
inner() {
  local root=$1 cgroup=$2 id=$3 beside=$4
  shift 4

  ip link set lo up
  # The marker that makes systemd --user believe it runs on a systemd system, visible in
  # this mount namespace only.
  mount -t tmpfs -o mode=0755 tmpfs /run/systemd
  mkdir /run/systemd/system
  # The unified cgroup tree in the place systemd looks for it.
  mount --bind "$cgroup_root" /sys/fs/cgroup
  # As root the manager logs nothing to standard error; catch its kernel-log output.
  : >"$root/manager.log"
  mount --bind "$root/manager.log" /dev/kmsg
  # X sockets of this run only. An X server judges another's lock file by its process id,
  # which means nothing across PID namespaces, so two runs can pick the same display; and a
  # sandboxed web process, cut off from the abstract socket, connects by this path alone.
  mkdir -p -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

  export HOME=$root/home
  export XDG_RUNTIME_DIR=$root/runtime
  export XDG_CONFIG_HOME=$HOME/.config
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache
  export XDG_STATE_HOME=$HOME/.local/state
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  export ORVEX_USER_MANAGER_LOG=$root/manager.log
  unset XDG_SESSION_ID XDG_SEAT XDG_VTNR SYSTEMD_EXEC_PID INVOCATION_ID NOTIFY_SOCKET
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"

  # Everything of the session runs through this prefix: nothing as root, or setpriv to the
  # test account.
  local as_account=()
  if ((id != 0)); then
    cp /etc/passwd "$root/passwd"
    cp /etc/group "$root/group"
    echo "$account:x:$id:$id:Orvex test account:$HOME:/bin/bash" >>"$root/passwd"
    echo "$account:x:$id:" >>"$root/group"
    mount --bind "$root/passwd" /etc/passwd
    mount --bind "$root/group" /etc/group
    export TMPDIR=$root/tmp USER=$account LOGNAME=$account
    mkdir -m 0700 "$TMPDIR"
    chown -R "$id:$id" "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$root/manager.log"
    # A delegated subtree: the manager creates cgroups below it and moves its units' processes.
    chown "$id:$id" "/sys/fs/cgroup/$cgroup" "/sys/fs/cgroup/$cgroup/cgroup.procs" \
      "/sys/fs/cgroup/$cgroup/cgroup.threads" "/sys/fs/cgroup/$cgroup/cgroup.subtree_control"
    as_account=(setpriv --reuid="$id" --regid="$id" --clear-groups)
  fi
  cd "$HOME"

  # The manager must start inside its own cgroup: it takes the cgroup it finds itself in
  # as the root of everything it manages. Root writes the process into it; for the account
  # the manager starts with the environment a login gives it.
  (
    echo "$BASHPID" >"/sys/fs/cgroup/$cgroup/cgroup.procs"
    if ((id != 0)); then
      exec "${as_account[@]}" env -i PATH="$PATH" HOME="$HOME" USER="$USER" LOGNAME="$LOGNAME" \
        XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
        /lib/systemd/systemd --user --log-target=kmsg --log-level=info </dev/null
    fi
    exec /lib/systemd/systemd --user --log-target=kmsg --log-level=info </dev/null
  ) &
  local manager=$!

  local tries=0
  until [[ -S $XDG_RUNTIME_DIR/systemd/private ]]; do
    if ! kill -0 "$manager" 2>/dev/null || ((++tries > 300)); then
      cat "$root/manager.log" >&2
      die "the user manager did not start"
    fi
    sleep 0.05
  done
  local state
  state=$(timeout 60 "${as_account[@]}" systemctl --user is-system-running --wait 2>&1) || true
  if [[ $state != running ]]; then
    cat "$root/manager.log" >&2
    "${as_account[@]}" systemctl --user --no-pager --failed >&2 || true
    die "the user manager is '$state', not running"
  fi

  if [[ -n $beside ]]; then
    "$beside" </dev/null >>"$root/manager.log" 2>&1 &
  fi

  local status=0
  "${as_account[@]}" "$@" || status=$?
  exit "$status"
}

# Removes what earlier runs left when they were killed outright: a temporary directory whose
# harness process is gone, and its cgroups once they are empty.
sweep() {
  local dir pid
  for dir in "${TMPDIR:-/tmp}/$prefix".*; do
    [[ -d $dir ]] || continue
    pid=$(cat "$dir/harness.pid" 2>/dev/null || true)
    # A harness writes its process id just after it makes its directory: one without it may
    # be another harness starting this moment, and is left alone for a minute.
    if [[ -z $pid && -z $(find "$dir" -maxdepth 0 -mmin +1) ]]; then
      continue
    fi
    if [[ -z $pid ]] || ! kill -0 "$pid" 2>/dev/null; then
      remove_cgroup "$(basename "$dir")"
      rm -rf "$dir"
    fi
  done
}

# Removes a cgroup and its children, deepest first; a cgroup that still holds a process stays.
remove_cgroup() {
  local path=$cgroup_root/$1
  [[ -d $path ]] || return 0
  find "$path" -depth -type d -exec rmdir {} + 2>/dev/null || true
}

if [[ ${1:-} == --inner ]]; then
  shift
  inner "$@"
fi

account_id=0
if [[ ${1:-} == --user ]]; then
  account_id=$(free_id)
  shift
fi
beside=
if [[ ${1:-} == --beside ]]; then
  [[ -x ${2:-} ]] || die "--beside needs an executable program"
  beside=$(realpath "$2")
  shift 2
fi
[[ $# -gt 0 ]] || die "usage: $0 [--user] [--beside PROGRAM] CMD [ARG...]"
[[ $(id -u) -eq 0 ]] || die "needs root (mount and PID namespaces, the cgroup tree)"
# The dependency script checks every package (seconds); ask it only when something is missing.
needed=(/lib/systemd/systemd /usr/bin/systemctl /usr/bin/dbus-daemon
  /usr/lib/systemd/user/dbus.socket /usr/bin/unshare /usr/bin/setpriv /usr/sbin/ip)
for file in "${needed[@]}"; do
  if [[ ! -e $file ]]; then
    "$here/install-deps.sh" all >&2 || die "could not install the session packages"
    break
  fi
done
[[ -d $cgroup_root && -f $cgroup_root/cgroup.procs ]] || die "no cgroup v2 tree at $cgroup_root"

sweep
root=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXXXX")
chmod 0755 "$root"
echo $$ >"$root/harness.pid"
cgroup=$(basename "$root")
mkdir "$cgroup_root/$cgroup"

child=
cleanup() {
  local status=$?
  trap - EXIT
  if [[ -n $child ]]; then
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # Killed processes leave their cgroups a moment after they die.
  local tries=0
  while [[ -d $cgroup_root/$cgroup ]] && ((tries++ < 100)); do
    remove_cgroup "$cgroup"
    [[ -d $cgroup_root/$cgroup ]] && sleep 0.05
  done
  if [[ ${ORVEX_USER_MANAGER_KEEP:-} == 1 ]]; then
    echo "with-user-manager: kept $root" >&2
  else
    rm -rf "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# setpriv makes unshare die with this script even when the script is killed outright;
# unshare's --kill-child then takes the whole namespace down.
setpriv --pdeathsig KILL \
  unshare --mount --propagation private --pid --net --fork --kill-child --mount-proc \
  "$self" --inner "$root" "$cgroup" "$account_id" "$beside" "$@" &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
