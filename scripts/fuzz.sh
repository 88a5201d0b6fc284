#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehavior-
# Sanitizer in their own build tree, then runs each for FUZZ_SECONDS (default 60) from its
# seeds. A working corpus grows in <build>/corpus/<target>; a finding stops its target and
# is saved as <build>/findings/<target>/crash-* (add it to the seeds once fixed).
#
# FUZZ_FLAGS adds libFuzzer options to every run (for instance -detect_leaks=0, which a
# long run of a target that keeps state between inputs may need; replay its corpus with
# -runs=0 afterwards to check for leaks at exit).
#
# usage: scripts/fuzz.sh [build-dir] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
shift || true
seconds=${FUZZ_SECONDS:-60}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-19/bin/llvm-symbolizer}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DORVEX_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for seeds in tests/fuzz/seeds/*/; do
    targets+=("$(basename "$seeds")")
  done
fi

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "fuzz: $target for ${seconds}s"
  # shellcheck disable=SC2086 # FUZZ_FLAGS is a list of options
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" ${FUZZ_FLAGS:-} \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "tests/fuzz/seeds/$target" \
      2>"$build/fuzz-$target.log"; then
    echo "fuzz: $target found a fault; see $build/fuzz-$target.log and $findings" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$target.log" | sed "s/^/fuzz: $target /" || true
done
exit $status
