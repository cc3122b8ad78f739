#!/usr/bin/env bash
# Measures the updater under a hostile package and prints a table: the memory of a
# large download and the CPU time of unpacking a deep tree.
# Usage: bench/updater.sh [package MiB] [depth] [files]   (build dir: $MIRVO_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build mirvo_updater_bench
"$build_dir/bench/mirvo_updater_bench" "$@"
