#!/usr/bin/env bash
# The longest pause of the wizard's event loop while the backup page packs a store
# with one big file (default 300 MB), with the yield inside compression and without.
# Usage: bench/ucBack4_gap.sh [MB]   (BUILD_DIR picks the build folder, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="${BUILD_DIR:-$root/build}"
megabytes="${1:-300}"
cmake --build "$dir" --target bench_ucBack4_gap >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for mode in "" --no-read-yield; do
    run="$work/run${mode}"
    mkdir -p "$run"
    MAILSTOW_REGISTRY="$run/platform.db" "$dir/bench/gui/bench_ucBack4_gap" "$run" "$megabytes" $mode
    rm -rf "$run"
done
