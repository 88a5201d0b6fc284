#!/usr/bin/env bash
# Runs a command as root in a throw-away copy of this machine's root file system.
#
#   scripts/in-throwaway-root.sh [--keep DIR]... CMD [ARG...]
#
# In a private mount namespace, / is covered by an overlay whose lower layer is the machine's
# root and whose upper layer lives in a tmpfs; CMD runs chrooted into it, in the current
# directory. Packages can be installed, upgraded and removed there with dpkg: the machine's own
# /usr, /etc and dpkg database never change, and everything written is gone when CMD ends.
# /dev, /proc and /sys are the machine's (the private user-manager harness needs the cgroup
# tree); /tmp is an empty tmpfs of its own. Each --keep DIR is the machine's own DIR, bound at
# the same path (for the source and build trees, wherever they are: under /tmp, or on a file
# system other than the root's, the overlay alone would not show them); what CMD writes there
# stays. Files on the root file system that change while CMD runs may or may not be seen
# inside: prepare what CMD needs first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"

die() {
  echo "in-throwaway-root: $*" >&2
  exit 125
}

# Inside the private mount namespace: arguments are LAYER KEPT CMD..., KEPT a colon-separated
# list of directories to bind.
inner() {
  local layer=$1 kept=$2
  shift 2
  mount -t tmpfs -o mode=0755 orvex-throwaway-root "$layer"
  mkdir "$layer/upper" "$layer/work" "$layer/root"
  mount -t overlay orvex-throwaway-root \
    -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
  local dir
  for dir in dev proc sys; do
    mount --rbind "/$dir" "$layer/root/$dir"
  done
  mount -t tmpfs -o mode=1777 tmpfs "$layer/root/tmp"
  local keep
  local -a keeps=()
  [[ -n $kept ]] && IFS=: read -r -a keeps <<<"$kept"
  for keep in "${keeps[@]}"; do
    mkdir -p "$layer/root$keep"
    mount --rbind "$keep" "$layer/root$keep"
  done
  exec chroot "$layer/root" /usr/bin/env --chdir="$PWD" TMPDIR=/tmp "$@"
}

if [[ ${1:-} == --inner ]]; then
  shift
  inner "$@"
fi

kept=
while [[ ${1:-} == --keep ]]; do
  [[ $# -ge 2 && -d $2 ]] || die "--keep needs an existing directory"
  dir=$(cd "$2" && pwd -P)
  [[ $dir != *:* ]] || die "--keep: a directory with ':' in its path cannot be kept"
  kept=${kept:+$kept:}$dir
  shift 2
done
[[ $# -gt 0 ]] || die "usage: $0 [--keep DIR]... CMD [ARG...]"
[[ $(id -u) -eq 0 ]] || die "needs root (a mount namespace, an overlay, chroot)"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
  die "the kernel has no overlay file system"

# An empty directory to mount on; it stays empty on the machine's side.
layer=$(mktemp -d "${TMPDIR:-/tmp}/orvex-throwaway-root.XXXXXXXX")
trap 'rmdir "$layer" 2>/dev/null || true' EXIT
status=0
# The namespace, and with it every mount, ends with its last process; setpriv makes it end
# with this script even when the script is killed outright.
setpriv --pdeathsig KILL unshare --mount --propagation private "$self" --inner "$layer" "$kept" "$@" ||
  status=$?
exit "$status"
