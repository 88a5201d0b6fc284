#!/usr/bin/env bash
# Records how long the systemd paths take: register to healthy, unregister and bootout.
# A benchmark, not a test: it prints the numbers and appends them to BUILD/bench/systemd.txt.
#
#   bench/systemd-timings.sh [BUILD] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-7}

cmake --build "$build" --target systemd-bench launchctl orvex-service >&2
[[ -f $build/Orvex.app/Contents/Info.plist ]] || "$top/scripts/make-bundle.sh" "$build" "$build/Orvex.app" >&2

mkdir -p "$build/bench"
{
  echo "# systemd timings, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores, $(systemctl --version | head -1)"
  "$top/scripts/with-user-manager.sh" "$build/bench/systemd-bench" \
    "$build/Orvex.app" "$build/src/launchctl/launchctl" "$runs"
} | tee -a "$build/bench/systemd.txt"
