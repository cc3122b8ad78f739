#!/usr/bin/env bash
# Builds the program's configuration repeatedly and prints a table of timings.
# Usage: bench/config_build.sh [runs]   (build dir: $MIRVO_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build mirvo_config_bench
"$build_dir/bench/mirvo_config_bench" "${1:-20}"
