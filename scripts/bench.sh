#!/usr/bin/env bash
# `make bench`: what Orvex costs a user, side by side with the bare web engine and Chromium.
#
#   scripts/bench.sh [BUILD]
#
# Runs everything in private sessions (scripts/with-user-manager.sh, scripts/headless-session.sh)
# and prints the table; the raw results and the table stay in BUILD/bench-results/. Settings:
#   BENCH_RUNS                runs of each program side by side, and of the first launch (7)
#   BENCH_IDLE_SECONDS        idle period for the CPU figures (60)
#   BENCH_SETTLE_SECONDS      from the page's load to the memory sample (5)
#   BENCH_LAUNCHER_RUNS       pairs for the launcher's cost (50)
#   BENCH_HIDDEN              0 leaves out Orvex's idle period with the window closed (1)
#   BENCH_POLL_TICKS          poll ticks counted under callgrind (15; 0 skips it)
#   BENCH_SCALE_ALERTS        alerts in each answer for the alert poll's scaling (0,1,100,1000)
#   BENCH_SCALE_TICKS         poll ticks measured for each of those sizes (15)
#   BENCH_SOAK_MINUTES        length of the soak run: Orvex with a busy service (60)
#   BENCH_STALL_RUNS          runs of each slow-stop case for the main loop's stall (3)
#   BENCH_RELEASE_RUNS        rounds of the closed window whose page is let go (4)
#   BENCH_SKIP                phases to leave out: launcher,listener,first-launch,stall,
#                             compare,release,poll-tick,alert-scale,soak
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bundle=$build/Orvex.app
programs=$build/bench
runs=${BENCH_RUNS:-7}
export BENCH_RUNS=$runs

"$top/scripts/install-deps.sh" bench
for program in "$bundle/Contents/MacOS/Orvex" "$bundle/Contents/Helpers/orvex-service" \
    "$programs/orvex-bench-webview" "$programs/orvex-bench-exec" "$programs/orvex-bench-runtime-stamp" \
    "$build/tests/e2e/orvex-test-desktop"; do
    [[ -x $program ]] || { echo "bench: $program is not built (make bundle)" >&2; exit 1; }
done

results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"
skip=",${BENCH_SKIP:-},"
session=("$top/scripts/with-user-manager.sh")
desktop=("$top/scripts/with-user-manager.sh" "$top/scripts/headless-session.sh")

{
    echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
    echo "system: $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "WebKitGTK $(pkg-config --modversion webkitgtk-6.0), GTK $(pkg-config --modversion gtk4), $(/usr/bin/chromium --version 2>/dev/null | head -1), Node.js $(node --version)"
} | tee "$results/machine.txt"

if [[ $skip != *,launcher,* ]]; then
    echo "bench: the launcher's cost" >&2
    "${session[@]}" node "$top/bench/launcher.mjs" "$bundle" "$programs" "$results/launcher.jsonl"
fi

if [[ $skip != *,listener,* ]]; then
    echo "bench: proving the service's listener" >&2
    # Built once the bench packages are there: the first run installs the library after the
    # build was configured.
    if [[ ! -x $programs/orvex-bench-listener ]]; then
        cmake "$build" >/dev/null && cmake --build "$build" --target orvex-bench-listener >&2
    fi
    "${session[@]}" "$programs/orvex-bench-listener" --benchmark_format=console \
        --benchmark_out="$results/listener.json" --benchmark_out_format=json | tee "$results/listener.txt"
fi

if [[ $skip != *,first-launch,* ]]; then
    # A fresh account each time: a new private session, where nothing is registered yet.
    for ((run = 1; run <= runs; run++)); do
        echo "bench: first launch $run of $runs" >&2
        "${desktop[@]}" node "$top/bench/first-launch.mjs" "$bundle" "$results/first-launch.jsonl"
    done
fi

if [[ $skip != *,stall,* ]]; then
    # The main loop while the service manager is slow: a predecessor, then another copy's
    # job, that takes 8 s to stop; each in a fresh private session.
    for case in takeover stale; do
        for ((run = 1; run <= ${BENCH_STALL_RUNS:-3}; run++)); do
            echo "bench: main-loop stall, $case $run of ${BENCH_STALL_RUNS:-3}" >&2
            "${desktop[@]}" node "$top/bench/stall.mjs" "$bundle" "$results/stall.jsonl" "$case"
        done
    done
fi

if [[ $skip != *,compare,* ]]; then
    echo "bench: Orvex, the minimal WebKitGTK window and Chromium side by side" >&2
    "${desktop[@]}" node "$top/bench/compare.mjs" "$bundle" "$programs/orvex-bench-webview" \
        "$results/compare.jsonl"
fi

if [[ $skip != *,release,* ]]; then
    echo "bench: the closed window before and after its page is let go" >&2
    "${desktop[@]}" node "$top/bench/release.mjs" "$bundle" "$results/release.jsonl"
fi

if [[ $skip != *,poll-tick,* && ${BENCH_POLL_TICKS:-15} -gt 0 ]]; then
    echo "bench: one poll tick under callgrind" >&2
    "${desktop[@]}" node "$top/bench/poll-tick.mjs" "$bundle" "$results/poll-tick.jsonl"
fi

if [[ $skip != *,alert-scale,* ]]; then
    echo "bench: the alert poll as the answer grows" >&2
    ORVEX_TEST_DESKTOP=$build/tests/e2e/orvex-test-desktop \
        "${desktop[@]}" node "$top/bench/alert-scale.mjs" "$bundle" "$results/alert-scale.jsonl"
fi

if [[ $skip != *,soak,* && ${BENCH_SOAK_MINUTES:-60} -gt 0 ]]; then
    echo "bench: the soak run (${BENCH_SOAK_MINUTES:-60} minutes)" >&2
    ORVEX_TEST_DESKTOP=$build/tests/e2e/orvex-test-desktop \
        "${desktop[@]}" node "$top/bench/soak.mjs" "$bundle" "$results/soak.jsonl"
fi

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/machine.txt"
echo
node "$top/bench/report.mjs" "$results"
